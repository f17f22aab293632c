/*
 * Builds a printer job as one growing buffer of ESC/POS commands and text. Each line takes one of
 * two routes: text that ASCII can stand for is written as characters, and anything else is drawn
 * as a picture by rasterText. The setters for alignment, weight and size therefore both write
 * their command and record it in _style, so that a picture follows the same style as the
 * characters around it. Column layout counts UTF-16 units, and the printer obeys commands in
 * buffer order, so a style must be set before the text it applies to.
 */
#include "pos_core/print/escpos.hpp"

#include <algorithm>
#include <stdexcept>

namespace pos {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kRupee = 0x20B9;

// Decodes one code point at `i` and advances past it. A byte that does not start a well-formed
// sequence (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short) decodes
// as U+FFFD and consumes that byte only, so every malformed byte counts and folds once.
char32_t nextCodePoint(const std::string& s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra;
  char32_t cp, min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + extra >= s.size()) {  // cut short
    ++i;
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // A character beyond the BMP becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
    // upper bits give D83D and lower ten bits DE00.
    char32_t cp = nextCodePoint(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string toUtf8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // a lone half never leaves as invalid UTF-8
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::size_t textLength(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) n += nextCodePoint(s, i) >= 0x10000 ? 2 : 1;
  return n;
}

}  // namespace

// 58 mm paper has 32 columns and any other width is treated as 48. The job opens with ESC @, which
// resets the printer so that no style from the previous job carries over, and ESC t 0, which
// selects code page 0.
EscPos::EscPos(int paperWidthMm) : _width(paperWidthMm == 58 ? 32 : 48), _dots(dotWidthOf(paperWidthMm)) {
  _buf.reserve(1024);
  _raw({0x1B, 0x40, 0x1B, 0x74, 0x00});
}

void EscPos::align(int n) {
  // The check comes before the bytes, so a refused value changes neither the buffer nor _style.
  if (n < 0 || n > 2) throw std::invalid_argument("alignment must be 0, 1 or 2");
  _raw({0x1B, 0x61, static_cast<std::uint8_t>(n)});
  _style.align = n;
}

void EscPos::bold(bool on) {
  _raw({0x1B, 0x45, static_cast<std::uint8_t>(on ? 1 : 0)});
  _style.bold = on;
}

void EscPos::size(int w, int h) {
  if (w < 1 || w > 8 || h < 1 || h > 8) throw std::invalid_argument("character size factors must be 1 to 8");
  // GS ! takes the width factor less one in the high four bits and the height factor less one in
  // the low four: double width and height give 16 + 1 = 0x11.
  _raw({0x1D, 0x21, static_cast<std::uint8_t>((w - 1) * 16 + (h - 1))});
  _style.w = w;
  _style.h = h;
}

void EscPos::feed() { _raw({0x1B, 0x64, 0x04}); }

void EscPos::cut() {
  // The feed comes first so that the last printed lines are well clear of the cut.
  feed();
  _raw({0x1D, 0x56, 0x42, 0x00});
}

// ESC p drives drawer pin 0; its times count in units of 2 ms, so 0x19 is 50 ms on and 0xFA is 500
// ms off.
void EscPos::pulseDrawer() { _raw({0x1B, 0x70, 0x00, 0x19, 0xFA}); }

void EscPos::_raw(std::initializer_list<std::uint8_t> bytes) { _buf.insert(_buf.end(), bytes); }

// Control characters become "?" as well, so a line feed or ESC inside a name cannot act as a
// printer command. Line ends and commands are added by the other methods.
std::string EscPos::_ascii(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = nextCodePoint(s, i);
    if (cp == kRupee)
      out += "Rs.";
    else if (cp >= 0x20 && cp <= 0x7E)
      out.push_back(static_cast<char>(cp));
    else if (cp >= 0x10000)
      out += "??";  // two UTF-16 code units
    else
      out.push_back('?');
  }
  return out;
}

void EscPos::text(const std::string& s) {
  std::string a = _ascii(s);
  _buf.insert(_buf.end(), a.begin(), a.end());
}

// True when _ascii can stand in for the text. Control characters and malformed bytes pass, since a
// picture would show them no better, but one real character such as "é" sends the whole text to
// the picture route.
bool EscPos::fitsCodePage(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t cp = nextCodePoint(s, i);
    if (cp < 0x80 || cp == kRupee) continue;
    // A malformed byte decodes as U+FFFD and takes one byte; the character itself takes three.
    if (cp == kReplacement && i - at == 1) continue;
    return false;
  }
  return true;
}

void EscPos::line(const std::string& s) {
  if (!fitsCodePage(s)) {
    // No line feed follows, because printing a raster image already advances the paper by its
    // height.
    image(rasterText(s, "", _dots, _style));
    return;
  }
  text(s);
  _byte(0x0A);
}

