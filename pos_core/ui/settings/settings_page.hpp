// "Printers & device", shown over the point-of-sale screen: the bill and kitchen printers and a
// printer for each other kitchen station of the menu, each with its last state in the print
// queue, a test print and its dialog, which device and server this is, the sync state with "Sync now",
// and the credit note for a bill of an earlier day.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/shell/over_screen.hpp"

namespace pos::ui {

class SettingsPage : public OverScreen {
 public:
  SettingsPage(PosStore& store, Printers& printers, std::function<void()> onClose);
  ~SettingsPage() override;

  // Reads the printers and their states, the menu's stations, the device and the sync counts again.
  void refresh();
  void follow(Changes what) override {
    if (what.has(Change::counts) || what.has(Change::outlet)) refresh();
  }

 private:
  struct PrinterTile;
  PrinterConfig _configOf(const std::string& role) const;
  void _change(const std::string& role);
  void _test(const std::string& role);
  void _syncNow();
  void _creditNote();

  PosStore& _store;
  Printers& _printers;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box _printerTiles{Gtk::ORIENTATION_VERTICAL, 12};
  // The bill printer's tile, the kitchen's, then one for each station, by role.
  std::vector<std::unique_ptr<PrinterTile>> _tiles;
  Subscription _printing;
  Gtk::Separator _rule;
  Gtk::Box _device{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label _deviceName, _deviceLines;
  Gtk::Box _sync{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box _syncText{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label _syncFirst, _syncSecond;
  Gtk::Button _syncNowButton{"Sync now"};
  Gtk::Box _bills{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box _billsText{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label _billsFirst{"Bills of earlier days"}, _billsSecond{"A paid bill is corrected with a credit note."};
  Gtk::Button _creditNoteButton{"Credit note"};
};

// The printer dialog: the configuration to save, or nothing when it was cancelled.
Task<std::optional<PrinterConfig>> askPrinter(Gtk::Widget& context, PrinterConfig current);

}  // namespace pos::ui
