// "Printers & device", shown over the point-of-sale screen: the bill and kitchen printers and a
// printer for each other kitchen station of the menu, each with its last state in the print
// queue, a test print and its dialog, which device and server this is, the sync state with "Sync now",
// the credit note for a bill of an earlier day, and the drawer and the day's close.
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
  // What "Close day" opens: the point-of-sale screen puts the close-day screen in this one's place.
  void onCloseDay(std::function<void()> open) { _openCloseDay = std::move(open); }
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
  void _cashMove(std::string kind);
  void _xReport();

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
  Gtk::Box _day{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label _dayFirst{"Day close"}, _daySecond{"Cash put in or taken out of the drawer, the day's figures so far, and the close."};
  Gtk::FlowBox _dayButtons;
  Gtk::Button _cashInButton{"Cash in"}, _cashOutButton{"Cash out"}, _xReportButton{"Print X report"},
      _closeDayButton{"Close day"};
  std::function<void()> _openCloseDay;
};

// The printer dialog: the configuration to save, or nothing when it was cancelled.
Task<std::optional<PrinterConfig>> askPrinter(Gtk::Widget& context, PrinterConfig current);

}  // namespace pos::ui
