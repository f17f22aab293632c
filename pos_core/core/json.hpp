// The document type, JSON objects that keep their keys in insertion order, and the one family
// of readers for documents:
//  - lenient readers (field, str, int64, boolean, isTrue, isFalse) for documents that came
//    from outside, where a missing key or a value of another type reads as "not set";
//  - wholeNumber for amounts and counts that must be exact;
//  - strict readers (jsonio::) for input that must be exactly right, which fail with a
//    std::invalid_argument naming the offending field.
#pragma once
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pos {

using Json = nlohmann::ordered_json;

// Lenient readers for documents that came from outside: a missing key or a value of another
// type gives the fallback instead of throwing.
// The value under `key`, or null when the document is not an object or has no such key.
inline const Json& field(const Json& doc, const char* key) {
  static const Json null;
  if (!doc.is_object()) return null;
  auto it = doc.find(key);
  return it != doc.end() ? *it : null;
}

inline std::string str(const Json& doc, const char* key, std::string fallback = {}) {
  if (!doc.is_object()) return fallback;
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : fallback;
}

inline int64_t int64(const Json& doc, const char* key, int64_t fallback = 0) {
  if (!doc.is_object()) return fallback;
  auto it = doc.find(key);
  if (it == doc.end()) return fallback;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
  }
  return fallback;
}

inline bool boolean(const Json& doc, const char* key, bool fallback = false) {
  if (!doc.is_object()) return fallback;
  auto it = doc.find(key);
  return it != doc.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A scalar as text: a text itself, a number written out; anything else is empty.
inline std::string textOf(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return {};
}

// True only for the boolean true (or false) under `key`.
inline bool isTrue(const Json& doc, const char* key) { return boolean(doc, key, false); }
inline bool isFalse(const Json& doc, const char* key) { return !boolean(doc, key, true); }

// A text that may be absent, as JSON: the text or null.
inline Json textOrNull(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

// A whole number within [lo, hi]: an integer, or a real number without a fraction. Anything else
// (text, a fraction, a non-finite or out-of-range value) is nullopt.
std::optional<int64_t> wholeNumber(const Json& v, int64_t lo, int64_t hi);

// A quantity as a document stores it: an integer when whole, a real number otherwise.
Json quantityJson(double qty);

namespace jsonio {

// The value under key, or nullptr when the key is missing or null.
const Json* find(const Json& obj, std::string_view key);

// Refuses a value that is not an object, or an object with a key outside `known`.
void expectObject(const Json& v, std::string_view path, std::initializer_list<std::string_view> known);

// An integer in [lo, hi]. A real number is accepted only when it is whole and in range.
int64_t integer(const Json& v, std::string_view path, int64_t lo, int64_t hi);
// A finite number.
double number(const Json& v, std::string_view path);
bool flag(const Json& v, std::string_view path);
std::string text(const Json& v, std::string_view path);
// Text or null.
std::optional<std::string> optionalText(const Json& v, std::string_view path);

// Paths for messages: join("lines[0]", "qty") is "lines[0].qty"; index("lines", 0) is "lines[0]".
std::string join(std::string_view path, std::string_view key);
std::string index(std::string_view path, size_t i);

}  // namespace jsonio

// ---- definitions ----


inline std::optional<int64_t> wholeNumber(const Json& v, int64_t lo, int64_t hi) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (hi < 0 || u > static_cast<uint64_t>(hi) || static_cast<int64_t>(u) < lo) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi) ||
        std::fabs(d) >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

inline Json quantityJson(double qty) {
  // Whole quantities within the exact range of a double are written as integers, like the
  // documents that the screens and the server produce.
  if (std::isfinite(qty) && qty == std::trunc(qty) && std::fabs(qty) <= 9007199254740992.0)
    return static_cast<int64_t>(qty);
  return qty;
}

namespace jsonio {

namespace detail {

[[noreturn]] inline void fail(std::string_view path, std::string_view what) {
  std::string msg(path);
  msg += ": ";
  msg += what;
  throw std::invalid_argument(msg);
}

}  // namespace detail

inline std::string join(std::string_view path, std::string_view key) {
  std::string p(path);
  if (!p.empty()) p += '.';
  p += key;
  return p;
}

inline std::string index(std::string_view path, size_t i) {
  std::string p(path);
  p += '[';
  p += std::to_string(i);
  p += ']';
  return p;
}

inline const Json* find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

inline void expectObject(const Json& v, std::string_view path, std::initializer_list<std::string_view> known) {
  if (!v.is_object()) detail::fail(path.empty() ? "input" : path, "expected an object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool ok = false;
    for (auto k : known) ok = ok || k == it.key();
    if (!ok) detail::fail(join(path, it.key()), "unknown field");
  }
}

inline int64_t integer(const Json& v, std::string_view path, int64_t lo, int64_t hi) {
  std::string range = " in " + std::to_string(lo) + ".." + std::to_string(hi);
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (hi >= 0 && u <= static_cast<uint64_t>(hi) && static_cast<int64_t>(u) >= lo) return static_cast<int64_t>(u);
    detail::fail(path, "expected an integer" + range);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= lo && i <= hi) return i;
    detail::fail(path, "expected an integer" + range);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && d >= static_cast<double>(lo) && d <= static_cast<double>(hi) &&
        std::fabs(d) < 9223372036854775808.0)
      return static_cast<int64_t>(d);
  }
  detail::fail(path, "expected an integer" + range);
}

inline double number(const Json& v, std::string_view path) {
  if (v.is_number()) {
    double d = v.get<double>();
    if (std::isfinite(d)) return d;
  }
  detail::fail(path, "expected a finite number");
}

inline bool flag(const Json& v, std::string_view path) {
  if (!v.is_boolean()) detail::fail(path, "expected true or false");
  return v.get<bool>();
}

inline std::string text(const Json& v, std::string_view path) {
  if (!v.is_string()) detail::fail(path, "expected text");
  return v.get<std::string>();
}

inline std::optional<std::string> optionalText(const Json& v, std::string_view path) {
  if (v.is_null()) return std::nullopt;
  return text(v, path);
}

}  // namespace jsonio
}  // namespace pos
