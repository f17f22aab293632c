// Bill preview and issue: the numbered, immutable invoice of an order, committed with the
// billed order and its "invoice.issue" mutation.
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "pos_core/core/clock.hpp"
#include "pos_core/data/store.hpp"

namespace pos {

namespace {

Json invoiceLine(const Json& line, const TaxLineResult& calc) {
  const Json& kind = field(line, "kind");
  return Json{{"order_line_id", field(line, "id")},
              {"item_id", field(line, "item_id")},
              {"kind", kind.is_null() ? Json("item") : kind},
              {"charge_id", field(line, "charge_id")},
              {"name", calc.name},
              {"hsn_sac", field(line, "hsn_sac")},
              {"qty", field(line, "qty")},
              {"unit_price", field(line, "unit_price")},
              {"rate_bps", calc.rateBps},
              {"price_includes_tax", field(line, "price_includes_tax") == true},
              {"gross", calc.gross},
              {"line_discount", 0}};
}

Json totalsOf(const TaxBillResult& c) {
  return Json{{"subtotal", c.subtotal}, {"discount", c.discount}, {"service_charge", c.serviceCharge},
              {"taxable", c.taxable},   {"cgst", c.cgst},         {"sgst", c.sgst},
              {"igst", c.igst},         {"cess", c.cess},         {"round_off", c.roundOff},
              {"total", c.total}};
}

// What the server takes for a new invoice: the invoice's own fields, the discount's approval
// when there is one, and lines with their discount under the server's name.
Json issuePayload(const Json& invoice, const Json& order) {
  Json p;
  for (const char* key : {"id", "order_id", "number", "issued_at", "public_token", "staff_id", "table_name",
                          "customer_name", "customer_phone", "customer_gstin", "discount", "service_charge_bps"})
    p[key] = invoice.at(key);
  if (int64(invoice, "discount") > 0) {
    p["discount_id"] = nullptr;
    p["discount_code"] = nullptr;
    p["discount_reason"] = field(order, "discount_reason");
    p["discount_approved_by"] = field(order, "discount_approved_by");
  }
  Json lines = Json::array();
  for (const Json& l : invoice.at("lines")) {
    Json w = l;
    Json discount = w["line_discount"];
    w.erase("gross");
    w.erase("line_discount");
    w["discount"] = std::move(discount);
    lines.push_back(std::move(w));
  }
  p["lines"] = std::move(lines);
  p["totals"] = invoice.at("totals");
  return p;
}

}  // namespace

BillPreview PosStore::computeBill(const Json& order) const { return ::pos::computeBill(order, outlet()); }

Json PosStore::billLines(const Json& order) const { return ::pos::billLines(order, outlet()); }

const Json* PosStore::invoiceFor(const std::string& orderId) const {
  const Json* order = orders.find(orderId);
  if (!order) return nullptr;
  std::string invoiceId = str(*order, "invoice_id");
  return invoiceId.empty() ? nullptr : invoices.find(invoiceId);
}

std::string PosStore::_publicToken() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
  // 248 = 4 × 62: a byte below it picks each character equally often; the rest are redrawn.
  static constexpr unsigned kLimit = 256 - 256 % kSize;
  std::string token;
  token.reserve(16);
  while (token.size() < 16) {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
      throw std::runtime_error("The secure random source failed");
    for (unsigned char b : bytes)
      if (b < kLimit && token.size() < 16) token += kAlphabet[b % kSize];
  }
  return token;
}

Task<std::optional<Json>> PosStore::issueBill(std::string orderId) {
  auto action = [this, orderId = std::move(orderId)]() { return _issueBillNow(orderId); };
  return _serial(std::move(action));
}

