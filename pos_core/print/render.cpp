/*
 * Turns an ESC/POS byte stream into readable text and collects its raster images as bitmaps. A
 * single pass walks the job by index: printable bytes gather in a pending line with the size and
 * boldness in force, while ESC and GS go to handlers that change those modes or write a bracketed
 * note, and return the index to go on from. Pending text is printed before a note, so the output
 * keeps the job's order. A command cut short by the end of the job is noted and ends the pass.
 */
#include "pos_core/print/render.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace pos {

namespace {

std::string hexByte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

class Renderer {
 public:
  // Columns are 12-dot cells: 384 dots on 58 mm paper give 32, and every other width counts as 576
  // dots, 48 columns.
  Renderer(const Bytes& job, int paperWidthMm) : _job(job), _cols(paperWidthMm == 58 ? 32 : 48) {}

  RenderedJob run() {
    std::size_t i = 0;
    while (i < _job.size()) {
      std::uint8_t c = _job[i];
      if (c == 0x1B)
        i = _esc(i);
      else if (c == 0x1D)
        i = _gs(i);
      else {
        // A carriage return is ignored, so CR LF ends one line, not two. Bytes outside printable
        // ASCII show as "?" each, so a two-byte UTF-8 character takes two columns.
        if (c == 0x0A)
          _flush();
        else if (c != 0x0D)
          _put(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?');
        ++i;
      }
    }
    // The guard matters: flushing with nothing pending prints a blank line.
    if (!_chars.empty()) _flush();
    // The results are moved out, so a Renderer is good for one run.
    return {std::move(_out), std::move(_images)};
  }

 private:
  struct Cell {
    char ch;
    int w, h;
    bool bold;
  };

  // True when `n` bytes starting at `i` exist; otherwise notes the truncated rest and stops.
  bool _need(std::size_t i, std::size_t n) {
    // A job ending in 1B 61 gives "[truncated command: 1B 61]"; the handlers then return the job's
    // size, which stops the loop in run.
    if (i + n <= _job.size()) return true;
    std::string t = "[truncated command:";
    for (std::size_t k = i; k < _job.size(); ++k) t += " " + hexByte(_job[k]);
    _event(t + "]");
    return false;
  }

  std::size_t _esc(std::size_t i) {
    if (!_need(i, 2)) return _job.size();
    std::uint8_t cmd = _job[i + 1];
    switch (cmd) {
      case 0x40:  // initialise: the printer drops its buffer and modes
        _chars.clear();
        _align = 0, _bold = false, _w = 1, _h = 1;
        return i + 2;
      case 0x74:
        if (!_need(i, 3)) return _job.size();
        if (_job[i + 2] != 0) _event("[code table " + std::to_string(_job[i + 2]) + "]");
        return i + 3;
      case 0x61: {
        if (!_need(i, 3)) return _job.size();
        std::uint8_t n = _job[i + 2];
        // The mask maps the digits "0" to "2" (0x30 to 0x32) onto 0 to 2. Other values leave the
        // alignment as it was.
        if (n <= 2 || (n >= 0x30 && n <= 0x32)) _align = n & 0x03;
        return i + 3;
      }
      case 0x45:
        if (!_need(i, 3)) return _job.size();
        _bold = _job[i + 2] & 1;
        return i + 3;
      case 0x64: {
        if (!_need(i, 3)) return _job.size();
        if (!_chars.empty()) _flush();
        for (int k = 0; k < _job[i + 2]; ++k) _emit("    |");
        return i + 3;
      }
      case 0x70: {
        if (!_need(i, 5)) return _job.size();
        if (!_chars.empty()) _flush();
        std::uint8_t m = _job[i + 2];
        std::string pin = (m == 0 || m == 0x30) ? "2" : (m == 1 || m == 0x31) ? "5" : "?";
        _event("[drawer pulse: pin " + pin + ", " + std::to_string(_job[i + 3] * 2) + " ms on, " +
               std::to_string(_job[i + 4] * 2) + " ms off]");
        return i + 5;
      }
      default:
        _event("[unknown command ESC 0x" + hexByte(cmd) + "]");
        return i + 2;
    }
  }

  std::size_t _gs(std::size_t i) {
    if (!_need(i, 2)) return _job.size();
    std::uint8_t cmd = _job[i + 1];
    switch (cmd) {
      case 0x21: {
        if (!_need(i, 3)) return _job.size();
        std::uint8_t n = _job[i + 2];
        // Width sits in the high half and height in the low, each stored less one: 0x21 means
        // three times as wide and twice as high.
        _w = ((n >> 4) & 0x07) + 1;
        _h = (n & 0x07) + 1;
        return i + 3;
      }
      case 0x56: {
        if (!_need(i, 3)) return _job.size();
        std::uint8_t m = _job[i + 2];
        // Modes 65 and 66 carry one more byte, which must be skipped here or it would be read as
        // text.
        std::size_t len = (m == 65 || m == 66) ? 4 : 3;
        if (m != 0 && m != 1 && m != 48 && m != 49 && m != 65 && m != 66) {
          _event("[unknown command GS V 0x" + hexByte(m) + "]");
          return i + 3;
        }
        if (!_need(i, len)) return _job.size();
        if (!_chars.empty()) _flush();
        _event((m == 1 || m == 49 || m == 66) ? "[partial cut]" : "[full cut]");
        return i + len;
      }
      case 0x76: {
        if (!_need(i, 3)) return _job.size();
        if (_job[i + 2] != 0x30) {
          _event("[unknown command GS v 0x" + hexByte(_job[i + 2]) + "]");
          return i + 3;
        }
        if (!_need(i, 8)) return _job.size();
        const std::uint8_t m = _job[i + 3];
        Bitmap b;
        // Sizes come low byte first, the width in bytes: 48 0 24 0 is 384 by 24 dots, followed by
        // 48 * 24 = 1152 bytes of picture.
        const int rowBytes = _job[i + 4] + 256 * _job[i + 5];
        b.height = _job[i + 6] + 256 * _job[i + 7];
        b.width = rowBytes * 8;
        const std::size_t len = static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(b.height);
        if (!_need(i, 8 + len)) return _job.size();
        b.bits.assign(_job.begin() + static_cast<long>(i + 8), _job.begin() + static_cast<long>(i + 8 + len));
        // The scale is only named in the note; the stored bitmap keeps its unscaled size.
        const int mode = m & 0x03;
        static const char* const kScale[] = {"", ", double width", ", double height", ", quadruple"};
        _event("[image " + std::to_string(b.width) + "x" + std::to_string(b.height) + kScale[mode] + "]");
        _images.push_back(std::move(b));
        return i + 8 + len;
      }
      case 0x28: {
        if (!_need(i, 5)) return _job.size();
        std::uint8_t fnClass = _job[i + 2];
        std::size_t len = _job[i + 3] + 256u * _job[i + 4];
        if (!_need(i, 5 + len)) return _job.size();
        if (fnClass == 0x6B) _symbol(i + 5, len);
        return i + 5 + len;
      }
      default:
        _event("[unknown command GS 0x" + hexByte(cmd) + "]");
        return i + 2;
    }
  }

  // GS ( k: the parameter block [cn fn ...] of `len` bytes at `p`. Only QR (cn 49) is drawn.
  void _symbol(std::size_t p, std::size_t len) {
    if (len < 2 || _job[p] != 0x31) return;
    std::uint8_t fn = _job[p + 1];
    if (fn == 0x50 && len >= 3) {
      // The data starts after cn, fn and one more parameter byte, so a block of 8 stores 5 bytes.
      _qr.assign(_job.begin() + static_cast<long>(p + 3), _job.begin() + static_cast<long>(p + len));
      _hasQr = true;
    } else if (fn == 0x51) {
      if (!_chars.empty()) _flush();
      std::string d;
      for (std::uint8_t b : _qr) d.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '?');
      _event(_hasQr ? "[QR: " + d + "]" : "[QR: no data stored]");
    }
  }

