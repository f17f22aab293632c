// Corrections of bills already issued: a bill of today cancelled (with its payments given back).
#include <stdexcept>
#include <utility>

#include "pos_core/core/clock.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/data/wire.hpp"
#include "pos_core/domain/business_day.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

std::vector<Json> PosStore::paymentsOn(const std::string& invoiceId, std::string_view status) const {
  std::vector<Json> out;
  for (const auto& [id, p] : _payments)
    if (str(p, "invoice_id") == invoiceId && str(p, "status") == status) out.push_back(p);
  return out;
}

Task<Json> PosStore::cancelBill(std::string orderId, BillCancel what) {
  auto action = [this, orderId = std::move(orderId), what = std::move(what)]() mutable -> Task<Json> {
    const std::string reason(trimText(what.reason));
    if (reason.empty()) throw ApiError(0, "Give a reason for cancelling the bill.");
    if (what.approvedBy.empty()) throw ApiError(0, "A manager must approve cancelling a bill.");

    // The checks and the writes share one transaction: another copy of the program on this
    // device cannot take a payment or cancel the same bill in between.
    auto tx = _db.transaction();
    const Json* order = _reloadIfMovedOn(orderId);
    const Json* invoice = order ? invoiceFor(orderId) : nullptr;
    if (!invoice || str(*invoice, "status") == invoice_status::cancelled)
      throw ApiError(0, "This order has no bill to cancel.");
    const std::string number = str(*invoice, "number");
    const Instant now = _clock.now();
    const std::optional<Instant> issued = parseInstant(str(*invoice, "issued_at"));
    if (!issued || businessDay(*issued, outlet()) != businessDay(now, outlet()))
      throw ApiError(0, "Bill " + number + " is of an earlier business day: correct it with a credit note.");

    const std::string at = isoAt(now);
    const std::string invoiceId = str(*invoice, "id");
    Json cancelled = *invoice;
    cancelled["status"] = invoice_status::cancelled;
    cancelled["cancel_reason"] = reason;
    cancelled["cancelled_by"] = field(_staff, "id");
    cancelled["cancel_approved_by"] = what.approvedBy;
    cancelled["cancelled_at"] = at;

    // Every payment taken on the bill is given back the way it came.
    std::vector<Json> given = paymentsOn(invoiceId, payment_status::success), refunds;
    for (Json& p : given) {
      Json refund{{"id", uuidv7()},
                  {"order_id", orderId},
                  {"invoice_id", invoiceId},
                  {"payment_id", field(p, "id")},
                  {"method", field(p, "method")},
                  {"amount", int64(p, "amount")},
                  {"reference", field(p, "reference")},
                  {"status", payment_status::refund},
                  {"reason", reason},
                  {"refunded_at", at},
                  {"staff_id", field(_staff, "id")}};
      if (p.contains("tender")) refund["tender"] = p.at("tender");
      refunds.push_back(std::move(refund));
      p["status"] = payment_status::refunded;
    }

    Json reopened = *order;
    reopened["status"] = what.closeOrder ? order_status::cancelled : order_status::open;
    reopened["invoice_id"] = nullptr;
    Json& earlier = reopened["cancelled_invoice_ids"];
    if (!earlier.is_array()) earlier = Json::array();
    earlier.push_back(invoiceId);
    reopened["updated_at"] = at;

    Json payload{{"invoice_id", invoiceId},  {"order_id", orderId},        {"number", number},
                 {"reason", reason},         {"approved_by", what.approvedBy}, {"staff_id", field(_staff, "id")},
                 {"cancelled_at", at},       {"close_order", what.closeOrder}, {"refunds", refunds}};

    _db.put("invoices", cancelled, str(cancelled, "issued_at"));
    for (const Json& p : given) _db.put("payments", p, str(p, "received_at"));
    for (const Json& r : refunds) _db.put("payments", r, at);
    _db.put("orders", reopened);
    _enqueue(wire::mutation(wire::invoiceCancel, orderId, std::move(payload), uuidv7(), at));
    tx.commit();

    _invoices.put(invoiceId, cancelled);
    for (Json& p : given) {
      const std::string id = str(p, "id");
      _payments.put(id, std::move(p));
    }
    for (Json& r : refunds) {
      const std::string id = str(r, "id");
      _payments.put(id, std::move(r));
    }
    _orders.put(orderId, std::move(reopened));
    Changes changed = Change::orders;
    if (what.closeOrder && _activeOrderId == orderId) {
      _activeOrderId.reset();
      changed |= Change::activeOrder;
    }
    _notify(changed);
    _committed(1);
    _kick();
    co_return cancelled;
  };
  return _serial(std::move(action));
}

}  // namespace pos
