// Tickets, bills, credit notes, payments and audit events pushed by the devices. A bill closes its order;
// numbers are checked against the device's own series so two terminals never share one.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "pos_core/domain/credit_note.hpp"
#include "pos_core/domain/money.hpp"
#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/push_rules.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice {

using namespace push_rules;

Json Backoffice::applyKot(Records& r, const Device& d, const Json& m) {
  const Json& p = m.at("payload");
  std::string id = needText(p, "id", "Ticket");
  std::string orderId = needText(p, "order_id", "Ticket");
  std::string number = needText(p, "number", "Ticket");
  if (!pos::field(p, "lines").is_array()) throw Rejection("Ticket without a list of lines");
  std::string head = d.prefix + "-K";
  std::string digits = number.substr(std::min(number.size(), head.size()));
  if (number.compare(0, head.size(), head) != 0 || digits.empty() || digits.size() > 12 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    throw Rejection("KOT number " + number + " is not in this device's series " + d.prefix);
  // A ticket may arrive before its order; once the order is known, it must be of this outlet.
  if (auto ord = r.orderById(orderId); ord && ord->outletId != d.outletId)
    throw Rejection("Order belongs to another outlet");
  if (auto same = r.kotIdByNumber(number)) {
    if (*same == id) return Json{{"status", "applied"}};
    throw Rejection("KOT number " + number + " is already used");
  }
  if (auto recorded = r.kotNumberById(id))
    throw Rejection("Ticket " + id + " was already recorded with number " + *recorded);
  r.insertKot(id, orderId, d.id, number, p);
  r.raiseKotSeq(d.id, std::stoll(digits));
  return Json{{"status", "applied"}};
}

Json Backoffice::applyInvoice(Records& r, const Device& d, const Json& m) {
  Json p = m.at("payload");
  std::string id = needText(p, "id", "Invoice");
  std::string orderId = needText(p, "order_id", "Invoice");
  std::string number = needText(p, "number", "Invoice");
  std::string token = needText(p, "public_token", "Invoice");
  if (token.size() != 16 || std::any_of(token.begin(), token.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }))
    throw Rejection("Invoice public token is not 16 letters and digits");
  const Json& totals = pos::field(p, "totals");
  if (!isMoney(pos::field(totals, "total")) || pos::field(totals, "total").get<int64_t>() < 0)
    throw Rejection("Invoice without a total");
  for (const auto& [k, v] : totals.items())
    if (v.is_number() && !isMoney(v)) throw Rejection("Invoice total \"" + k + "\" is not whole paise");
  if (!pos::field(p, "lines").is_array()) throw Rejection("Invoice without a list of lines");
  for (const auto& l : p.at("lines")) {
    if (!l.is_object()) throw Rejection("An invoice line is not an object");
    if (l.contains("qty") && !isQuantity(l.at("qty"))) throw Rejection("Invoice line quantity is out of range");
    if (l.contains("unit_price") && !isMoney(l.at("unit_price"))) throw Rejection("Invoice line price is not whole paise");
  }
  // An aggregator's order is an order summary: no GST of the outlet's, numbered in a series of
  // its own, which is counted apart from the tax invoices.
  const bool summary = pos::str(p, "doc_type") == "order_summary";
  if (summary != (pos::field(p, "tax_by_operator") == true))
    throw Rejection("An order summary is the document of an order whose GST the operator pays");
  if (summary)
    for (const char* tax : {"cgst", "sgst", "igst", "cess"})
      if (pos::int64(totals, tax) != 0) throw Rejection("An order summary charges no GST");
  std::string prefix, fy;
  int64_t seq = 0;
  if (!(summary ? parseSummaryNumber(number, prefix, fy, seq) : parseInvoiceNumber(number, prefix, fy, seq)))
    throw Rejection((summary ? "Order summary number " : "Invoice number ") + number + " is malformed");
  if (prefix != d.prefix)
    throw Rejection("Invoice number " + number + " is not in this device's series " + d.prefix);
  const std::string series = summary ? prefix + "/S" : prefix;
  if (auto ord = r.orderById(orderId); ord && ord->outletId != d.outletId)
    throw Rejection("Order belongs to another outlet");

  if (auto same = r.invoiceByNumber(number)) {
    if (same->id != id) throw Rejection("Invoice number " + number + " is already used by another bill");
    return Json{{"status", "applied"},
                {"entity", {{"id", id}, {"number", number}, {"flags", pos::field(same->doc, "flags")}}}};
  }
  if (auto recorded = r.invoiceById(id))
    throw Rejection("Invoice " + id + " was already recorded with number " + recorded->number);
  if (r.invoiceByPublicToken(token)) throw Rejection("Invoice public token is already in use");

  int64_t lastSeq = r.lastInvoiceSeq(series, fy);
  Json flags = Json::array();
  // Gaps and late arrivals are legal (a device can push out of order after a crash) but an
  // accountant wants to see them.
  if (seq > lastSeq + 1) flags.push_back("number_gap");
  if (seq < lastSeq) flags.push_back("out_of_order");

  // An order has one live bill. When two devices billed it, the bill that reached the back office
  // first stands; the later one is kept, for its number was printed, but cancelled, so neither
  // its total nor its payments count in the books.
  Json standing;
  if (auto live = r.invoiceForOrder(orderId, d.outletId))
    standing = Json{
        {"id", live->id}, {"number", live->number}, {"total", pos::field(pos::field(live->doc, "totals"), "total")}};
  const bool duplicate = standing.is_object();
  if (duplicate) flags.push_back("duplicate_bill");

  const char* status = duplicate ? "cancelled" : "issued";
  p["status"] = status;
  p["device_id"] = d.id;
  p["received_at"] = nowIso();
  p["flags"] = flags;
  if (duplicate) {
    p["cancel_reason"] = "The order was already billed as " + standing.at("number").get<std::string>();
    p["superseded_by"] = standing;
  }
  r.insertInvoice({.id = id,
                   .outletId = d.outletId,
                   .orderId = orderId,
                   .deviceId = d.id,
                   .number = number,
                   .publicToken = token,
                   .status = status,
                   .doc = p});
  r.raiseInvoiceSeq(series, fy, seq);
  Json entity{{"id", id}, {"number", number}, {"flags", flags}, {"status", status}};
  if (duplicate) {
    entity["superseded_by"] = standing;
    return Json{{"status", "conflict"},
                {"message", "The order was already billed as " + standing.at("number").get<std::string>()},
                {"entity", entity}};
  }
  markOrderBilled(r, d, orderId, p);
  return Json{{"status", "applied"}, {"entity", entity}};
}

