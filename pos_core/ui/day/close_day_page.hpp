// "Close day", shown over the point-of-sale screen: the business day's figures beside (or, in a
// narrow window, below) the cash count: what the drawer should hold, the cash counted and the
// difference as it is typed, what stands in the way (changes not yet synced, bills not paid),
// and the close itself, which ends with the day's Z report on screen.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/ui/day/day_view.hpp"
#include "pos_core/ui/day/report_view.hpp"
#include "pos_core/ui/shell/over_screen.hpp"

namespace pos::ui {

inline constexpr const char* kCloseDayTitle = "Close day";

class CloseDayPage : public OverScreen {
 public:
  CloseDayPage(PosStore& store, std::function<void()> onClose);
  ~CloseDayPage() override;

  // Reads the check and the day's figures again; the typed count stays.
  void refresh();
  void follow(Changes what) override {
    if (what.has(Change::counts) || what.has(Change::orders) || what.has(Change::outlet)) refresh();
  }
  void focusFirst() override;

  // For tests: the layout the width gave, and what the report shows.
  bool wide() const { return _wide; }
  const ReportPageView& report() const { return _report.displayed(); }

 private:
  static Task<void> _closeDay(CloseDayPage* self, PosStore& store, int64_t counted, std::weak_ptr<void> alive);
  void _render();
  void _showClosed(const Json& z);
  void _applyLayout();

  PosStore& _store;
  PosStore::CloseCheck _check;
  DayReport _figures;
  Json _z;  // the Z report that closed the day, once there is one
  bool _wide = true;
  bool _closing = false;

  Gtk::ScrolledWindow _scroll;
  Gtk::Box _columns{Gtk::ORIENTATION_HORIZONTAL, 16};
  Gtk::ScrolledWindow _reportScroll;
  ReportView _report;
  Gtk::Box _count{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label _day;
  Gtk::Box _expectedRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _expectedLabel{"Expected cash"}, _expected;
  Gtk::Label _countedLabel{"Cash counted"};
  Gtk::Box _countedRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _rupee{"\u20B9"};
  Gtk::Entry _counted;
  Gtk::Label _difference;
  Gtk::Label _problem;
  Gtk::Label _closed;
  Gtk::Label _unsynced;
  Gtk::Label _unpaid;
  Gtk::Button _closeButton{"Close day"};
};

}  // namespace pos::ui
