// What the bill printer is given: the bill's print job, laid out by the print queue when its
// printer is free, and the cash drawer's pulse, which goes at once or not at all.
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

// The payload of a "bill" print job: the invoice, the outlet, the e-bill link and the UPI link
// of what is still due (null when the outlet takes no UPI), and whether to open the drawer. The
// links are made now, so the paper shows what was due when the bill was asked for. Throws when
// a link cannot be made.
Json billJobPayload(const BillPrint& bill);

// Shows a failure's text (the store's toast).
using PrintNotice = std::function<void(std::string)>;

// Opens the cash drawer hanging on the bill printer with a job of the pulse alone; a printer
// without a drawer gets nothing. True once the pulse reached the printer; a failure gives its
// text through `notice` and false.
Task<bool> openCashDrawer(Printers& printers, PrintNotice notice);

}  // namespace pos
