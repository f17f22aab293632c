/*
 * Sends a ticket with a Devanagari dish name to the simulator on both paper widths and checks that
 * the name arrives as a picture while the other lines stay characters. The expected picture is
 * drawn separately with Pango and compared dot by dot with the received one. A second drawing, of
 * the name folded to question marks, shows that the comparison can tell the two apart.
 */
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "pos_core/print/layouts.hpp"
#include "support/print_support.hpp"

using namespace pos;
using pos::test::drive;
using pos::test::network;
using pos::test::PrinterSim;

namespace {

Json kot(const std::string& number, const std::string& station, const std::string& item) {
  Json k = Json::object();
  k["id"] = "k-" + number;
  k["order_id"] = "o1";
  k["number"] = number;
  k["station"] = station;
  k["fired_at"] = "2024-03-05T18:40:00Z";
  k["status"] = "fired";
  k["lines"] = Json::array({Json{{"order_line_id", "l-" + number}, {"name", item}, {"qty", 1}, {"notes", nullptr},
                                 {"addons", Json::array()}}});
  return k;
}

Json order() { return Json{{"id", "o1"}, {"order_type", "dine_in"}, {"table_name", "T4"}}; }

// `text` as a person checking the ticket draws it with Pango: the raster face, twice as high as
// wide (a ticket's dish line is double height) on a strip of the paper's `dots`, one bit per dot.
// `unknown` gets the characters no installed font has.
Bitmap drawnByPango(const std::string& text, int dots, int* unknown) {
  // The default font map belongs to Pango and is not released here; the context and the layout
  // made from it are.
  PangoFontMap* fonts = pango_cairo_font_map_get_default();
  PangoContext* ctx = pango_font_map_create_context(fonts);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  // Without this, glyph metrics could be rounded to whole pixels at the doubled size, and the
  // halved drawing would drift along the line.
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(ctx, fo);
  cairo_font_options_destroy(fo);
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* desc = pango_font_description_from_string(kRasterFont);
  // Twice the raster size in both directions; the 0.5 horizontal scale below brings the width
  // back, leaving only the height doubled.
  pango_font_description_set_absolute_size(desc, 2 * kRasterPixelSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  // Doubled for the same reason: 576 dots of paper are 1152 units before the scale, so lines wrap
  // where the paper ends.
  pango_layout_set_width(layout, 2 * dots * PANGO_SCALE);
  pango_layout_set_text(layout, text.c_str(), -1);
  *unknown = pango_layout_get_unknown_glyphs_count(layout);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, dots, h);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, 0.5, 1);
  pango_cairo_show_layout(cr, layout);
  cairo_destroy(cr);
  // Drawing must be flushed before the pixels are read directly from the surface.
  cairo_surface_flush(s);
  // Rows are padded to whole bytes: 576 dots take 72 bytes and 384 take 48.
  Bitmap b{dots, h, std::vector<std::uint8_t>(static_cast<std::size_t>((dots + 7) / 8 * h))};
  // A dot counts as ink from half coverage, 128 of 255. Rows are located by the surface's stride,
  // which may be longer than the width.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < dots; ++x)
      if (cairo_image_surface_get_data(s)[y * cairo_image_surface_get_stride(s) + x] >= 128) b.set(x, y);
  cairo_surface_destroy(s);
  g_object_unref(layout);
  g_object_unref(ctx);
  return b;
}

// Different sizes give INT_MAX, which fails an upper limit but passes a lower one. Equal sizes are
// compared by counting the bits left after XOR.
int differingDots(const Bitmap& a, const Bitmap& b) {
  if (a.width != b.width || a.height != b.height) return INT_MAX;
  int n = 0;
  for (std::size_t i = 0; i < a.bits.size(); ++i) n += __builtin_popcount(a.bits[i] ^ b.bits[i]);
  return n;
}

}  // namespace

TEST(KotPrint, ADishInDevanagariReachesTheKitchenAsAPictureOfItsName) {
  const std::string dish = "पनीर कुलचा (Paneer Kulcha)";
  for (int paper : {80, 58}) {
    // Both papers have 12 dots per character: 384 / 32 and 576 / 48.
    const int dots = paper == 58 ? 384 : 576;
    PrinterSim sim(paper);
    drive(Printers::send(network(sim.port(), paper), kotBytes(kot("K-0001", "kitchen", dish), order(), paper)));

    // The arguments are job and image number: the first image must exist and a second must not, so
    // the dish name is the ticket's sole picture.
    std::optional<Bitmap> img = sim.image(1, 1);
    ASSERT_TRUE(img) << paper;
    EXPECT_FALSE(sim.image(1, 2));
    EXPECT_EQ(img->width, dots);
    // The ticket's own lines stay characters; the dish is the picture after the rule, and nothing
    // is folded to "?".
    const std::string text = sim.rendering(1);
    const std::string rule = "    |" + std::string(paper == 58 ? 32 : 48, '-') + "\n";
    const std::string marker = "[image " + std::to_string(dots) + "x" + std::to_string(img->height) + "]\n";
    EXPECT_NE(text.find("KOT K-0001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("KITCHEN - Table T4\n"), std::string::npos) << text;
    // The ticket shows local time: 18:40 UTC plus 5:30 is 00:10 on the next day. The image marker
    // must follow the rule directly.
    EXPECT_NE(text.find("    |06/03/2024 00:10\n" + rule + marker + "    |\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('?'), std::string::npos) << text;

    // The picture is the line drawn by Pango, not what the folded text would draw.
    int unknown = -1;
    const Bitmap want = drawnByPango("1 x " + dish, dots, &unknown);
    // With a font missing, Pango would draw placeholder boxes and the comparison would say nothing
    // about the name, so the test stops here.
    ASSERT_EQ(unknown, 0) << "no font draws Devanagari here: scripts/install-deps installs fonts-noto-core";
    // One "?" per code point, vowel signs included: four for the first word and five for the
    // second.
    const Bitmap folded = drawnByPango("1 x ???? ????? (Paneer Kulcha)", dots, &unknown);
    ASSERT_EQ(img->height, want.height) << paper;
    // Up to 2% of the inked dots may differ, which leaves room for small rasterising differences;
    // the folded text must differ by more than a quarter.
    EXPECT_LT(differingDots(*img, want), want.inked() / 50) << paper;
    EXPECT_GT(differingDots(*img, folded), want.inked() / 4) << paper;
  }
}
