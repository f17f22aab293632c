// The point-of-sale screen: the signed-in person's workplace. Its title bar carries the outlet,
// who is signed in, the sync chip and the lock button.
#pragma once
#include <gtkmm.h>

#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/page.hpp"
#include "pos_core/ui/widgets/sync_chip.hpp"

namespace pos::ui {

class PosScreen : public Gtk::Box, public Page {
 public:
  PosScreen(PosStore& store, Printers& printers);
  void refresh(Changes what) override;
  void shown() override;

 private:
  PosStore& _store;
  Printers& _printers;
  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _outlet;
  Gtk::Label _who;
  SyncChip _chip;
  Gtk::Button _lock;
  Gtk::Label _body;
};

}  // namespace pos::ui
