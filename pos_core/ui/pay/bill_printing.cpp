/*
 * Turns an invoice into a receipt job on the store's print queue, and looks in the same queue to
 * tell whether a bill's copy is still waiting; without a queue both answers are false.
 */
#include "pos_core/ui/pay/bill_printing.hpp"

#include <exception>
#include <utility>

#include "pos_core/data/print_queue.hpp"
#include "pos_core/domain/bill_links.hpp"
#include "pos_core/print/bill_print.hpp"

namespace pos::ui {

bool printBillCopy(PosStore& store, const Json& invoice, bool drawer) {
  PrintQueue* queue = store.printQueue();
  if (!queue) return false;
  BillPrint bill;
  bill.outlet = field(store.boot(), "outlet");
  bill.ebillBase = ebillBase(store.boot(), store.serverUrl());
  bill.paid = store.paidFor(str(invoice, "order_id"));
  bill.drawer = drawer;
  bill.invoice = invoice;
  Json payload;
  // A throw here ends in a notice and false, before anything is queued.
  try {
    payload = billJobPayload(bill);
  } catch (const std::exception& e) {
    store.toast("Bill " + str(invoice, "number") + " not printed: " + e.what());
    return false;
  }
  queue->enqueue("receipt", "bill", str(invoice, "id"), "Bill " + str(invoice, "number"), std::move(payload));
  return true;
}

bool billCopyWaiting(const PosStore& store, const std::string& invoiceId) {
  const PrintQueue* queue = store.printQueue();
  if (!queue) return false;
  // The kind is compared too, so another job with the same ref does not count.
  for (const PrintJob& job : queue->waiting())
    if (job.kind == "bill" && job.ref == invoiceId) return true;
  return false;
}

}  // namespace pos::ui
