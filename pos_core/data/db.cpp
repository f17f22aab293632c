/*
 * Keeps the settings, documents, outgoing changes and print jobs of the program as JSON text in
 * one SQLite file. Opening it secures the file, migrates the schema and prepares a fixed list of
 * statements, which the methods then pick by index. Writers bind a statement and run it through
 * step(), while readers hold a Stmt or pass through readDocs() or readJobs(). A Tx groups writes
 * and may be nested; a write outside one commits by itself. Changes wait in the outbox until they
 * are removed or moved to the dead table, and pushBatch() joins their stored texts into a request
 * body.
 */
#include "pos_core/data/db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "pos_core/core/clock.hpp"
#include "pos_core/core/json_text.hpp"

#ifndef QUILLO_APP_ID
#define QUILLO_APP_ID "in.quillo.pos"
#endif

namespace pos {

namespace {

// Every statement the database runs; the data only ever reaches them as bound parameters.
// The recent documents are the union of two index searches (recent, or still open or billed):
// once months of paid orders pile up, start-up reads only the rows it keeps.
constexpr const char* kSql[] = {
    "SELECT v FROM kv WHERE k = ?",
    "INSERT OR REPLACE INTO kv (k, v) VALUES (?, ?)",
    "INSERT OR REPLACE INTO orders (id, order_id, status, at, doc) VALUES (?, ?, ?, ?, ?)",
    "INSERT OR REPLACE INTO invoices (id, order_id, status, at, doc) VALUES (?, ?, ?, ?, ?)",
    "INSERT OR REPLACE INTO payments (id, order_id, status, at, doc) VALUES (?, ?, ?, ?, ?)",
    "INSERT OR REPLACE INTO kots (id, order_id, status, at, doc) VALUES (?, ?, ?, ?, ?)",
    "INSERT OR REPLACE INTO credit_notes (id, order_id, status, at, doc) VALUES (?, ?, ?, ?, ?)",
    "INSERT OR REPLACE INTO day_docs (id, order_id, status, at, doc) VALUES (?, ?, ?, ?, ?)",
    "WITH ids(r) AS (SELECT rowid FROM orders WHERE at > ?1 UNION SELECT rowid FROM orders WHERE status IN "
    "('open','billed')) SELECT doc FROM orders JOIN ids ON orders.rowid = ids.r ORDER BY orders.rowid",
    "WITH ids(r) AS (SELECT rowid FROM invoices WHERE at > ?1 UNION SELECT rowid FROM invoices WHERE status IN "
    "('open','billed')) SELECT doc FROM invoices JOIN ids ON invoices.rowid = ids.r ORDER BY invoices.rowid",
    "WITH ids(r) AS (SELECT rowid FROM payments WHERE at > ?1 UNION SELECT rowid FROM payments WHERE status IN "
    "('open','billed')) SELECT doc FROM payments JOIN ids ON payments.rowid = ids.r ORDER BY payments.rowid",
    "WITH ids(r) AS (SELECT rowid FROM kots WHERE at > ?1 UNION SELECT rowid FROM kots WHERE status IN "
    "('open','billed')) SELECT doc FROM kots JOIN ids ON kots.rowid = ids.r ORDER BY kots.rowid",
    "SELECT doc FROM credit_notes WHERE at > ?1 ORDER BY rowid",
    "SELECT doc FROM day_docs WHERE at > ?1 ORDER BY rowid",
    "SELECT doc FROM orders WHERE id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM invoices WHERE id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM payments WHERE id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM kots WHERE id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM credit_notes WHERE id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM day_docs WHERE id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM orders WHERE order_id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM invoices WHERE order_id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM payments WHERE order_id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM kots WHERE order_id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM credit_notes WHERE order_id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT doc FROM day_docs WHERE order_id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
    "SELECT status FROM orders WHERE id = ?",
    "SELECT status FROM invoices WHERE id = ?",
    "SELECT status FROM payments WHERE id = ?",
    "SELECT status FROM kots WHERE id = ?",
    "SELECT status FROM credit_notes WHERE id = ?",
    "SELECT status FROM day_docs WHERE id = ?",
    "SELECT doc FROM invoices WHERE json_extract(doc, '$.number') = ?",
    "INSERT INTO outbox (id, type, entity_id, doc) VALUES (?, ?, ?, ?)",
    "INSERT INTO outbox (id, type, entity_id, doc, payload) VALUES (?, ?, ?, ?, ?)",
    "UPDATE outbox SET payload = ?1 WHERE seq = (SELECT MAX(seq) FROM outbox) AND type = 'order.upsert' "
    "AND entity_id = ?2 AND sent = 0 AND json_valid(doc)",
    "SELECT doc, payload FROM outbox ORDER BY seq LIMIT 50",
    "SELECT doc, payload FROM outbox ORDER BY seq",
    "SELECT json_object('id', id, 'message', message, 'mutation', json(doc)) FROM dead WHERE json_valid(doc) ORDER BY seq",
    "DELETE FROM outbox WHERE id = ?",
    "SELECT doc FROM outbox WHERE id = ?",
    "UPDATE outbox SET doc = ? WHERE id = ?",
    "UPDATE outbox SET sent = 1 WHERE id IN (SELECT value FROM json_each(?))",
    "UPDATE outbox SET sent = 0 WHERE id IN (SELECT value FROM json_each(?))",
    "UPDATE outbox SET sent = 1 WHERE sent = 0",
    "SELECT sent FROM outbox WHERE id = ?",
    "SELECT doc, payload, id, type, entity_id, json_valid(doc) AND (payload IS NULL OR json_valid(payload)), seq "
    "FROM outbox WHERE seq > ?2 ORDER BY seq LIMIT ?1",
    "INSERT INTO dead (id, message, doc) VALUES (?, ?, ?)",
    "SELECT COUNT(*) FROM outbox",
    "SELECT COUNT(*) FROM outbox WHERE entity_id = ?",
    "SELECT COUNT(*) FROM dead",
    "DELETE FROM kv",
    "DELETE FROM orders",
    "DELETE FROM invoices",
    "DELETE FROM payments",
    "DELETE FROM kots",
    "DELETE FROM credit_notes",
    "DELETE FROM day_docs",
    "DELETE FROM outbox",
    "DELETE FROM dead",
    "DELETE FROM print_jobs",
    "INSERT INTO print_jobs (state, ref, at, doc) VALUES (?, ?, ?, ?)",
    "SELECT seq, state, doc FROM print_jobs WHERE state IN ('waiting', 'sending') ORDER BY seq",
    "SELECT seq, state, doc FROM print_jobs WHERE ref = ? ORDER BY seq",
    "UPDATE print_jobs SET state = ?, doc = ? WHERE seq = ?",
    "DELETE FROM print_jobs WHERE state NOT IN ('waiting', 'sending') AND at < ?",
    "BEGIN IMMEDIATE",
    "COMMIT",
};

// Version 1. These run only on a file whose user_version is 0, so a later change to a table
// belongs in a new list; editing this one would leave existing files without it.
constexpr const char* kSchema[] = {
    "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL)",
    "CREATE TABLE orders (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)",
    "CREATE TABLE invoices (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)",
    "CREATE TABLE payments (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)",
    "CREATE TABLE kots (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)",
    "CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE, type TEXT, entity_id TEXT, "
    "doc TEXT NOT NULL)",
    "CREATE TABLE dead (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, message TEXT, doc TEXT NOT NULL)",
};

// Version 2: an outbox row remembers that it was sent, and an upsert's payload has a column of
// its own so that folding a newer payload in rewrites that text alone; start-up's recent
// documents and the lookups by order use indexes.
constexpr const char* kSchemaV2[] = {
    "ALTER TABLE outbox ADD COLUMN sent INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE outbox ADD COLUMN payload TEXT",
    "CREATE INDEX orders_at ON orders (at)",
    "CREATE INDEX orders_status ON orders (status)",
    "CREATE INDEX orders_order ON orders (order_id)",
    "CREATE INDEX invoices_at ON invoices (at)",
    "CREATE INDEX invoices_status ON invoices (status)",
    "CREATE INDEX invoices_order ON invoices (order_id)",
    "CREATE INDEX payments_at ON payments (at)",
    "CREATE INDEX payments_status ON payments (status)",
    "CREATE INDEX payments_order ON payments (order_id)",
    "CREATE INDEX kots_at ON kots (at)",
    "CREATE INDEX kots_status ON kots (status)",
    "CREATE INDEX kots_order ON kots (order_id)",
};
// Version 3: credit notes, kept apart from the bills they correct, and bills found by their
// number, as a guest's printed bill names it.
constexpr const char* kSchemaV3[] = {
    "CREATE TABLE credit_notes (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)",
    "CREATE INDEX credit_notes_at ON credit_notes (at)",
    "CREATE INDEX credit_notes_order ON credit_notes (order_id)",
    "CREATE INDEX invoices_number ON invoices (json_extract(doc, '$.number'))",
};
// Version 4: the print queue. A job row is written with the document it prints and kept after
// it printed, so what reached paper can be told from what did not.
constexpr const char* kSchemaV4[] = {
    "CREATE TABLE print_jobs (seq INTEGER PRIMARY KEY AUTOINCREMENT, state TEXT NOT NULL, ref TEXT, at TEXT, "
    "doc TEXT NOT NULL)",
    "CREATE INDEX print_jobs_state ON print_jobs (state)",
    "CREATE INDEX print_jobs_ref ON print_jobs (ref)",
};
// Version 5: the documents of a terminal's business day: the drawer's opening cash, cash put in
// and taken out, and the Z report that closes the day.
constexpr const char* kSchemaV5[] = {
    "CREATE TABLE day_docs (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)",
    "CREATE INDEX day_docs_at ON day_docs (at)",
};
// Version 6: the queue is asked per order whether changes of it wait (every order a pull
// brings), so it has an index on the order.
constexpr const char* kSchemaV6[] = {
    "CREATE INDEX outbox_entity ON outbox (entity_id)",
};
// Raising this needs a matching `version < n` step in migrate(), since that function stamps the
// file with this number whatever steps it ran.
constexpr int kSchemaVersion = 6;

// SQLITE_TRANSIENT makes SQLite copy the text, so callers may pass a temporary such as the result
// of idsJson().
void bindText(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Binds a JSON string value as text; anything else binds SQL NULL.
void bindTextOrNull(sqlite3_stmt* s, int i, const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it != doc.end() && it->is_string())
    bindText(s, i, it->get_ref<const std::string&>());
  else
    sqlite3_bind_null(s, i);
}

// SQL NULL and an empty text both come back as an empty string. The text is fetched before its
// size, because fetching may convert the value and change its length.
std::string columnText(sqlite3_stmt* s, int i) {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// The reference points into `doc`, so it is good only while that document lives and is not
// changed; bumpAttempts(), which edits its mutation, takes a copy.
const std::string& requireId(const Json& doc, const char* what) {
  if (!doc.is_object()) throw std::invalid_argument(std::string(what) + " is not a JSON object");
  auto it = doc.find("id");
  if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    throw std::invalid_argument(std::string(what) + " has no \"id\"");
  return it->get_ref<const std::string&>();
}

// Packs the ids into one parameter, such as ["a","b"], which json_each unfolds in the statement.
// One prepared statement thus serves lists of different lengths.
std::string idsJson(const std::vector<std::string>& ids) {
  Json a = Json::array();
  for (auto& id : ids) a.push_back(id);
  return a.dump();
}

// A missing file is no error here: the -wal and -shm files exist only while SQLite needs them.
void chmodIfExists(const std::filesystem::path& p, mode_t mode) {
  if (::chmod(p.c_str(), mode) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), "chmod " + p.string());
}

}  // namespace

// Binds, runs and resets one cached statement; the reset at scope end keeps it reusable
// whatever happens between.
struct LocalDb::Stmt {
  // Borrowed from the cache in _stmts; close() finalizes it, not this type.
  sqlite3_stmt* s;
  explicit Stmt(sqlite3_stmt* st) : s(st) {}
  // A SELECT left on a row would keep its read transaction open. Clearing the bindings also drops
  // the pointers bound as SQLITE_STATIC, whose texts belong to the caller and may soon be gone.
  ~Stmt() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

LocalDb::~LocalDb() { close(); }

// Settles on a base directory first, then on a name within it. With XDG_DATA_HOME set to /data and
// a program file called till, the result is /data/ plus QUILLO_APP_ID, unless that directory is
// missing and /data/till exists. Nothing is created here.
std::filesystem::path LocalDb::defaultDir() {
  namespace fs = std::filesystem;
  fs::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An unset, empty or relative value falls through to the home directory; a relative one would
  // make the data's place depend on the working directory.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : g_get_home_dir()) / ".local" / "share";
  }
  fs::path byId = base / QUILLO_APP_ID;
  // The overloads taking an error code report a failed lookup as "not a directory" instead of
  // throwing, so trouble here ends in the directory named by the id.
  std::error_code ec;
  if (!fs::is_directory(byId, ec)) {
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.filename().empty()) {
      fs::path byExe = base / exe.filename();
      if (fs::is_directory(byExe, ec)) return byExe;
    }
  }
  return byId;
}

