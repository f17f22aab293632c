// The document type: JSON objects that keep their keys in insertion order.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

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

// A text that may be absent, as JSON: the text or null.
inline Json textOrNull(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

}  // namespace pos
