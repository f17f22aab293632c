#include "pos_core/print/raster.hpp"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

namespace pos {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
void unrefObject(void* p) { g_object_unref(p); }
using Layout = std::unique_ptr<PangoLayout, Deleter<void, unrefObject>>;
using Context = std::unique_ptr<PangoContext, Deleter<void, unrefObject>>;

// Valid UTF-8 for Pango: a malformed byte becomes U+FFFD, a control character "?" as the
// printer's own text would show it.
std::string drawable(const std::string& s) {
  gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out;
  out.reserve(s.size());
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (g_unichar_iscntrl(c))
      out.push_back('?');
    else
      out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  g_free(valid);
  return out;
}

}  // namespace

int Bitmap::inked() const {
  int n = 0;
  for (std::uint8_t b : bits) n += __builtin_popcount(b);
  return n;
}

Bitmap rasterText(const std::string& left, const std::string& right, int dots, const TextStyle& style) {
  const int w = std::clamp(style.w, 1, 8), h = std::clamp(style.h, 1, 8);
  // The font grows with the height factor; the width factor then stretches the drawing sideways,
  // so that the room to lay out in is the paper divided by that stretch.
  const double stretch = static_cast<double>(w) / h;
  const int room = std::max(1, dots * h / w);
  const int column = 12 * h;  // one character cell of the printer, before the stretch

  Context ctx(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(ctx.get(), fo);
  cairo_font_options_destroy(fo);
  PangoFontDescription* desc = pango_font_description_from_string(kRasterFont);
  pango_font_description_set_absolute_size(desc, kRasterPixelSize * h * PANGO_SCALE);
  pango_font_description_set_weight(desc, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  auto layout = [&](const std::string& text) {
    Layout l(pango_layout_new(ctx.get()));
    pango_layout_set_font_description(l.get(), desc);
    std::string t = drawable(text);
    pango_layout_set_text(l.get(), t.data(), static_cast<int>(t.size()));
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
    return l;
  };

  Layout r = right.empty() ? Layout() : layout(right);
  int rw = 0, rh = 0;
  if (r) {
    pango_layout_set_width(r.get(), room * PANGO_SCALE);
    pango_layout_get_pixel_size(r.get(), &rw, &rh);
    rw = std::min(rw, room);
  }
  // The right text shares the last line of the left one when it leaves the left half of the
  // paper free; otherwise it goes on a line of its own below.
  const bool beside = r && rw + column <= room / 2;
  Layout l = layout(left);
  pango_layout_set_width(l.get(), (beside ? room - rw - column : room) * PANGO_SCALE);
  if (!r) pango_layout_set_alignment(l.get(), style.align == 1 ? PANGO_ALIGN_CENTER : style.align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
  int lw = 0, lh = 0;
  pango_layout_get_pixel_size(l.get(), &lw, &lh);
  pango_font_description_free(desc);

  int ly = 0, ry = 0, height = lh;
  if (beside) {
    height = std::max(lh, rh);
    ly = height - lh;
    ry = height - rh;
  } else if (r) {
    ry = lh;
    height = lh + rh;
  }
  height = std::max(height, 1);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, dots, height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, stretch, 1.0);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_move_to(cr, 0, ly);
  pango_cairo_show_layout(cr, l.get());
  if (r) {
    // Right-aligned within its own width: a wrapped right text keeps its lines flush right.
    pango_layout_set_width(r.get(), rw * PANGO_SCALE);
    pango_layout_set_alignment(r.get(), PANGO_ALIGN_RIGHT);
    cairo_move_to(cr, room - rw, ry);
    pango_cairo_show_layout(cr, r.get());
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  Bitmap b;
  b.width = dots;
  b.height = height;
  b.bits.assign(static_cast<std::size_t>(b.rowBytes() * height), 0);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < dots; ++x)
      if (data[y * stride + x] >= 128) b.set(x, y);
  cairo_surface_destroy(surface);
  return b;
}

std::string pbm(const Bitmap& b) {
  std::string s = "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
  s.append(b.bits.begin(), b.bits.end());
  return s;
}

}  // namespace pos
