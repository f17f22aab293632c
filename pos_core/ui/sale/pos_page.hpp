// The point-of-sale screen: the signed-in person's workplace and the frame of everything done
// at the till. With no active order it shows the home panel (quick orders, open orders, tables
// by floor); with one, the menu and the cart. The layout is wide from 900 pixels on (the cart
// beside the menu) and narrow below (a cart bar). Screens over it (a receipt, the inbox, the
// settings) are OverScreens, opened with one call each.
#pragma once
#include <gtkmm.h>

#include <memory>
#include <utility>
#include <vector>

#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/sale/cart_page.hpp"
#include "pos_core/ui/sale/home_page.hpp"
#include "pos_core/ui/day/close_day_page.hpp"
#include "pos_core/ui/online/inbox_page.hpp"
#include "pos_core/ui/sale/menu_page.hpp"
#include "pos_core/ui/shell/over_screen.hpp"
#include "pos_core/ui/shell/page.hpp"
#include "pos_core/ui/pay/receipt_page.hpp"
#include "pos_core/ui/settings/settings_page.hpp"
#include "pos_core/ui/sale/top_bar.hpp"

namespace pos::ui {

class PosPage : public Gtk::Box, public Page {
 public:
  PosPage(PosStore& store, Printers& printers);
  ~PosPage() override;
  void refresh(Changes what) override;
  // Coming into view after a sign-in, the screen first asks for the drawer's opening cash when
  // the business day has none on this terminal yet ("Later" leaves it for the next sign-in).
  void shown() override;

  // For tests: what the screen shows now.
  bool wide() const { return _wide; }
  bool showsMenu() const;
  std::string title() const { return _bar.title(); }
  std::string badge() const { return _bar.badge(); }
  const std::vector<TableSection>& sections() const { return _home.sections(); }
  const std::vector<OpenOrderChip>& openOrderChips() const { return _home.openOrderChips(); }
  MenuPage& menu() { return _menu; }
  CartPage& cart() { return _cart; }
  // The screen shown over the working one, while it is shown.
  OverScreen* over() { return _over.get(); }
  ReceiptPage* receipt() { return dynamic_cast<ReceiptPage*>(_over.get()); }
  InboxPage* inbox() { return dynamic_cast<InboxPage*>(_over.get()); }
  SettingsPage* settings() { return dynamic_cast<SettingsPage*>(_over.get()); }
  CloseDayPage* closeDay() { return dynamic_cast<CloseDayPage*>(_over.get()); }
  void openInbox() { _open<InboxPage>(_store); }
  void openSettings();
  // The close of the day, opened from the settings; its back button goes back to them.
  void openCloseDay();
  void openReceipt(const std::string& invoiceId) { _open<ReceiptPage>(_store, _printers, invoiceId); }
  // The pay action of the cart: sends what is pending, bills an open order, then takes payment
  // and shows the receipt of a bill paid in full.
  void pay(std::string orderId);

 protected:
  // Signing out puts away the cart sheet and the screen over this one.
  void onLeft() override;
  // Typing anywhere on the menu goes to its search.
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  // Builds a screen over the working one; its last constructor argument is how it closes.
  template <class S, class... Args>
  S& _open(Args&&... args) {
    auto screen = std::make_unique<S>(std::forward<Args>(args)..., _closer());
    S& shown = *screen;
    _showOver(std::move(screen));
    return shown;
  }
  void _applyLayout();
  // The keyboard on the working screen: the menu's search, or the home panel's first control.
  void _focusWork();
  Task<void> _pay(std::string orderId, std::weak_ptr<void> alive);
  void _openSheet();
  void _showOver(std::unique_ptr<OverScreen> screen);
  void _closeOver(bool refocus = true);
  // For the screens over the working one: closes them once their own handler has returned.
  std::function<void()> _closer();
  void _closeSheet();

  PosStore& _store;
  Printers& _printers;
  bool _wide = true;

  // the working screen, and the screen shown over it
  Gtk::Stack _pages;
  Gtk::Box _work{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<OverScreen> _over;

  TopBar _bar;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Stack _body;
  HomePage _home;
  MenuPage _menu;
  Gtk::Box _cartPanel{Gtk::ORIENTATION_VERTICAL};
  CartPage _cart;
  Gtk::Button _cartBar;
  Gtk::Box _cartBarFace{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _miniCount;
  Gtk::Label _miniTotal;
  // The narrow layout's cart: a sheet over 90 % of the window's height.
  std::unique_ptr<Gtk::Dialog> _sheet;
  std::unique_ptr<CartPage> _sheetCart;
};

}  // namespace pos::ui
