// The sync status badge of the lock and point-of-sale screens: a coloured dot and a short text.
#pragma once
#include <gtkmm.h>

#include "pos_core/data/store.hpp"

namespace pos::ui {

class SyncChip : public Gtk::Box {
 public:
  explicit SyncChip(PosStore& store);
  // Reads the store's counts again; the owning page calls it when counts change.
  void refresh();
  std::string text() const { return _label.get_text(); }
  std::string lastSync() const { return get_tooltip_text(); }

 private:
  PosStore& _store;
  Gtk::Label _dot;
  Gtk::Label _label;
};

}  // namespace pos::ui
