// The lock screen: who is working, their PIN, and unpairing the device.
#pragma once
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "pos_core/data/store.hpp"
#include "pos_core/ui/lock/lock_view.hpp"
#include "pos_core/ui/shell/page.hpp"
#include "pos_core/ui/widgets/pin_pad.hpp"
#include "pos_core/ui/widgets/sync_chip.hpp"

namespace pos::ui {

class LockPage : public Gtk::Box, public Page {
 public:
  explicit LockPage(PosStore& store);
  ~LockPage() override;
  void refresh(Changes what) override;
  void shown() override;

  // The staff entry whose PIN the pad takes; null while the cards show.
  const Json& chosen() const { return _chosen; }
  PinPad& pad() { return _pad; }

 protected:
  void onLeft() override;

 private:
  // One staff card: a button with the badge, the name and the role.
  struct Card {
    StaffCard view;
    Gtk::Button button;
    Gtk::Box lines{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::Label badge, name, role;
  };

  void _renderCards(std::vector<StaffCard> cards);
  void _choose(const std::string& id);
  void _clearChoice();
  void _askUnpair();
  // Shows the wait after too many wrong PINs on the pad, counted down each second while it lasts.
  void _renderWait();
  bool _waitTick();
  sigc::connection _waitTimer;
  Task<bool> _signIn(std::string pin);

  PosStore& _store;
  Json _chosen;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _title;
  SyncChip _chip;
  Gtk::MenuButton _menuButton;
  Gtk::Menu _menu;
  Gtk::MenuItem _unpair{"Unpair device"};

  Gtk::ScrolledWindow _scroll;
  Gtk::Stack _body;
  Gtk::Box _cardsPage{Gtk::ORIENTATION_VERTICAL, 24};
  Gtk::Label _heading;
  Gtk::FlowBox _flow;
  std::vector<std::unique_ptr<Card>> _cards;
  PinPad _pad;
};

}  // namespace pos::ui
