#include "pos_core/domain/doc_read.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "pos_core/domain/gst.hpp"
#include "pos_core/domain/money.hpp"

namespace pos::doc {

namespace {

[[noreturn]] void bad(const Json& line, std::string_view key, std::string_view what) {
  throw std::invalid_argument("Line \"" + lineName(line) + "\": \"" + std::string(key) + "\" " + std::string(what));
}

}  // namespace

std::string lineName(const Json& line) { return str(line, "name"); }

double qty(const Json& line) {
  const Json& v = field(line, "qty");
  if (!v.is_number() || !std::isfinite(v.get<double>())) bad(line, "qty", "must be a number");
  return v.get<double>();
}

int64_t unitPrice(const Json& line) {
  auto out = paiseOf(field(line, "unit_price"));
  if (!out) bad(line, "unit_price", "must be whole paise");
  return *out;
}

int rateBps(const Json& line) {
  auto out = wholeNumber(field(line, "rate_bps"), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!out) bad(line, "rate_bps", "must be an integer (GST rate in basis points)");
  return static_cast<int>(*out);
}

int64_t gross(const Json& line) { return gross(line, unitPrice(line)); }

int64_t gross(const Json& line, int64_t perUnit) {
  try {
    return lineGross(qty(line), perUnit);
  } catch (const std::out_of_range&) {
    throw std::invalid_argument("Line \"" + lineName(line) + "\": amount out of range");
  }
}

int64_t packaging(const Json& line) {
  const Json& v = field(line, "packaging");
  if (v.is_null()) return 0;
  if (!v.is_number() || !std::isfinite(v.get<double>())) bad(line, "packaging", "must be a number");
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t i = v.get<int64_t>();
    if (i < -kMaxPaise || i > kMaxPaise) bad(line, "packaging", "is out of range");
    return i;
  }
  double d = std::trunc(v.get<double>());
  if (d < -static_cast<double>(kMaxPaise) || d > static_cast<double>(kMaxPaise)) bad(line, "packaging", "is out of range");
  return static_cast<int64_t>(d);
}

}  // namespace pos::doc