void LocalDb::open() { open(defaultDir()); }

// Either leaves the database ready, with every statement prepared, or throws with nothing open, so
// a failed attempt can be repeated. Opening twice without close() is a logic error.
void LocalDb::open(const std::filesystem::path& dir) {
  if (_db) throw std::logic_error("the database is already open");
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot create " + dir.string());
  // g_mkdir_with_parents applies its mode only to directories it creates, so one that was already
  // there is tightened separately.
  chmodIfExists(dir, 0700);
  _path = dir / "pos.db";
  // Create the file ourselves so that it is never readable by others, whatever the umask;
  // SQLite gives the -wal and -shm files the mode of the database file.
  int fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + _path.string());
  ::close(fd);
  // The mode given to open() counts only for a new file; files left by an earlier run get theirs
  // here.
  for (const char* suffix : {"", "-wal", "-shm"}) chmodIfExists(_path.string() + suffix, 0600);

  // SQLITE_OPEN_CREATE is not needed, as the file now exists and SQLite takes an empty file for an
  // empty database. NOMUTEX switches off the connection's own locking, so two threads must not use
  // this object at the same time.
  int rc = sqlite3_open_v2(_path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. Its message has to be copied
    // before close() releases it.
    std::string msg = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc);
    close();
    throw DbError(rc, _path.string() + ": " + msg);
  }
  // Numbers this opening, so that a CheckpointHold made before a close and reopen can tell that it
  // no longer applies. close() leaves the counter alone for that reason.
  ++_openings;
  try {
    sqlite3_extended_result_codes(_db, 1);
    // A lock held by another connection is waited for up to five seconds before a statement fails
    // as busy.
    sqlite3_busy_timeout(_db, 5000);
    exec("PRAGMA journal_mode=WAL");
    // In WAL mode FULL syncs the log at each commit. This is the resting level; a Tx that does not
    // wait for the disk lowers it for its own duration.
    exec("PRAGMA synchronous=FULL");
    sqlite3_stmt* v = nullptr;
    if (sqlite3_prepare_v2(_db, "PRAGMA user_version", -1, &v, nullptr) != SQLITE_OK) fail("open");
    // A new file reports 0, so all the schema steps run on it.
    int version = sqlite3_step(v) == SQLITE_ROW ? sqlite3_column_int(v, 0) : 0;
    sqlite3_finalize(v);
    if (version < kSchemaVersion) migrate(version);
    // The assertion compares only the counts. The order matters as much: each text must stand at
    // the position of its name in the enum S, or a method would run another method's SQL.
    static_assert(std::size(kSql) == kStmtCount, "one SQL text per statement");
    // This has to follow the migration, because preparing fails on tables and columns that do not
    // exist yet, such as print_jobs or outbox.sent.
    for (int i = 0; i < kStmtCount; ++i)
      if (sqlite3_prepare_v3(_db, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &_stmts[i], nullptr) != SQLITE_OK)
        fail("prepare");
  } catch (...) {
    close();
    throw;
  }
}

