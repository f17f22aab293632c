#include "pos_core/print/bill_print.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "pos_core/domain/bill_links.hpp"
#include "pos_core/domain/upi.hpp"
#include "pos_core/print/layouts.hpp"
#include "pos_core/print/routing.hpp"

namespace pos {

Task<bool> printBill(Printers& printers, BillPrint bill, CountPrint count, PrintNotice notice) {
  // The printer is chosen when the print is asked for, so a settings change meanwhile does not
  // move it.
  PrinterConfig printer = printerFor(printers, PrintDoc::bill);
  std::string failure;
  try {
    const int64_t due = invoiceTotal(bill.invoice) - bill.paid;
    const std::optional<std::string> upi = upiFor(bill.outlet, bill.invoice, due);
    const std::string ebill = ebillUrl(bill.invoice, bill.ebillBase);
    Bytes bytes = receiptBytes(bill.invoice, bill.outlet, bill.drawer && printer.drawer, ebill, upi);
    co_await Printers::send(std::move(printer), std::move(bytes));
    if (count) co_await count(str(bill.invoice, "id"));
    co_return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Something went wrong";
  }
  if (notice) notice(std::move(failure));
  co_return false;
}

Task<bool> openCashDrawer(Printers& printers, PrintNotice notice) {
  PrinterConfig printer = printerFor(printers, PrintDoc::bill);
  if (printer.kind == "none" || !printer.drawer) co_return false;
  std::string failure;
  try {
    co_await Printers::send(std::move(printer), drawerPulseBytes());
    co_return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Something went wrong";
  }
  if (notice) notice(std::move(failure));
  co_return false;
}

Task<bool> printCancelSlip(Printers& printers, Json invoice, Json outlet, Json refunds, PrintNotice notice) {
  PrinterConfig printer = printerFor(printers, PrintDoc::bill);
  std::string failure;
  try {
    Bytes bytes = cancelSlipBytes(invoice, outlet, refunds);
    co_await Printers::send(std::move(printer), std::move(bytes));
    co_return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Something went wrong";
  }
  if (notice) notice(std::move(failure));
  co_return false;
}

}  // namespace pos
