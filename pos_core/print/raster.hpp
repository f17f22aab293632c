// Text as a picture for the printer: a line whose characters the printer's code page lacks
// (Devanagari, Tamil, Bengali, accented letters …) is drawn with Pango at the paper's dot width
// and printed as a raster image, so that a kitchen reads the dish in its own script.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pos {

// One bit per dot, rows of (width + 7) / 8 bytes, the leftmost dot in the high bit, 1 = black:
// the layout of both ESC/POS raster images and binary PBM files.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bits;

  int rowBytes() const { return (width + 7) / 8; }
  bool dot(int x, int y) const { return (bits[static_cast<std::size_t>(y * rowBytes() + x / 8)] >> (7 - x % 8)) & 1; }
  void set(int x, int y) { bits[static_cast<std::size_t>(y * rowBytes() + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); }
  int inked() const;  // black dots
  bool operator==(const Bitmap&) const = default;
};

// How the printer would have set the line as characters: alignment 0 left, 1 centre, 2 right;
// bold; width and height factors 1 to 8.
struct TextStyle {
  int align = 0;
  bool bold = false;
  int w = 1, h = 1;
};

// The face and size a raster line is drawn in. A printer's own characters are 24 dots high
// (12 × 24 cells); text of this pixel size has the same cap height. Pango's fallback picks the
// Noto face of each script (fonts-noto-core).
inline constexpr const char* kRasterFont = "Noto Sans";
inline constexpr int kRasterPixelSize = 24;

// Paper width in dots at 203 dpi: 384 on 58 mm paper, 576 on any other.
constexpr int dotWidthOf(int paperWidthMm) { return paperWidthMm == 58 ? 384 : 576; }

// `left` as one line (wrapped within the paper when longer), and `right`, when not empty, flush
// right on the last line of `left`, a column apart: the picture of what EscPos::line and
// EscPos::pair print as characters. The image is `dots` wide and as high as the text; enlarged
// styles scale the drawing as the printer scales its characters. The texts are UTF-8; a
// malformed byte shows as U+FFFD and a control character as "?".
Bitmap rasterText(const std::string& left, const std::string& right, int dots, const TextStyle& style);

// A binary PBM ("P4") of the bitmap.
std::string pbm(const Bitmap& b);

}  // namespace pos