// Runs the missing steps and the new version number in one transaction, so a failure halfway
// leaves the file at its old version with its old tables. A file at version 3 gets the lists for
// 4, 5 and 6. The argument is replaced by a fresh reading once the write lock is held.
void LocalDb::migrate(int version) {
  Tx tx(*this);
  // Another copy of the program may have migrated while this one waited for the write lock.
  sqlite3_stmt* v = nullptr;
  if (sqlite3_prepare_v2(_db, "PRAGMA user_version", -1, &v, nullptr) != SQLITE_OK) fail("open");
  version = sqlite3_step(v) == SQLITE_ROW ? sqlite3_column_int(v, 0) : 0;
  sqlite3_finalize(v);
  if (version < 1)
    for (const char* sql : kSchema) exec(sql);
  if (version < 2)
    for (const char* sql : kSchemaV2) exec(sql);
  if (version < 3)
    for (const char* sql : kSchemaV3) exec(sql);
  if (version < 4)
    for (const char* sql : kSchemaV4) exec(sql);
  if (version < 5)
    for (const char* sql : kSchemaV5) exec(sql);
  if (version < 6)
    for (const char* sql : kSchemaV6) exec(sql);
  exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  tx.commit();
}

// Also cleans up after a half-finished open(): finalizing a null statement does nothing. Clearing
// the depth and the holds matters for Tx and CheckpointHold objects that outlive the connection,
// as their destructors then find no database and leave these counters alone.
void LocalDb::close() noexcept {
  for (auto& s : _stmts) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  if (_db) sqlite3_close_v2(_db);
  _db = nullptr;
  _txDepth = 0;
  _holds = 0;
  _walPages = 0;
}

// Reads the connection's most recent error, so it must be called right after the call that failed,
// before another SQLite call replaces the code and message.
void LocalDb::fail(const char* what) {
  int code = _db ? sqlite3_extended_errcode(_db) : SQLITE_MISUSE;
  std::string msg = _db ? sqlite3_errmsg(_db) : "the database is not open";
  throw DbError(code, std::string(what) + ": " + msg);
}