// The bill closes its order to further changes; every device learns it by its next pull. Lines
// the order gained after the bill was drawn up (another device's dish that arrived first) are
// not on the bill: they move to an order of their own rather than ride on a closed one unpaid.
void Backoffice::markOrderBilled(Records& r, const Device& d, const std::string& orderId, const Json& invoice) {
  auto ord = r.orderById(orderId);
  if (!ord || ord->outletId != d.outletId) return;
  int64_t next = ord->version + 1;
  Json& doc = ord->doc;
  if (statusRank(pos::str(doc, "status", "open")) >= statusRank("billed")) return;

  std::set<std::string> onBill;
  for (const auto& l : invoice.at("lines"))
    if (const Json& id = pos::field(l, "order_line_id"); id.is_string()) onBill.insert(id.get<std::string>());
  Json kept = Json::array(), left = Json::array();
  if (const Json& lines = pos::field(doc, "lines"); lines.is_array())
    for (const auto& l : lines) {
      // A bill that names none of its order's lines is one the server cannot compare.
      const bool missing = !onBill.empty() && pos::str(l, "status") != "cancelled" && !onBill.count(pos::str(l, "id"));
      (missing ? left : kept).push_back(l);
    }
  doc["status"] = "billed";
  doc["version"] = next;
  if (!left.empty()) doc["lines"] = kept;
  r.saveOrder(d.outletId, d.id, doc, next, true);
  if (!left.empty()) moveLines(r, d, doc, std::move(left));
}

