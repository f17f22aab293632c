#include "tools/backoffice/store/pg_storage.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <cstdlib>
#include <random>
#include <thread>

namespace backoffice::store {

namespace {

// Advisory lock keys of the back office (the first number), each for one purpose.
constexpr int kLockSpace = 7190431;
constexpr int kSchemaLock = 1;
// Advisory locks of a second space, one per outlet (by the hash of its id): the turns of its pushes.
constexpr int kOutletTurnSpace = 7190432;

// Version 1. Text columns compare by bytes (collation "C"), as SQLite's do, so that every ORDER
// BY of the records sorts the same on both. The tables whose rows the records take in the order
// they arrived have a column `rowid` numbered on insert, which stands in for SQLite's own, so the
// records' queries read the same on both.
//
// The change log's seq is the pull cursor, so a reader must never see a seq while a lower one
// may still be committed. A sequence gives no such promise (a transaction that took 11 may commit
// after one that took 12, and a pull in between would skip 11), so each outlet's changes are
// numbered from a counter row of the outlet's, raised by the trigger on each change: the row
// stays locked until the transaction ends, so numbers are handed out in the order their
// transactions commit, and whatever a snapshot sees below its highest seq is all there will ever
// be. The counter is also what keeps a unit's view of the log whole: a writer whose snapshot
// misses a change committed since fails on the row (a serialization failure) and runs again, as
// SQLite's writers, which take turns, never need to. Writers of one outlet that log changes thus
// take turns from their first change to their commit; those of other outlets, and writers that
// log nothing (sign-ins, device touches), do not wait for them.
const char* kSchema = R"SQL(
CREATE DOMAIN ctext AS text COLLATE "C";
CREATE TABLE outlets(id ctext PRIMARY KEY, doc ctext NOT NULL, extras ctext NOT NULL,
  online_enabled bigint NOT NULL DEFAULT 1, online_seq bigint NOT NULL DEFAULT 0,
  rowid bigint GENERATED ALWAYS AS IDENTITY UNIQUE);
CREATE TABLE owners(id ctext PRIMARY KEY, email ctext NOT NULL, name ctext NOT NULL, password_hash ctext NOT NULL);
CREATE UNIQUE INDEX owners_email ON owners(lower(email));
CREATE TABLE owner_outlets(owner_id ctext NOT NULL, outlet_id ctext NOT NULL, PRIMARY KEY(owner_id, outlet_id));
CREATE TABLE sessions(token_hash ctext PRIMARY KEY, owner_id ctext NOT NULL, device_name ctext,
  created_at ctext NOT NULL, expires_at bigint NOT NULL, revoked bigint NOT NULL DEFAULT 0);
CREATE TABLE devices(id ctext PRIMARY KEY, outlet_id ctext NOT NULL, name ctext NOT NULL, kind ctext NOT NULL,
  app_version ctext, series_prefix ctext NOT NULL UNIQUE, token_hash ctext UNIQUE,
  revoked bigint NOT NULL DEFAULT 0, created_at ctext NOT NULL, last_seen ctext, kot_seq bigint NOT NULL DEFAULT 0);
CREATE TABLE invoice_seqs(series_prefix ctext NOT NULL, fy ctext NOT NULL, last_seq bigint NOT NULL,
  PRIMARY KEY(series_prefix, fy));
CREATE TABLE pairing_codes(code ctext PRIMARY KEY, outlet_id ctext NOT NULL, expires_at bigint NOT NULL,
  used_at ctext, device_id ctext);
CREATE TABLE catalog(kind ctext NOT NULL, id ctext NOT NULL, outlet_id ctext NOT NULL, position bigint NOT NULL,
  doc ctext NOT NULL, PRIMARY KEY(kind, id));
CREATE TABLE staff(id ctext PRIMARY KEY, outlet_id ctext NOT NULL, position bigint NOT NULL, doc ctext NOT NULL,
  pin_hash ctext);
CREATE TABLE orders(id ctext PRIMARY KEY, outlet_id ctext NOT NULL, version bigint NOT NULL, status ctext NOT NULL,
  doc ctext NOT NULL, rowid bigint GENERATED ALWAYS AS IDENTITY UNIQUE);
CREATE INDEX orders_open ON orders(outlet_id, status);
CREATE TABLE order_versions(order_id ctext NOT NULL, version bigint NOT NULL, device_id ctext NOT NULL,
  PRIMARY KEY(order_id, version));
CREATE TABLE kots(id ctext PRIMARY KEY, order_id ctext NOT NULL, device_id ctext NOT NULL,
  number ctext NOT NULL UNIQUE, doc ctext NOT NULL);
CREATE TABLE invoices(id ctext PRIMARY KEY, outlet_id ctext NOT NULL, order_id ctext NOT NULL,
  device_id ctext NOT NULL, number ctext NOT NULL UNIQUE, public_token ctext NOT NULL UNIQUE,
  status ctext NOT NULL, doc ctext NOT NULL, rowid bigint GENERATED ALWAYS AS IDENTITY UNIQUE);
CREATE INDEX invoices_order ON invoices(order_id);
CREATE TABLE payments(id ctext PRIMARY KEY, invoice_id ctext NOT NULL, order_id ctext NOT NULL,
  amount bigint NOT NULL, status ctext NOT NULL, doc ctext NOT NULL,
  rowid bigint GENERATED ALWAYS AS IDENTITY UNIQUE);
CREATE INDEX payments_invoice ON payments(invoice_id);
CREATE TABLE moved_lines(line_id ctext PRIMARY KEY, from_order ctext NOT NULL, to_order ctext NOT NULL);
CREATE TABLE credit_notes(id ctext PRIMARY KEY, outlet_id ctext NOT NULL, invoice_id ctext NOT NULL,
  device_id ctext NOT NULL, number ctext NOT NULL UNIQUE, doc ctext NOT NULL);
CREATE INDEX credit_notes_invoice ON credit_notes(invoice_id);
CREATE TABLE day_docs(id ctext PRIMARY KEY, outlet_id ctext NOT NULL, device_id ctext NOT NULL,
  business_day ctext NOT NULL, kind ctext NOT NULL, number ctext UNIQUE, doc ctext NOT NULL,
  rowid bigint GENERATED ALWAYS AS IDENTITY UNIQUE);
CREATE INDEX day_docs_device ON day_docs(device_id, business_day);
CREATE TABLE audit(id ctext PRIMARY KEY, device_id ctext NOT NULL, doc ctext NOT NULL);
CREATE TABLE mutations(id ctext PRIMARY KEY, device_id ctext NOT NULL, type ctext, status ctext NOT NULL,
  result ctext NOT NULL, at ctext NOT NULL);
CREATE TABLE change_counters(outlet_id ctext PRIMARY KEY, last_seq bigint NOT NULL);
CREATE TABLE changes(outlet_id ctext NOT NULL, seq bigint NOT NULL, entity ctext NOT NULL,
  entity_id ctext NOT NULL, op ctext NOT NULL, PRIMARY KEY(outlet_id, seq));
CREATE FUNCTION number_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO change_counters AS c(outlet_id, last_seq) VALUES(NEW.outlet_id, 1)
    ON CONFLICT(outlet_id) DO UPDATE SET last_seq = c.last_seq + 1
    RETURNING c.last_seq INTO NEW.seq;
  RETURN NEW;
END $$;
CREATE TRIGGER changes_numbered BEFORE INSERT ON changes FOR EACH ROW EXECUTE FUNCTION number_change();
CREATE TABLE online_orders(id ctext PRIMARY KEY, outlet_id ctext NOT NULL, seq bigint NOT NULL,
  status ctext NOT NULL, doc ctext NOT NULL, updated_at bigint NOT NULL);
)SQL";

}  // namespace

