// Payments and settlement: split tender against an issued bill, each payment committed with its
// "payment.record" mutation and, when it covers the bill, the settlement.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "pos_core/core/clock.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/data/wire.hpp"
#include "pos_core/domain/words.hpp"
#include "pos_core/domain/money.hpp"

namespace pos {

namespace {

bool isMethod(const std::string& m) {
  return m == "cash" || m == "upi_static" || m == "card" || m == "credit" || m == "other";
}

// The bill's total, kept inside the range money arithmetic allows.
int64_t totalOf(const Json& invoice) {
  // A bill without a totals entry counts as 0. With nothing paid on it, recordPayment then finds
  // nothing due and returns without writing a row.
  auto totals = invoice.find("totals");
  int64_t total = totals != invoice.end() ? int64(*totals, "total") : 0;
  return std::clamp(total, -kMaxPaise, kMaxPaise);
}

}  // namespace

// Adds up the successful payments held in memory, matched by order id and not by invoice id. An
// order with none gives 0.
int64_t PosStore::paidFor(const std::string& orderId) const {
  // Stored amounts come from outside too; the sum saturates rather than wrapping.
  __int128 sum = 0;
  for (const auto& [id, p] : _payments) {
    if (str(p, "order_id") != orderId || str(p, "status") != payment_status::success) continue;
    // The 128-bit sum has room for every 64-bit amount, so the clamp is needed only once, at the
    // end. Clamping after each addition would make the result depend on the order of the rows.
    sum += int64(p, "amount");
  }
  if (sum > kMaxPaise) return kMaxPaise;
  if (sum < -kMaxPaise) return -kMaxPaise;
  return static_cast<int64_t>(sum);
}

// Writes nothing: it returns copies of both documents as they will look once paid. A pair of which
// only one is marked paid still yields a settlement, which brings the other into line.
std::optional<PosStore::Settlement> PosStore::_settlement(const Json& invoice, const Json& order, int64_t paid) {
  if (paid < totalOf(invoice)) return std::nullopt;
  if (str(invoice, "status") == invoice_status::paid && str(order, "status") == order_status::paid) return std::nullopt;
  Settlement s{invoice, order};
  s.invoice["status"] = invoice_status::paid;
  s.order["status"] = order_status::paid;
  return s;
}

// Opens no transaction of its own. Callers hold one, so the invoice and the order change together,
// and they update memory only after the commit.
void PosStore::_putSettlement(const Settlement& s) {
  _db.put("invoices", s.invoice, str(s.invoice, "issued_at"));
  _db.put("orders", s.order);
}

void PosStore::_applySettlement(Settlement s) {
  // Both ids are copied out first, because the moves below empty the documents they are read from.
  std::string orderId = str(s.order, "id");
  std::string invoiceId = str(s.invoice, "id");
  _invoices.put(invoiceId, std::move(s.invoice));
  _orders.put(orderId, std::move(s.order));
  // The paid order leaves the cart and the screen returns home.
  Changes what = Change::orders;
  if (_activeOrderId == orderId) {
    _activeOrderId.reset();
    what |= Change::activeOrder;
  }
  _notify(what);
}

// Settles a bill that the recorded payments already cover, without adding a payment. A missing
// order or invoice ends it quietly.
Task<void> PosStore::_settleIfPaid(std::string orderId) {
  const Json* order = _orders.find(orderId);
  const Json* invoice = invoiceFor(orderId);
  if (!order || !invoice) co_return;
  auto settled = _settlement(*invoice, *order, paidFor(orderId));
  if (!settled) co_return;
  {
    auto tx = _db.transaction();
    _putSettlement(*settled);
    tx.commit();
  }
  _applySettlement(std::move(*settled));
}

Task<void> PosStore::recordPayment(std::string orderId, int64_t amount, std::string method,
                                   std::optional<std::string> reference, PaymentExtras extras) {
  if (!isMethod(method)) throw std::invalid_argument("Unknown payment method \"" + method + "\"");
  if (extras.tendered && (*extras.tendered < 0 || *extras.tendered > kMaxPaise))
    throw std::invalid_argument("The amount tendered is not a valid amount");
  const Json* invoice = invoiceFor(orderId);
  if (!invoice) throw ApiError(0, "Bill the order first");

  const int64_t paidBefore = paidFor(orderId);
  const int64_t due = totalOf(*invoice) - paidBefore;
  // Never more than is still due: with a total of 50000 and 20000 paid, handing over 40000 applies
  // 30000. If 40000 is also given as tendered, change_due becomes 10000.
  const int64_t applied = std::min(amount, due);
  // Already paid, or nothing given: nothing to record and nothing wrong.
  if (applied <= 0) co_return;

  Json payment{
      {"id", uuidv7()},
      {"order_id", orderId},
      {"invoice_id", invoice->at("id")},
      {"method", method},
      {"amount", applied},
      {"tendered", extras.tendered ? Json(*extras.tendered) : Json()},
      {"tip", 0},
      {"change_due", extras.tendered ? Json(std::max<int64_t>(*extras.tendered - applied, 0)) : Json()},
      {"reference", textOrNull(reference)},
      {"status", payment_status::success},
      {"payment_intent_id", nullptr},
      {"received_at", _now()},
      {"staff_id", field(_staff, "id")},
  };
  if (extras.tender) payment["tender"] = *extras.tender;
  if (method == "credit") {
    payment["customer_phone"] = textOrNull(extras.customerPhone);
    payment["customer_name"] = textOrNull(extras.customerName);
    payment["approved_by"] = nullptr;
  }

  const std::string paymentId = payment["id"].get<std::string>();
  const Json* order = _orders.find(orderId);
  std::optional<Settlement> settled;
  // The new payment is not in _payments until after the commit, so paidFor would miss it here; its
  // amount is added by hand. Without an order in memory the payment is still recorded, only
  // unsettled.
  if (order) settled = _settlement(*invoice, *order, paidBefore + applied);
  // The payment, its mutation and the settlement it completes commit together.
  {
    auto tx = _db.transaction();
    _db.put("payments", payment, payment["received_at"].get<std::string>());
    _enqueue(wire::mutation(wire::paymentRecord, orderId, payment, uuidv7(), _now()));
    if (settled) _putSettlement(*settled);
    tx.commit();
  }
  _payments.put(paymentId, std::move(payment));
  // One notification either way: _applySettlement sends its own, which covers the orders too.
  if (settled)
    _applySettlement(std::move(*settled));
  else
    _notify(Change::orders);
  // Counts the single mutation queued above; the settlement writes rows but queues nothing.
  _committed(1);
  _kick();
}

}  // namespace pos
