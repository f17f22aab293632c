#include "pos_core/core/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace pos {

namespace {

// Printable ASCII without '"' and '\\' is written as it is; everything else (control
// characters, non-ASCII text that must be checked as UTF-8) goes through the library.
// Eight bytes are checked at a time: documents are mostly ids, names and timestamps.
bool plainAscii(const std::string& s) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto hasZeroByte = [](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // A byte below 0x20 borrows into its high bit; bytes at or above 0x80 have it set already.
    if ((((w - ones * 0x20) | w) & highs) != 0 || hasZeroByte(w ^ (ones * '"')) || hasZeroByte(w ^ (ones * '\\')))
      return false;
  }
  for (; n > 0; ++p, --n) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

template <class T>
void appendNumber(std::string& out, T n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

void appendJsonString(std::string& out, const std::string& s) {
  if (!plainAscii(s)) {
    out += Json(s).dump();
    return;
  }
  const size_t at = out.size();
  out.resize(at + s.size() + 2);
  char* p = out.data() + at;
  *p++ = '"';
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '"';
}

void appendJson(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      appendNumber(out, v.get_ref<const Json::number_integer_t&>());
      return;
    case Json::value_t::number_unsigned:
      appendNumber(out, v.get_ref<const Json::number_unsigned_t&>());
      return;
    case Json::value_t::string:
      appendJsonString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : v.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        appendJson(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      // The members as the plain list they are stored in: no iterator machinery per key.
      for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendJson(out, value);
      }
      out += '}';
      return;
    }
    default:
      // Real numbers keep the library's shortest round-trip form.
      out += v.dump();
      return;
  }
}

}  // namespace pos
