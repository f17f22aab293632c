#include "tools/backoffice/store/sqlite_storage.hpp"

#include <pthread.h>
#include <signal.h>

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

namespace {

// Units in one transaction at most: it bounds what one failed commit takes with it and how long
// the first unit of a group waits for the last.
constexpr int kMaxGroup = 32;
// WAL pages (of 4 KiB) after which the checkpoint thread is woken.
constexpr int kCheckpointPages = 1000;

// A write unit's own savepoint inside its group's transaction.
constexpr const char* kUnit = "unit_of_work";

}  // namespace

SqliteStorage::SqliteStorage(const std::string& path)
    : path_(path),
      inMemory_(path == ":memory:" || path.empty()),
      writer_(path, inMemory_ ? SqliteSql::Role::Writer : SqliteSql::Role::WriterWithoutCheckpoints) {
  // In one write transaction: the server and an operator command opening the same file at once
  // make the schema one after the other.
  auto make = [this](Records&) {
    SqliteSql& sql = writer_.sql;
    auto number = [&](const char* query) {
      auto st = sql.prepare(query);
      return st.step() ? static_cast<int>(st.integer(0)) : 0;
    };
    const int version = number("PRAGMA user_version");
    const bool empty = number("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'") == 0;
    if (version > kSchemaVersion) throw DbError(newerSchemaMessage(version, kSchemaVersion));
    sql.exec(kSchema);
    if (version < kSchemaVersion) sql.exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    schema_ = Schema{version, kSchemaVersion, empty};
  };
  transact(TxKind::Write, Unit(make));
  if (inMemory_) return;
  checkpointSql_ = std::make_unique<SqliteSql>(path_, SqliteSql::Role::WriterWithoutCheckpoints);
  writer_.sql.onCommit([this](int pages) {
    if (pages < kCheckpointPages) return;
    {
      std::lock_guard lock(checkpointMu_);
      checkpointDue_ = true;
    }
    checkpointWanted_.notify_one();
  });
  // The thread takes no signals: a program that waits for its stop signal on a thread of its
  // own blocks them only in the threads it makes after opening the storage.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  checkpointer_ = std::thread([this] { checkpoints(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

SqliteStorage::~SqliteStorage() {
  {
    std::lock_guard lock(checkpointMu_);
    stopping_ = true;
  }
  checkpointWanted_.notify_one();
  if (checkpointer_.joinable()) checkpointer_.join();
}

void SqliteStorage::checkpoints() {
  std::unique_lock lock(checkpointMu_);
  for (;;) {
    checkpointWanted_.wait(lock, [this] { return checkpointDue_ || stopping_; });
    if (stopping_) return;
    checkpointDue_ = false;
    lock.unlock();
    checkpointSql_->checkpointPassive();
    lock.lock();
  }
}

void SqliteStorage::transact(TxKind kind, Unit unit) {
  // An in-memory database is one connection's own: readers of their own would see another one.
  if (kind == TxKind::Read && !inMemory_) return read(unit);
  write(unit);
}

void SqliteStorage::read(Unit unit) {
  std::unique_ptr<Connection> c;
  {
    std::lock_guard lock(readersMu_);
    if (!idleReaders_.empty()) {
      c = std::move(idleReaders_.back());
      idleReaders_.pop_back();
    }
  }
  if (!c) c = std::make_unique<Connection>(path_, SqliteSql::Role::Reader);
  auto giveBack = [&] {
    std::lock_guard lock(readersMu_);
    idleReaders_.push_back(std::move(c));
  };
  try {
    c->sql.begin(TxKind::Read);
    unit(c->records);
    c->sql.commit();
  } catch (...) {
    c->sql.rollback();
    giveBack();
    throw;
  }
  giveBack();
}

void SqliteStorage::write(Unit unit) {
  ++writersWaiting_;
  std::unique_lock lock(writerMu_);
  --writersWaiting_;
  SqliteSql& sql = writer_.sql;
  if (!group_) {
    try {
      sql.begin(TxKind::Write);
    } catch (...) {
      sql.rollback();
      throw;
    }
    group_ = std::make_shared<Group>();
  }
  std::shared_ptr<Group> group = group_;
  // Commits when no other writer is there to join the group.
  auto commitIfLast = [&] {
    if (group_ && (writersWaiting_ == 0 || group_->units >= kMaxGroup)) commitGroup();
  };
  // The first unit of a transaction needs no savepoint: undoing it is undoing the transaction.
  // A savepoint keeps a copy of every page its unit changes.
  const bool first = !group->ran;
  group->ran = true;
  try {
    if (!first) sql.savepoint(kUnit);
    unit(writer_.records);
    if (!first) sql.releaseSavepoint(kUnit);
  } catch (...) {
    // This unit is undone alone; the group's others stand unless SQLite ended the transaction.
    if (first) {
      abandonGroup("rolled back");  // nobody else in it
    } else if (!sql.inTransaction()) {
      abandonGroup("the transaction was ended by the database");
    } else {
      try {
        sql.rollbackToSavepoint(kUnit);
        sql.releaseSavepoint(kUnit);
      } catch (const std::exception& e) {
        abandonGroup(e.what());
      }
    }
    commitIfLast();
    throw;
  }
  ++group->units;
  commitIfLast();
  lock.unlock();
  std::unique_lock wait(groupsMu_);
  committed_.wait(wait, [&] { return group->done; });
  if (!group->failure.empty()) throw DbError("commit: " + group->failure);
}

void SqliteStorage::commitGroup() {
  std::string failure;
  try {
    writer_.sql.commit();
  } catch (const std::exception& e) {
    failure = *e.what() ? e.what() : "failed";  // never empty: empty means committed
    writer_.sql.rollback();
  }
  std::shared_ptr<Group> group = std::move(group_);
  {
    std::lock_guard lock(groupsMu_);
    group->failure = failure;
    group->done = true;
  }
  committed_.notify_all();
}

void SqliteStorage::abandonGroup(const std::string& why) {
  writer_.sql.rollback();
  std::shared_ptr<Group> group = std::move(group_);
  if (!group) return;
  {
    std::lock_guard lock(groupsMu_);
    group->failure = why.empty() ? "rolled back" : why;
    group->done = true;
  }
  committed_.notify_all();
}

}  // namespace backoffice::store
