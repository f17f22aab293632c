// The drawer's questions: the cash it starts the day with (asked at the first sign-in of the
// business day), cash put in or taken out with its reason, and the X report on screen.
#pragma once
#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/ui/day/day_view.hpp"

namespace pos::ui {

// The opening cash in paise, or nothing for "Later" (or Escape): the question then waits for the
// next sign-in.
Task<std::optional<int64_t>> askOpeningCash(Gtk::Widget& context);
// Asks, then records the answer in the store.
Task<void> openingCashFlow(Gtk::Widget& context, PosStore& store, std::weak_ptr<void> alive);

struct CashMove {
  int64_t amount = 0;
  std::string reason;
};
// `kind` is cash_kind::in or cash_kind::out. Nothing when the cashier backs out.
Task<std::optional<CashMove>> askCashMove(Gtk::Widget& context, std::string kind);
Task<void> cashMoveFlow(Gtk::Widget& context, PosStore& store, std::string kind, std::weak_ptr<void> alive);

// A report in a dialog of its own with a Close button; done when it was closed.
Task<void> showReport(Gtk::Widget& context, std::string title, ReportPageView report);
// Prints the X report on the bill printer (a notice when nothing prints) and shows it.
Task<void> xReportFlow(Gtk::Widget& context, PosStore& store, std::weak_ptr<void> alive);

}  // namespace pos::ui
