// The menu of the point-of-sale screen while an order is open: a search field, the category
// chips and a grid of item tiles. A tap on an available tile adds the item to the open order,
// asking for its options and weight first when it has them.
//
// The tiles are built once per menu and kept: the search and the chips only show and hide them,
// so typing costs no rebuilding, and the search field is never replaced under the typist.
#pragma once
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/signal.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/ui/shell/lifetime.hpp"
#include "pos_core/ui/shell/image_loader.hpp"
#include "pos_core/ui/sale/menu_view.hpp"
#include "pos_core/ui/widgets/filter_chip.hpp"
#include "pos_core/ui/widgets/menu_tile.hpp"

namespace pos::ui {

class MenuPage : public Gtk::Box {
 public:
  explicit MenuPage(PosStore& store);
  ~MenuPage() override;

  // Brings the menu up to date: the tiles and chips when the outlet data changed, the prices
  // when the open order's type changed. The chosen category, the search text, the focus and the
  // scroll position stay as they are.
  void refresh(Changes what);

  Gtk::SearchEntry& search() { return _search; }

  // A key pressed anywhere on the owning screen: letters and digits start or continue the
  // search, Escape clears it, Enter adds the one available item the search leaves. True when the
  // key was used; the screen then lets it go no further.
  bool typeIntoSearch(GdkEventKey* event);

  // The chosen category (none: all) and the search text. They belong to the screen and outlive
  // the order that is open.
  const std::optional<std::string>& selectedCategory() const { return _category; }
  const std::string& searchText() const { return _searchText; }
  // The names of the tiles shown, in their order.
  std::vector<std::string> visibleNames() const;
  // Expires with the menu: flows that the menu started stop once it is gone.
  std::weak_ptr<void> alive() const { return _lifetime.token(); }

 private:
  void _renderChips();
  void _renderTiles();
  void _applyFilter();
  void _select(std::optional<std::string> category);
  void _press(const MenuTile& tile);
  void _addSingleMatch();
  void _fitTiles(int width);
  std::string _orderType() const;

  PosStore& _store;
  std::optional<std::string> _category;
  std::string _searchText;
  std::string _shownType;  // the order type the prices were made for
  Json _items;             // the menu's items as the tiles show them, one tile each, in order
  std::vector<std::string> _foldedNames;  // their names as the search compares them
  int _tileW = 150;  // the tiles' least width; their height follows the width they get
  bool _choosing = false;  // the chips are being set from the state, not by the user
  // Gone with the menu: an adding flow that outlives it stops and speaks no more.
  Lifetime _lifetime;
  ImageLoader _images;

  Gtk::SearchEntry _search;
  Gtk::ScrolledWindow _chipScroll;
  Gtk::Box _chipRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::vector<std::unique_ptr<FilterChip>> _chips;
  Gtk::ScrolledWindow _scroll;
  Gtk::FlowBox _flow;
  std::vector<std::unique_ptr<MenuTile>> _tiles;
  sigc::connection _fitting;
};

}  // namespace pos::ui
