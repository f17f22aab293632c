/*
 * Encodes a text into a grid of QR modules and paints that grid centred in the widget. Encoding
 * happens when the text changes, not when the widget is drawn, so repaints only read the stored
 * grid. A grid of size 0 means no code, and the painter then leaves a plain white square.
 */
#include "pos_core/ui/widgets/qr_view.hpp"

#include <qrencode.h>

#include <algorithm>

namespace pos::ui {

QrModules qrModules(const std::string& text) {
  QrModules m;
  if (text.empty()) return m;
  // Byte mode keeps a link exactly as written (letter case included); level M survives a
  // scratched or glossy screen.
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  if (!code) return m;
  m.size = code->width;
  m.dark.resize(static_cast<size_t>(m.size) * static_cast<size_t>(m.size));
  // libqrencode gives one byte per module, row by row; the lowest bit is the colour, and the
  // higher bits must be masked off.
  for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
  QRcode_free(code);
  return m;
}

QrView::QrView() { get_accessible()->set_role(Atk::ROLE_IMAGE); }

QrView::QrView(const std::string& text) : QrView() { set_text(text); }

void QrView::set_text(const std::string& text) {
  if (text == _text) return;
  _text = text;
  _modules = qrModules(text);
  queue_draw();
}

int QrView::modulePixels(int side, int modules) {
  if (modules <= 0 || side <= 0) return 0;
  // Integer division rounds down: 200 pixels for 25 modules is 200 / 33 = 6.
  return side / (modules + 2 * kQuietZone);
}

bool QrView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int width = get_allocated_width();
  const int height = get_allocated_height();
  const int side = std::min(width, height);
  const int total = _modules.size + 2 * kQuietZone;
  // Without a code the white square still shows, so the layout does not jump.
  const int px = _modules.size > 0 ? std::max(modulePixels(side, _modules.size), 1) : 0;
  // At 6 pixels a module, 33 modules take 198 of 200 pixels, so both margins become 1.
  const int drawn = px > 0 ? px * total : side;
  const int left = (width - drawn) / 2;
  const int top = (height - drawn) / 2;

  cr->set_antialias(Cairo::ANTIALIAS_NONE);
  cr->set_source_rgb(1, 1, 1);
  cr->rectangle(left, top, drawn, drawn);
  cr->fill();
  if (px == 0) return true;

  cr->set_source_rgb(0, 0, 0);
  for (int y = 0; y < _modules.size; ++y)
    for (int x = 0; x < _modules.size; ++x)
      if (_modules.at(x, y)) cr->rectangle(left + (x + kQuietZone) * px, top + (y + kQuietZone) * px, px, px);
  cr->fill();
  return true;
}

}  // namespace pos::ui
