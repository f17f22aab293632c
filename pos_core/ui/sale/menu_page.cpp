#include "pos_core/ui/sale/menu_page.hpp"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "pos_core/ui/sale/item_add.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

// The grid: tiles at most this wide, this far apart, and this much wider than high.
constexpr int kMaxTileWidth = 170;
constexpr int kSpacing = 10;
constexpr double kTileAspect = 0.82;
constexpr int kMargin = 12;
// Room kept for a vertical scroll bar: the tiles do not change size when one comes or goes, so
// the grid can never flip between two layouts.
constexpr int kScrollbarReserve = 14;
// Pictures are decoded to cover the largest tile; smaller tiles scale them down when drawing.
constexpr int kPictureSize = kMaxTileWidth;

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

// ---- tile ----

// The tile's button is as high as its width asks: the flow box may stretch a line's tiles by a
// few pixels, and the height follows the width they really get.
class TileButton : public Gtk::Button {
 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    Gtk::Button::get_preferred_height_for_width_vfunc(width, minimum, natural);
    const int h = static_cast<int>(std::lround(width / kTileAspect));
    // Content that needs more (a very narrow tile) still gets it.
    minimum = std::max(minimum, h);
    natural = std::max(natural, minimum);
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    int minWidth = 0, natWidth = 0;
    get_preferred_width(minWidth, natWidth);
    get_preferred_height_for_width_vfunc(minWidth, minimum, natural);
  }
};

