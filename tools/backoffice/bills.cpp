// Tickets, bills, payments and audit events pushed by the devices. A bill closes its order;
// numbers are checked against the device's own series so two terminals never share one.
#include <algorithm>
#include <cctype>
#include <set>

#include "pos_core/domain/money.hpp"
#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/push_rules.hpp"

namespace backoffice {

using namespace push_rules;

Json Backoffice::applyKot(const Device& d, const Json& m) {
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
  auto same = db_.prepare("SELECT id FROM kots WHERE number = ?");
  same.args(number);
  if (same.step()) {
    if (same.text(0) == id) return Json{{"status", "applied"}};
    throw Rejection("KOT number " + number + " is already used");
  }
  auto byId = db_.prepare("SELECT number FROM kots WHERE id = ?");
  byId.args(id);
  if (byId.step()) throw Rejection("Ticket " + id + " was already recorded with number " + byId.text(0));
  db_.prepare("INSERT INTO kots(id, order_id, device_id, number, doc) VALUES(?, ?, ?, ?, ?)")
      .args(id, orderId, d.id, number, p.dump())
      .run();
  db_.prepare("UPDATE devices SET kot_seq = MAX(kot_seq, ?) WHERE id = ?").args(std::stoll(digits), d.id).run();
  return Json{{"status", "applied"}};
}

Json Backoffice::applyInvoice(const Device& d, const Json& m) {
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
  std::string prefix, fy;
  int64_t seq = 0;
  if (!parseInvoiceNumber(number, prefix, fy, seq)) throw Rejection("Invoice number " + number + " is malformed");
  if (prefix != d.prefix)
    throw Rejection("Invoice number " + number + " is not in this device's series " + d.prefix);

  auto same = db_.prepare("SELECT id, doc FROM invoices WHERE number = ?");
  same.args(number);
  if (same.step()) {
    if (same.text(0) != id) throw Rejection("Invoice number " + number + " is already used by another bill");
    Json stored = Json::parse(same.text(1));
    return Json{{"status", "applied"},
                {"entity", {{"id", id}, {"number", number}, {"flags", pos::field(stored, "flags")}}}};
  }
  auto byId = db_.prepare("SELECT number FROM invoices WHERE id = ?");
  byId.args(id);
  if (byId.step()) throw Rejection("Invoice " + id + " was already recorded with number " + byId.text(0));
  auto tok = db_.prepare("SELECT 1 FROM invoices WHERE public_token = ?");
  tok.args(token);
  if (tok.step()) throw Rejection("Invoice public token is already in use");

  auto last = db_.prepare("SELECT last_seq FROM invoice_seqs WHERE series_prefix = ? AND fy = ?");
  last.args(prefix, fy);
  int64_t lastSeq = last.step() ? last.integer(0) : 0;
  Json flags = Json::array();
  // Gaps and late arrivals are legal (a device can push out of order after a crash) but an
  // accountant wants to see them.
  if (seq > lastSeq + 1) flags.push_back("number_gap");
  if (seq < lastSeq) flags.push_back("out_of_order");

  // An order has one live bill. When two devices billed it, the bill that reached the back office
  // first stands; the later one is kept, for its number was printed, but cancelled, so neither
  // its total nor its payments count in the books.
  Json standing;
  {
    auto live = db_.prepare(
        "SELECT id, number, doc FROM invoices WHERE order_id = ? AND outlet_id = ? AND status <> 'cancelled' "
        "ORDER BY rowid LIMIT 1");
    live.args(orderId, d.outletId);
    if (live.step())
      standing = Json{{"id", live.text(0)},
                      {"number", live.text(1)},
                      {"total", pos::field(pos::field(Json::parse(live.text(2)), "totals"), "total")}};
  }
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
  db_.prepare(
         "INSERT INTO invoices(id, outlet_id, order_id, device_id, number, public_token, status, doc) "
         "VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
      .args(id, d.outletId, orderId, d.id, number, token, status, p.dump())
      .run();
  db_.prepare(
         "INSERT INTO invoice_seqs(series_prefix, fy, last_seq) VALUES(?, ?, ?) "
         "ON CONFLICT(series_prefix, fy) DO UPDATE SET last_seq = MAX(last_seq, excluded.last_seq)")
      .args(prefix, fy, seq)
      .run();
  Json entity{{"id", id}, {"number", number}, {"flags", flags}, {"status", status}};
  if (duplicate) {
    entity["superseded_by"] = standing;
    return Json{{"status", "conflict"},
                {"message", "The order was already billed as " + standing.at("number").get<std::string>()},
                {"entity", entity}};
  }
  markOrderBilled(d, orderId, p);
  return Json{{"status", "applied"}, {"entity", entity}};
}

// The bill closes its order to further changes; every device learns it by its next pull. Lines
// the order gained after the bill was drawn up (another device's dish that arrived first) are
// not on the bill: they move to an order of their own rather than ride on a closed one unpaid.
void Backoffice::markOrderBilled(const Device& d, const std::string& orderId, const Json& invoice) {
  auto ord = db_.prepare("SELECT version, doc, outlet_id FROM orders WHERE id = ?");
  ord.args(orderId);
  if (!ord.step() || ord.text(2) != d.outletId) return;
  int64_t next = ord.integer(0) + 1;
  Json doc = Json::parse(ord.text(1));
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
  saveOrder(d.outletId, d.id, doc, next, true);
  if (!left.empty()) moveLines(d, doc, std::move(left));
}

Json Backoffice::applyPayment(const Device& d, const Json& m) {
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

  auto inv = db_.prepare("SELECT order_id, doc, outlet_id FROM invoices WHERE id = ?");
  inv.args(invoiceId);
  if (!inv.step()) throw Rejection("Payment for an unknown invoice " + invoiceId);
  if (inv.text(0) != orderId) throw Rejection("Payment order does not match its invoice");
  if (inv.text(2) != d.outletId) throw Rejection("Invoice belongs to another outlet");
  Json invoice = Json::parse(inv.text(1));

  auto dup = db_.prepare("SELECT 1 FROM payments WHERE id = ?");
  dup.args(id);
  if (dup.step()) return Json{{"status", "applied"}, {"entity", {{"id", id}, {"invoice_status", pos::str(invoice, "status")}}}};
  p["device_id"] = d.id;
  if (pos::str(invoice, "status") == "cancelled") {
    // Money taken against a bill that does not stand: recorded, owed back to the guest, never
    // counted as a sale.
    p["status"] = "refund_due";
    db_.prepare("INSERT INTO payments(id, invoice_id, order_id, amount, status, doc) VALUES(?, ?, ?, ?, 'refund_due', ?)")
        .args(id, invoiceId, orderId, amount, p.dump())
        .run();
    return Json{{"status", "applied"},
                {"entity", {{"id", id}, {"invoice_status", "cancelled"}, {"payment_status", "refund_due"}}}};
  }
  db_.prepare("INSERT INTO payments(id, invoice_id, order_id, amount, status, doc) VALUES(?, ?, ?, ?, ?, ?)")
      .args(id, invoiceId, orderId, amount, status, p.dump())
      .run();

  // The paid state is the server's own conclusion from the payments it holds.
  auto sum = db_.prepare("SELECT COALESCE(SUM(amount), 0) FROM payments WHERE invoice_id = ? AND status = 'success'");
  sum.args(invoiceId);
  sum.step();
  int64_t paid = sum.integer(0);
  int64_t total = pos::int64(pos::field(invoice, "totals"), "total");
  if (paid >= total && pos::str(invoice, "status") != "paid") {
    invoice["status"] = "paid";
    db_.prepare("UPDATE invoices SET status = 'paid', doc = ? WHERE id = ?").args(invoice.dump(), invoiceId).run();
    std::optional<Json> order;
    int64_t next = 0;
    {
      auto ord = db_.prepare("SELECT version, doc FROM orders WHERE id = ?");
      ord.args(orderId);
      if (ord.step()) {
        next = ord.integer(0) + 1;
        order = Json::parse(ord.text(1));
      }
    }
    if (order) {
      Json doc = *order;
      doc["status"] = "paid";
      doc["version"] = next;
      saveOrder(d.outletId, d.id, doc, next, true);
    }
  }
  return Json{{"status", "applied"}, {"entity", {{"id", id}, {"invoice_status", pos::str(invoice, "status")}}}};
}

Json Backoffice::applyAudit(const Device& d, const Json& m) {
  const Json& p = m.at("payload");
  needText(p, "action", "Audit event");
  std::string id = pos::str(m, "id");
  db_.prepare("INSERT OR IGNORE INTO audit(id, device_id, doc) VALUES(?, ?, ?)").args(id, d.id, p.dump()).run();
  return Json{{"status", "applied"}};
}

}  // namespace backoffice
