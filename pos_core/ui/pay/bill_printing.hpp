// A bill printed from a screen: the print service (print/bill_print.hpp) gets the invoice with
// what the store knows around it (the outlet, the e-bill address, what is paid) and counts the
// copy in the store; its failure is a notice unless the asking screen is gone.
#pragma once
#include <memory>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"

namespace pos::ui {

// Prints `invoice` on the bill printer with the UPI QR of what is still due and the e-bill
// link; `drawer` opens the cash drawer when the printer has one. True once the copy reached
// the printer and was counted. `alive` is the asking screen's token.
Task<bool> printBillCopy(PosStore& store, Printers& printers, Json invoice, bool drawer = false,
                         std::weak_ptr<void> alive = {});

}  // namespace pos::ui
