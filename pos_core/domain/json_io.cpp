/*
 * Reads typed values out of parsed JSON and throws when one has the wrong type or range. The
 * caller passes a path such as "series.fy", built with join and index for nested data, and fail
 * puts it in front of the message. No reader converts between kinds: text "5" is not a number and
 * 1 is not a flag.
 */
#include "pos_core/domain/json_io.hpp"

#include <cmath>
#include <stdexcept>

namespace pos {

// 2.0 is stored as 2, while 2.5 stays a double. The limit is 2^53, which also keeps the cast
// within int64_t.
Json quantityJson(double qty) {
  // Whole quantities within the exact range of a double are written as integers, like the
  // documents that the screens and the server produce.
  if (std::isfinite(qty) && qty == std::trunc(qty) && std::fabs(qty) <= 9007199254740992.0)
    return static_cast<int64_t>(qty);
  return qty;
}

namespace jsonio {

namespace {

[[noreturn]] void fail(std::string_view path, std::string_view what) {
  std::string msg(path);
  msg += ": ";
  msg += what;
  throw std::invalid_argument(msg);
}

}  // namespace

std::string join(std::string_view path, std::string_view key) {
  std::string p(path);
  if (!p.empty()) p += '.';
  p += key;
  return p;
}

std::string index(std::string_view path, size_t i) {
  std::string p(path);
  p += '[';
  p += std::to_string(i);
  p += ']';
  return p;
}

// The pointer refers into obj, so it must not outlive it. A value that is not an object also gives
// nullptr; callers that need to tell the cases apart test is_object first.
const Json* find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Stops at the first unknown key; a missing key is not reported here.
void expectObject(const Json& v, std::string_view path, std::initializer_list<std::string_view> known) {
  if (!v.is_object()) fail(path.empty() ? "input" : path, "expected an object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool ok = false;
    for (auto k : known) ok = ok || k == it.key();
    if (!ok) fail(join(path, it.key()), "unknown field");
  }
}

int64_t integer(const Json& v, std::string_view path, int64_t lo, int64_t hi) {
  std::string range = " in " + std::to_string(lo) + ".." + std::to_string(hi);
  // Must come before the signed test, which also holds for unsigned values: there
  // 18446744073709551615 would be read as -1. Testing hi >= 0 first keeps a negative hi from
  // turning into a huge unsigned limit.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (hi >= 0 && u <= static_cast<uint64_t>(hi) && static_cast<int64_t>(u) >= lo) return static_cast<int64_t>(u);
    fail(path, "expected an integer" + range);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= lo && i <= hi) return i;
    fail(path, "expected an integer" + range);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // INT64_MAX as a double rounds up to 2^63, so the range test alone would let 2^63 through to a
    // cast that cannot hold it; the fabs test stops it.
    if (std::isfinite(d) && d == std::trunc(d) && d >= static_cast<double>(lo) && d <= static_cast<double>(hi) &&
        std::fabs(d) < 9223372036854775808.0)
      return static_cast<int64_t>(d);
  }
  fail(path, "expected an integer" + range);
}

double number(const Json& v, std::string_view path) {
  if (v.is_number()) {
    double d = v.get<double>();
    if (std::isfinite(d)) return d;
  }
  fail(path, "expected a finite number");
}

bool flag(const Json& v, std::string_view path) {
  if (!v.is_boolean()) fail(path, "expected true or false");
  return v.get<bool>();
}

std::string text(const Json& v, std::string_view path) {
  if (!v.is_string()) fail(path, "expected text");
  return v.get<std::string>();
}

std::optional<std::string> optionalText(const Json& v, std::string_view path) {
  if (v.is_null()) return std::nullopt;
  return text(v, path);
}

}  // namespace jsonio
}  // namespace pos