Json Backoffice::applyPayment(Records& r, const Device& d, const Json& m) {
  Json p = m.at("payload");
  std::string id = needText(p, "id", "Payment");
  std::string invoiceId = needText(p, "invoice_id", "Payment");
  std::string orderId = needText(p, "order_id", "Payment");
  std::string method = needText(p, "method", "Payment");
  static const char* methods[] = {"cash", "upi_static", "card", "credit", "other"};
  if (std::none_of(std::begin(methods), std::end(methods), [&](const char* x) { return method == x; }))
    throw Rejection("Unknown payment method \"" + method + "\"");
  const Json& amountField = pos::field(p, "amount");
  if (!isMoney(amountField) || amountField.get<int64_t>() <= 0)
    throw Rejection("Payment amount must be a positive whole number of paise");
  const int64_t amount = amountField.get<int64_t>();
  std::string status = pos::str(p, "status", "success");

  auto inv = r.invoiceById(invoiceId);
  if (!inv) throw Rejection("Payment for an unknown invoice " + invoiceId);
  if (inv->orderId != orderId) throw Rejection("Payment order does not match its invoice");
  if (inv->outletId != d.outletId) throw Rejection("Invoice belongs to another outlet");
  Json& invoice = inv->doc;

  if (r.paymentExists(id)) {
    // A payment sent again is answered as before; an id taken by another bill's payment is not
    // this one's to report on.
    const auto held = r.paymentsOfInvoice(invoiceId);
    if (std::none_of(held.begin(), held.end(), [&](const store::PaymentRecord& x) { return x.id == id; }))
      throw Rejection("Payment " + id + " is already recorded for another bill");
    return Json{{"status", "applied"}, {"entity", {{"id", id}, {"invoice_status", pos::str(invoice, "status")}}}};
  }
  p["device_id"] = d.id;
  if (pos::str(invoice, "status") == "cancelled") {
    // Money taken against a bill that does not stand: recorded, owed back to the guest, never
    // counted as a sale.
    p["status"] = "refund_due";
    r.insertPayment(
        {.id = id, .invoiceId = invoiceId, .orderId = orderId, .amount = amount, .status = "refund_due", .doc = p});
    return Json{{"status", "applied"},
                {"entity", {{"id", id}, {"invoice_status", "cancelled"}, {"payment_status", "refund_due"}}}};
  }
  r.insertPayment({.id = id, .invoiceId = invoiceId, .orderId = orderId, .amount = amount, .status = status, .doc = p});

  // The paid state is the server's own conclusion from the payments it holds.
  int64_t paid = r.paidOnInvoice(invoiceId);
  int64_t total = pos::int64(pos::field(invoice, "totals"), "total");
  if (paid >= total && pos::str(invoice, "status") != "paid") {
    invoice["status"] = "paid";
    r.markInvoicePaid(invoiceId, invoice);
    if (auto order = r.orderById(orderId)) {
      int64_t next = order->version + 1;
      Json& doc = order->doc;
      doc["status"] = "paid";
      doc["version"] = next;
      r.saveOrder(d.outletId, d.id, doc, next, true);
    }
  }
  return Json{{"status", "applied"}, {"entity", {{"id", id}, {"invoice_status", pos::str(invoice, "status")}}}};
}

// A bill of the day cancelled on a terminal: it keeps its number and stays on record, marked
// cancelled; the payments taken on it are given back by the refunds the terminal recorded, and
// the order opens again for its next bill (or ends).
Json Backoffice::applyCancel(Records& r, const Device& d, const Json& m) {
  const Json& p = m.at("payload");
  std::string invoiceId = needText(p, "invoice_id", "Cancellation");
  std::string orderId = needText(p, "order_id", "Cancellation");
  std::string reason = needText(p, "reason", "Cancellation");
  std::string approver = needText(p, "approved_by", "Cancellation");
  const Json& refunds = pos::field(p, "refunds");
  if (!refunds.is_array()) throw Rejection("Cancellation without a list of refunds");

  auto inv = r.invoiceById(invoiceId);
  if (!inv) throw Rejection("Cancellation of an unknown bill " + invoiceId);
  if (inv->outletId != d.outletId) throw Rejection("Invoice belongs to another outlet");
  if (inv->orderId != orderId) throw Rejection("Cancellation order does not match its bill");
  if (inv->status == "cancelled") throw Rejection("Bill " + inv->number + " is already cancelled");
  // The approval was a manager's PIN checked here; the name on the cancellation must be one.
  auto staff = r.staffMember(d.outletId, approver);
  if (!staff || !mayApprove(staff->doc, "bill.cancel")) throw Rejection("Cancelling a bill needs a manager's approval");

  // Each refund gives back one payment of this bill, no more than was taken.
  std::map<std::string, store::PaymentRecord> taken;
  for (store::PaymentRecord& pay : r.paymentsOfInvoice(invoiceId))
    if (pay.status == "success") taken.emplace(pay.id, std::move(pay));
  std::set<std::string> refunded;
  for (const Json& refund : refunds) {
    if (!refund.is_object()) throw Rejection("A refund is not an object");
    needText(refund, "id", "Refund");
    std::string paymentId = needText(refund, "payment_id", "Refund");
    auto it = taken.find(paymentId);
    if (it == taken.end()) throw Rejection("A refund names no payment of this bill");
    if (pos::field(refund, "amount") != Json(it->second.amount)) throw Rejection("A refund gives back other than was paid");
    if (!refunded.insert(paymentId).second) throw Rejection("A payment is refunded twice");
  }

  const std::string at = pos::str(p, "cancelled_at", nowIso());
  Json doc = inv->doc;
  doc["status"] = "cancelled";
  doc["cancel_reason"] = reason;
  doc["cancelled_by"] = pos::field(p, "staff_id");
  doc["cancel_approved_by"] = approver;
  doc["cancelled_at"] = at;
  r.updateInvoice(invoiceId, "cancelled", doc);
  // A payment the terminal did not give back (one taken elsewhere) is owed back all the same:
  // the bill it paid does not stand.
  for (auto& [id, pay] : taken) {
    const char* status = refunded.count(id) ? "refunded" : "refund_due";
    pay.doc["status"] = status;
    r.updatePayment(id, status, pay.doc);
  }
  for (const Json& refund : refunds) {
    Json stored = refund;
    stored["invoice_id"] = invoiceId;
    stored["order_id"] = orderId;
    stored["status"] = "refund";
    stored["device_id"] = d.id;
    const std::string refundId = stored.at("id").get<std::string>();
    if (r.paymentExists(refundId)) throw Rejection("Refund " + refundId + " is already recorded");
    r.insertPayment({.id = refundId,
                     .invoiceId = invoiceId,
                     .orderId = orderId,
                     .amount = stored.at("amount").get<int64_t>(),
                     .status = "refund",
                     .doc = stored});
  }

  Json entity{{"id", invoiceId}, {"number", inv->number}, {"status", "cancelled"}};
  if (auto order = r.orderById(orderId); order && order->outletId == d.outletId) {
    Json& o = order->doc;
    const int64_t next = order->version + 1;
    o["status"] = pos::field(p, "close_order") == true ? "cancelled" : "open";
    Json& gone = o["cancelled_invoice_ids"];
    if (!gone.is_array()) gone = Json::array();
    gone.push_back(invoiceId);
    o["version"] = next;
    r.saveOrder(d.outletId, d.id, o, next, true);
    entity["order_status"] = o["status"];
  }
  return Json{{"status", "applied"}, {"entity", entity}};
}