void LocalDb::exec(const char* sql) {
  if (!_db) fail(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(_db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(rc, msg);
  }
}

// Returns null for a statement that open() has not prepared yet, which is the state control()
// checks for during a migration.
sqlite3_stmt* LocalDb::stmt(S which) {
  if (!_db) throw DbError(SQLITE_MISUSE, "the database is not open");
  return _stmts[which];
}

// Runs a write whose parameters the caller has already bound on stmt(which). The inner block
// resets the statement before the version is read and before the callback runs.
void LocalDb::step(S which) {
  {
    Stmt st(stmt(which));
    int rc = sqlite3_step(st.s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(kSql[which]);
  }
  // Inside a Tx nothing is committed yet, so Tx::commit() does this bookkeeping there. Noting the
  // version after our own commit keeps changedElsewhere() from reporting it as someone else's.
  if (_txDepth == 0) {  // committed on its own, waiting for the disk
    _seenVersion = dataVersion();
    _lazyPending = false;
  }
  // Called for writes within a Tx too, before that transaction has committed.
  if (_afterWrite) _afterWrite(kSql[which]);
}

// Runs BEGIN and COMMIT apart from step(), so they neither reach the callback nor touch the noted
// version. A COMMIT that fails throws, and the Tx then rolls back in its destructor.
void LocalDb::control(S which) {
  // The schema's own transaction runs before the statements are prepared.
  if (!stmt(which)) return exec(kSql[which]);
  Stmt st(stmt(which));
  if (sqlite3_step(st.s) != SQLITE_DONE) fail(kSql[which]);
}

// The position found is added to the first statement of a group: index 2 turns kPutOrders into the
// insert for payments. kDocTables, the enum and each group in kSql must therefore list the tables
// in the same order. Since the name only selects an index, it never becomes part of an SQL text.
int LocalDb::tableIndex(std::string_view table) {
  for (size_t i = 0; i < kDocTables.size(); ++i)
    if (kDocTables[i] == table) return static_cast<int>(i);
  throw std::invalid_argument("unknown document table \"" + std::string(table) + "\"");
}

// ---- key-value ----

std::optional<std::string> LocalDb::kv(const std::string& key) {
  Stmt st(stmt(kKvGet));
  bindText(st.s, 1, key);
  int rc = sqlite3_step(st.s);
  // The text is copied out before the Stmt resets the statement, which would invalidate SQLite's
  // buffer.
  if (rc == SQLITE_ROW) return columnText(st.s, 0);
  if (rc != SQLITE_DONE) fail("kv");
  return std::nullopt;
}

void LocalDb::setKv(const std::string& key, const std::string& value) {
  // Refused before anything is bound. Otherwise the bad text would surface only later, when
  // kvJson() throws on reading it.
  if (!Json::accept(value)) throw std::invalid_argument("the value of setting \"" + key + "\" is not JSON text");
  sqlite3_stmt* s = stmt(kKvSet);
  bindText(s, 1, key);
  bindText(s, 2, value);
  step(kKvSet);
}

// A missing key and a stored null both give null; kv() tells them apart. Text that does not parse
// throws here, whereas readDocs() skips such a row.
Json LocalDb::kvJson(const std::string& key) {
  auto text = kv(key);
  if (!text) return nullptr;
  Json v = Json::parse(*text, nullptr, false);
  if (v.is_discarded()) throw std::runtime_error("the stored setting \"" + key + "\" is not valid JSON");
  return v;
}

void LocalDb::setKvJson(const std::string& key, const Json& value) {
  sqlite3_stmt* s = stmt(kKvSet);
  bindText(s, 1, key);
  bindText(s, 2, value.dump());
  step(kKvSet);
}

// ---- documents ----

void LocalDb::put(std::string_view table, const Json& doc, std::optional<std::string> at, const std::string* text) {
  // The columns are filled from `doc` but the stored text may be the caller's `text`, so both must
  // describe the same document. Passing it saves writing the JSON out again.
  S which = static_cast<S>(kPutOrders + tableIndex(table));
  const std::string& id = requireId(doc, "the document");
  if (!at) {
    // The first of these that holds a string wins: with updated_at null and issued_at a text,
    // issued_at is used. A time given by the caller goes before all three.
    for (const char* key : {"updated_at", "issued_at", "received_at"}) {
      auto it = doc.find(key);
      if (it != doc.end() && it->is_string()) {
        at = it->get<std::string>();
        break;
      }
    }
  }
  std::string own;
  if (!text) {
    own = jsonText(doc);
    text = &own;
  }
  sqlite3_stmt* s = stmt(which);
  bindText(s, 1, id);
  bindTextOrNull(s, 2, doc, "order_id");
  bindTextOrNull(s, 3, doc, "status");
  // With NULL here the comparison `at > ?` is never true, so recent() finds the row only through
  // an open or billed status, and a credit note or day document not at all.
  if (at)
    bindText(s, 4, *at);
  else
    sqlite3_bind_null(s, 4);
  // Bound without a copy, which is sound because `text` outlives step(), and step() clears the
  // binding.
  sqlite3_bind_text(s, 5, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
  // The statement is INSERT OR REPLACE, which deletes the old row and adds a new one. A document
  // saved again thus gets a higher rowid and moves to the end of the lists ordered by it.
  step(which);
}

// Runs a reading statement whose parameters the caller has bound, and decodes its rows. An SQL
// error throws and discards the rows read so far, so a result is never silently cut short by one.
std::vector<Json> LocalDb::readDocs(S which, const char* table) {
  std::vector<Json> out;
  Stmt st(stmt(which));
  // The outbox queries select doc and payload, the others a single column; the column count tells
  // which kind this is.
  const bool withPayload = sqlite3_column_count(st.s) > 1;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
    int n = sqlite3_column_bytes(st.s, 0);
    Json doc = Json::parse(p, p + n, nullptr, false);
    if (!doc.is_discarded() && withPayload && sqlite3_column_type(st.s, 1) != SQLITE_NULL) {
      // An outbox row whose payload lives in its own column.
      auto* q = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
      Json payload = Json::parse(q, q + sqlite3_column_bytes(st.s, 1), nullptr, false);
      // A payload can be put back only into an object, so a broken payload or an envelope of
      // another kind makes the whole row unusable.
      if (payload.is_discarded() || !doc.is_object())
        doc = Json::value_t::discarded;
      else
        doc["payload"] = std::move(payload);
    }
    // A row that cannot be decoded stays in the file untouched; loading the rest matters more.
    if (doc.is_discarded())
      g_warning("skipped a stored row of %s that is not valid JSON", table);
    else
      out.push_back(std::move(doc));
  }
  if (rc != SQLITE_DONE) fail(table);
  return out;
}

std::vector<Json> LocalDb::recent(std::string_view table, const std::string& since) {
  int t = tableIndex(table);
  S which = static_cast<S>(kRecentOrders + t);
  // Times are compared as text, byte by byte, and the bound itself is excluded. `since` must
  // therefore be written in the same format as the stored times.
  bindText(stmt(which), 1, since);
  return readDocs(which, kDocTables[t].data());
}

// No such document gives nullopt, while a document stored without a status gives an empty string.
std::optional<std::string> LocalDb::statusOf(std::string_view table, const std::string& id) {
  Stmt st(stmt(static_cast<S>(kStatusOrders + tableIndex(table))));
  bindText(st.s, 1, id);
  int rc = sqlite3_step(st.s);
  if (rc == SQLITE_ROW) return columnText(st.s, 0);
  if (rc != SQLITE_DONE) fail("statusOf");
  return std::nullopt;
}

// Prepares the same SQL behind EXPLAIN QUERY PLAN and collects column 3, SQLite's readable
// description of each step. It shows whether an index is used; the query itself does not run, so
// no parameters are bound.
std::vector<std::string> LocalDb::planOf(S which) {
  if (!_db) fail("plan");
  std::string sql = std::string("EXPLAIN QUERY PLAN ") + kSql[which];
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) fail("plan");
  std::vector<std::string> out;
  while (sqlite3_step(q) == SQLITE_ROW) out.push_back(columnText(q, 3));
  sqlite3_finalize(q);
  return out;
}

std::vector<std::string> LocalDb::planOfRecent(std::string_view table) {
  return planOf(static_cast<S>(kRecentOrders + tableIndex(table)));
}

std::vector<std::string> LocalDb::planOfDocsOfOrders(std::string_view table) {
  return planOf(static_cast<S>(kOfOrders + tableIndex(table)));
}

// Asks the connection instead of remembering: SQLite answers 2 for FULL and 1 for NORMAL, the
// level inside a Tx that does not wait for the disk. -1 means no answer.
int LocalDb::synchronousSetting() {
  if (!_db) fail("synchronous");
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(_db, "PRAGMA synchronous", -1, &q, nullptr) != SQLITE_OK) fail("synchronous");
  const int level = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int(q, 0) : -1;
  sqlite3_finalize(q);
  return level;
}