// One item: the picture (or its drawn placeholder), the name and the price, in a button. The
// flow box takes the tile itself as its child, so the filter reaches the tile's state directly.
class MenuPage::Tile : public Gtk::FlowBoxChild {
 public:
  Tile(MenuPage& menu, std::string tileKey) : key(std::move(tileKey)), _menu(menu) {
    // The button takes the focus itself; the flow box's child would be an extra, invisible stop.
    set_can_focus(false);
    button.get_style_context()->add_class("quillo-card");
    button.get_style_context()->add_class("quillo-menu-tile");
    // A tap leaves the keyboard focus where it was (usually the search field).
    button.set_focus_on_click(false);
    button.signal_clicked().connect([this] { _menu._press(*this); });

    _picture.set_size_request(-1, 48);
    _picture.set_vexpand(true);
    _picture.signal_draw().connect(sigc::mem_fun(*this, &Tile::_draw));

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

  void render(size_t at, ItemTileView next) {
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
        _menu._images.request(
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

  void fit(int w) { button.set_size_request(w, -1); }

  // What the flow box's child adds around the button (the theme's padding, border and margin):
  // the grid is measured between the buttons a person sees.
  std::pair<int, int> frame() {
    Glib::RefPtr<Gtk::StyleContext> style = get_style_context();
    Gtk::StateFlags state = style->get_state();
    Gtk::Border padding = style->get_padding(state), border = style->get_border(state), margin = style->get_margin(state);
    return {padding.get_left() + padding.get_right() + border.get_left() + border.get_right() + margin.get_left() +
                margin.get_right(),
            padding.get_top() + padding.get_bottom() + border.get_top() + border.get_bottom() + margin.get_top() +
                margin.get_bottom()};
  }

  const std::string key;
  size_t index = 0;  // the item's position in the menu's own copy of the items
  ItemTileView view;
  bool shown = true;  // passes the search and the chosen category
  TileButton button;

 private:
  bool _draw(const Cairo::RefPtr<Cairo::Context>& cr) {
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
    Glib::RefPtr<Pango::Layout> layout = _picture.create_pango_layout(view.initial);
    Pango::FontDescription font = _picture.get_style_context()->get_font();
    font.set_weight(Pango::WEIGHT_BOLD);
    // Sized by the tile's width, within the picture's height: the same letter size across a row
    // whatever the length of the names.
    font.set_absolute_size(std::max(8.0, std::min(w * 0.4, h * 0.6)) * PANGO_SCALE);
    layout->set_font_description(font);
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    cr->set_source_rgb(r, g, b);
    cr->move_to((w - tw) / 2, (h - th) / 2);
    layout->show_in_cairo_context(cr);
    return true;
  }

  void _reserveTwoLines() {
    Glib::RefPtr<Pango::Layout> layout = _name.create_pango_layout("Ag\nAg");
    layout->set_attributes(_bold);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    _name.set_size_request(-1, h);
  }

  MenuPage& _menu;
  Pango::AttrList _bold = boldText();
  Gtk::Box _lines{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::DrawingArea _picture;
  Gtk::Label _name, _price;
  Glib::RefPtr<Gdk::Pixbuf> _image;
  // A picture is asked for once per address; one that arrives for an old address is dropped.
  bool _asked = false;
  Lifetime _pictureLife;
};

// ---- chip ----

class MenuPage::Chip {
 public:
  Chip(Gtk::RadioButton::Group& group, MenuChip view) : id(std::move(view.id)), label(std::move(view.label)), button(group) {
    // Looks like a button; the group keeps exactly one chip on.
    button.set_mode(false);
    button.set_label(label);
    button.get_accessible()->set_name(label);
    button.set_focus_on_click(false);
    button.get_style_context()->add_class("quillo-filter-chip");
  }

  const std::optional<std::string> id;
  const std::string label;
  Gtk::RadioButton button;
};

// ---- menu ----

MenuPage::MenuPage(PosStore& store) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), _store(store) {
  _search.set_placeholder_text("Search menu");
  _search.get_accessible()->set_name("Search menu");
  _search.set_margin_top(kMargin);
  _search.set_margin_start(kMargin);
  _search.set_margin_end(kMargin);
  // Every change counts at once: the search-changed signal would wait a moment first.
  _search.signal_changed().connect([this] {
    std::string text = _search.get_text();
    if (text == _searchText) return;
    _searchText = std::move(text);
    _applyFilter();
  });
  _search.signal_activate().connect([this] { _addSingleMatch(); });
  _search.signal_stop_search().connect([this] { _search.set_text(""); });
  pack_start(_search, false, false);

  _chipRow.set_margin_start(kMargin);
  _chipRow.set_margin_end(kMargin);
  _chipRow.set_margin_bottom(4);
  _chipScroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  _chipScroll.add(_chipRow);
  pack_start(_chipScroll, false, false);

  _flow.set_selection_mode(Gtk::SELECTION_NONE);
  _flow.set_homogeneous(true);
  _flow.set_min_children_per_line(1);
  _flow.set_max_children_per_line(64);
  _flow.set_column_spacing(kSpacing);
  _flow.set_row_spacing(kSpacing);
  _flow.set_valign(Gtk::ALIGN_START);
  _flow.set_margin_start(kMargin);
  _flow.set_margin_end(kMargin);
  _flow.set_margin_bottom(kMargin);
  _flow.set_filter_func([](Gtk::FlowBoxChild* child) {
    auto* tile = dynamic_cast<Tile*>(child);
    return !tile || tile->shown;
  });
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.add(_flow);
  _scroll.signal_size_allocate().connect([this](Gtk::Allocation& a) { _fitTiles(a.get_width()); });
  pack_start(_scroll, true, true);

  show_all_children();
  refresh(Change::outlet | Change::activeOrder);
}

MenuPage::~MenuPage() {
  _fitting.disconnect();
  _lifetime.end();
}

void MenuPage::refresh(Changes what) {
  if (what.has(Change::outlet)) {
    _renderChips();
    _renderTiles();
    return;
  }
  if (!what.has(Change::activeOrder) && !what.has(Change::orders)) return;
  // Only the prices depend on the open order, and only through its type.
  std::string type = _orderType();
  if (type == _shownType) return;
  _shownType = type;
  const Json& categories = _store.categories();
  for (auto& tile : _tiles) tile->render(tile->index, itemTile(_items[tile->index], categories, _shownType));
}

std::string MenuPage::_orderType() const {
  const Json* order = _store.activeOrder();
  return order ? str(*order, "order_type") : std::string();
}

void MenuPage::_renderChips() {
  const Json& categories = _store.categories();
  // A category that left the menu cannot stay chosen: the menu falls back to all items.
  if (_category) {
    bool known = false;
    for (const MenuChip& chip : chipLabels(categories, std::nullopt)) known = known || chip.id == _category;
    if (!known) _category.reset();
  }
  std::vector<MenuChip> views = chipLabels(categories, _category);
  bool same = views.size() == _chips.size();
  for (size_t i = 0; same && i < views.size(); ++i) same = views[i].id == _chips[i]->id && views[i].label == _chips[i]->label;
  if (!same) {
    for (auto& chip : _chips) _chipRow.remove(chip->button);
    _chips.clear();
    Gtk::RadioButton::Group group;
    for (MenuChip& view : views) {
      auto chip = std::make_unique<Chip>(group, view);
      Chip* c = chip.get();
      chip->button.signal_toggled().connect([this, c] {
        if (!_choosing && c->button.get_active()) _select(c->id);
      });
      chip->button.show();
      _chipRow.pack_start(chip->button, false, false);
      _chips.push_back(std::move(chip));
    }
  }
  _choosing = true;
  for (size_t i = 0; i < views.size(); ++i)
    if (views[i].selected) _chips[i]->button.set_active(true);
  _choosing = false;
}

void MenuPage::_renderTiles() {
  const Json& items = _store.items();
  const Json& categories = _store.categories();
  _shownType = _orderType();

  // Tiles are kept by item id: a new menu that changes a few items rebuilds only those, and the
  // grid keeps its scroll position. Repeated ids are told apart by their count.
  std::map<std::string, std::unique_ptr<Tile>> old;
  for (auto& tile : _tiles) old.emplace(tile->key, std::move(tile));
  _tiles.clear();
  std::map<std::string, int> seen;
  _items = Json::array();
  for (size_t i = 0; items.is_array() && i < items.size(); ++i) {
    const Json& item = items[i];
    if (!item.is_object()) continue;
    std::string id = field(item, "id").is_string() ? str(item, "id") : field(item, "id").dump();
    std::string key = id + '\x1f' + std::to_string(seen[id]++);
    std::unique_ptr<Tile> tile;
    if (auto it = old.find(key); it != old.end()) {
      tile = std::move(it->second);
      old.erase(it);
    } else {
      tile = std::make_unique<Tile>(*this, key);
      tile->fit(_tileW);
    }
    _items.push_back(item);
    tile->render(_items.size() - 1, itemTile(item, categories, _shownType));
    _tiles.push_back(std::move(tile));
  }
  for (auto& [key, tile] : old) _flow.remove(*tile);
  old.clear();
  // Put the tiles in the menu's order, moving only those out of place.
  for (size_t p = 0; p < _tiles.size(); ++p) {
    Tile& tile = *_tiles[p];
    if (_flow.get_child_at_index(static_cast<int>(p)) == &tile) continue;
    if (tile.get_parent()) _flow.remove(tile);
    _flow.insert(tile, static_cast<int>(p));
  }
  _applyFilter();
}

void MenuPage::_applyFilter() {
  // The menu's own copy of the items: the filter always agrees with the tiles on screen, even
  // when the store's menu changed and the refresh has not come yet.
  std::vector<size_t> pass = menuItems(_items, _category, _searchText);
  size_t next = 0;
  for (size_t p = 0; p < _tiles.size(); ++p) {
    bool in = next < pass.size() && pass[next] == p;
    if (in) ++next;
    _tiles[p]->shown = in;
  }
  _flow.invalidate_filter();
}

void MenuPage::_select(std::optional<std::string> category) {
  if (category == _category) return;
  _category = std::move(category);
  _applyFilter();
}

void MenuPage::_press(const Tile& tile) {
  // An unavailable tile is drawn faded and does nothing, however it was pressed.
  if (!tile.view.available) return;
  Task<void> adding = addToOrder(*this, _store, _items[tile.index], alive());
  adding.detach();
}

void MenuPage::_addSingleMatch() {
  const Tile* only = nullptr;
  int matches = 0;
  for (auto& tile : _tiles) {
    if (!tile->shown || !tile->view.available) continue;
    only = tile.get();
    ++matches;
  }
  if (matches == 1) _press(*only);
}

void MenuPage::_fitTiles(int width) {
  if (_tiles.empty()) return;
  // Buttons `gap` apart: the flow box's spacing plus the frame of its cells.
  auto [frameW, frameH] = _tiles.front()->frame();
  const int columnSpacing = std::max(0, kSpacing - frameW), rowSpacing = std::max(0, kSpacing - frameH);
  if (_flow.get_column_spacing() != static_cast<guint>(columnSpacing)) _flow.set_column_spacing(columnSpacing);
  if (_flow.get_row_spacing() != static_cast<guint>(rowSpacing)) _flow.set_row_spacing(rowSpacing);
  const int gap = columnSpacing + frameW;
  const int avail = width - 2 * kMargin - frameW;
  if (avail <= 0) return;
  const int columns = std::max(1, (avail + gap + kMaxTileWidth + gap - 1) / (kMaxTileWidth + gap));
  const int w = std::max(1, (avail - kScrollbarReserve - gap * (columns - 1)) / columns);
  if (w == _tileW) return;
  _tileW = w;
  // Sizes change after this allocation is over, never inside it.
  _fitting.disconnect();
  _fitting = Glib::signal_idle().connect([this] {
    for (auto& tile : _tiles) tile->fit(_tileW);
    return false;
  });
}

std::vector<std::string> MenuPage::visibleNames() const {
  std::vector<std::string> names;
  for (const auto& tile : _tiles)
    if (tile->get_child_visible()) names.push_back(tile->view.name);
  return names;
}

bool MenuPage::typeIntoSearch(GdkEventKey* event) {
  if (!event || event->type != GDK_KEY_PRESS || !get_mapped()) return false;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  const bool inSearch = focus == &_search;
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = event->keyval;

  if (key == GDK_KEY_Escape) {
    if (mods || _search.get_text().empty()) return false;
    _search.set_text("");
    return true;
  }
  if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter) {
    // Enter on a focused button presses that button; only the search field's Enter adds.
    if (!inSearch || mods) return false;
    _addSingleMatch();
    return true;
  }
  // The search field takes its own typing, and another text field keeps its own.
  if (inSearch || dynamic_cast<Gtk::Editable*>(focus) || dynamic_cast<Gtk::TextView*>(focus)) return false;
  if (mods & ~GDK_SHIFT_MASK) return false;

  if (key == GDK_KEY_BackSpace) {
    Glib::ustring text = _search.get_text();
    if (text.empty()) return false;
    text.erase(text.size() - 1);
    _search.set_text(text);
    _search.grab_focus_without_selecting();
    _search.set_position(-1);
    return true;
  }
  gunichar c = gdk_keyval_to_unicode(key);
  if (c == 0 || !g_unichar_isprint(c)) return false;
  // A space on a focused tile presses it; it only continues a search already begun.
  if (c == ' ' && _search.get_text().empty()) return false;
  char utf8[8];
  int length = g_unichar_to_utf8(c, utf8);
  const std::string typed(utf8, static_cast<size_t>(length));
  _search.grab_focus_without_selecting();
  int position = _search.get_text_length();
  _search.insert_text(typed, length, position);
  _search.set_position(position);
  return true;
}

}  // namespace pos::ui
