// The point-of-sale screen: the signed-in person's workplace. With no active order it shows the
// home view (quick orders, open orders, tables by floor); with one, the menu and the cart. The
// layout is wide from 900 pixels on (the cart beside the menu) and narrow below (a cart bar).
#pragma once
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/cart_page.hpp"
#include "pos_core/ui/home_view.hpp"
#include "pos_core/ui/menu_page.hpp"
#include "pos_core/ui/page.hpp"
#include "pos_core/ui/inbox_page.hpp"
#include "pos_core/ui/receipt_page.hpp"
#include "pos_core/ui/settings_page.hpp"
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
  CartPanel& cart() { return _cart; }
  // The screen shown over the working one, while it is shown: the receipt of the bill just paid,
  // the online-orders inbox or the settings.
  ReceiptScreen* receipt() { return dynamic_cast<ReceiptScreen*>(_over.get()); }
  InboxScreen* inbox() { return dynamic_cast<InboxScreen*>(_over.get()); }
  SettingsScreen* settings() { return dynamic_cast<SettingsScreen*>(_over.get()); }
  void openInbox();
  void openSettings();
  // The pay action of the cart: sends what is pending, bills an open order, then takes payment.
  void pay(std::string orderId);

 protected:
  // Signing out puts away the cart sheet and the receipt.
  void onLeft() override;
  // Typing anywhere on the menu goes to its search.
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  struct Section;
  int64_t _billTotal(const Json& order) const;
  void _renderHome();
  void _renderOpenOrders(std::vector<OpenOrderChip> chips);
  void _renderSections(std::vector<TableSection> sections);
  void _applyLayout();
  Task<void> _payFlow(std::string orderId, std::weak_ptr<void> alive);
  void _openSheet();
  void _showReceipt(const std::string& invoiceId);
  void _showOver(std::unique_ptr<Gtk::Widget> screen, std::function<void(Changes)> follow);
  void _closeOver(bool refocus = true);
  // For the screens over the working one: closes them once their own handler has returned.
  std::function<void()> _closer();
  void _closeSheet();

  PosStore& _store;
  Printers& _printers;
  bool _wide = true;

  // the working screen, and the screen shown over it (a receipt, the inbox, the settings)
  Gtk::Stack _pages;
  Gtk::Box _work{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<Gtk::Widget> _over;
  std::function<void(Changes)> _overFollows;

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
  CartPanel _cart;
  Gtk::Button _cartBar;
  Gtk::Box _cartBarFace{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _miniCount;
  Gtk::Label _miniTotal;
  // The narrow layout's cart: a sheet over 90 % of the window's height.
  std::unique_ptr<Gtk::Dialog> _sheet;
  std::unique_ptr<CartPanel> _sheetCart;

  std::vector<OpenOrderChip> _openOrders;
  std::vector<TableSection> _sections;
  bool _homeBuilt = false;
};

}  // namespace pos::ui
