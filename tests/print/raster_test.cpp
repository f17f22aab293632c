// Lines the printer's code page cannot print: which they are, and the raster images that carry them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pos_core/print/escpos.hpp"
#include "pos_core/print/raster.hpp"
#include "pos_core/print/render.hpp"
#include "support/print_support.hpp"

using namespace pos;
using pos::test::hex;

namespace {

const std::string kPaneer = "पनीर कुलचा (Paneer Kulcha)";

// The smallest box around the black dots; empty (x0 > x1) for a blank image.
struct Box {
  int x0, y0, x1, y1;
  int width() const { return x1 - x0 + 1; }
};
Box inkBox(const Bitmap& b) {
  Box box{b.width, b.height, -1, -1};
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (b.dot(x, y)) box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
  return box;
}

// What a builder printed, read back by the rendering (the simulator's reading).
RenderedJob printed(const EscPos& p) { return renderJob(p.bytes(), p.width() == 32 ? 58 : 80); }

}  // namespace

TEST(CodePage, PrintableTextIsAsciiAndTheRupeeSign) {
  struct Case {
    const char* text;
    bool fits;
  } cases[] = {
      {"", true},
      {"Paneer Kulcha 2 x 150.00 ~!@#", true},
      {"Price ₹50", true},           // printed "Rs.50"
      {"tab\there\nnl \x7F", true},   // control characters fold to "?" either way
      {"bad\xFFutf8", true},          // so do malformed bytes
      {"cut\xE2\x82", true},
      {"पनीर कुलचा", false},         // Devanagari
      {"கொத்து பரோட்டா", false},     // Tamil
      {"পনির", false},               // Bengali
      {"Café", false},               // the code page's accented letters are not used
      {"Jalapeño", false},
      {"a😀b", false},
      {"\xEF\xBF\xBD", false},        // U+FFFD written out is a character, not a malformed byte
      {"₹ ok then पनीर", false},     // one character is enough
  };
  for (const auto& c : cases) EXPECT_EQ(EscPos::fitsCodePage(c.text), c.fits) << c.text;
}

TEST(RasterLine, TextTheCodePageLacksGoesAsAnImageAtThePapersDotWidth) {
  for (int paper : {80, 58}) {
    EscPos p(paper);
    p.line("2 x Dal Makhani");
    p.line(kPaneer);
    p.line("Rs.50");
    RenderedJob job = printed(p);
    ASSERT_EQ(job.images.size(), 1u) << paper;
    const Bitmap& img = job.images[0];
    EXPECT_EQ(img.width, paper == 58 ? 384 : 576);
    EXPECT_EQ(job.text, "    |2 x Dal Makhani\n[image " + std::to_string(img.width) + "x" + std::to_string(img.height) +
                            "]\n    |Rs.50\n");
    // One line of 24-dot text: taller than the characters, shorter than two lines of them.
    EXPECT_GE(img.height, 24);
    EXPECT_LE(img.height, 60);
    Box ink = inkBox(img);
    EXPECT_GT(img.inked(), 500) << paper;
    EXPECT_LE(ink.x0, 2);  // left aligned
    EXPECT_LT(ink.x1, img.width - 20);
  }
}

TEST(RasterLine, TheImageFollowsAlignmentBoldnessAndSize) {
  auto image = [](auto&& set) {
    EscPos p(80);
    set(p);
    p.line("पनीर");
    RenderedJob job = printed(p);
    EXPECT_EQ(job.images.size(), 1u);
    return job.images.empty() ? Bitmap{} : job.images[0];
  };
  const Bitmap plain = image([](EscPos&) {});
  const Bitmap centred = image([](EscPos& p) { p.align(1); });
  const Bitmap right = image([](EscPos& p) { p.align(2); });
  const Bitmap bold = image([](EscPos& p) { p.bold(true); });
  const Bitmap tall = image([](EscPos& p) { p.size(1, 2); });
  const Bitmap big = image([](EscPos& p) { p.size(2, 2); });
  const Box a = inkBox(plain), c = inkBox(centred), r = inkBox(right), t = inkBox(tall), g = inkBox(big);

  EXPECT_NEAR(c.x0, 576 - 1 - c.x1, 4);  // as much paper left and right of it
  EXPECT_GE(r.x1, 576 - 4);
  EXPECT_GT(r.x0, 400);
  EXPECT_GT(bold.inked(), plain.inked() * 11 / 10);
  // Double height: twice as high, as wide; double width and height: twice both ways.
  EXPECT_NEAR(tall.height, 2 * plain.height, 2);
  EXPECT_NEAR(t.width(), a.width(), 3);
  EXPECT_NEAR(g.width(), 2 * a.width(), 4);
  EXPECT_NEAR(big.height, 2 * plain.height, 2);
}

