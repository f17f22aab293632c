// A thin SQLite layer for the back office: one connection, prepared statements with bound
// parameters only, and an immediate transaction guard.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace backoffice {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Stmt {
 public:
  // `inUse` is the cache's flag for a borrowed statement, null for an owned one.
  Stmt(sqlite3* db, sqlite3_stmt* st, bool* inUse);
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& bind(int i, const std::string& v);
  Stmt& bind(int i, const char* v);
  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, long long v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bindNull(int i);
  Stmt& bind(int i, const std::optional<std::string>& v) { return v ? bind(i, *v) : bindNull(i); }
  Stmt& bind(int i, const std::optional<int64_t>& v) { return v ? bind(i, *v) : bindNull(i); }

  // Binds all arguments from index 1 on.
  template <typename... A>
  Stmt& args(const A&... a) {
    int i = 0;
    (bind(++i, a), ...);
    return *this;
  }

  // True while a row is available.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  bool isNull(int col) const;
  std::string text(int col) const;
  int64_t integer(int col) const;
  std::optional<int64_t> optInteger(int col) const;
  std::optional<std::string> optText(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_;
  bool* inUse_;
};

class Db {
 public:
  // Opens (creating with mode 0600) the database file, in WAL mode with full sync.
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Constant SQL only (schema, pragmas); data always goes through prepare + bind.
  void exec(const char* sql);
  // A cached statement; a second use of the same text while the first is live gets its own.
  Stmt prepare(const char* sql);
  int64_t lastInsertId() const;
  int changes() const;
  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  struct Cached {
    sqlite3_stmt* st = nullptr;
    bool inUse = false;
  };
  std::map<std::string, Cached> cache_;
  friend class Stmt;
};

// BEGIN IMMEDIATE takes the write lock up front, so a reader never has to upgrade and two
// writers (the server and an operator command) queue on busy_timeout instead of deadlocking.
class Tx {
 public:
  explicit Tx(Db& db);
  ~Tx();
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace backoffice
