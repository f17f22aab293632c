#include "pos_core/ui/widgets/menu_tile.hpp"

#include <algorithm>
#include <cmath>

#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

constexpr int kPictureSize = kMenuTileMaxWidth;

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cr->begin_new_sub_path();
  cr->arc(w - r, r, r, -M_PI / 2, 0);
  cr->arc(w - r, h - r, r, 0, M_PI / 2);
  cr->arc(r, h - r, r, M_PI / 2, M_PI);
  cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace

void TileButton::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::Button::get_preferred_height_for_width_vfunc(width, minimum, natural);
  const int h = static_cast<int>(std::lround(width / kMenuTileAspect));
  // Content that needs more (a very narrow tile) still gets it.
  minimum = std::max(minimum, h);
  natural = std::max(natural, minimum);
}

void TileButton::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minWidth = 0, natWidth = 0;
  get_preferred_width(minWidth, natWidth);
  get_preferred_height_for_width_vfunc(minWidth, minimum, natural);
}

MenuTile::MenuTile(std::string tileKey, ImageLoader& images, std::function<void(MenuTile&)> onPress)
    : key(std::move(tileKey)), _images(images), _onPress(std::move(onPress)), _bold(boldText()) {
  // The button takes the focus itself; the flow box's child would be an extra, invisible stop.
  set_can_focus(false);
  button.get_style_context()->add_class("quillo-card");
  button.get_style_context()->add_class("quillo-menu-tile");
  // A tap leaves the keyboard focus where it was (usually the search field).
  button.set_focus_on_click(false);
  button.signal_clicked().connect([this] { _onPress(*this); });

  _picture.set_size_request(-1, 48);
  _picture.set_vexpand(true);
  _picture.signal_draw().connect(sigc::mem_fun(*this, &MenuTile::_draw));
  // A new theme or font shapes the letter again.
  _picture.signal_style_updated().connect([this] { _letter.reset(); });

  _name.set_attributes(_bold);
  _name.set_xalign(0);
  _name.set_line_wrap(true);
  _name.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  _name.set_lines(2);
  _name.set_ellipsize(Pango::ELLIPSIZE_END);
  // The tile's width decides where the text breaks, never the text the tile's width.
  _name.set_max_width_chars(1);
  _name.set_justify(Gtk::JUSTIFY_LEFT);
  _name.set_yalign(0);
  // Two lines are always kept for the name, so every picture in a row is the same size.
  _name.signal_style_updated().connect([this] { _reserveTwoLines(); });
  _reserveTwoLines();
  _price.set_xalign(0);
  _price.set_ellipsize(Pango::ELLIPSIZE_END);
  _price.set_max_width_chars(1);
  _price.get_style_context()->add_class("quillo-menu-price");

  _lines.pack_start(_picture, true, true);
  _lines.pack_start(_name, false, false);
  _lines.pack_start(_price, false, false);
  button.add(_lines);
  add(button);
  show_all();
}

void MenuTile::render(size_t at, ItemTileView next) {
  index = at;
  setText(_name, next.name);
  setText(_price, next.priceText);
  if (button.get_accessible()->get_name() != next.name) button.get_accessible()->set_name(next.name);
  button.set_sensitive(next.available);
  button.set_opacity(next.available ? 1.0 : 0.45);
  bool redraw = next.colour != view.colour || next.initial != view.initial;
  bool newPicture = next.imageUrl != view.imageUrl || !_asked;
  view = std::move(next);
  if (newPicture) {
    // A picture still on its way for the old address must not land on this tile.
    _asked = true;
    _pictureLife.renew();
    _image.reset();
    redraw = true;
    if (!view.imageUrl.empty()) {
      _images.request(
          view.imageUrl, kPictureSize, kPictureSize,
          [this](Glib::RefPtr<Gdk::Pixbuf> picture) {
            _image = std::move(picture);
            _picture.queue_draw();
          },
          _pictureLife.token());
    }
  }
  if (redraw) _picture.queue_draw();
}

namespace {
// Set on a tile's child while the filter leaves it out.
GQuark hiddenQuark() {
  static const GQuark q = g_quark_from_static_string("quillo-tile-hidden");
  return q;
}
}  // namespace

void MenuTile::setShown(bool in) {
  shown = in;
  g_object_set_qdata(G_OBJECT(gobj()), hiddenQuark(), in ? nullptr : GINT_TO_POINTER(1));
}

bool MenuTile::hiddenByFilter(GtkFlowBoxChild* child) {
  return g_object_get_qdata(G_OBJECT(child), hiddenQuark()) != nullptr;
}

std::pair<int, int> MenuTile::frame() {
  Glib::RefPtr<Gtk::StyleContext> style = get_style_context();
  Gtk::StateFlags state = style->get_state();
  Gtk::Border padding = style->get_padding(state), border = style->get_border(state), margin = style->get_margin(state);
  return {padding.get_left() + padding.get_right() + border.get_left() + border.get_right() + margin.get_left() +
              margin.get_right(),
          padding.get_top() + padding.get_bottom() + border.get_top() + border.get_bottom() + margin.get_top() +
              margin.get_bottom()};
}

bool MenuTile::_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = _picture.get_allocated_width();
  const double h = _picture.get_allocated_height();
  if (w <= 0 || h <= 0) return true;
  roundedRect(cr, w, h, 10);
  cr->clip();
  if (_image) {
    // Cover the area, cutting what sticks out evenly on both sides.
    const double iw = _image->get_width(), ih = _image->get_height();
    const double scale = std::max(w / iw, h / ih);
    cr->translate((w - iw * scale) / 2, (h - ih * scale) / 2);
    cr->scale(scale, scale);
    Gdk::Cairo::set_source_pixbuf(cr, _image, 0, 0);
    cr->paint();
    return true;
  }
  const double r = ((view.colour >> 16) & 0xFF) / 255.0;
  const double g = ((view.colour >> 8) & 0xFF) / 255.0;
  const double b = (view.colour & 0xFF) / 255.0;
  cr->set_source_rgba(r, g, b, 0.15);
  cr->paint();
  if (view.initial.empty()) return true;
  // Sized by the tile's width, within the picture's height: the same letter size across a row
  // whatever the length of the names.
  const double size = std::max(8.0, std::min(w * 0.4, h * 0.6));
  // The letter is shaped once and kept: a grid that scrolls or filters repaints many tiles in
  // one frame, and shaping is most of a placeholder's paint.
  if (!_letter || _letterText != view.initial || _letterSize != size) {
    _letter = _picture.create_pango_layout(view.initial);
    Pango::FontDescription font = _picture.get_style_context()->get_font();
    font.set_weight(Pango::WEIGHT_BOLD);
    font.set_absolute_size(size * PANGO_SCALE);
    _letter->set_font_description(font);
    _letterText = view.initial;
    _letterSize = size;
  }
  Glib::RefPtr<Pango::Layout>& layout = _letter;
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  cr->set_source_rgb(r, g, b);
  cr->move_to((w - tw) / 2, (h - th) / 2);
  layout->show_in_cairo_context(cr);
  return true;
}

void MenuTile::_reserveTwoLines() {
  Glib::RefPtr<Pango::Layout> layout = _name.create_pango_layout("Ag\nAg");
  layout->set_attributes(_bold);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  _name.set_size_request(-1, h);
}

}  // namespace pos::ui
