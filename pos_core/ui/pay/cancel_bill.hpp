// Cancelling a bill of today from its receipt: the reason, what becomes of the order, a
// manager's approval, then the cancellation stored and its slip printed.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"

namespace pos::ui {

struct CancelAnswer {
  std::string reason;
  bool closeOrder = false;  // "Cancel order" rather than "Bill again"
};

// Asks why the bill is cancelled and what becomes of the order; nothing when the cashier backs out.
Task<std::optional<CancelAnswer>> askCancelBill(Gtk::Widget& context, const std::string& number);

// The whole flow for the bill `invoiceId`. `done` runs once the bill is cancelled, with the
// order's id and whether it is open for a new bill. `alive` is the asking screen's token.
Task<void> cancelBillFlow(Gtk::Widget& context, PosStore& store, std::string invoiceId,
                          std::weak_ptr<void> alive, std::function<void(const std::string& orderId, bool reopened)> done);

}  // namespace pos::ui
