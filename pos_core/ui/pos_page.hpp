// The point-of-sale screen: the signed-in person's workplace. With no active order it shows the
// home view (quick orders, open orders, tables by floor); with one, the menu and the cart. The
// layout is wide from 900 pixels on (the cart beside the menu) and narrow below (a cart bar).
#pragma once
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/home_view.hpp"
#include "pos_core/ui/menu_page.hpp"
#include "pos_core/ui/page.hpp"
#include "pos_core/ui/widgets/sync_chip.hpp"

namespace pos::ui {

class PosScreen : public Gtk::Box, public Page {
 public:
  PosScreen(PosStore& store, Printers& printers);
  ~PosScreen() override;
  void refresh(Changes what) override;
  void shown() override;

  // For tests: what the screen shows now.
  bool wide() const { return _wide; }
  bool showsMenu() const;
  std::string title() const { return _title.get_text(); }
  std::string badge() const { return _badge.get_visible() ? std::string(_badge.get_text()) : std::string(); }
  const std::vector<TableSection>& sections() const { return _sections; }
  const std::vector<OpenOrderChip>& openOrderChips() const { return _openOrders; }
  MenuView& menu() { return _menu; }

 protected:
  // Typing anywhere on the menu goes to its search.
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  struct Section;
  int64_t _billTotal(const Json& order) const;
  void _renderHome();
  void _renderOpenOrders(std::vector<OpenOrderChip> chips);
  void _renderSections(std::vector<TableSection> sections);
  void _applyLayout();
  Gtk::Button& _tile(const TableTileView& view);

  PosStore& _store;
  Printers& _printers;
  bool _wide = true;

  // top bar
  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _back;
  Gtk::Label _title;
  SyncChip _chip;
  Gtk::Button _inbox;
  Gtk::Overlay _inboxFace;
  Gtk::Image _inboxIcon;
  Gtk::Label _badge;
  Gtk::Button _settings;
  Gtk::Button _lock;
  Gtk::Box _lockFace{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image _lockIcon;
  Gtk::Label _who;

  // body
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Stack _body;
  Gtk::ScrolledWindow _homeScroll;
  Gtk::Box _home{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::FlowBox _quick;
  std::vector<std::unique_ptr<Gtk::Button>> _quickButtons;
  Gtk::Label _openHeading;
  Gtk::FlowBox _openFlow;
  std::vector<std::unique_ptr<Gtk::Button>> _openButtons;
  Gtk::Box _sectionsBox{Gtk::ORIENTATION_VERTICAL, 12};
  std::vector<std::unique_ptr<Section>> _sectionWidgets;
  MenuView _menu;
  Gtk::Box _cartPanel{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label _cartNote;
  Gtk::Box _cartBar{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label _cartBarNote;

  std::vector<OpenOrderChip> _openOrders;
  std::vector<TableSection> _sections;
  bool _homeBuilt = false;
};

}  // namespace pos::ui
