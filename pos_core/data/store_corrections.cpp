// Corrections of bills already issued: a bill of today cancelled (with its payments given back),
// and a paid bill of an earlier day corrected by a credit note.
#include <cmath>
#include <stdexcept>
#include <utility>

#include "pos_core/core/clock.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/data/wire.hpp"
#include "pos_core/domain/business_day.hpp"
#include "pos_core/domain/invoice.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/pay_methods.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

// Changes an issued bill by writing new states and new documents beside it. Both corrections
// follow one path: an action handed to _serial checks the request, opens a transaction, checks the
// bill, stores the documents with one queued mutation and one print job, commits, and then updates
// the maps in memory and notifies. A refusal is an ApiError thrown before any document is stored.
// The const lookups feed that path: paymentsOn finds what a cancellation must give back, while
// creditNotesOf and quoteCredit work out what a credit note may still cover. The bill's business
// day decides between the two, so a bill of today is turned away from one and an older bill from
// the other.
std::vector<Json> PosStore::paymentsOn(const std::string& invoiceId, std::string_view status) const {
  std::vector<Json> out;
  for (const auto& [id, p] : _payments)
    if (str(p, "invoice_id") == invoiceId && str(p, "status") == status) out.push_back(p);
  return out;
}

// Returns the cancelled invoice. The order either goes back to open, ready to be billed again, or
// is cancelled with its bill when closeOrder is set.
Task<Json> PosStore::cancelBill(std::string orderId, BillCancel what) {
  auto action = [this, orderId = std::move(orderId), what = std::move(what)]() mutable -> Task<Json> {
    // Trimmed first, so a reason made of blanks counts as none.
    const std::string reason(trimText(what.reason));
    if (reason.empty()) throw ApiError(0, "Give a reason for cancelling the bill.");
    if (what.approvedBy.empty()) throw ApiError(0, "A manager must approve cancelling a bill.");

    // The checks and the writes share one transaction: another copy of the program on this
    // device cannot take a payment or cancel the same bill in between.
    auto tx = _db.transaction();
    // Fetched inside the transaction, so the checks below judge the order as it stands under the
    // lock. A missing order leaves invoice null and gets the same refusal as an order without a
    // bill.
    const Json* order = _reloadIfMovedOn(orderId);
    const Json* invoice = order ? invoiceFor(orderId) : nullptr;
    if (!invoice || str(*invoice, "status") == invoice_status::cancelled)
      throw ApiError(0, "This order has no bill to cancel.");
    const std::string number = str(*invoice, "number");
    const Instant now = _clock.now();
    const std::optional<Instant> issued = parseInstant(str(*invoice, "issued_at"));
    // An issue time that cannot be read is refused like an earlier day, because nothing then shows
    // that the bill is of today.
    if (!issued || businessDay(*issued, outlet()) != businessDay(now, outlet()))
      throw ApiError(0, "Bill " + number + " is of an earlier business day: correct it with a credit note.");

    const std::string at = isoAt(now);
    const std::string invoiceId = str(*invoice, "id");
    // The changes go into copies. The documents in memory keep their old state until the commit
    // has succeeded, so a throw on the way leaves memory and disk in agreement.
    Json cancelled = *invoice;
    cancelled["status"] = invoice_status::cancelled;
    cancelled["cancel_reason"] = reason;
    cancelled["cancelled_by"] = field(_staff, "id");
    cancelled["cancel_approved_by"] = what.approvedBy;
    cancelled["cancelled_at"] = at;

    // Every payment taken on the bill is given back the way it came.
    std::vector<Json> given = paymentsOn(invoiceId, payment_status::success), refunds;
    // One refund row for each payment, so a bill paid 30000 in cash and 20000 by card gets two
    // refunds, each with its own method and amount. The elements of given are copies, and an
    // unpaid bill simply has none.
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
      // Copied only when the payment has it, so a refund of any other payment carries no tender
      // key at all.
      if (p.contains("tender")) refund["tender"] = p.at("tender");
      refunds.push_back(std::move(refund));
      p["status"] = payment_status::refunded;
    }

    Json reopened = *order;
    reopened["status"] = what.closeOrder ? order_status::cancelled : order_status::open;
    // With no invoice_id, invoiceFor finds nothing for this order, and issueBill can then draw a
    // new number for a reopened one.
    reopened["invoice_id"] = nullptr;
    // The subscript creates a null entry when the key is absent, so the check below covers both a
    // first cancellation and a value that is no array. An order billed and cancelled twice ends up
    // with two ids here.
    Json& earlier = reopened["cancelled_invoice_ids"];
    if (!earlier.is_array()) earlier = Json::array();
    earlier.push_back(invoiceId);
    reopened["updated_at"] = at;

    // The refunds are copied into the payload, not moved: they are still needed for the disk, the
    // slip and memory.
    Json payload{{"invoice_id", invoiceId},  {"order_id", orderId},        {"number", number},
                 {"reason", reason},         {"approved_by", what.approvedBy}, {"staff_id", field(_staff, "id")},
                 {"cancelled_at", at},       {"close_order", what.closeOrder}, {"refunds", refunds}};

    // The invoice and the payments are stored again under their original times. Only the refunds,
    // which are new rows, take the time of the cancellation.
    _db.put("invoices", cancelled, str(cancelled, "issued_at"));
    for (const Json& p : given) _db.put("payments", p, str(p, "received_at"));
    for (const Json& r : refunds) _db.put("payments", r, at);
    _db.put("orders", reopened);
    _enqueue(wire::mutation(wire::invoiceCancel, orderId, std::move(payload), uuidv7(), at));
    // The slip commits with the cancellation: the paper trail cannot be lost to a crash.
    PrintQueue::add(_db, "receipt", "cancel_slip", invoiceId, "Cancellation of " + number,
                    Json{{"invoice", cancelled}, {"outlet", outlet()}, {"refunds", refunds}}, at);
    // From here the cancellation stands. The print queue is woken only now, when the slip is
    // committed and can be found.
    tx.commit();
    if (_printQueue) _printQueue->kick();

    // Copied, because the same document is the result returned below.
    _invoices.put(invoiceId, cancelled);
    for (Json& p : given) {
      // The id is taken out before the move: the order in which a call's arguments are evaluated
      // is not fixed, so reading it from p in the same call could find p already emptied.
      const std::string id = str(p, "id");
      _payments.put(id, std::move(p));
    }
    for (Json& r : refunds) {
      const std::string id = str(r, "id");
      _payments.put(id, std::move(r));
    }
    _orders.put(orderId, std::move(reopened));
    Changes changed = Change::orders;
    // A reopened order stays the active one, so the guest's items can be changed at once. Only a
    // closed order is let go.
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

// Gives a null document for a blank number. Otherwise the trimmed text must match the whole number
// exactly.
Json PosStore::findBill(const std::string& number) const {
  const std::string wanted(trimText(number));
  if (wanted.empty()) return nullptr;
  for (const auto& [id, inv] : _invoices)
    if (str(inv, "number") == wanted) return inv;
  // Bills older than the recent window live only on disk.
  return _db.invoiceByNumber(wanted);
}

// The notes are fetched by order and then narrowed to this invoice, because an order billed anew
// after a cancellation has more than one invoice.
std::vector<Json> PosStore::creditNotesOf(const Json& invoice) const {
  std::vector<Json> out;
  const std::string invoiceId = str(invoice, "id");
  for (Json& c : _db.docsOfOrders("credit_notes", {str(invoice, "order_id")}))
    if (str(c, "invoice_id") == invoiceId) out.push_back(std::move(c));
  return out;
}

namespace {

// How much of each line of the bill these credit notes have credited.
std::vector<double> creditedPerLine(const Json& invoice, const std::vector<Json>& notes) {
  const Json& lines = field(invoice, "lines");
  // One entry per bill line, in the bill's order. An invoice without a lines array gives an empty
  // result.
  std::vector<double> out(lines.is_array() ? lines.size() : 0, 0.0);
  for (const Json& c : notes)
    for (const Json& l : field(c, "lines")) {
      const size_t at = static_cast<size_t>(int64(l, "line"));
      if (at < out.size() && field(l, "qty").is_number()) out[at] += field(l, "qty").get<double>();
    }
  return out;
}

}  // namespace

// Entry i belongs to line i of the bill. The notes are read from the database on each call, so the
// answer includes one just committed.
std::vector<double> PosStore::creditedSoFar(const Json& invoice) const {
  return creditedPerLine(invoice, creditNotesOf(invoice));
}

// Writes nothing, so it can also serve to show an amount beforehand. Empty picks mean all that is
// left of the bill; picks is taken by value because that case fills it in.
PosStore::CreditQuote PosStore::quoteCredit(const Json& invoice, std::vector<CreditPick> picks) const {
  const std::string number = str(invoice, "number");
  // What is left of each line after the credit notes already issued against it.
  const std::vector<Json> notes = creditNotesOf(invoice);
  const std::vector<double> before = creditedPerLine(invoice, notes);
  const Json& billLines = field(invoice, "lines");
  if (picks.empty())
    for (const CreditPick& whole : wholeBill(invoice)) {
      // Quantities are doubles, so a line credited in full can keep a crumb: 1 less credits of
      // 0.7, 0.2 and 0.1 leaves about 1e-16. The margin of 1e-9 keeps such a crumb from becoming a
      // pick.
      const double left = whole.qty - before.at(whole.line);
      if (left > 1e-9) picks.push_back({whole.line, left});
    }
  if (picks.empty()) throw ApiError(0, "Bill " + number + " has been credited in full already.");
  for (const CreditPick& p : picks) {
    // Must come before the indexing below: before has one entry per bill line, so this bound holds
    // for billLines too.
    if (p.line >= before.size()) throw ApiError(0, "The bill has no such line.");
    const Json& q = field(billLines[p.line], "qty");
    // A line whose quantity is not a number counts as 0, so nothing of it can be credited.
    const double left = (q.is_number() ? q.get<double>() : 0) - before[p.line];
    if (p.qty > left + 1e-9) {
      std::string name = str(billLines[p.line], "name");
      throw ApiError(0, left > 1e-9 ? "Only " + quantityText(left) + " of " + name + " is left to credit."
                                    : name + " has been credited already.");
    }
  }
  CreditQuote quote;
  try {
    quote.amounts = creditFor(invoice, picks);
  } catch (const std::invalid_argument& e) {
    // Passed on as an ApiError, the kind the other refusals here use, with its text unchanged.
    throw ApiError(0, e.what());
  }
  // Crediting the rest of the bill gives back what the guest paid, round off included.
  bool restOfBill = true;
  // Adds the earlier credits and the present picks line by line, and stops at the first line that
  // falls short. A line of 3 with 1 credited before and 2 picked now is complete; with 1 picked it
  // is not, and the rounding is left alone.
  for (size_t i = 0; i < before.size() && restOfBill; ++i) {
    double now = before[i];
    for (const CreditPick& p : picks)
      if (p.line == i) now += p.qty;
    const Json& q = field(billLines[i], "qty");
    restOfBill = now + 1e-9 >= (q.is_number() ? q.get<double>() : 0);
  }
  if (restOfBill) {
    int64_t creditedBefore = 0;
    for (const Json& c : notes) creditedBefore += int64(field(c, "totals"), "total");
    // Earlier notes count with their own rounding included. For a bill of 25000 with 10012
    // credited before and 14970 now, the round off is 18, and the notes together give back exactly
    // 25000.
    quote.roundOff = int64(field(invoice, "totals"), "total") - creditedBefore - quote.amounts.total();
    // Only the bill's own rounding, never a difference of a rupee or more.
    if (std::abs(quote.roundOff) >= 100) quote.roundOff = 0;
  }
  return quote;
}

// Returns the new note. The invoice is not rewritten and stays paid; what has been credited is
// known only from the notes themselves, which is why each quote reads them again.
Task<Json> PosStore::issueCreditNote(std::string invoiceId, CreditRequest what) {
  auto action = [this, invoiceId = std::move(invoiceId), what = std::move(what)]() mutable -> Task<Json> {
    const std::string reason(trimText(what.reason));
    if (reason.empty()) throw ApiError(0, "Give a reason for the credit note.");
    if (what.approvedBy.empty()) throw ApiError(0, "A manager must approve a credit note.");
    if (!isRefundMethod(what.refundMethod)) throw ApiError(0, "Choose how the money is given back.");

    // The checks, the number and the writes share one transaction: another copy of the program
    // on this device cannot credit the same lines or draw the same number in between.
    auto tx = _db.transaction();
    // Read from the database, since a bill of an earlier day may no longer be in memory.
    std::vector<Json> found = _db.docsWithIds("invoices", {invoiceId});
    if (found.empty()) throw ApiError(0, "This bill is not on this terminal.");
    const Json invoice = std::move(found.front());
    const std::string number = str(invoice, "number");
    if (str(invoice, "status") == invoice_status::cancelled)
      throw ApiError(0, "Bill " + number + " is cancelled: there is nothing to credit.");
    if (str(invoice, "status") != invoice_status::paid)
      throw ApiError(0, "Bill " + number + " is not paid yet: cancel it or take its payment instead.");
    const Instant now = _clock.now();
    const std::optional<Instant> issued = parseInstant(str(invoice, "issued_at"));
    // An issue time that cannot be read passes here, whereas cancelBill refuses it, so a credit
    // note remains possible for such a bill.
    if (issued && businessDay(*issued, outlet()) == businessDay(now, outlet()))
      throw ApiError(0, "Bill " + number + " is of today: cancel the bill instead of a credit note.");

    // Quoted inside the transaction, so credits committed by another copy are counted. It also
    // throws before the note's number is drawn.
    const CreditQuote quote = quoteCredit(invoice, what.lines);
    const CreditAmounts& amounts = quote.amounts;
    const int64_t roundOff = quote.roundOff;
    const Json& billLines = field(invoice, "lines");
    // The refund and the note's totals both take this sum, so the money given back equals the
    // paper: 14970 with a round off of 18 gives 14988.
    const int64_t total = amounts.total() + roundOff;

    Json lines = Json::array();
    for (const CreditLine& c : amounts.lines) {
      const Json& l = billLines[c.line];
      // The index must stay that of the bill's line, not of this note's: creditedPerLine relies on
      // it to know what is left for the next note.
      lines.push_back(Json{{"line", c.line},
                           {"order_line_id", field(l, "order_line_id")},
                           {"name", field(l, "name")},
                           {"hsn_sac", field(l, "hsn_sac")},
                           {"qty", c.qty},
                           {"unit_price", field(l, "unit_price")},
                           {"rate_bps", field(l, "rate_bps")},
                           {"taxable", c.taxable},
                           {"cgst", c.cgst},
                           {"sgst", c.sgst},
                           {"igst", c.igst},
                           {"cess", c.cess},
                           {"total", c.total()}});
    }
    const std::string at = isoAt(now);
    // Fixed before either document is built, because the refund names the note by this id and the
    // note in turn contains the refund.
    const std::string id = uuidv7();
    const std::string orderId = str(invoice, "order_id");
    // Has no payment_id: it belongs to the note, and its method is the one chosen in the request.
    // The original payments keep their status.
    Json refund{{"id", uuidv7()},
                {"order_id", orderId},
                {"invoice_id", invoiceId},
                {"credit_note_id", id},
                {"method", what.refundMethod},
                {"amount", total},
                {"reference", what.reference ? Json(std::string(trimText(*what.reference))) : Json()},
                {"status", payment_status::refund},
                {"reason", reason},
                {"refunded_at", at},
                {"staff_id", field(_staff, "id")}};
    // The customer and the place of supply come from the invoice, not the order, so the note
    // agrees with the bill it corrects.
    Json note{{"id", id},
              {"number", _nextSideNumber(SideKind::creditNote, now)},
              {"doc_type", "credit_note"},
              {"status", "issued"},
              {"issued_at", at},
              {"invoice_id", invoiceId},
              {"invoice_number", number},
              {"invoice_date", field(invoice, "issued_at")},
              {"invoice_doc_type", field(invoice, "doc_type")},
              {"order_id", orderId},
              {"reason", reason},
              {"approved_by", what.approvedBy},
              {"staff_id", field(_staff, "id")},
              {"staff_name", field(_staff, "name")},
              {"customer_name", field(invoice, "customer_name")},
              {"customer_gstin", field(invoice, "customer_gstin")},
              {"customer_legal_name", field(invoice, "customer_legal_name")},
              {"customer_address", field(invoice, "customer_address")},
              {"place_of_supply", field(invoice, "place_of_supply")},
              {"inter_state", field(invoice, "inter_state") == true},
              {"lines", std::move(lines)},
              {"totals", Json{{"taxable", amounts.taxable},
                              {"cgst", amounts.cgst},
                              {"sgst", amounts.sgst},
                              {"igst", amounts.igst},
                              {"cess", amounts.cess},
                              {"round_off", roundOff},
                              {"total", total}}},
              {"refund", refund}};
    if (field(invoice, "tax_by_operator") == true) note["tax_by_operator"] = true;

    _db.put("credit_notes", note, at);
    _db.put("payments", refund, at);
    // Queued under the note's own id. The refund travels inside the note, so it needs no mutation
    // of its own.
    _enqueue(wire::mutation(wire::creditNoteIssue, id, note, uuidv7(), at));
    PrintQueue::add(_db, "receipt", "credit_note", id, "Credit note " + str(note, "number"),
                    Json{{"note", note}, {"outlet", outlet()}}, at);
    tx.commit();
    if (_printQueue) _printQueue->kick();

    _payments.put(str(refund, "id"), std::move(refund));
    _notify(Change::orders);
    _committed(1);
    _kick();
    co_return note;
  };
  return _serial(std::move(action));
}

}  // namespace pos
