#include "tools/backoffice/store/sqlite_sql.hpp"

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backoffice::store {

namespace {
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw DbError(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}
}  // namespace

class SqliteCursor final : public Cursor {
 public:
  // A cached cursor lives in the connection's cache and is reset after each use; any other is
  // freed by its release().
  SqliteCursor(sqlite3* db, sqlite3_stmt* st, bool cached) : db_(db), st_(st), cached_(cached) {}
  ~SqliteCursor() { sqlite3_finalize(st_); }

  void bindText(int i, std::string_view v) override {
    if (sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      fail(db_, "bind");
  }
  void bindInteger(int i, int64_t v) override {
    if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) fail(db_, "bind");
  }
  void bindNull(int i) override {
    if (sqlite3_bind_null(st_, i) != SQLITE_OK) fail(db_, "bind");
  }
  bool step() override {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
  }
  bool isNull(int col) const override { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  std::string text(int col) const override {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    int n = sqlite3_column_bytes(st_, col);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
  }
  int64_t integer(int col) const override { return sqlite3_column_int64(st_, col); }
  void release() noexcept override {
    if (!cached_) {
      delete this;
      return;
    }
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    inUse = false;
  }

  bool inUse = false;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_;
  bool cached_;
};

SqliteSql::SqliteSql(const std::string& path, Role role) {
  if (path != ":memory:") {
    // Create the file ourselves so it is 0600 from the first byte; SQLite gives its WAL and
    // shared-memory files the mode of the database file. Only a file that is not there yet is
    // opened here: closing any descriptor of a file drops every lock this process holds on it,
    // the locks of its other connections included, and another process would then take the
    // log for unused and delete it under them. An existing file is tightened by its name.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    } else if (errno != EEXIST) {
      throw DbError("Cannot open the database file " + path + ": " + std::strerror(errno));
    } else {
      ::chmod(path.c_str(), 0600);
    }
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("Cannot open the database file " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  try {
    // The first statement to read the file: one that is not SQLite's fails here.
    exec("PRAGMA journal_mode=WAL");
  } catch (const DbError&) {
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("Cannot open the database file " + path + ": " + msg);
  }
  // FULL, not NORMAL: a terminal drops a mutation from its outbox once the answer comes, so a
  // commit that was answered must survive a power cut, not just a crash of this process.
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA foreign_keys=ON");
  if (role == Role::WriterWithoutCheckpoints) exec("PRAGMA wal_autocheckpoint=0");
  // What a savepoint keeps to undo its unit stays in memory: in a file it would cost a write
  // per page changed, more than the commit's own writes.
  exec("PRAGMA temp_store=MEMORY");
  if (role == Role::Reader) exec("PRAGMA query_only=ON");
}

SqliteSql::~SqliteSql() {
  cache_.clear();
  sqlite3_close(db_);
}

void SqliteSql::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "error";
    sqlite3_free(err);
    throw DbError(std::string("exec: ") + msg);
  }
}

Stmt SqliteSql::prepare(const char* sql) {
  auto it = cache_.find(std::string_view(sql));
  if (it != cache_.end() && !it->second->inUse) {
    it->second->inUse = true;
    return Stmt(it->second.get());
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    fail(db_, std::string("prepare ") + sql);
  }
  if (it == cache_.end()) {
    auto& cached = cache_[sql] = std::make_unique<SqliteCursor>(db_, st, true);
    cached->inUse = true;
    return Stmt(cached.get());
  }
  return Stmt(new SqliteCursor(db_, st, false));
}

int SqliteSql::changes() const { return sqlite3_changes(db_); }

void SqliteSql::begin(TxKind kind) { exec(kind == TxKind::Write ? "BEGIN IMMEDIATE" : "BEGIN"); }
void SqliteSql::commit() { exec("COMMIT"); }
void SqliteSql::rollback() noexcept {
  char* err = nullptr;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, &err);
  sqlite3_free(err);
}

bool SqliteSql::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void SqliteSql::onCommit(std::function<void(int)> hook) {
  onCommit_ = std::move(hook);
  // Replaces SQLite's own automatic checkpoint, which is a WAL hook too.
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int pages) {
        auto& hook = static_cast<SqliteSql*>(self)->onCommit_;
        if (hook) hook(pages);
        return SQLITE_OK;
      },
      this);
}

void SqliteSql::checkpointPassive() {
  // A checkpoint that finds a writer or reader in the way copies less and is tried again later.
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Kept prepared like any statement: a push opens and releases one per mutation.
void SqliteSql::savepoint(const char* name) { prepare((std::string("SAVEPOINT ") + name).c_str()).run(); }
void SqliteSql::releaseSavepoint(const char* name) { prepare((std::string("RELEASE ") + name).c_str()).run(); }
void SqliteSql::rollbackToSavepoint(const char* name) { prepare((std::string("ROLLBACK TO ") + name).c_str()).run(); }

}  // namespace backoffice::store