bool PgStorage::isUri(const std::string& where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

namespace {

int connectionsWanted(int asked) {
  if (asked > 0) return asked;
  if (const char* env = std::getenv("QUILLO_DB_CONNECTIONS"); env && *env) {
    char* end = nullptr;
    long n = std::strtol(env, &end, 10);
    if (*end || n < 1 || n > 1000) throw DbError("QUILLO_DB_CONNECTIONS must be a number from 1 to 1000");
    return static_cast<int>(n);
  }
  return PgStorage::kDefaultConnections;
}

// Where the userinfo of a URI ends (its '@'), or npos: the last '@' before the query, so that a
// password holding an unescaped '@' or '/' is still taken whole.
size_t userinfoEnd(const std::string& uri) {
  size_t query = uri.find('?');
  size_t at = uri.rfind('@', query == std::string::npos ? std::string::npos : query);
  return at != std::string::npos && (query == std::string::npos || at < query) ? at : std::string::npos;
}

}  // namespace

std::string PgStorage::redacted(const std::string& where) {
  if (!isUri(where)) return where;
  std::string out = where;
  const size_t start = out.find("://") + 3;
  if (size_t at = userinfoEnd(out); at != std::string::npos && at > start) {
    size_t colon = out.find(':', start);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  if (size_t query = out.find('?'); query != std::string::npos) {
    size_t pos = query + 1;
    while (pos <= out.size()) {
      size_t end = out.find('&', pos);
      if (end == std::string::npos) end = out.size();
      if (out.compare(pos, 9, "password=") == 0 && end > pos + 9) {
        out.replace(pos + 9, end - pos - 9, "***");
        end = pos + 12;
      }
      pos = end + 1;
    }
  }
  return out;
}

bool PgStorage::hasPassword(const std::string& where) { return isUri(where) && redacted(where) != where; }

PgStorage::PgStorage(const std::string& uri, int maxConnections) : uri_(uri), max_(connectionsWanted(maxConnections)) {
  makeSchema();
}

PgStorage::~PgStorage() = default;

void PgStorage::makeSchema() {
  // Outside any transaction, under a lock of its own: instances started together make the schema
  // one after the other, and the later ones find it made. The lock is the session's, so a
  // connection dropped by a failure releases it.
  auto c = take();
  PgSql& sql = c->sql;
  sql.prepare("SELECT pg_advisory_lock(?::integer, ?::integer)").args(kLockSpace, kSchemaLock).run();
  sql.exec("CREATE TABLE IF NOT EXISTS schema_version(version integer NOT NULL)");
  int64_t version = 0;
  {
    auto st = sql.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    st.step();
    version = st.integer(0);
  }
  if (version > kSchemaVersion) throw DbError(newerSchemaMessage(static_cast<int>(version), kSchemaVersion));
  schema_ = Schema{static_cast<int>(version), kSchemaVersion, version == 0};
  if (version == 0) {
    sql.exec("BEGIN");
    try {
      sql.exec(kSchema);
      sql.prepare("INSERT INTO schema_version(version) VALUES(?)").args(kSchemaVersion).run();
      sql.commit();
    } catch (...) {
      sql.rollback();
      throw;
    }
  }
  sql.prepare("SELECT pg_advisory_unlock(?::integer, ?::integer)").args(kLockSpace, kSchemaLock).run();
  giveBack(std::move(c));
}

std::unique_ptr<PgStorage::Connection> PgStorage::take() {
  std::unique_lock lock(poolMu_);
  if (!freed_.wait_for(lock, std::chrono::seconds(kConnectionWaitSeconds),
                       [this] { return !idle_.empty() || open_ < max_; }))
    throw DbError("every database connection stayed in use for " + std::to_string(kConnectionWaitSeconds) + " s");
  if (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return c;
  }
  ++open_;
  lock.unlock();
  try {
    return std::make_unique<Connection>(uri_);
  } catch (...) {
    lock.lock();
    --open_;
    lock.unlock();
    freed_.notify_one();
    throw;
  }
}

void PgStorage::giveBack(std::unique_ptr<Connection> c) {
  {
    std::lock_guard lock(poolMu_);
    if (c->sql.healthy()) {
      idle_.push_back(std::move(c));
    } else {
      --open_;  // the server went away: the next unit connects afresh
    }
  }
  freed_.notify_one();
}

void PgStorage::transact(TxKind kind, Unit unit) {
  std::unique_ptr<Connection> c = take();
  try {
    runOn(*c, kind, unit);
  } catch (...) {
    giveBack(std::move(c));
    throw;
  }
  giveBack(std::move(c));
}

// The outlet's counter row makes its writers that log changes take turns anyway, from their first
// change; but one whose snapshot is older than the last commit is refused there, and run again.
// When the pushes of a busy outlet all ran at once, all but one were refused, over and over. So
// they wait for their turn before their transaction takes its snapshot, on a lock of the session
// (taken outside the transaction, which a transaction-level lock cannot be), which every instance
// on the database shares. Other writers of the outlet do not take turns and are retried as before.
void PgStorage::transactForOutlet(const std::string& outletId, Unit unit) {
  std::unique_ptr<Connection> c = take();
  try {
    // Answered with the unit's first statement, which thus runs in the turn.
    c->sql.prepare("SELECT pg_advisory_lock(?::integer, hashtext(?))")
        .args(kOutletTurnSpace, outletId)
        .runUnanswered();
  } catch (...) {
    giveBack(std::move(c));
    throw;
  }
  std::exception_ptr failure;
  try {
    runOn(*c, TxKind::Write, unit);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // The next turn starts as the server reads this; the answer is read by the connection's next use.
    c->sql.prepare("SELECT pg_advisory_unlock(?::integer, hashtext(?))")
        .args(kOutletTurnSpace, outletId)
        .runUnanswered();
  } catch (...) {
    c.reset();  // a connection closed takes its locks with it
  }
  if (c) giveBack(std::move(c));
  if (failure) std::rethrow_exception(failure);
}

void PgStorage::runOn(Connection& c, TxKind kind, Unit unit) {
  thread_local std::minstd_rand random{std::random_device{}()};
  std::unique_lock lane(retryLane_, std::defer_lock);
  for (int attempt = 1;; ++attempt) {
    if (attempt == kLanedAfter + 1 && kind == TxKind::Write) lane.lock();
    try {
      c.sql.begin(kind);
      unit(c.records);
      c.sql.commit();
      return;
    } catch (const DbError& e) {
      c.sql.rollback();
      if (!e.conflict() || attempt >= kMaxAttempts) throw;
    } catch (...) {
      c.sql.rollback();
      throw;
    }
    // Lost to another transaction: wait a little, longer each time and by chance, so that the
    // units that collided do not collide again in step. A writer in the lane only meets writers
    // on their first runs, and others wait behind it: it tries again soon.
    int ceilingMs = lane.owns_lock() ? 4 : 1 << std::min(attempt, 8);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (ceilingMs * 1000) + 200));
  }
}

}  // namespace backoffice::store
