// EscPos: builds the byte stream of one printout for an Epson-compatible thermal printer.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace pos {

using Bytes = std::vector<std::uint8_t>;

class EscPos {
 public:
  // 58 (mm) gives 32 characters a line; any other width 48.
  explicit EscPos(int paperWidthMm);

  int width() const { return _width; }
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
  void text(const std::string& s);
  void line(const std::string& s);
  void rule(const std::string& ch = "-");
  void pair(const std::string& left, const std::string& right, bool b = false);
  void center(const std::string& s, bool b = false, bool big = false);
  void qr(const std::string& data);

  // Greedy word wrap on single spaces. Lengths are UTF-16 code units of the text before folding
  // (a rupee sign counts one, an emoji two); a byte that is not UTF-8 counts one.
  static std::vector<std::string> wrap(const std::string& s, int width);
  // The text as the printer receives it: "₹" becomes "Rs.", every UTF-16 code unit outside
  // space..tilde becomes "?".
  static std::string _ascii(const std::string& s);

 private:
  void _byte(std::uint8_t b) { _buf.push_back(b); }
  int _width;
  Bytes _buf;
};

}  // namespace pos