std::vector<std::string> LocalDb::planOfQueuedFor() { return planOf(kCountEntity); }

std::vector<Json> LocalDb::docsWithIds(std::string_view table, const std::vector<std::string>& ids) {
  // Checked before the empty list returns, so an unknown table name throws even when no ids are
  // given.
  int t = tableIndex(table);
  if (ids.empty()) return {};
  S which = static_cast<S>(kIdsOrders + t);
  // The result follows the rowid, not the order of `ids`. An id listed twice yields its document
  // once, and an unknown id yields nothing.
  bindText(stmt(which), 1, idsJson(ids));
  return readDocs(which, kDocTables[t].data());
}

std::vector<Json> LocalDb::docsOfOrders(std::string_view table, const std::vector<std::string>& orderIds) {
  int t = tableIndex(table);
  if (orderIds.empty()) return {};
  S which = static_cast<S>(kOfOrders + t);
  bindText(stmt(which), 1, idsJson(orderIds));
  return readDocs(which, kDocTables[t].data());
}

Json LocalDb::invoiceByNumber(const std::string& number) {
  // The number is bound as text, so it matches invoices whose "number" is a JSON string, not a
  // JSON number. The query text must keep the same json_extract expression as the index
  // invoices_number for that index to serve it.
  bindText(stmt(kInvoiceByNumber), 1, number);
  std::vector<Json> found = readDocs(kInvoiceByNumber, "invoices");
  return found.empty() ? Json() : std::move(found.front());
}

// ---- outbox ----

void LocalDb::enqueue(const Json& mutation) { insertOutbox(mutation, std::nullopt); }

void LocalDb::enqueue(const Json& mutation, std::string_view payloadText) { insertOutbox(mutation, payloadText); }

// A plain INSERT on a UNIQUE id: queuing the same mutation twice throws instead of replacing the
// first. The rising seq gives the order in which changes are sent. When the payload comes as its
// own text, it is kept in its own column, where coalesce() can replace it without rewriting the
// envelope.
void LocalDb::insertOutbox(const Json& mutation, std::optional<std::string_view> payloadText) {
  const std::string& id = requireId(mutation, "the mutation");
  std::string text = jsonText(mutation);
  const S which = payloadText ? kEnqueuePayload : kEnqueue;
  sqlite3_stmt* s = stmt(which);
  bindText(s, 1, id);
  bindTextOrNull(s, 2, mutation, "type");
  bindTextOrNull(s, 3, mutation, "entityId");
  sqlite3_bind_text(s, 4, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  if (payloadText)
    sqlite3_bind_text(s, 5, payloadText->data(), static_cast<int>(payloadText->size()), SQLITE_STATIC);
  step(which);
}

// False means nothing was folded in and the change still has to be queued. A mutation without a
// payload is folded in as JSON null.
bool LocalDb::coalesce(const Json& mutation) {
  if (!mutation.is_object() || str(mutation, "type") != "order.upsert") return false;
  auto entity = mutation.find("entityId");
  if (entity == mutation.end() || !entity->is_string()) return false;
  auto payload = mutation.find("payload");
  return coalesce(entity->get<std::string>(), payload != mutation.end() ? payload->dump() : "null");
}

bool LocalDb::coalesce(const std::string& entityId, std::string_view payloadText) {
  // One statement finds and rewrites the newest row, when it is an upsert of this order that
  // was never sent. Only the payload is replaced: the row keeps its id, baseVersion, createdAt
  // and attempts. A row whose text is not JSON is never rewritten (then the change is queued
  // anew).
  sqlite3_stmt* s = stmt(kRewriteNewest);
  sqlite3_bind_text(s, 1, payloadText.data(), static_cast<int>(payloadText.size()), SQLITE_STATIC);
  bindText(s, 2, entityId);
  step(kRewriteNewest);
  // The update touches one row or none. If the queue ends with an upsert of order A followed by a
  // change of order B, a newer payload for A changes nothing, and A's earlier row is not moved
  // past B's.
  return sqlite3_changes(_db) == 1;
}

// 0 stands for "unknown", when the database is closed or SQLite gives no answer;
// changedElsewhere() takes a noted 0 as a change.
uint64_t LocalDb::dataVersion() {
  unsigned int v = 0;
  if (!_db || sqlite3_file_control(_db, "main", SQLITE_FCNTL_DATA_VERSION, &v) != SQLITE_OK) return 0;
  return v;
}

bool LocalDb::changedElsewhere() {
  // The counter moves with every commit, ours included; ours are noted as they happen.
  return _seenVersion == 0 || dataVersion() != _seenVersion;
}

// The mark also closes the row to coalesce(), which rewrites only unsent ones: a payload the
// server may already have under this id must not change afterwards.
void LocalDb::markSent(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  bindText(stmt(kMarkSent), 1, idsJson(ids));
  step(kMarkSent);
}

// Reopens these rows to coalesce().
void LocalDb::markUnsent(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  bindText(stmt(kMarkUnsent), 1, idsJson(ids));
  step(kMarkUnsent);
}

void LocalDb::markAllSent() { step(kMarkAllSent); }

// False both for a queued row that was not sent and for an id no longer in the queue.
bool LocalDb::wasSent(const std::string& id) {
  Stmt st(stmt(kSentById));
  bindText(st.s, 1, id);
  int rc = sqlite3_step(st.s);
  if (rc == SQLITE_ROW) return sqlite3_column_int(st.s, 0) != 0;
  if (rc != SQLITE_DONE) fail("wasSent");
  return false;
}

// Takes at most the 50 oldest rows, sent or not, and decodes them; pushBatch() works on the texts
// instead.
std::vector<Json> LocalDb::outboxBatch() { return readDocs(kBatchStmt, "outbox"); }

namespace {

// Where the value of the top-level key "payload" lies in an object's JSON text (which must be
// valid): [first, last). Only strings and nesting are followed; nothing is decoded.
std::optional<std::pair<size_t, size_t>> payloadSpan(std::string_view text) {
  // For {"id":"a","payload":null,"n":1} the result is [20, 24), the four characters of null. A
  // "payload" key inside a nested object sits at a greater depth and is passed over.
  static constexpr std::string_view kKey = "\"payload\"";
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const size_t start = i;
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // string. Brackets within strings are skipped along with them and do not upset the depth.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      if (depth != 1 || text.substr(start, i + 1 - start) != kKey) continue;
      size_t v = text.find_first_not_of(" \t\r\n", i + 1);
      if (v == std::string_view::npos || text[v] != ':') return std::nullopt;  // a value, not a key
      v = text.find_first_not_of(" \t\r\n", v + 1);
      if (v == std::string_view::npos) return std::nullopt;
      // The value ends at the comma or brace that closes it at this depth.
      int inner = 0;
      // Commas and brackets inside the value must not end it: in {"a":[1,2]} the comma lies two
      // levels deep, so the scan goes on to the outer closing brace.
      size_t e = v;
      for (; e < text.size(); ++e) {
        const char d = text[e];
        if (d == '"') {
          for (++e; e < text.size() && text[e] != '"'; ++e)
            if (text[e] == '\\') ++e;
        } else if (d == '{' || d == '[') {
          ++inner;
        } else if (d == '}' || d == ']') {
          // At inner depth 0 a closing bracket belongs to the enclosing object, which means the
          // payload was its last member.
          if (inner == 0) break;
          --inner;
        } else if (d == ',' && inner == 0) {
          break;
        }
      }
      size_t last = e;
      while (last > v && std::string_view(" \t\r\n").find(text[last - 1]) != std::string_view::npos) --last;
      return std::make_pair(v, last);
    }
    if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
  }
  return std::nullopt;
}