Task<std::optional<Json>> PosStore::_issueBillNow(std::string orderId) {
  const Json* order = orders.find(orderId);
  if (!order) co_return std::nullopt;
  // Issuing twice gives the same bill; a cancelled one lets the order be billed anew.
  if (const Json* existing = invoiceFor(orderId); existing && str(*existing, "status") != "cancelled")
    co_return *existing;

  Json billable = billableLines(*order);
  if (billable.empty()) {
    toast("Add items before billing");
    co_return std::nullopt;
  }
  bool pending = false;
  for (const Json& l : billable) pending = pending || str(l, "status") == "pending";
  if (pending) {
    // The kitchen hears of every line before the bill fixes the totals.
    co_await _sendKotNow(orderId);
    order = orders.find(orderId);
    if (!order) co_return std::nullopt;
  }

  BillPreview preview = computeBill(*order);
  if (!series) throw std::logic_error("This device has no numbering series yet");
  // One instant for both the number's financial year and the issue time.
  auto now = std::chrono::system_clock::now();
  NumberedSeries next = nextInvoiceNumber(*series, now);
  next.series.kotSeq = series->kotSeq;
  // After a crash the number may go unused, but it is never issued twice.
  _advanceSeries(std::move(next.series));

  const bool composition = field(outlet(), "composition") == true;
  Json lines = Json::array();
  lines.get_ref<Json::array_t&>().reserve(preview.lines.size());
  for (size_t i = 0; i < preview.lines.size(); ++i) lines.push_back(invoiceLine(preview.lines[i], preview.calc.lines[i]));
  Json byRate = Json::array();
  for (const TaxSummaryRow& r : preview.calc.byRate)
    byRate.push_back(Json{{"rateBps", r.rateBps}, {"taxable", r.taxable}, {"cgst", r.cgst}, {"sgst", r.sgst}, {"igst", r.igst}});

  Json invoice{
      {"id", uuidv7()},
      {"order_id", orderId},
      {"number", std::move(next.number)},
      {"issued_at", isoAt(now)},
      {"public_token", _publicToken()},
      {"status", "issued"},
      {"doc_type", composition ? "bill_of_supply" : "tax_invoice"},
      {"order_type", field(*order, "order_type")},
      {"table_name", field(*order, "table_name")},
      {"covers", field(*order, "covers")},
      {"staff_id", field(staff, "id")},
      {"staff_name", field(staff, "name")},
      {"customer_name", field(*order, "customer_name")},
      {"customer_phone", field(*order, "customer_phone")},
      {"customer_gstin", field(*order, "customer_gstin")},
      {"place_of_supply", preview.pos.stateCode},
      {"inter_state", preview.pos.interState},
      {"lines", std::move(lines)},
      {"totals", totalsOf(preview.calc)},
      {"by_rate", std::move(byRate)},
      {"discount", preview.amount},
      {"discount_name", textOrNull(preview.discountName)},
      {"service_charge_bps", preview.scBps},
      {"synced", false},
      {"prints", 0},
      {"complimentary", false},
      {"comp_reason", nullptr},
  };

  Json billed = _deepCopy(*order);
  billed["discount"] = preview.calc.discount;
  billed["status"] = "billed";
  billed["invoice_id"] = invoice["id"];
  billed["updated_at"] = nowIso();

  Json payload = issuePayload(invoice, billed);
  // A zero bill is paid as it is issued, with no payment.
  std::optional<Settlement> settled = preview.calc.total == 0 ? _settlement(invoice, billed, paidFor(orderId)) : std::nullopt;
  // The invoice, the billed order, its mutation and a zero bill's settlement commit together.
  {
    auto tx = db.transaction();
    _putSettlement(settled ? *settled : Settlement{invoice, billed});
    db.enqueue(_mutation("invoice.issue", orderId, std::move(payload)));
    tx.commit();
  }
  Json result = settled ? settled->invoice : invoice;
  if (settled) {
    _applySettlement(std::move(*settled));
  } else {
    const std::string invoiceId = invoice["id"];
    invoices.put(invoiceId, std::move(invoice));
    orders.put(orderId, std::move(billed));
    notifyListeners();
  }
  _kick();
  co_return result;
}

}  // namespace pos
