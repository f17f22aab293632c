/*
 * Turns a bill into the data its print job stores, and sends the drawer pulse straight to the
 * receipt printer without a job.
 */
#include "pos_core/print/bill_print.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "pos_core/domain/bill_links.hpp"
#include "pos_core/domain/upi.hpp"
#include "pos_core/print/layouts.hpp"

namespace pos {

Json billJobPayload(const BillPrint& bill) {
  // A total of 45000 paise with 20000 paid leaves 25000 for the UPI link.
  const int64_t due = invoiceTotal(bill.invoice) - bill.paid;
  const std::optional<std::string> upi = upiFor(bill.outlet, bill.invoice, due);
  return Json{{"invoice", bill.invoice},
              {"outlet", bill.outlet},
              {"ebill", ebillUrl(bill.invoice, bill.ebillBase)},
              {"upi", upi ? Json(*upi) : Json(nullptr)},
              {"drawer", bill.drawer}};
}

Task<bool> openCashDrawer(Printers& printers, PrintNotice notice) {
  PrinterConfig printer = printers.receipt();
  if (printer.kind == "none" || !printer.drawer) co_return false;
  std::string failure;
  try {
    co_await Printers::send(std::move(printer), drawerPulseBytes());
    co_return true;
  } catch (const std::exception& e) {
    // The text is copied because the exception is gone once the handler ends, and the notice is
    // given after that.
    failure = e.what();
  } catch (...) {
    failure = "Something went wrong";
  }
  if (notice) notice(std::move(failure));
  co_return false;
}

}  // namespace pos