std::string columnString(sqlite3_stmt* s, int col) {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

}  // namespace

// Builds the request body straight from the stored texts of the rows after `afterSeq`, oldest
// first, so large payloads are not decoded and written out again. Passing the returned lastSeq to
// the next call continues behind this batch. Rows are only read here; marking them as sent is a
// separate step.
LocalDb::PushBatch LocalDb::pushBatch(int maxCount, size_t maxBytes, int64_t afterSeq) {
  PushBatch out;
  out.lastSeq = afterSeq;
  if (maxCount < 1) maxCount = 1;
  Stmt st(stmt(kPushBatchStmt));
  // One row past the count says whether more wait.
  sqlite3_bind_int(st.s, 1, maxCount + 1);
  sqlite3_bind_int64(st.s, 2, afterSeq);
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    // Text first, then its size: SQLite's order for a size that matches the text.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
    const size_t docBytes = static_cast<size_t>(sqlite3_column_bytes(st.s, 0));
    const bool ownPayload = sqlite3_column_type(st.s, 1) != SQLITE_NULL;
    auto* q = ownPayload ? reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1)) : nullptr;
    const size_t payloadBytes = ownPayload ? static_cast<size_t>(sqlite3_column_bytes(st.s, 1)) : 0;
    const size_t bytes = docBytes + payloadBytes;
    // The first usable row is taken whatever its size, or one oversized change would block the
    // queue for good. With maxBytes 100 and rows of 60, 30 and 20 bytes, the first two make 90;
    // the third would make 110, so it stays for the next batch.
    if (out.mutations.size() == static_cast<size_t>(maxCount) ||
        (!out.mutations.empty() && out.bytes + bytes > maxBytes)) {
      out.more = true;
      break;
    }
    // The texts are only checked (by SQLite, with the row), never decoded: the request is put
    // together from them as they stand, and what the sender needs of each mutation is in the
    // row's own columns.
    const std::string_view doc(p ? p : "", docBytes);
    const size_t start = doc.find_first_not_of(" \t\r\n");
    // json_valid also accepts arrays and plain values, so the opening brace is checked too: the
    // splicing below relies on an object.
    const bool valid = sqlite3_column_int(st.s, 5) != 0 && start != std::string_view::npos && doc[start] == '{';
    // Such an envelope holds "payload": null, where the column's text goes (or, written by
    // hand, no payload at all, and the text goes at its end).
    std::optional<std::pair<size_t, size_t>> span;
    if (valid && ownPayload) span = payloadSpan(doc);
    // Moved on before the validity check, so an unreadable row is passed for good and the next
    // call does not meet it again. The row that ended the batch has not reached this line and
    // comes first next time.
    out.lastSeq = sqlite3_column_int64(st.s, 6);
    // As in readDocs: a row that cannot be decoded stays in the file untouched.
    if (!valid) {
      g_warning("skipped a stored row of outbox that is not valid JSON");
      continue;
    }
    // Depends on the accepted rows, not the rows read, so a skipped one leaves no stray comma.
    // With nothing accepted the body stays empty, without even the wrapper.
    out.body += out.mutations.empty() ? "{\"mutations\":[" : ",";
    if (span) {
      out.body.append(doc.substr(0, span->first));
      out.body.append(q, payloadBytes);
      out.body.append(doc.substr(span->second));
    } else if (ownPayload) {
      const size_t close = doc.find_last_of('}');
      out.body.append(doc.substr(0, close));
      // An empty object needs no comma before the new key: {} becomes {"payload":...}, while
      // {"id":"a"} becomes {"id":"a","payload":...}.
      out.body += doc.find_first_not_of(" \t\r\n", start + 1) == close ? "\"payload\":" : ",\"payload\":";
      out.body.append(q, payloadBytes);
      out.body += '}';
    } else {
      out.body.append(doc);
    }
    out.mutations.push_back(Json{{"id", columnString(st.s, 2)},
                                 {"type", columnString(st.s, 3)},
                                 {"entityId", columnString(st.s, 4)}});
    // Copied, because `doc` looks into SQLite's buffer, which the next step invalidates.
    out.docs.emplace_back(doc);
    // An empty string marks a row without a payload column of its own; whole() then leaves the
    // envelope as it stands.
    out.payloads.emplace_back(ownPayload ? std::string(q, payloadBytes) : std::string());
    // Counts the stored texts alone, so the body comes out somewhat longer than this through its
    // wrapper, commas and added keys.
    out.bytes += bytes;
  }
  // Leaving the loop by `break` keeps SQLITE_ROW in rc, which is no error here.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail("outbox");
  if (!out.mutations.empty()) out.body += "]}";
  return out;
}

