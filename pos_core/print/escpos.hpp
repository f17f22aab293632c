// EscPos: builds the byte stream of one printout for an Epson-compatible thermal printer.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "pos_core/print/raster.hpp"

namespace pos {

using Bytes = std::vector<std::uint8_t>;

class EscPos {
 public:
  // 58 (mm) gives 32 characters a line and 384 dots; any other width 48 and 576.
  explicit EscPos(int paperWidthMm);

  int width() const { return _width; }
  int dots() const { return _dots; }
  Bytes bytes() const { return _buf; }

  // n: 0 left, 1 centre, 2 right.
  void align(int n);
  void bold(bool on);
  // Width and height factors, 1 to 8 each.
  void size(int w, int h);
  void feed();
  void cut();
  void pulseDrawer();
  void _raw(std::initializer_list<std::uint8_t> bytes);
  // Characters only, folded by _ascii, without a line feed.
  void text(const std::string& s);
  // A line of text. One the code page cannot print (see fitsCodePage) is printed as a raster
  // image of the text instead, drawn at the paper's width in the current alignment, boldness and
  // size; the others go as characters, which is faster and what the printer sets best.
  void line(const std::string& s);
  void rule(const std::string& ch = "-");
  void pair(const std::string& left, const std::string& right, bool b = false);
  void center(const std::string& s, bool b = false, bool big = false);
  void qr(const std::string& data);
  // GS v 0: the bitmap as a raster image, in bands the printer's buffer takes.
  void image(const Bitmap& b);

  // True when the printer's code page (table 0, of which ASCII is used) prints the text as it
  // is meant: every character is printable ASCII or the rupee sign (printed "Rs."). A control
  // character or a malformed byte does not count against it: a picture would show those no
  // better than the "?" they fold to.
  static bool fitsCodePage(const std::string& s);

  // Greedy word wrap on single spaces. Lengths are UTF-16 code units of the text before folding
  // (a rupee sign counts one, an emoji two); a byte that is not UTF-8 counts one.
  static std::vector<std::string> wrap(const std::string& s, int width);
  // The text as the printer receives it: "₹" becomes "Rs.", every UTF-16 code unit outside
  // space..tilde becomes "?".
  static std::string _ascii(const std::string& s);

 private:
  void _byte(std::uint8_t b) { _buf.push_back(b); }
  int _width;
  int _dots;
  TextStyle _style;  // as set by align, bold and size: a raster line is drawn in it
  Bytes _buf;
};

}  // namespace pos
