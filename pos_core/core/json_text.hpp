// JSON text of a document, byte for byte what nlohmann's dump() writes, without its per-value
// set-up: every save of a document goes through here, once per write.
#pragma once
#include <string>

#include "pos_core/core/json.hpp"

namespace pos {

// Appends the compact JSON text of `v` to `out`. Throws what dump() throws (invalid UTF-8).
void appendJson(std::string& out, const Json& v);
// Appends `key` as a JSON string.
void appendJsonString(std::string& out, const std::string& s);

inline std::string jsonText(const Json& v) {
  std::string out;
  appendJson(out, v);
  return out;
}

}  // namespace pos
