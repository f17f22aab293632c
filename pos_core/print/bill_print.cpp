#include "pos_core/print/bill_print.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "pos_core/domain/bill_links.hpp"
#include "pos_core/domain/upi.hpp"
#include "pos_core/print/layouts.hpp"
#include "pos_core/print/routing.hpp"

namespace pos {

namespace {

// Lays out and sends one document to `printer`, then runs `after` (counting the copy). True once
// all of it is done; a failure at any step gives its text through `notice` and false.
Task<bool> deliver(PrinterConfig printer, std::function<Bytes(const PrinterConfig&)> layout,
                   std::function<Task<void>()> after, PrintNotice notice) {
  std::string failure;
  try {
    Bytes bytes = layout(printer);
    co_await Printers::send(std::move(printer), std::move(bytes));
    if (after) co_await after();
    co_return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Something went wrong";
  }
  if (notice) notice(std::move(failure));
  co_return false;
}

}  // namespace

Task<bool> printBill(Printers& printers, BillPrint bill, CountPrint count, PrintNotice notice) {
  // The printer is chosen when the print is asked for, so a settings change meanwhile does not
  // move it.
  auto layout = [bill](const PrinterConfig& printer) {
    const int64_t due = invoiceTotal(bill.invoice) - bill.paid;
    const std::optional<std::string> upi = upiFor(bill.outlet, bill.invoice, due);
    const std::string ebill = ebillUrl(bill.invoice, bill.ebillBase);
    return receiptBytes(bill.invoice, bill.outlet, bill.drawer && printer.drawer, ebill, upi);
  };
  std::function<Task<void>()> counted;
  if (count) counted = [count, id = str(bill.invoice, "id")] { return count(id); };
  return deliver(printerFor(printers, PrintDoc::bill), std::move(layout), std::move(counted), std::move(notice));
}

Task<bool> openCashDrawer(Printers& printers, PrintNotice notice) {
  PrinterConfig printer = printerFor(printers, PrintDoc::bill);
  if (printer.kind == "none" || !printer.drawer) co_return false;
  co_return co_await deliver(std::move(printer), [](const PrinterConfig&) { return drawerPulseBytes(); }, nullptr,
                             std::move(notice));
}

Task<bool> printCancelSlip(Printers& printers, Json invoice, Json outlet, Json refunds, PrintNotice notice) {
  auto layout = [invoice = std::move(invoice), outlet = std::move(outlet),
                 refunds = std::move(refunds)](const PrinterConfig&) { return cancelSlipBytes(invoice, outlet, refunds); };
  return deliver(printerFor(printers, PrintDoc::bill), std::move(layout), nullptr, std::move(notice));
}

Task<bool> printCreditNote(Printers& printers, Json note, Json outlet, PrintNotice notice) {
  auto layout = [note = std::move(note), outlet = std::move(outlet)](const PrinterConfig&) {
    return creditNoteBytes(note, outlet);
  };
  return deliver(printerFor(printers, PrintDoc::bill), std::move(layout), nullptr, std::move(notice));
}

}  // namespace pos
