// The point-of-sale screen's top bar: the way back to the tables, the screen's title, the sync
// chip, the warning of tickets not printed, the online-orders bell with its count, the settings
// and the lock with who is signed in.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <string>

#include "pos_core/data/store.hpp"
#include "pos_core/ui/widgets/print_status.hpp"
#include "pos_core/ui/widgets/sync_chip.hpp"

namespace pos::ui {

class TopBar : public Gtk::Box {
 public:
  TopBar(PosStore& store, std::function<void()> openInbox, std::function<void()> openSettings);

  // Brings the texts up to date with what changed.
  void refresh(Changes what);
  // The sync chip has room only in the wide layout.
  // Narrow, the lock button leaves out the name (it stays its description) so the sync chip keeps
  // its place: staff must see that the terminal is offline on any screen. The warning of tickets
  // not printed keeps its place too: a kitchen waiting for a ticket that never came must not be.
  void setWide(bool wide) {
    _who.set_visible(wide);
    _printStatus.setCompact(!wide);
  }
  const SyncChip& chip() const { return _chip; }
  PrintStatus& printStatus() { return _printStatus; }

  std::string title() const { return _title.get_text(); }
  std::string badge() const { return _badge.get_visible() ? std::string(_badge.get_text()) : std::string(); }

 private:
  PosStore& _store;
  Gtk::Button _back;
  Gtk::Label _title;
  SyncChip _chip;
  PrintStatus _printStatus;
  Gtk::Button _inbox;
  Gtk::Overlay _inboxFace;
  Gtk::Image _inboxIcon;
  Gtk::Label _badge;
  Gtk::Button _settings;
  Gtk::Button _lock;
  Gtk::Box _lockFace{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image _lockIcon;
  Gtk::Label _who;
};

}  // namespace pos::ui
