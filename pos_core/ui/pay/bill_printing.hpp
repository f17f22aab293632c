// Bills, cancellation slips and credit notes printed from a screen. Each becomes a job of the
// store's print queue for the bill printer: nobody waits on a printer, a printer that is away
// prints it when it is back, and a bill's copy is counted once it is on paper. Without a queue
// nothing prints.
#pragma once
#include "pos_core/core/json.hpp"
#include "pos_core/data/store.hpp"

namespace pos::ui {

// Queues `invoice` for the bill printer with the UPI QR of what is still due and the e-bill
// link; `drawer` opens the cash drawer when the printer has one. False when nothing was queued:
// no queue, or the links could not be made (said in a notice).
bool printBillCopy(PosStore& store, const Json& invoice, bool drawer = false);

// Whether a copy of the bill `invoiceId` is queued and not yet on paper.
bool billCopyWaiting(const PosStore& store, const std::string& invoiceId);

}  // namespace pos::ui
