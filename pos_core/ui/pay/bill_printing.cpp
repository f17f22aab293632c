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
  for (const PrintJob& job : queue->waiting())
    if (job.kind == "bill" && job.ref == invoiceId) return true;
  return false;
}

bool printCancelSlip(PosStore& store, const Json& invoice, const Json& refunds) {
  PrintQueue* queue = store.printQueue();
  if (!queue) return false;
  Json payload{{"invoice", invoice}, {"outlet", store.outlet()}, {"refunds", refunds}};
  queue->enqueue("receipt", "cancel_slip", str(invoice, "id"), "Cancellation of " + str(invoice, "number"),
                 std::move(payload));
  return true;
}

bool printCreditNote(PosStore& store, const Json& note) {
  PrintQueue* queue = store.printQueue();
  if (!queue) return false;
  Json payload{{"note", note}, {"outlet", store.outlet()}};
  queue->enqueue("receipt", "credit_note", str(note, "id"), "Credit note " + str(note, "number"), std::move(payload));
  return true;
}

}  // namespace pos::ui
