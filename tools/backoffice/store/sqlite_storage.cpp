#include "tools/backoffice/store/sqlite_storage.hpp"

namespace backoffice::store {

namespace {

// Tables are made only when missing, so a file made by an earlier version opens as it is.
const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS outlets(id TEXT PRIMARY KEY, doc TEXT NOT NULL, extras TEXT NOT NULL,
  online_enabled INTEGER NOT NULL DEFAULT 1, online_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS owners(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL, password_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS owner_outlets(owner_id TEXT NOT NULL, outlet_id TEXT NOT NULL,
  PRIMARY KEY(owner_id, outlet_id));
CREATE TABLE IF NOT EXISTS sessions(token_hash TEXT PRIMARY KEY, owner_id TEXT NOT NULL,
  device_name TEXT, created_at TEXT NOT NULL, expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS devices(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, name TEXT NOT NULL,
  kind TEXT NOT NULL, app_version TEXT, series_prefix TEXT NOT NULL UNIQUE, token_hash TEXT UNIQUE,
  revoked INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, last_seen TEXT,
  kot_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS invoice_seqs(series_prefix TEXT NOT NULL, fy TEXT NOT NULL,
  last_seq INTEGER NOT NULL, PRIMARY KEY(series_prefix, fy));
CREATE TABLE IF NOT EXISTS pairing_codes(code TEXT PRIMARY KEY, outlet_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL, used_at TEXT, device_id TEXT);
CREATE TABLE IF NOT EXISTS catalog(kind TEXT NOT NULL, id TEXT NOT NULL, outlet_id TEXT NOT NULL,
  position INTEGER NOT NULL, doc TEXT NOT NULL, PRIMARY KEY(kind, id));
CREATE TABLE IF NOT EXISTS staff(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, position INTEGER NOT NULL,
  doc TEXT NOT NULL, pin_hash TEXT);
CREATE TABLE IF NOT EXISTS orders(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, version INTEGER NOT NULL,
  status TEXT NOT NULL, doc TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS orders_open ON orders(outlet_id, status);
CREATE TABLE IF NOT EXISTS order_versions(order_id TEXT NOT NULL, version INTEGER NOT NULL,
  device_id TEXT NOT NULL, PRIMARY KEY(order_id, version));
CREATE TABLE IF NOT EXISTS kots(id TEXT PRIMARY KEY, order_id TEXT NOT NULL, device_id TEXT NOT NULL,
  number TEXT NOT NULL UNIQUE, doc TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS invoices(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, order_id TEXT NOT NULL,
  device_id TEXT NOT NULL, number TEXT NOT NULL UNIQUE, public_token TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL, doc TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS payments(id TEXT PRIMARY KEY, invoice_id TEXT NOT NULL, order_id TEXT NOT NULL,
  amount INTEGER NOT NULL, status TEXT NOT NULL, doc TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS payments_invoice ON payments(invoice_id);
CREATE TABLE IF NOT EXISTS moved_lines(line_id TEXT PRIMARY KEY, from_order TEXT NOT NULL,
  to_order TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS invoices_order ON invoices(order_id);
CREATE TABLE IF NOT EXISTS credit_notes(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, invoice_id TEXT NOT NULL,
  device_id TEXT NOT NULL, number TEXT NOT NULL UNIQUE, doc TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS credit_notes_invoice ON credit_notes(invoice_id);
CREATE TABLE IF NOT EXISTS day_docs(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, device_id TEXT NOT NULL,
  business_day TEXT NOT NULL, kind TEXT NOT NULL, number TEXT UNIQUE, doc TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS day_docs_device ON day_docs(device_id, business_day);
CREATE TABLE IF NOT EXISTS audit(id TEXT PRIMARY KEY, device_id TEXT NOT NULL, doc TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mutations(id TEXT PRIMARY KEY, device_id TEXT NOT NULL, type TEXT,
  status TEXT NOT NULL, result TEXT NOT NULL, at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, outlet_id TEXT NOT NULL,
  entity TEXT NOT NULL, entity_id TEXT NOT NULL, op TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS changes_outlet ON changes(outlet_id, seq);
CREATE TABLE IF NOT EXISTS online_orders(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, seq INTEGER NOT NULL,
  status TEXT NOT NULL, doc TEXT NOT NULL, updated_at INTEGER NOT NULL);
)SQL";

}  // namespace

SqliteStorage::SqliteStorage(const std::string& path) : sql_(path) {
  // In one write transaction: the server and an operator command opening the same file at once
  // make the schema one after the other.
  auto make = [this](Records&) { sql_.exec(kSchema); };
  transact(TxKind::Write, Unit(make));
}

void SqliteStorage::transact(TxKind kind, Unit unit) {
  std::lock_guard lock(mu_);
  sql_.begin(kind);
  try {
    unit(records_);
    sql_.commit();
  } catch (...) {
    sql_.rollback();
    throw;
  }
}

}  // namespace backoffice::store
