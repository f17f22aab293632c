/*
 * Wraps one SQLite connection so that errors surface as DbError and statements are reused by their
 * SQL text. Db::prepare lends out a cached statement, the caller binds, steps and reads columns
 * through Stmt, and Stmt's destructor hands it back by clearing a flag inside the cache. A Stmt
 * therefore must not outlive its Db. Tx brackets several statements and rolls back unless commit
 * succeeded.
 */
#include "tools/backoffice/sqlite_db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backoffice {

namespace {
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw DbError(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}
}  // namespace

Stmt::Stmt(sqlite3* db, sqlite3_stmt* st, bool* inUse) : db_(db), st_(st), inUse_(inUse) {
  if (inUse_) *inUse_ = true;
}

// Emptying the source makes its destructor return early, so the statement is released once.
Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), st_(other.st_), inUse_(other.inUse_) {
  other.st_ = nullptr;
  other.inUse_ = nullptr;
}

Stmt::~Stmt() {
  if (!st_) return;
  if (!inUse_) {
    sqlite3_finalize(st_);
  } else {
    // Reset and clearing come before the flag drops, so the next borrower starts at the first row
    // with every parameter NULL.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    *inUse_ = false;
  }
}

Stmt& Stmt::bind(int i, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which the const char* overload needs because its
  // temporary string dies on return.
  if (sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_, "bind");
  return *this;
}
Stmt& Stmt::bind(int i, const char* v) { return bind(i, std::string(v)); }
Stmt& Stmt::bind(int i, int64_t v) {
  if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) fail(db_, "bind");
  return *this;
}
Stmt& Stmt::bindNull(int i) {
  if (sqlite3_bind_null(st_, i) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

void Stmt::run() {
  while (step()) {
  }
}

bool Stmt::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
std::string Stmt::text(int col) const {
  // The text call comes first because it may convert the value, and the byte count must describe
  // the converted form.
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
int64_t Stmt::integer(int col) const { return sqlite3_column_int64(st_, col); }
std::optional<int64_t> Stmt::optInteger(int col) const {
  if (isNull(col)) return std::nullopt;
  return integer(col);
}
std::optional<std::string> Stmt::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}

Db::Db(const std::string& path) {
  if (path != ":memory:") {
    // Create the file ourselves so it is 0600 from the first byte; SQLite gives its WAL and
    // shared-memory files the mode of the database file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw DbError("cannot open " + path);
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the close.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA foreign_keys=ON");
}

Db::~Db() {
  // sqlite3_close refuses a connection that still has unfinalized statements, so the cache goes
  // first.
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.st);
  sqlite3_close(db_);
}

void Db::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "error";
    sqlite3_free(err);
    throw DbError(std::string("exec: ") + msg);
  }
}

Stmt Db::prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second.inUse) return Stmt(db_, it->second.st, &it->second.inUse);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    fail(db_, std::string("prepare ") + sql);
  }
  if (it == cache_.end()) {
    // Map nodes stay put as others are inserted, so the pointer to this flag remains valid.
    auto [pos, _] = cache_.emplace(sql, Cached{st, false});
    return Stmt(db_, st, &pos->second.inUse);
  }
  return Stmt(db_, st, nullptr);
}

int64_t Db::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int Db::changes() const { return sqlite3_changes(db_); }

Tx::Tx(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
Tx::~Tx() {
  if (!done_) {
    char* err = nullptr;
    sqlite3_exec(db_.raw(), "ROLLBACK", nullptr, nullptr, &err);
    sqlite3_free(err);
  }
}
void Tx::commit() {
  db_.exec("COMMIT");
  // Reached only if COMMIT did not throw; otherwise the destructor still rolls back.
  done_ = true;
}

}  // namespace backoffice