// A credit note corrects a bill of an earlier day. It is kept as the device made it once the
// back office has worked out the same amounts from the bill it holds: never more of a line than
// its earlier credit notes left, the GST in the bill's own proportions, and a refund of exactly
// the credited total.
Json Backoffice::applyCreditNote(Records& r, const Device& d, const Json& m) {
  const Json& p = m.at("payload");
  std::string id = needText(p, "id", "Credit note");
  std::string number = needText(p, "number", "Credit note");
  std::string invoiceId = needText(p, "invoice_id", "Credit note");
  needText(p, "reason", "Credit note");
  std::string approver = needText(p, "approved_by", "Credit note");
  if (pos::str(m, "entityId") != id) throw Rejection("Credit note id differs from entityId");

  std::string prefix, fy;
  int64_t seq = 0;
  if (!parseSideNumber(number, 'C', prefix, fy, seq)) throw Rejection("Credit note number " + number + " is malformed");
  if (prefix != d.prefix) throw Rejection("Credit note number " + number + " is not in this device's series " + d.prefix);
  if (auto same = r.creditNoteByNumber(number)) {
    if (same->id != id) throw Rejection("Credit note number " + number + " is already used");
    return Json{{"status", "applied"}, {"entity", {{"id", id}, {"number", number}}}};
  }

  auto inv = r.invoiceById(invoiceId);
  if (!inv) throw Rejection("Credit note for an unknown bill " + invoiceId);
  if (inv->outletId != d.outletId) throw Rejection("Invoice belongs to another outlet");
  if (inv->status == "cancelled") throw Rejection("Bill " + inv->number + " is cancelled: it cannot be credited");
  if (pos::str(p, "invoice_number") != inv->number) throw Rejection("Credit note names another bill number");
  auto staff = r.staffMember(d.outletId, approver);
  if (!staff || !mayApprove(staff->doc, "bill.credit")) throw Rejection("A credit note needs a manager's approval");

  // What the earlier credit notes of the bill gave back, line by line.
  const Json& billLines = pos::field(inv->doc, "lines");
  if (!billLines.is_array()) throw Rejection("The bill has no lines to credit");
  std::vector<double> credited(billLines.size(), 0.0);
  int64_t creditedTotal = 0;
  for (const store::CreditNoteRecord& c : r.creditNotesOfInvoice(invoiceId)) {
    creditedTotal += pos::int64(pos::field(c.doc, "totals"), "total");
    for (const Json& l : pos::field(c.doc, "lines")) {
      const size_t at = static_cast<size_t>(pos::int64(l, "line"));
      if (at < credited.size()) credited[at] += pos::field(l, "qty").get<double>();
    }
  }
  const Json& lines = pos::field(p, "lines");
  if (!lines.is_array() || lines.empty()) throw Rejection("Credit note without lines");
  std::vector<pos::CreditPick> picks;
  for (const Json& l : lines) {
    const Json& line = pos::field(l, "line");
    if (!line.is_number_integer() || line.get<int64_t>() < 0 || line.get<uint64_t>() >= billLines.size())
      throw Rejection("A credit note line names no line of the bill");
    if (!isQuantity(pos::field(l, "qty"))) throw Rejection("Credit note line quantity is out of range");
    picks.push_back({line.get<size_t>(), pos::field(l, "qty").get<double>()});
  }
  for (const pos::CreditPick& pick : picks) {
    const double onBill = pos::field(billLines[pick.line], "qty").get<double>();
    if (credited[pick.line] + pick.qty > onBill + 1e-9)
      throw Rejection("Credit note gives back more of " + pos::str(billLines[pick.line], "name") + " than the bill has left");
  }
  pos::CreditAmounts expected;
  try {
    expected = pos::creditFor(inv->doc, picks);
  } catch (const std::invalid_argument& e) {
    throw Rejection(std::string("Credit note does not fit the bill: ") + e.what());
  }
  for (size_t i = 0; i < expected.lines.size(); ++i) {
    const pos::CreditLine& want = expected.lines[i];
    const Json& got = lines[i];
    const std::pair<const char*, int64_t> amounts[] = {
        {"taxable", want.taxable}, {"cgst", want.cgst}, {"sgst", want.sgst}, {"igst", want.igst}, {"cess", want.cess}};
    for (const auto& [key, amount] : amounts)
      if (pos::field(got, key) != Json(amount))
        throw Rejection(std::string("Credit note ") + key + " of " + pos::str(billLines[want.line], "name") +
                        " differs from the bill's share");
  }
  const Json& totals = pos::field(p, "totals");
  const int64_t roundOff = pos::int64(totals, "round_off");
  if (std::abs(roundOff) >= 100) throw Rejection("Credit note round off is a rupee or more");
  const int64_t total = expected.total() + roundOff;
  if (pos::field(totals, "total") != Json(total)) throw Rejection("Credit note total differs from its lines");
  if (creditedTotal + total > pos::int64(pos::field(inv->doc, "totals"), "total"))
    throw Rejection("Credit notes would give back more than the bill");

  const Json& refund = pos::field(p, "refund");
  if (!refund.is_object()) throw Rejection("Credit note without its refund");
  std::string refundId = needText(refund, "id", "Refund");
  if (pos::field(refund, "amount") != Json(total)) throw Rejection("The refund differs from the credit note's total");
  if (r.paymentExists(refundId)) throw Rejection("Refund " + refundId + " is already recorded");

  int64_t lastSeq = r.lastInvoiceSeq(prefix + "/C", fy);
  Json flags = Json::array();
  if (seq > lastSeq + 1) flags.push_back("number_gap");
  if (seq < lastSeq) flags.push_back("out_of_order");

  Json doc = p;
  doc["device_id"] = d.id;
  doc["outlet_id"] = d.outletId;
  doc["received_at"] = nowIso();
  doc["flags"] = flags;
  r.insertCreditNote({.id = id, .outletId = d.outletId, .invoiceId = invoiceId, .deviceId = d.id, .number = number, .doc = doc});
  r.raiseInvoiceSeq(prefix + "/C", fy, seq);
  Json given = refund;
  given["invoice_id"] = invoiceId;
  given["order_id"] = inv->orderId;
  given["credit_note_id"] = id;
  given["status"] = "refund";
  given["device_id"] = d.id;
  r.insertPayment({.id = refundId, .invoiceId = invoiceId, .orderId = inv->orderId, .amount = total, .status = "refund", .doc = given});
  return Json{{"status", "applied"}, {"entity", {{"id", id}, {"number", number}, {"flags", flags}}}};
}

Json Backoffice::applyAudit(Records& r, const Device& d, const Json& m) {
  const Json& p = m.at("payload");
  needText(p, "action", "Audit event");
  std::string id = pos::str(m, "id");
  r.insertAudit(id, d.id, p);
  return Json{{"status", "applied"}};
}

}  // namespace backoffice