// Decodes one mutation on demand, with its payload put in place. The parsing may throw in general,
// but pushBatch() admitted only texts that SQLite found valid; an index out of range throws.
Json LocalDb::PushBatch::whole(size_t i) const {
  Json m = Json::parse(docs.at(i));
  if (!payloads.at(i).empty()) m["payload"] = Json::parse(payloads[i]);
  return m;
}

std::vector<Json> LocalDb::outboxAll() { return readDocs(kOutboxAll, "outbox"); }

// The statement itself builds each object from id, message and the stored mutation, and leaves out
// rows whose text is not JSON.
std::vector<Json> LocalDb::deadAll() { return readDocs(kDeadAll, "dead"); }

// An id that is not queued is no error; the statement then deletes nothing.
void LocalDb::removeOutbox(const std::string& id) {
  bindText(stmt(kRemove), 1, id);
  step(kRemove);
}

// Raises the count in the stored envelope and copies it to the caller's mutation. The stored count
// decides: with 2 in the file and 0 in `mutation`, both become 3. Only the doc column is
// rewritten, so a payload kept in its own column stays as it is.
void LocalDb::bumpAttempts(Json& mutation) {
  const std::string id = requireId(mutation, "the mutation");
  Json stored;
  {
    // The block resets the SELECT before the same row is rewritten below.
    Stmt st(stmt(kDocById));
    bindText(st.s, 1, id);
    int rc = sqlite3_step(st.s);
    if (rc == SQLITE_ROW)
      stored = Json::parse(columnText(st.s, 0), nullptr, false);
    else if (rc != SQLITE_DONE)
      fail("bumpAttempts");
  }
  auto attemptsOf = [](const Json& m) { return int64(m, "attempts", 0); };
  if (!stored.is_object()) {
    // Already answered (or unreadable): nothing stored to count against.
    mutation["attempts"] = attemptsOf(mutation) + 1;
    return;
  }
  int64_t next = attemptsOf(stored) + 1;
  stored["attempts"] = next;
  std::string text = stored.dump();
  sqlite3_stmt* s = stmt(kRewriteById);
  sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  bindText(s, 2, id);
  step(kRewriteById);
  mutation["attempts"] = next;
}

// Copying and removing share one transaction, so a crash between them cannot lose the mutation or
// leave it in both tables. The text kept is `mutation` as passed, not the queued row, so the
// caller must supply it with its payload.
void LocalDb::toDead(const Json& mutation, const std::string& message) {
  const std::string id = requireId(mutation, "the mutation");
  std::string text = mutation.dump();
  Tx tx(*this);
  sqlite3_stmt* s = stmt(kDeadInsert);
  bindText(s, 1, id);
  bindText(s, 2, message);
  sqlite3_bind_text(s, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  step(kDeadInsert);
  removeOutbox(id);
  tx.commit();
}

// Counts rows already marked as sent too; a change stops counting only when it leaves the queue.
int LocalDb::outboxCount(std::optional<std::string> entityId) {
  S which = entityId ? kCountEntity : kCountAll;
  Stmt st(stmt(which));
  if (entityId) bindText(st.s, 1, *entityId);
  int rc = sqlite3_step(st.s);
  if (rc == SQLITE_ROW) return sqlite3_column_int(st.s, 0);
  if (rc != SQLITE_DONE) fail("outboxCount");
  return 0;
}

int LocalDb::deadCount() {
  Stmt st(stmt(kCountDead));
  int rc = sqlite3_step(st.s);
  if (rc == SQLITE_ROW) return sqlite3_column_int(st.s, 0);
  if (rc != SQLITE_DONE) fail("deadCount");
  return 0;
}

// Empties all the data tables together or not at all. The AUTOINCREMENT counters are kept, so rows
// added afterwards do not reuse earlier seq values.
void LocalDb::wipe() {
  Tx tx(*this);
  for (S s : {kWipeKv, kWipeOrders, kWipeInvoices, kWipePayments, kWipeKots, kWipeCreditNotes, kWipeDayDocs, kWipeOutbox, kWipeDead, kWipePrintJobs})
    step(s);
  tx.commit();
}

// ---- print jobs ----

Json PrintJob::toJson() const {
  // Leaves out seq and state, which live in columns of their own; readJobs() puts them back after
  // fromJson().
  return Json{{"target", target}, {"kind", kind},           {"ref", ref},         {"title", title},
              {"payload", payload}, {"reprint", reprint},   {"attempts", attempts}, {"error", error},
              {"created_at", createdAt}, {"done_at", doneAt}};
}

PrintJob PrintJob::fromJson(const Json& j, int64_t seq) {
  PrintJob job;
  job.seq = seq;
  job.target = str(j, "target");
  job.kind = str(j, "kind");
  job.ref = str(j, "ref");
  job.title = str(j, "title");
  job.payload = field(j, "payload");
  // Anything but a JSON true, a missing value included, counts as not a reprint.
  const Json& r = field(j, "reprint");
  job.reprint = r.is_boolean() && r.get<bool>();
  job.attempts = static_cast<int>(int64(j, "attempts"));
  job.error = str(j, "error");
  job.createdAt = str(j, "created_at");
  job.doneAt = str(j, "done_at");
  return job;
}

int64_t LocalDb::addPrintJob(PrintJob& job) {
  sqlite3_stmt* s = stmt(kJobAdd);
  bindText(s, 1, job.state);
  bindText(s, 2, job.ref);
  bindText(s, 3, job.createdAt);
  bindText(s, 4, job.toJson().dump());
  step(kJobAdd);
  // seq is the table's INTEGER PRIMARY KEY and so equals the rowid. It has to be read before
  // another insert on this connection, and updatePrintJob() needs it to find the row.
  job.seq = sqlite3_last_insert_rowid(_db);
  return job.seq;
}

std::vector<PrintJob> LocalDb::readJobs(S which, const std::string* ref) {
  std::vector<PrintJob> jobs;
  Stmt st(stmt(which));
  if (ref) bindText(st.s, 1, *ref);
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const auto* state = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 2));
    Json doc = Json::parse(text ? text : "", nullptr, /*allow_exceptions=*/false);
    PrintJob job = PrintJob::fromJson(doc, sqlite3_column_int64(st.s, 0));
    // The column is the authority on the state, as the queries filter by it.
    job.state = state ? state : job_state::waiting;
    jobs.push_back(std::move(job));
  }
  if (rc != SQLITE_DONE) fail("printJobs");
  return jobs;
}

