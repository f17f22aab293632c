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

const Json* field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A whole number within [lo, hi] (an integral double is accepted), else nullopt.
bool wholeIn(const Json& v, int64_t lo, int64_t hi, int64_t& out) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) return false;
    out = static_cast<int64_t>(u);
    return out >= lo;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return out >= lo && out <= hi;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
      return false;
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

}  // namespace

std::string lineName(const Json& line) { return text(line, "name"); }

double qty(const Json& line) {
  const Json* v = field(line, "qty");
  if (!v || !v->is_number() || !std::isfinite(v->get<double>())) bad(line, "qty", "must be a number");
  return v->get<double>();
}

int64_t unitPrice(const Json& line) {
  const Json* v = field(line, "unit_price");
  int64_t out;
  if (!v || !wholeIn(*v, -kMaxPaise, kMaxPaise, out)) bad(line, "unit_price", "must be whole paise");
  return out;
}

int rateBps(const Json& line) {
  const Json* v = field(line, "rate_bps");
  int64_t out;
  if (!v || !wholeIn(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), out))
    bad(line, "rate_bps", "must be an integer (GST rate in basis points)");
  return static_cast<int>(out);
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
  const Json* v = field(line, "packaging");
  if (!v || v->is_null()) return 0;
  if (!v->is_number() || !std::isfinite(v->get<double>())) bad(line, "packaging", "must be a number");
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    int64_t i = v->get<int64_t>();
    if (i < -kMaxPaise || i > kMaxPaise) bad(line, "packaging", "is out of range");
    return i;
  }
  double d = std::trunc(v->get<double>());
  if (d < -static_cast<double>(kMaxPaise) || d > static_cast<double>(kMaxPaise)) bad(line, "packaging", "is out of range");
  return static_cast<int64_t>(d);
}

bool isTrue(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

bool isFalse(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  return v && v->is_boolean() && !v->get<bool>();
}

std::string text(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace pos::doc
