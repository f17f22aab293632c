#include "pos_core/ui/pay/bill_printing.hpp"

#include <utility>

#include "pos_core/domain/bill_links.hpp"
#include "pos_core/print/bill_print.hpp"
#include "pos_core/ui/shell/guard.hpp"

namespace pos::ui {

Task<bool> printBillCopy(PosStore& store, Printers& printers, Json invoice, bool drawer, std::weak_ptr<void> alive) {
  BillPrint bill;
  bill.outlet = field(store.boot(), "outlet");
  bill.ebillBase = ebillBase(store.boot(), store.serverUrl());
  bill.paid = store.paidFor(str(invoice, "order_id"));
  bill.drawer = drawer;
  bill.invoice = std::move(invoice);
  CountPrint count = [s = &store](std::string invoiceId) { return s->markPrinted(std::move(invoiceId)); };
  PrintNotice notice = [s = &store, alive](std::string text) {
    if (!detail::hasOwner(alive) || !alive.expired()) s->toast(std::move(text));
  };
  return printBill(printers, std::move(bill), std::move(count), std::move(notice));
}

}  // namespace pos::ui
