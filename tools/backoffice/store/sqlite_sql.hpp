// The SQL connection on SQLite: one file in WAL mode with full sync, statements kept prepared by
// their text, writers that take the lock when they begin.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tools/backoffice/store/sql.hpp"

struct sqlite3;

namespace backoffice::store {

class SqliteCursor;

class SqliteSql final : public Sql {
 public:
  enum class Role {
    // Writes, and checkpoints its WAL itself every thousand pages.
    Writer,
    // Writes, and leaves checkpoints to another connection (see checkpointPassive).
    WriterWithoutCheckpoints,
    // Reads only: a write through it fails.
    Reader,
  };
  // Opens (creating with mode 0600) the database file.
  explicit SqliteSql(const std::string& path, Role role = Role::Writer);
  ~SqliteSql() override;
  SqliteSql(const SqliteSql&) = delete;
  SqliteSql& operator=(const SqliteSql&) = delete;

  void exec(const char* sql) override;
  // A cached statement; a second use of the same text while the first is live gets its own.
  Stmt prepare(const char* sql) override;
  int changes() const override;

  // A write begins IMMEDIATE: it takes the write lock up front, so a reader never has to
  // upgrade and two writers (the server and an operator command) queue on busy_timeout instead
  // of deadlocking.
  void begin(TxKind kind) override;
  void commit() override;
  void rollback() noexcept override;

  void savepoint(const char* name) override;
  void releaseSavepoint(const char* name) override;
  void rollbackToSavepoint(const char* name) override;

  // Whether a transaction is open; SQLite ends one by itself on some failures (a full disk, an
  // I/O error), after which nothing done in it stands.
  bool inTransaction() const;
  // Called after each commit with the pages the WAL now holds.
  void onCommit(std::function<void(int walPages)> hook);
  // Copies what it can of the WAL into the database file without waiting for anyone.
  void checkpointPassive();

 private:
  sqlite3* db_ = nullptr;
  std::function<void(int)> onCommit_;
  std::map<std::string, std::unique_ptr<SqliteCursor>, std::less<>> cache_;
};

}  // namespace backoffice::store
