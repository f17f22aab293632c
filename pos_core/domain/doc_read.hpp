// Readers for the fields of line documents that the bill path prices, on top of the document
// readers of core/json.hpp: a field that money depends on and that has the wrong type is
// refused with a message naming the line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "pos_core/core/json.hpp"

namespace pos::doc {

// The line's "name" for messages ("" when it has none).
std::string lineName(const Json& line);

// "qty": a finite number.
double qty(const Json& line);
// "unit_price": whole paise within ±kMaxPaise.
int64_t unitPrice(const Json& line);
// "rate_bps": an integer within the range of int.
int rateBps(const Json& line);
// lineGross of "qty" and "unit_price" (or of "qty" and the given per-unit amount).
int64_t gross(const Json& line);
int64_t gross(const Json& line, int64_t perUnit);
// "packaging": missing or null is 0; a number is truncated towards zero to whole paise.
int64_t packaging(const Json& line);

}  // namespace pos::doc
