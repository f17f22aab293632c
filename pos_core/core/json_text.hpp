// JSON text of a document, byte for byte what nlohmann's dump() writes, without its per-value
// set-up: every save of a document goes through here, once per write.
#pragma once
#include <string>
#include <string_view>

#include "pos_core/core/json.hpp"

namespace pos {

// Appends JSON text to a string. It writes into the string's spare room with a moving pointer,
// so a value costs a bounds check and a copy, not a string operation per piece; the string has
// its true length again when the writer is gone. Throws what dump() throws (invalid UTF-8).
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void value(const Json& v);
  void string(const std::string& s);  // as a JSON string
  void raw(char c) {
    room(1);
    *_p++ = c;
  }
  void raw(std::string_view text);

  // What the string holds so far (its earlier text included), and the text written from `from` on.
  size_t size() const { return static_cast<size_t>(_p - _out.data()); }
  std::string_view since(size_t from) const { return {_out.data() + from, size() - from}; }

 private:
  void room(size_t n) {
    if (static_cast<size_t>(_end - _p) < n) grow(n);
  }
  void grow(size_t n);

  std::string& _out;
  char* _p;
  char* _end;
};

// Appends the compact JSON text of `v` to `out`.
void appendJson(std::string& out, const Json& v);

inline std::string jsonText(const Json& v) {
  std::string out;
  appendJson(out, v);
  return out;
}

}  // namespace pos
