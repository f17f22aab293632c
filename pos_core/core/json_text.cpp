#include "pos_core/core/json_text.hpp"

#include <algorithm>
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
  // A byte below 0x20 borrows into its high bit; bytes at or above 0x80 have it set already.
  auto plain = [&](uint64_t w) {
    return ((((w - ones * 0x20) | w) & highs) | hasZeroByte(w ^ (ones * '"')) | hasZeroByte(w ^ (ones * '\\'))) == 0;
  };
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (!plain(w)) return false;
  }
  // The last few bytes, padded with a plain letter (most keys are shorter than eight bytes).
  uint64_t w = ones * 'a';
  std::memcpy(&w, p, n);
  return plain(w);
}

}  // namespace

JsonWriter::JsonWriter(std::string& out) : _out(out) {
  const size_t used = out.size();
  // The string's spare room becomes the writer's; the zeros this writes are overwritten.
  out.resize(std::max(out.capacity(), used + 256));
  _p = out.data() + used;
  _end = out.data() + out.size();
}

JsonWriter::~JsonWriter() { _out.resize(size()); }

void JsonWriter::grow(size_t n) {
  const size_t used = size();
  _out.resize(std::max(_out.size() * 2, used + n + 256));
  _p = _out.data() + used;
  _end = _out.data() + _out.size();
}

void JsonWriter::raw(std::string_view text) {
  room(text.size());
  std::memcpy(_p, text.data(), text.size());
  _p += text.size();
}

void JsonWriter::string(const std::string& s) {
  if (!plainAscii(s)) {
    raw(Json(s).dump());
    return;
  }
  room(s.size() + 2);
  *_p++ = '"';
  std::memcpy(_p, s.data(), s.size());
  _p += s.size();
  *_p++ = '"';
}

void JsonWriter::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      raw("null");
      return;
    case Json::value_t::boolean:
      raw(v.get<bool>() ? std::string_view("true") : std::string_view("false"));
      return;
    case Json::value_t::number_integer: {
      room(24);
      _p = std::to_chars(_p, _end, v.get_ref<const Json::number_integer_t&>()).ptr;
      return;
    }
    case Json::value_t::number_unsigned: {
      room(24);
      _p = std::to_chars(_p, _end, v.get_ref<const Json::number_unsigned_t&>()).ptr;
      return;
    }
    case Json::value_t::string:
      string(v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      raw('[');
      bool first = true;
      for (const Json& e : v.get_ref<const Json::array_t&>()) {
        if (!first) raw(',');
        first = false;
        value(e);
      }
      raw(']');
      return;
    }
    case Json::value_t::object: {
      raw('{');
      bool first = true;
      // The members as the plain list they are stored in: no iterator machinery per key.
      for (const auto& [key, member] : v.get_ref<const Json::object_t&>()) {
        if (!first) raw(',');
        first = false;
        string(key);
        raw(':');
        value(member);
      }
      raw('}');
      return;
    }
    default:
      // Real numbers keep the library's shortest round-trip form.
      raw(v.dump());
      return;
  }
}

void appendJson(std::string& out, const Json& v) {
  JsonWriter w(out);
  w.value(v);
}

}  // namespace pos
