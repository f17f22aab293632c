// One item of the menu grid: the picture (or its drawn placeholder), the name and the price, in
// a button whose height follows the width the grid gives it.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <string>
#include <utility>

#include "pos_core/ui/sale/menu_view.hpp"
#include "pos_core/ui/shell/image_loader.hpp"
#include "pos_core/ui/shell/lifetime.hpp"

namespace pos::ui {

// Tiles are at most this wide and this much wider than high; pictures are decoded to cover the
// largest tile, and smaller tiles scale them down when drawing.
inline constexpr int kMenuTileMaxWidth = 170;
inline constexpr double kMenuTileAspect = 0.82;

// The tile's button is as high as its width asks: the flow box may stretch a line's tiles by a
// few pixels, and the height follows the width they really get.
class TileButton : public Gtk::Button {
 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
};

// The flow box takes the tile itself as its child, so a filter reaches the tile's state directly.
class MenuTile : public Gtk::FlowBoxChild {
 public:
  // `onPress` runs on a click of the tile's button; pictures come through `images`.
  MenuTile(std::string key, ImageLoader& images, std::function<void(MenuTile&)> onPress);

  // Shows `next` as the item at `at` of the grid's own copy of the items. Only what changed is
  // set again; a new picture address drops the picture still on its way for the old one.
  void render(size_t at, ItemTileView next);
  // The least width of the button; its height follows.
  void fit(int width) { button.set_size_request(width, -1); }
  // What the flow box's child adds around the button (the theme's padding, border and margin):
  // the grid is measured between the buttons a person sees.
  std::pair<int, int> frame();

  const std::string key;
  size_t index = 0;  // the item's position in the grid's own copy of the items
  ItemTileView view;
  bool shown = true;  // passes the search and the chosen category
  void setShown(bool in);
  // What the grid's filter asks of a child: false for a tile that passes, and for any other child.
  static bool hiddenByFilter(GtkFlowBoxChild* child);
  TileButton button;

 private:
  bool _draw(const Cairo::RefPtr<Cairo::Context>& cr);
  void _reserveTwoLines();

  ImageLoader& _images;
  std::function<void(MenuTile&)> _onPress;
  Pango::AttrList _bold;
  Gtk::Box _lines{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::DrawingArea _picture;
  Gtk::Label _name, _price;
  Glib::RefPtr<Gdk::Pixbuf> _image;
  // The placeholder's letter as last shaped, with the text and size it was shaped for.
  Glib::RefPtr<Pango::Layout> _letter;
  std::string _letterText;
  double _letterSize = 0;
  // A picture is asked for once per address; one that arrives for an old address is dropped.
  bool _asked = false;
  Lifetime _pictureLife;
};

}  // namespace pos::ui
