// The bill print service: lays out a bill with the UPI QR of what is still due and the e-bill
// link, sends it to the bill printer and has the copy counted. Like the KOT hook it never
// reaches the store: the screen hands over the document, the outlet and the e-bill address, a
// callback that counts the copy and a sink for the notice of a failure.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/print/printers.hpp"

namespace pos {

struct BillPrint {
  Json invoice;           // an earlier copy counted in "prints" makes this one a DUPLICATE
  Json outlet;            // the heading, the paper width and the UPI ID
  std::string ebillBase;  // where the e-bill pages live (ebillBase of domain/bill_links.hpp)
  int64_t paid = 0;       // paise already paid: the QR asks for the rest
  bool drawer = false;    // open the cash drawer, when the bill printer has one
};

// Records a copy that reached the printer (the store's markPrinted).
using CountPrint = std::function<Task<void>(std::string invoiceId)>;
// Shows a failure's text (the store's toast).
using PrintNotice = std::function<void(std::string)>;

// Prints the bill on the bill printer and then counts the copy: a failed print is no copy.
// Completes true once both are done; a failure to build a link, to lay the bill out, to send
// it or to count it gives its text through `notice` and false. It never fails itself.
// `printers` must outlive the task (it lives for the run).
Task<bool> printBill(Printers& printers, BillPrint bill, CountPrint count, PrintNotice notice);

// Opens the cash drawer hanging on the bill printer with a job of the pulse alone; a printer
// without a drawer gets nothing. True once the pulse reached the printer; a failure gives its
// text through `notice` and false.
Task<bool> openCashDrawer(Printers& printers, PrintNotice notice);

// Prints the slip of a cancelled bill on the bill printer. True once it reached the printer; a
// failure gives its text through `notice` and false.
Task<bool> printCancelSlip(Printers& printers, Json invoice, Json outlet, Json refunds, PrintNotice notice);

// Prints a credit note on the bill printer, the same way.
Task<bool> printCreditNote(Printers& printers, Json note, Json outlet, PrintNotice notice);

}  // namespace pos
