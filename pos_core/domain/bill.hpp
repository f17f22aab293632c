// The bill preview of an order: its billable lines, the packaging and charge lines, the place
// of supply, the discount asked for and the GST calculation. The cart, the table tiles,
// billing and the command-line tool all go through computeBill, so they agree to the paisa.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/domain/charges.hpp"
#include "pos_core/domain/gst.hpp"

namespace pos {

struct BillPreview {
  int64_t amount = 0;                       // the bill discount asked for, before the cap
  TaxBillResult calc;
  std::optional<std::string> discountName;  // "Manual" when a discount was asked for
  PlaceOfSupply pos;
  int scBps = 0;                            // service charge rate applied
  // An aggregator's order: the operator pays its GST, so the outlet charges none.
  bool taxByOperator = false;

  // The bill's lines, parallel to calc.lines: the order's billable lines, read in place, then
  // the packaging and charge lines made for this bill. The preview refers to the order and the
  // outlet documents: keep them alive and unchanged while using it.
  size_t size() const { return billable.size() + extra.size(); }
  bool empty() const { return size() == 0; }
  // The line document of line i: the order's own, or an extra line dressed as a served order
  // line so that nothing treats it as kitchen work.
  Json lineDoc(size_t i) const;
  // Every line document, as one JSON list.
  Json lines() const;

  std::vector<doc::LineView> billable;  // the order's own lines that are billed
  std::vector<ExtraLine> extra;       // packaging and charge lines
  Json extraUpdatedAt;                // the order's "updated_at", which the extra lines carry
};

// "Burger + Cheese, Egg": the line's name and its add-ons' names.
std::string lineLabel(const Json& line);

// The billable lines, then (unless the order is complimentary) its packaging and charge lines
// dressed as served lines that need no kitchen ticket.
Json billLines(const Json& order, const Json& outlet);

// The preview of the order's bill under the outlet's settings. Throws std::invalid_argument
// for documents that cannot be priced (an outlet without "state_code", a line without an
// integer "rate_bps", …), naming what is wrong.
BillPreview computeBill(const Json& order, const Json& outlet);

// {"amount", "discountName", "scBps", "pos": {"interState", "stateCode"}, "lines", "calc"}.
Json toJson(const BillPreview& preview);

}  // namespace pos
