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

// The grid: tiles this far apart.
constexpr int kSpacing = 10;
constexpr int kMargin = 12;
// Room kept for a vertical scroll bar: the tiles do not change size when one comes or goes, so
// the grid can never flip between two layouts.
constexpr int kScrollbarReserve = 14;

}  // namespace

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
  // The flow box asks every child on each keystroke: the tile's verdict is read from the child
  // itself, without finding its C++ object.
  gtk_flow_box_set_filter_func(
      _flow.gobj(), [](GtkFlowBoxChild* child, gpointer) -> gboolean { return !MenuTile::hiddenByFilter(child); },
      nullptr, nullptr);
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
      auto chip = std::make_unique<FilterChip>(group, view);
      FilterChip* c = chip.get();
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
  std::map<std::string, std::unique_ptr<MenuTile>> old;
  for (auto& tile : _tiles) old.emplace(tile->key, std::move(tile));
  _tiles.clear();
  std::map<std::string, int> seen;
  _items = Json::array();
  for (size_t i = 0; items.is_array() && i < items.size(); ++i) {
    const Json& item = items[i];
    if (!item.is_object()) continue;
    std::string id = field(item, "id").is_string() ? str(item, "id") : field(item, "id").dump();
    std::string key = id + '\x1f' + std::to_string(seen[id]++);
    std::unique_ptr<MenuTile> tile;
    if (auto it = old.find(key); it != old.end()) {
      tile = std::move(it->second);
      old.erase(it);
    } else {
      tile = std::make_unique<MenuTile>(key, _images, [this](MenuTile& t) { _press(t); });
      tile->fit(_tileW);
    }
    _items.push_back(item);
    tile->render(_items.size() - 1, itemTile(item, categories, _shownType));
    _tiles.push_back(std::move(tile));
  }
  _foldedNames = foldedNames(_items);
  for (auto& [key, tile] : old) _flow.remove(*tile);
  old.clear();
  // Put the tiles in the menu's order, moving only those out of place.
  for (size_t p = 0; p < _tiles.size(); ++p) {
    MenuTile& tile = *_tiles[p];
    if (_flow.get_child_at_index(static_cast<int>(p)) == &tile) continue;
    if (tile.get_parent()) _flow.remove(tile);
    _flow.insert(tile, static_cast<int>(p));
  }
  _applyFilter();
}

void MenuPage::_applyFilter() {
  // The menu's own copy of the items: the filter always agrees with the tiles on screen, even
  // when the store's menu changed and the refresh has not come yet.
  std::vector<size_t> pass = menuItems(_items, _foldedNames, _category, _searchText);
  size_t next = 0;
  for (size_t p = 0; p < _tiles.size(); ++p) {
    bool in = next < pass.size() && pass[next] == p;
    if (in) ++next;
    _tiles[p]->setShown(in);
  }
  _flow.invalidate_filter();
}

void MenuPage::_select(std::optional<std::string> category) {
  if (category == _category) return;
  _category = std::move(category);
  _applyFilter();
}

void MenuPage::_press(const MenuTile& tile) {
  // An unavailable tile is drawn faded and does nothing, however it was pressed.
  if (!tile.view.available) return;
  Task<void> adding = addToOrder(*this, _store, _items[tile.index], alive());
  adding.detach();
}

void MenuPage::_addSingleMatch() {
  const MenuTile* only = nullptr;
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
  const int columns = std::max(1, (avail + gap + kMenuTileMaxWidth + gap - 1) / (kMenuTileMaxWidth + gap));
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
  // A space on a focused tile (or any button) presses it; elsewhere it only continues a search
  // already begun.
  if (c == ' ' && (_search.get_text().empty() || dynamic_cast<Gtk::Button*>(focus))) return false;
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
