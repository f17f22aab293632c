// A plain-text picture of an ESC/POS job, as the paper would show it. Shared by the printer
// simulator, `quillo-cli --text` and the layout tests.
//
// Every printed line is a gutter of four characters, "|", then the line's content placed by its
// alignment on the paper (48 columns, 32 on 58 mm paper), with trailing blanks dropped:
//   gutter[0]   "B" when any character of the line is bold
//   gutter[1-3] "WxH" when the line holds enlarged characters (largest factors), else blank
// Enlarged characters take their width factor in columns; a line longer than the paper
// continues on the next line, as the printer does. Events that are not text get a line of their
// own in brackets: "[partial cut]", "[full cut]", "[drawer pulse: pin 2, 50 ms on, 500 ms off]",
// "[QR: <data>]", "[image WxH]" (a raster image W dots wide and H high; ", double width",
// ", double height" or ", quadruple" follows for an enlarged one), "[code table n]",
// "[unknown command ESC 0x..]", "[truncated command: ..]".
// Malformed input never throws: it is shown and the rest of the job is read on.
#pragma once
#include <string>
#include <vector>

#include "pos_core/print/escpos.hpp"
#include "pos_core/print/raster.hpp"

namespace pos {

std::string renderText(const Bytes& job, int paperWidthMm = 80);

// The text rendering and the job's raster images, in the order of their "[image …]" lines.
struct RenderedJob {
  std::string text;
  std::vector<Bitmap> images;
};
RenderedJob renderJob(const Bytes& job, int paperWidthMm = 80);

}  // namespace pos
