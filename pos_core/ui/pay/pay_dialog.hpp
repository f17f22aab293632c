// Collecting the money for a billed order (the flow around it is pay_flow.hpp): the pay dialog
// takes one or more payments (cash, UPI by QR, card, credit, other), and a bill that ends fully paid goes on to
// the receipt screen. The dialog is modal over the asking screen; the main loop runs on while it
// is open, and the dialog is gone by the time its task completes.
#pragma once
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"

namespace pos::ui {

// The pay dialog alone: true when the bill ended fully paid, false for "Later".
Task<bool> payDialog(Gtk::Widget& context, PosStore& store, std::string orderId);


}  // namespace pos::ui