  void _put(char c) {
    // Alignment is fixed by the first character of a line; a change after that applies from the
    // next line.
    if (_chars.empty()) _lineAlign = _align;
    _chars.push_back({c, _w, _h, _bold});
  }

  void _event(const std::string& s) {
    if (!_chars.empty()) _flush();
    _emit(s);
  }

  void _emit(const std::string& s) {
    _out += s;
    _out += '\n';
  }

  // Prints the pending characters as one or more paper lines.
  void _flush() {
    if (_chars.empty()) {
      _emit("    |");
      return;
    }
    std::size_t start = 0;
    while (start < _chars.size()) {
      int used = 0;
      // Taking the first cell whatever its width guarantees progress. On 32 columns, ten
      // triple-width characters use 30 and the eleventh starts a new line.
      std::size_t end = start;
      while (end < _chars.size() && (end == start || used + _chars[end].w <= _cols)) used += _chars[end++].w;
      _printPiece(start, end, used);
      start = end;
    }
    _chars.clear();
  }

  void _printPiece(std::size_t from, std::size_t to, int used) {
    bool bold = false;
    int w = 1, h = 1;
    std::string text;
    for (std::size_t k = from; k < to; ++k) {
      bold = bold || _chars[k].bold;
      w = std::max(w, _chars[k].w);
      h = std::max(h, _chars[k].h);
      text.push_back(_chars[k].ch);
    }
    std::string gutter = bold ? "B" : " ";
    gutter += (w > 1 || h > 1) ? std::to_string(w) + "x" + std::to_string(h) : "   ";
    int room = std::max(0, _cols - used);
    // Padding counts paper columns, not characters: ten double-width characters use 20 of 48, so
    // centring puts 14 spaces before them.
    int pad = _lineAlign == 1 ? room / 2 : _lineAlign == 2 ? room : 0;
    std::string s = gutter + "|" + std::string(static_cast<std::size_t>(pad), ' ') + text;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    _emit(s);
  }

  const Bytes& _job;
  const int _cols;
  std::string _out;
  std::vector<Cell> _chars;
  int _align = 0, _lineAlign = 0, _w = 1, _h = 1;
  bool _bold = false;
  Bytes _qr;
  bool _hasQr = false;
  std::vector<Bitmap> _images;
};

}  // namespace

std::string renderText(const Bytes& job, int paperWidthMm) { return Renderer(job, paperWidthMm).run().text; }

RenderedJob renderJob(const Bytes& job, int paperWidthMm) { return Renderer(job, paperWidthMm).run(); }

}  // namespace pos
