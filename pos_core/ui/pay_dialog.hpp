// Collecting the money for a billed order: the bill is printed, the pay dialog takes one or more
// payments (cash, UPI by QR, card, credit, other), and a bill that ends fully paid goes on to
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

// Prints the bill (bill_printing.hpp) when a bill printer is set up and the bill was never
// printed, then opens the
// pay dialog. Gives the invoice's id when the bill ended fully paid (the caller shows the
// receipt), nothing otherwise. `context` is any widget of the asking screen and must live as
// long as `alive`, that screen's token: once it has expired the flow stops before its next step.
Task<std::optional<std::string>> openPaySheet(Gtk::Widget& context, PosStore& store, Printers& printers,
                                              std::string orderId, std::weak_ptr<void> alive = {});

// The pay dialog alone: true when the bill ended fully paid, false for "Later".
Task<bool> payDialog(Gtk::Widget& context, PosStore& store, std::string orderId);


}  // namespace pos::ui
