// The pay action of the cart, from an order to its receipt: what is pending goes to the
// kitchen, an open order is billed, the bill is printed when it never was, and the pay dialog
// takes the money.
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

// Sends what is pending, bills an open order (whatever the kitchen send gave: billing sends
// what is left itself), runs `beforeSheet` and opens the pay sheet. Gives the invoice's id when
// the bill ended fully paid. `context` is any widget of the asking screen and must live as long
// as `alive`, that screen's token: once it has expired the flow stops before its next step.
Task<std::optional<std::string>> payFlow(Gtk::Widget& context, PosStore& store, Printers& printers,
                                         std::string orderId, std::weak_ptr<void> alive,
                                         std::function<void()> beforeSheet = {});

// Prints the bill when a bill printer is set up and the bill was never printed, then opens the
// pay dialog. Gives the invoice's id when the bill ended fully paid (the caller shows the
// receipt), nothing otherwise. `context` and `alive` as above.
Task<std::optional<std::string>> openPaySheet(Gtk::Widget& context, PosStore& store, Printers& printers,
                                              std::string orderId, std::weak_ptr<void> alive = {});

}  // namespace pos::ui