TEST(RasterLine, APairKeepsTheAmountFlushRightAndTheNameLeft) {
  for (int paper : {80, 58}) {
    EscPos p(paper);
    p.pair("पनीर कुलचा", "150.00", true);
    const Bytes b = p.bytes();
    // Bold on, the image, bold off: nothing sent as characters.
    EXPECT_EQ(hex(Bytes(b.begin() + 5, b.begin() + 8)), "1B 45 01");
    EXPECT_EQ(hex(Bytes(b.end() - 3, b.end())), "1B 45 00");
    RenderedJob job = printed(p);
    ASSERT_EQ(job.images.size(), 1u);
    const Bitmap& img = job.images[0];
    Box ink = inkBox(img);
    EXPECT_LE(ink.x0, 2);
    EXPECT_GE(ink.x1, img.width - 4);
    // Blank paper between the name and the amount.
    int blank = 0, longest = 0;
    for (int x = ink.x0; x <= ink.x1; ++x) {
      bool any = false;
      for (int y = 0; y < img.height && !any; ++y) any = img.dot(x, y);
      blank = any ? 0 : blank + 1;
      longest = std::max(longest, blank);
    }
    EXPECT_GT(longest, img.width / 4) << paper;
  }
}

TEST(RasterLine, TheCodePageTextOfAPairOrCentreStaysCharacters) {
  EscPos p(80);
  p.pair("Paneer Kulcha", "150.00");
  p.center("Rs.50 ₹", true, true);
  RenderedJob job = printed(p);
  EXPECT_TRUE(job.images.empty());
  EXPECT_EQ(job.text, "    |Paneer Kulcha" + std::string(29, ' ') + "150.00\nB2x2|               Rs.50 Rs.\n");
}

TEST(RasterImage, GsV0CarriesTheRowsInBandsTheRenderingReadsBack) {
  Bitmap tiny{16, 2, {0x80, 0x01, 0xFF, 0x00}};
  EscPos p(80);
  p.image(tiny);
  const Bytes b = p.bytes();
  EXPECT_EQ(hex(Bytes(b.begin() + 5, b.end())), "1D 76 30 00 02 00 02 00 80 01 FF 00");

  // A tall image goes in bands of 1024 rows, each its own command.
  Bitmap tall{576, 2500, std::vector<std::uint8_t>(72u * 2500)};
  for (int y = 0; y < tall.height; ++y) tall.set((y * 7) % 576, y);
  EscPos q(80);
  q.image(tall);
  RenderedJob job = printed(q);
  EXPECT_EQ(job.text, "[image 576x1024]\n[image 576x1024]\n[image 576x452]\n");
  ASSERT_EQ(job.images.size(), 3u);
  std::vector<std::uint8_t> joined;
  for (const Bitmap& b : job.images) joined.insert(joined.end(), b.bits.begin(), b.bits.end());
  EXPECT_EQ(joined, tall.bits);

  EscPos none(80);
  none.image(Bitmap{});
  EXPECT_EQ(none.bytes().size(), 5u);  // nothing to print, nothing sent
}

TEST(RasterImage, MalformedRasterCommandsAreShownNotFatal) {
  struct Case {
    const char* name;
    std::string job;
    std::string text;
  } cases[] = {
      {"header cut short", std::string("\x1Dv0\x00\x02", 5), "[truncated command: 1D 76 30 00 02]\n"},
      {"rows cut short", std::string("\x1Dv0\x00\x01\x00\x02\x00\xFF", 9),
       "[truncated command: 1D 76 30 00 01 00 02 00 FF]\n"},
      {"another function", "\x1Dv1ok\n", "[unknown command GS v 0x31]\n    |ok\n"},
      {"double width", std::string("\x1Dv0\x01\x01\x00\x01\x00\xF0", 9), "[image 8x1, double width]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(renderText(test::bytesOf(c.job)), c.text) << c.name;
}

TEST(RasterImage, PbmIsTheBinaryPortableBitmap) {
  Bitmap b{10, 2, {0xFF, 0xC0, 0x00, 0x40}};
  EXPECT_EQ(pbm(b), std::string("P4\n10 2\n\xFF\xC0\x00\x40", 12));
  EXPECT_EQ(b.inked(), 11);
}
