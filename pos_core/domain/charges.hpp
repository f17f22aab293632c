// The extra lines of a bill: packaging on takeaway and delivery orders, and the outlet's
// charges. Both read the order's line documents ("kind", "status", "qty", "unit_price",
// "rate_bps", "price_includes_tax", "packaging") and produce line objects with the same key
// vocabulary, so the rest of the bill path treats all lines alike.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/domain/doc_read.hpp"

namespace pos {

// A packaging or charge line as a plain record: the bill preview prices it without building a
// document; doc() gives the line document the rest of the bill path and the server see. A
// charge refers to its definition in the outlet document: keep that alive while using it.
struct ExtraLine {
  const char* kind = "";  // "packaging" or "charge"
  int64_t unitPrice = 0;  // the amount, quantity 1
  int64_t rate = 0;       // packaging: the GST rate of its group
  bool inclusive = false; // packaging: the group's prices include tax
  const Json* def = nullptr;  // charge: the outlet's definition

  bool isCharge() const { return def != nullptr; }
  std::string id() const;      // "packaging-00500|1", "charge-" + the charge's id
  Json name() const;           // "Packaging charges", or the charge's "name" as defined
  std::string nameText() const;
  std::string hsnSac() const;
  Json rateBps() const;        // a charge's as defined: read strictly when the line is priced
  bool priceIncludesTax() const { return !isCharge() && inclusive; }
  Json doc() const;
};

// Packaging line of every (rate, price-includes-tax) group of the item lines, ordered by
// rate and, for one rate, inclusive before exclusive. Empty unless the order type is
// "takeaway" or "delivery".
Json packagingLines(const Json& lines, std::string_view orderType);
std::vector<ExtraLine> packagingExtras(const std::vector<doc::LineView>& lines, std::string_view orderType);

// The charge lines of the outlet's definitions (null = none) that apply to this order:
// active, allowed for the order type, and chosen by "charge_ids" (null = the automatic ones).
// Throws std::invalid_argument when a chosen definition cannot be priced.
Json chargeLines(const Json& charges, const Json& lines, std::string_view orderType, const Json& chargeIds);
std::vector<ExtraLine> chargeExtras(const Json& charges, const std::vector<doc::LineView>& lines,
                                    std::string_view orderType, const Json& chargeIds);

// True for a line that is a menu item ("kind" "item" or missing) and not cancelled.
bool isBillableItem(const Json& line);

}  // namespace pos
