// Bill preview and issue: the numbered, immutable invoice of an order, committed with the
// billed order and its "invoice.issue" mutation.
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "pos_core/core/clock.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/domain/day_report.hpp"
#include "pos_core/data/wire.hpp"
#include "pos_core/domain/words.hpp"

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

}  // namespace

BillPreview PosStore::computeBill(const Json& order) const { return ::pos::computeBill(order, outlet()); }

const Json* PosStore::invoiceFor(const std::string& orderId) const {
  const Json* order = _orders.find(orderId);
  if (!order) return nullptr;
  std::string invoiceId = str(*order, "invoice_id");
  return invoiceId.empty() ? nullptr : _invoices.find(invoiceId);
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
  const Json* order = _orders.find(orderId);
  if (!order) co_return std::nullopt;
  // Issuing twice gives the same bill; a cancelled one lets the order be billed anew.
  auto existing = [&]() -> const Json* {
    const Json* inv = invoiceFor(orderId);
    return inv && str(*inv, "status") != invoice_status::cancelled ? inv : nullptr;
  };
  if (const Json* inv = existing()) co_return *inv;
  if (str(*order, "status") != order_status::open) {
    // Billed on another terminal (its bill is not here, or it stood against this one's): that bill
    // is the order's, and a second one would count the order twice.
    const Json* mine = invoiceFor(orderId);
    if (!mine || field(*mine, "superseded_by").is_object()) {
      toast("This order was billed on another terminal.");
      co_return std::nullopt;
    }
  }

  bool anyLine = false, pending = false;
  if (const Json& lines = field(*order, "lines"); lines.is_array())
    for (const Json& l : lines) {
      const std::string& status = l.is_object() ? str(l, "status") : std::string();
      if (status == line_status::cancelled) continue;
      anyLine = true;
      pending = pending || status == line_status::pending;
    }
  if (!anyLine) {
    toast("Add items before billing");
    co_return std::nullopt;
  }
  if (pending) {
    // The kitchen hears of every line before the bill fixes the totals. The tickets commit on
    // their own: they stand whatever happens to the bill.
    co_await _sendKotNow(orderId);
    order = _orders.find(orderId);
    if (!order) co_return std::nullopt;
  }

  // The number, the invoice, the billed order, its mutation and a zero bill's settlement commit
  // together, under the write lock: another copy of the program on this device can neither draw
  // the same number nor bill the same order in between.
  auto tx = _db.transaction();
  SeriesUndo undo{*this};
  order = _reloadIfMovedOn(orderId);
  // Billed elsewhere meanwhile: the stored bill is the bill.
  if (const Json* inv = existing()) co_return *inv;

  BillPreview preview = computeBill(*order);
  // One instant for both the number's financial year and the issue time.
  const Instant now = _clock.now();
  // An aggregator's order is an order summary in a series of its own: it is no tax invoice of
  // the outlet's, and no gap may open in the tax invoices' numbers.
  std::string number;
  if (preview.taxByOperator) {
    number = _nextSideNumber(SideKind::orderSummary, now);
  } else {
    const DeviceSeries series = _currentSeries();
    NumberedSeries next = nextInvoiceNumber(series, now);
    next.series.kotSeq = series.kotSeq;
    _advanceSeries(std::move(next.series));
    number = std::move(next.number);
  }

  const bool composition = field(outlet(), "composition") == true;
  Json lines = Json::array();
  lines.get_ref<Json::array_t&>().reserve(preview.size());
  for (size_t i = 0; i < preview.size(); ++i) lines.push_back(invoiceLine(preview.lineDoc(i), preview.calc.lines[i]));
  Json byRate = Json::array();
  for (const TaxSummaryRow& r : preview.calc.byRate)
    byRate.push_back(Json{{"rateBps", r.rateBps}, {"taxable", r.taxable}, {"cgst", r.cgst}, {"sgst", r.sgst}, {"igst", r.igst}});

  Json invoice{
      {"id", uuidv7()},
      {"order_id", orderId},
      {"number", std::move(number)},
      {"issued_at", isoAt(now)},
      {"public_token", _publicToken()},
      {"status", invoice_status::issued},
      {"doc_type", preview.taxByOperator ? "order_summary" : composition ? "bill_of_supply" : "tax_invoice"},
      {"order_type", field(*order, "order_type")},
      {"channel", saleChannel(*order)},
      {"table_name", field(*order, "table_name")},
      {"covers", field(*order, "covers")},
      {"staff_id", field(_staff, "id")},
      {"staff_name", field(_staff, "name")},
      {"customer_name", field(*order, "customer_name")},
      {"customer_phone", field(*order, "customer_phone")},
      {"customer_gstin", field(*order, "customer_gstin")},
      {"customer_legal_name", field(*order, "customer_legal_name")},
      {"customer_address", field(*order, "customer_address")},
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

  if (preview.taxByOperator) invoice["tax_by_operator"] = true;

  Json billed = _deepCopy(*order);
  billed["discount"] = preview.calc.discount;
  billed["status"] = order_status::billed;
  billed["invoice_id"] = invoice["id"];
  billed["updated_at"] = isoAt(now);

  Json payload = wire::invoicePayload(invoice, billed);
  // A zero bill is paid as it is issued, with no payment.
  std::optional<Settlement> settled = preview.calc.total == 0 ? _settlement(invoice, billed, paidFor(orderId)) : std::nullopt;
  _putSettlement(settled ? *settled : Settlement{invoice, billed});
  _enqueue(wire::mutation(wire::invoiceIssue, orderId, std::move(payload), uuidv7(), isoAt(now)));
  tx.commit();
  undo.kept = true;

  Json result = settled ? settled->invoice : invoice;
  if (settled) {
    _applySettlement(std::move(*settled));
  } else {
    const std::string invoiceId = invoice["id"];
    _invoices.put(invoiceId, std::move(invoice));
    _orders.put(orderId, std::move(billed));
    _notify(Change::orders);
  }
  _committed(1);
  _kick();
  co_return result;
}

Task<void> PosStore::markPrinted(std::string invoiceId) {
  const Json* current = _invoices.find(invoiceId);
  if (!current) co_return;
  Json copy = _deepCopy(*current);
  copy["prints"] = int64(copy, "prints") + 1;
  // Only this device's copy counts its paper: the server's invoice is the sale, which a reprint
  // does not change, so nothing is queued.
  _db.put("invoices", copy);
  _invoices.put(invoiceId, std::move(copy));
  _notify(Change::orders);
}

}  // namespace pos
