// Kitchen tickets, bills with their series counters, payments and audit events.
#include "tools/backoffice/store/records.hpp"

namespace backoffice::store {

namespace {

// Every invoice query reads the same columns, in this order.
InvoiceRecord invoiceFrom(const Stmt& st) {
  // The first seven columns are all read as text, so a query listing them in another order would
  // still compile and could put the number into publicToken.
  return InvoiceRecord{st.text(0), st.text(1), st.text(2), st.text(3),
                       st.text(4), st.text(5), st.text(6), Json::parse(st.text(7))};
}

CreditNoteRecord creditNoteFrom(const Stmt& st) {
  // The three credit note queries must likewise select id, outlet_id, invoice_id, device_id,
  // number and doc in this order.
  return CreditNoteRecord{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), Json::parse(st.text(5))};
}

}  // namespace

// ---- tickets ----

std::optional<std::string> Records::kotIdByNumber(const std::string& number) {
  // The search spans every device and outlet, so the number alone has to identify the ticket.
  auto st = sql_.prepare("SELECT id FROM kots WHERE number = ?");
  st.args(number);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

std::optional<std::string> Records::kotNumberById(const std::string& kotId) {
  auto st = sql_.prepare("SELECT number FROM kots WHERE id = ?");
  st.args(kotId);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void Records::insertKot(const std::string& kotId, const std::string& orderId, const std::string& deviceId,
                        const std::string& number, const Json& doc) {
  // The number is stored beside the document, and kotIdByNumber and kotNumberById read that column
  // only. The caller must pass a number that agrees with the one in doc, if it holds one.
  sql_.prepare("INSERT INTO kots(id, order_id, device_id, number, doc) VALUES(?, ?, ?, ?, ?)")
      .args(kotId, orderId, deviceId, number, doc.dump())
      .run();
}

// ---- bills ----

std::optional<InvoiceRecord> Records::invoiceById(const std::string& invoiceId) {
  // Cancelled bills are found too, here and by number or public token; only invoiceForOrder leaves
  // them out.
  auto st = sql_.prepare(
      "SELECT id, outlet_id, order_id, device_id, number, public_token, status, doc FROM invoices WHERE id = ?");
  st.args(invoiceId);
  if (!st.step()) return std::nullopt;
  return invoiceFrom(st);
}

std::optional<InvoiceRecord> Records::invoiceByNumber(const std::string& number) {
  auto st = sql_.prepare(
      "SELECT id, outlet_id, order_id, device_id, number, public_token, status, doc FROM invoices WHERE number = ?");
  st.args(number);
  if (!st.step()) return std::nullopt;
  return invoiceFrom(st);
}

std::optional<InvoiceRecord> Records::invoiceByPublicToken(const std::string& publicToken) {
  // The token is the whole condition, so the caller learns the bill's outlet and status from the
  // record returned.
  auto st = sql_.prepare(
      "SELECT id, outlet_id, order_id, device_id, number, public_token, status, doc FROM invoices "
      "WHERE public_token = ?");
  st.args(publicToken);
  if (!st.step()) return std::nullopt;
  return invoiceFrom(st);
}

std::optional<InvoiceRecord> Records::invoiceForOrder(const std::string& orderId, const std::string& outletId) {
  // An order billed, cancelled and billed again gives its second bill. If every bill of the order
  // is cancelled, or it has none at this outlet, the result is nullopt.
  auto st = sql_.prepare(
      "SELECT id, outlet_id, order_id, device_id, number, public_token, status, doc FROM invoices "
      "WHERE order_id = ? AND outlet_id = ? AND status <> 'cancelled' ORDER BY rowid LIMIT 1");
  st.args(orderId, outletId);
  if (!st.step()) return std::nullopt;
  return invoiceFrom(st);
}

void Records::insertInvoice(const InvoiceRecord& inv) {
  // The columns that other queries filter on are filled from the record's fields and not from
  // inv.doc, so the two must agree before this call.
  sql_.prepare(
          "INSERT INTO invoices(id, outlet_id, order_id, device_id, number, public_token, status, doc) "
          "VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
      .args(inv.id, inv.outletId, inv.orderId, inv.deviceId, inv.number, inv.publicToken, inv.status, inv.doc.dump())
      .run();
}

void Records::markInvoicePaid(const std::string& invoiceId, const Json& doc) {
  // The status column is set here, but the document is stored as given, so the caller must bring
  // it up to date first. Whether the payments cover the bill is not tested; paidOnInvoice supplies
  // the sum for that.
  sql_.prepare("UPDATE invoices SET status = 'paid', doc = ? WHERE id = ?").args(doc.dump(), invoiceId).run();
}

void Records::updateInvoice(const std::string& invoiceId, const std::string& status, const Json& doc) {
  // Status and document change in one statement, so neither is stored without the other.
  // invoiceForOrder compares with the exact word 'cancelled', so a cancellation must use that
  // spelling.
  sql_.prepare("UPDATE invoices SET status = ?, doc = ? WHERE id = ?").args(status, doc.dump(), invoiceId).run();
}

int64_t Records::lastInvoiceSeq(const std::string& prefix, const std::string& fy) {
  auto st = sql_.prepare("SELECT last_seq FROM invoice_seqs WHERE series_prefix = ? AND fy = ?");
  st.args(prefix, fy);
  // A missing row reads as 0, so a new series or financial year needs no setting up before its
  // first bill.
  return st.step() ? st.integer(0) : 0;
}

void Records::raiseInvoiceSeq(const std::string& prefix, const std::string& fy, int64_t seq) {
  // The first sequence of a series and year inserts the row; later ones meet the conflict and
  // update it only when they are higher. With 12 stored, 9 leaves 12 and 15 makes it 15, so bills
  // arriving out of order cannot pull the counter back. The conflict clause needs a unique
  // constraint on exactly these two columns.
  sql_.prepare(
          "INSERT INTO invoice_seqs(series_prefix, fy, last_seq) VALUES(?, ?, ?) "
          "ON CONFLICT(series_prefix, fy) DO UPDATE SET last_seq = excluded.last_seq "
          "WHERE invoice_seqs.last_seq < excluded.last_seq")
      .args(prefix, fy, seq)
      .run();
}

// ---- payments and audit ----

bool Records::paymentExists(const std::string& paymentId) {
  // Any status counts, so the id of a payment that did not succeed is taken as well.
  auto st = sql_.prepare("SELECT 1 FROM payments WHERE id = ?");
  st.args(paymentId);
  return st.step();
}

void Records::insertPayment(const PaymentRecord& p) {
  // Amount and status are held in columns as well as in the record's document, because
  // paidOnInvoice adds them up in SQL without parsing JSON.
  sql_.prepare("INSERT INTO payments(id, invoice_id, order_id, amount, status, doc) VALUES(?, ?, ?, ?, ?, ?)")
      .args(p.id, p.invoiceId, p.orderId, p.amount, p.status, p.doc.dump())
      .run();
}

int64_t Records::paidOnInvoice(const std::string& invoiceId) {
  // SUM over no rows is NULL, which COALESCE turns into 0. Successful payments of 500 and 200
  // beside a 300 in another status give 700.
  auto st = sql_.prepare("SELECT COALESCE(SUM(amount), 0) FROM payments WHERE invoice_id = ? AND status = 'success'");
  st.args(invoiceId);
  // An aggregate without GROUP BY yields exactly one row even when nothing matches, so there is no
  // empty case to handle.
  st.step();
  return st.integer(0);
}

std::vector<InvoiceRecord> Records::invoicesOfOutlet(const std::string& outletId) {
  // There is no condition on status, so cancelled bills are in the list and a report has to tell
  // them apart by the status field.
  auto st = sql_.prepare(
      "SELECT id, outlet_id, order_id, device_id, number, public_token, status, doc FROM invoices WHERE outlet_id = ? "
      "ORDER BY number");
  st.args(outletId);
  std::vector<InvoiceRecord> out;
  while (st.step()) out.push_back(invoiceFrom(st));
  return out;
}

// ---- credit notes ----

std::vector<CreditNoteRecord> Records::creditNotesOfOutlet(const std::string& outletId) {
  // The outlet comes from the note's own column, not through its bill, so insertCreditNote must be
  // given the right outletId.
  auto st = sql_.prepare(
      "SELECT id, outlet_id, invoice_id, device_id, number, doc FROM credit_notes WHERE outlet_id = ? ORDER BY number");
  st.args(outletId);
  std::vector<CreditNoteRecord> out;
  while (st.step()) out.push_back(creditNoteFrom(st));
  return out;
}

std::optional<CreditNoteRecord> Records::creditNoteByNumber(const std::string& number) {
  auto st = sql_.prepare("SELECT id, outlet_id, invoice_id, device_id, number, doc FROM credit_notes WHERE number = ?");
  st.args(number);
  if (!st.step()) return std::nullopt;
  return creditNoteFrom(st);
}

std::vector<CreditNoteRecord> Records::creditNotesOfInvoice(const std::string& invoiceId) {
  auto st = sql_.prepare(
      "SELECT id, outlet_id, invoice_id, device_id, number, doc FROM credit_notes WHERE invoice_id = ? ORDER BY number");
  st.args(invoiceId);
  std::vector<CreditNoteRecord> out;
  while (st.step()) out.push_back(creditNoteFrom(st));
  return out;
}

void Records::insertCreditNote(const CreditNoteRecord& note) {
  // Only the note is added. The bill's row is left untouched, and any change to it goes through
  // updateInvoice.
  sql_.prepare("INSERT INTO credit_notes(id, outlet_id, invoice_id, device_id, number, doc) VALUES(?, ?, ?, ?, ?, ?)")
      .args(note.id, note.outletId, note.invoiceId, note.deviceId, note.number, note.doc.dump())
      .run();
}

// ---- payments ----

std::vector<PaymentRecord> Records::paymentsOfInvoice(const std::string& invoiceId) {
  auto st = sql_.prepare("SELECT id, invoice_id, order_id, amount, status, doc FROM payments WHERE invoice_id = ? ORDER BY id");
  st.args(invoiceId);
  std::vector<PaymentRecord> out;
  // The fields are named in the order PaymentRecord declares them, which C++ requires of
  // designated initialisers, while the numbers follow the SELECT list. A new column has to fit
  // both.
  while (st.step())
    out.push_back({.id = st.text(0),
                   .invoiceId = st.text(1),
                   .orderId = st.text(2),
                   .amount = st.integer(3),
                   .status = st.text(4),
                   .doc = Json::parse(st.text(5))});
  return out;
}

void Records::updatePayment(const std::string& paymentId, const std::string& status, const Json& doc) {
  // The amount column is not updated, so a payment enters or leaves the sum in paidOnInvoice
  // through its status alone: moving it away from 'success' takes its full amount out.
  sql_.prepare("UPDATE payments SET status = ?, doc = ? WHERE id = ?").args(status, doc.dump(), paymentId).run();
}

void Records::insertAudit(const std::string& id, const std::string& deviceId, const Json& doc) {
  // A repeated event is passed over without an error, so sending it again does not fail the
  // surrounding unit of work. No conflict column is named, so a clash with any unique constraint
  // on the table is skipped in the same way.
  sql_.prepare("INSERT INTO audit(id, device_id, doc) VALUES(?, ?, ?) ON CONFLICT DO NOTHING")
      .args(id, deviceId, doc.dump())
      .run();
}

}  // namespace backoffice::store
