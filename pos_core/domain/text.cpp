/*
 * Walks UTF-8 text one character at a time to trim it, measure or cut it in UTF-16 units, and
 * percent-encode it; a separate helper turns a quantity into short decimal text. The scanning
 * functions share decode(), which reports how many bytes to step and which character was found.
 * That step is at least one byte, so malformed input still moves every loop forward. Trimming and
 * cutting return views into the caller's string, which must outlive them.
 */
#include "pos_core/domain/text.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace pos {

namespace {

// Decodes one UTF-8 character at s[i]. Returns its byte length and sets cp; an invalid
// sequence (bad lead byte, bad continuation, overlong form, surrogate, beyond U+10FFFF) is
// reported as length 1 with cp = -1.
size_t decode(std::string_view s, size_t i, int32_t& cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  cp = -1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  int32_t v;
  int32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 1;
  }
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 1;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 has a valid shape but yields 0, below the 0x80 that
  // two bytes must reach, so only its first byte is consumed.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
  cp = v;
  return len;
}

// The -1 of a malformed byte matches no case and no range, so trimming stops at such bytes and
// keeps them.
bool isSpace(int32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string_view trimText(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    int32_t cp;
    size_t n = decode(s, start, cp);
    if (!isSpace(cp)) break;
    start += n;
  }
  // Trailing: find the end of the last character that is not a space.
  size_t end = start;
  // UTF-8 is decoded forwards here too, so the end moves only past non-spaces: for "a b  " it
  // stops at 3, and the inner blank stays. Text of spaces alone leaves end equal to start, an
  // empty view.
  for (size_t i = start; i < s.size();) {
    int32_t cp;
    size_t n = decode(s, i, cp);
    i += n;
    if (!isSpace(cp)) end = i;
  }
  return s.substr(start, end - start);
}

size_t utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    int32_t cp;
    i += decode(s, i, cp);
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::string_view cutUtf16(std::string_view s, size_t units) {
  size_t used = 0;
  size_t i = 0;
  while (i < s.size()) {
    int32_t cp;
    size_t n = decode(s, i, cp);
    size_t w = cp >= 0x10000 ? 2 : 1;
    // The cut ends at the first character that does not fit, even if a narrower one follows. With
    // one unit left, an emoji of width 2 stops the loop.
    if (used + w > units) break;
    used += w;
    i += n;
  }
  return s.substr(0, i);
}

std::string encodeUriComponent(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  auto put = [&](uint8_t byte) {
    bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                byte == '-' || byte == '_' || byte == '.' || byte == '!' || byte == '~' || byte == '*' ||
                byte == '\'' || byte == '(' || byte == ')';
    if (keep) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  };
  for (size_t i = 0; i < s.size();) {
    int32_t cp;
    size_t n = decode(s, i, cp);
    if (cp < 0) {
      for (uint8_t byte : {0xEF, 0xBF, 0xBD}) put(byte);
    } else {
      for (size_t k = 0; k < n; ++k) put(static_cast<uint8_t>(s[i + k]));
    }
    i += n;
  }
  return out;
}

std::string quantityText(double qty) {
  char buf[64];
  // Three decimals are always printed, so a point stands before the zeros being stripped: 100
  // becomes "100.000", then "100.", then "100". A tiny negative such as -0.0001 rounds to "-0.000"
  // and would otherwise end as "-0".
  std::snprintf(buf, sizeof buf, "%.3f", std::round(qty * 1000) / 1000);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

}  // namespace pos