std::vector<PrintJob> LocalDb::unfinishedPrintJobs() { return readJobs(kJobsUnfinished, nullptr); }

std::vector<PrintJob> LocalDb::printJobsOf(const std::string& ref) { return readJobs(kJobsOfRef, &ref); }

// Writes the state and the JSON only. The ref and at columns keep what addPrintJob() stored, so
// lookups by ref and pruning by age go on using the original values.
void LocalDb::updatePrintJob(const PrintJob& job) {
  sqlite3_stmt* s = stmt(kJobUpdate);
  bindText(s, 1, job.state);
  bindText(s, 2, job.toJson().dump());
  sqlite3_bind_int64(s, 3, job.seq);
  step(kJobUpdate);
}

// Compares the creation time as text, so `before` must use the format of createdAt. Jobs still
// waiting or sending stay however old they are.
void LocalDb::prunePrintJobs(const std::string& before) {
  bindText(stmt(kJobsPrune), 1, before);
  step(kJobsPrune);
}

// ---- checkpoints ----

namespace {
constexpr int kAutoCheckpointPages = 1000;  // SQLite's own default

// SQLite calls this after a commit to the log with the number of pages now in it. The result must
// be SQLITE_OK, since an error would be reported as if the commit had failed.
int recordLogPages(void* pages, sqlite3*, const char*, int count) {
  *static_cast<int*>(pages) = count;
  return SQLITE_OK;
}
}  // namespace

// Holds off checkpoints while at least one hold exists. SQLite's automatic checkpoint is itself a
// log hook and a connection has just one, so installing ours switches it off. Only the first of
// several holds does so; on a closed database a hold does nothing.
LocalDb::CheckpointHold::CheckpointHold(LocalDb& db) : _db(db), _opening(db._db ? db._openings : 0) {
  if (_opening && _db._holds++ == 0) sqlite3_wal_hook(_db._db, recordLogPages, &_db._walPages);
}

LocalDb::CheckpointHold::~CheckpointHold() {
  // The file may have been closed (and opened again) meanwhile; then its holds are gone.
  if (!_opening || !_db._db || _db._openings != _opening || --_db._holds > 0) return;
  // Makes up for the checkpoint that was held back: at 1200 pages it runs now, at 300 it is left
  // to the automatic one. PASSIVE does not wait for other readers or writers but copies what it
  // can.
  if (_db._walPages >= kAutoCheckpointPages)
    sqlite3_wal_checkpoint_v2(_db._db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  _db._walPages = 0;
  // Installs SQLite's own hook again, which replaces ours.
  sqlite3_wal_autocheckpoint(_db._db, kAutoCheckpointPages);
}

// ---- transactions ----

LocalDb::Tx::Tx(LocalDb& db, bool waitForDisk) : _db(db), _level(db._txDepth), _lazy(!waitForDisk && db._txDepth == 0) {
  // In WAL mode NORMAL writes the commit to the log without syncing it; the setting is read
  // when the transaction commits, and put back as soon as it ends.
  if (_lazy) _db.exec("PRAGMA synchronous=NORMAL");
  // If BEGIN fails, the object was never constructed and its destructor does not run, so the sync
  // level is put back here. The level was lowered before BEGIN because SQLite does not change it
  // inside a transaction.
  try {
    // The outer statements are kept prepared: a tap's write pays no parse for them.
    if (_level == 0)
      _db.control(kBegin);
    else
      _db.exec("SAVEPOINT nested");
  } catch (...) {
    if (_lazy) sqlite3_exec(_db._db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    throw;
  }
  // Counted only once the transaction or savepoint has begun. Nested levels share the name
  // "nested", which SQLite resolves to the innermost one, so they must end in reverse order, as
  // scoped objects do.
  ++_db._txDepth;
}

// Must follow the COMMIT or ROLLBACK, because the sync level cannot change before the transaction
// is over. It calls sqlite3_exec directly and ignores the result, as the destructor, which also
// comes here, must not throw.
void LocalDb::Tx::_end() {
  _done = true;
  --_db._txDepth;
  if (_lazy) sqlite3_exec(_db._db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
}

void LocalDb::Tx::commit() {
  if (_done) return;
  // If this throws, _end() has not run and _done is still false, so the destructor rolls back.
  if (_level == 0)
    _db.control(kCommit);
  else
    _db.exec("RELEASE nested");
  _end();
  // Releasing a savepoint only hands its changes to the enclosing transaction; they last, or are
  // undone, with that one.
  if (_level == 0) {
    _db._seenVersion = _db.dataVersion();
    // A commit that waited for the disk synced the whole log, lazy commits before it included.
    _db._lazyPending = _lazy;
  }
}

LocalDb::Tx::~Tx() {
  // After close() there is no connection to roll back on, and close() has already reset the depth.
  if (_done || !_db._db) return;
  // SQLite may already have rolled back after a failed statement; then there is nothing to undo.
  if (_level == 0) {
    sqlite3_exec(_db._db, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    // ROLLBACK TO undoes the changes but leaves the savepoint in place; the RELEASE then removes
    // it, so that the name again refers to the enclosing level.
    sqlite3_exec(_db._db, "ROLLBACK TO nested", nullptr, nullptr, nullptr);
    sqlite3_exec(_db._db, "RELEASE nested", nullptr, nullptr, nullptr);
  }
  _end();
}

}  // namespace pos
