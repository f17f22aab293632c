// A credit note for a paid bill of an earlier day, from the settings: the bill found by its
// number, the lines (or the whole bill) to credit, the reason and how the money goes back, a
// manager's approval, then the credit note stored and printed.
#pragma once
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"

namespace pos::ui {

// What the cashier chose in the credit-note dialog.
struct CreditAnswer {
  std::string invoiceId;
  std::vector<CreditPick> lines;
  std::string reason;
  std::string refundMethod;
};

// The dialog alone: nothing when the cashier backs out.
Task<std::optional<CreditAnswer>> askCreditNote(Gtk::Widget& context, PosStore& store);

// The whole flow. `alive` is the asking screen's token.
Task<void> creditNoteFlow(Gtk::Widget& context, PosStore& store, Printers& printers, std::weak_ptr<void> alive);

}  // namespace pos::ui