void EscPos::image(const Bitmap& b) {
  // An empty picture adds nothing to the job and is not an error.
  if (b.width < 1 || b.height < 1) return;
  const int rowBytes = b.rowBytes();
  if (rowBytes > 0xFFFF) throw std::invalid_argument("image is too wide to print");
  // This check keeps the band copies below from reading past the end of the dots.
  if (b.bits.size() < static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(b.height))
    throw std::invalid_argument("image has fewer dots than its size");
  // Printers differ in how many rows one command may carry; bands of 1024 suit all of them.
  constexpr int kBand = 1024;
  for (int top = 0; top < b.height; top += kBand) {
    const int rows = std::min(kBand, b.height - top);
    // Both sizes go low byte first. A picture 1500 rows high is sent as bands of 1024 and 476
    // rows, the second written as 220 and 1 (220 + 256).
    _raw({0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(rowBytes % 256), static_cast<std::uint8_t>(rowBytes / 256),
          static_cast<std::uint8_t>(rows % 256), static_cast<std::uint8_t>(rows / 256)});
    auto from = b.bits.begin() + static_cast<long>(top) * rowBytes;
    _buf.insert(_buf.end(), from, from + static_cast<long>(rows) * rowBytes);
  }
}

// The text is repeated once per column, so ch must be a single character for the rule to fit the
// line.
void EscPos::rule(const std::string& ch) {
  std::string r;
  r.reserve(ch.size() * _width);
  for (int i = 0; i < _width; ++i) r += ch;
  line(r);
}

std::vector<std::string> EscPos::wrap(const std::string& s, int width) {
  // pair() gets here when the right-hand text leaves no column for the left; the text then comes
  // back uncut.
  if (width < 1) return {s};
  const std::u16string text = toUtf16(s);
  const auto w = static_cast<std::size_t>(width);
  std::vector<std::string> lines;
  std::u16string cur;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(u' ', start);
    std::u16string word = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    // Words are packed greedily, counting the joining blank. At width 11, "Masala" and "Dosa" need
    // 6 + 1 + 4 = 11 and share a line, and "Large" would make 17, so it starts the next one.
    std::size_t need = cur.empty() ? word.size() : cur.size() + 1 + word.size();
    if (need > w) {
      if (!cur.empty()) lines.push_back(toUtf8(cur));
      // The cut counts code units, like the printer's columns: a character outside the BMP
      // may be split, and each half then prints as the "?" that the pair would have printed.
      while (word.size() > w) {
        lines.push_back(toUtf8(word.substr(0, w)));
        word.erase(0, w);
      }
      // What is left of a long word stays open for more words: "abcdefghij" at width 4 gives
      // "abcd" and "efgh", and "ij" goes on.
      cur = std::move(word);
    } else if (cur.empty()) {
      cur = std::move(word);
    } else {
      cur += u' ';
      cur += word;
    }
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  // Empty text still gives one empty line, which pair() relies on when it takes the last line.
  if (!cur.empty() || lines.empty()) lines.push_back(toUtf8(cur));
  return lines;
}

void EscPos::pair(const std::string& left, const std::string& right, bool b) {
  // Bold is switched before the route is chosen, because rasterText reads it from _style. A bold
  // pair leaves bold off, whatever it was before.
  if (b) bold(true);
  if (!fitsCodePage(left) || !fitsCodePage(right)) {
    image(rasterText(left, right, _dots, _style));
    if (b) bold(false);
    return;
  }
  // With 48 columns and "450.00" on the right, a is 42. The left text wraps at 41 to keep a blank
  // between them, and a last line "Tea" gets 39 blanks, so 3 + 39 + 6 fills the line.
  const long a = static_cast<long>(_width) - static_cast<long>(textLength(right));
  auto lines = wrap(left, static_cast<int>(a - 1));
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) line(lines[i]);
  std::string last = lines.back();
  long pad = a - static_cast<long>(textLength(last));
  if (pad > 0) last.append(static_cast<std::size_t>(pad), ' ');
  line(last + right);
  if (b) bold(false);
}

void EscPos::center(const std::string& s, bool b, bool big) {
  align(1);
  if (b) bold(true);
  if (big) size(2, 2);
  if (!fitsCodePage(s))
    line(s);  // one picture: Pango wraps the text by what it measures, not by the columns
  else
    for (const auto& l : wrap(s, big ? _width / 2 : _width)) line(l);
  // The style goes back to normal size, plain weight and left alignment, not to what the caller
  // had set.
  if (big) size(1, 1);
  if (b) bold(false);
  align(0);
}

void EscPos::qr(const std::string& data) {
  const std::size_t n = data.size();
  // The store command carries its length in two bytes.
  if (n + 3 > 0xFFFF) throw std::invalid_argument("QR data is too long to print");
  align(1);
  // The GS ( k commands must keep this order: model 2, dot size 6, error correction level M, store
  // the data, then print what was stored.
  _raw({0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});
  _raw({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x06});
  _raw({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31});
  // The length covers the three bytes after it as well as the data: 300 bytes give 303, sent as 47
  // and 1. The data goes in unchanged, not through _ascii.
  _raw({0x1D, 0x28, 0x6B, static_cast<std::uint8_t>((n + 3) % 256), static_cast<std::uint8_t>((n + 3) / 256), 0x31,
        0x50, 0x30});
  _buf.insert(_buf.end(), data.begin(), data.end());
  _raw({0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});
  align(0);
}

}  // namespace pos
