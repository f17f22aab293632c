// The extra lines of a bill: packaging on takeaway and delivery orders, and the outlet's
// charges. Both read the order's line documents ("kind", "status", "qty", "unit_price",
// "rate_bps", "price_includes_tax", "packaging") and produce line objects with the same key
// vocabulary, so the rest of the bill path treats all lines alike.
#pragma once
#include <string_view>
#include <vector>

#include "pos_core/core/json.hpp"

namespace pos {

// Packaging line of every (rate, price-includes-tax) group of the item lines, ordered by
// rate and, for one rate, inclusive before exclusive. Empty unless the order type is
// "takeaway" or "delivery".
Json packagingLines(const Json& lines, std::string_view orderType);
Json packagingLines(const std::vector<const Json*>& lines, std::string_view orderType);

// The charge lines of the outlet's definitions (null = none) that apply to this order:
// active, allowed for the order type, and chosen by "charge_ids" (null = the automatic ones).
// Throws std::invalid_argument when a chosen definition cannot be priced.
Json chargeLines(const Json& charges, const Json& lines, std::string_view orderType, const Json& chargeIds);
Json chargeLines(const Json& charges, const std::vector<const Json*>& lines, std::string_view orderType,
                 const Json& chargeIds);

// True for a line that is a menu item ("kind" "item" or missing) and not cancelled.
bool isBillableItem(const Json& line);

}  // namespace pos
