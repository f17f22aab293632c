// The bill preview of an order: its billable lines, the packaging and charge lines, the place
// of supply, the discount asked for and the GST calculation. The cart, the table tiles,
// billing and the command-line tool all go through computeBill, so they agree to the paisa.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/domain/gst.hpp"

namespace pos {

struct BillPreview {
  int64_t amount = 0;                       // the bill discount asked for, before the cap
  TaxBillResult calc;
  std::optional<std::string> discountName;  // "Manual" when a discount was asked for
  PlaceOfSupply pos;
  int scBps = 0;                            // service charge rate applied

  // The bill's lines, parallel to calc.lines: the order's billable lines, read in place (the
  // preview refers to the order document: keep it alive and unchanged while using them), then
  // the packaging and charge lines made for this bill.
  size_t size() const { return billable.size() + extra.size(); }
  bool empty() const { return size() == 0; }
  const Json& line(size_t i) const { return i < billable.size() ? *billable[i] : extra[i - billable.size()]; }
  // A copy of the lines as one JSON list.
  Json lines() const;

  std::vector<const Json*> billable;  // the order's own lines that are billed
  Json extra = Json::array();         // packaging and charge lines, dressed as served lines
};

// The order's "lines" that are not cancelled, in order.
Json billableLines(const Json& order);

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
