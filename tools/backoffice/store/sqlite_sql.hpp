// The SQL connection on SQLite: one file in WAL mode with full sync, statements kept prepared by
// their text, writers that take the lock when they begin.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "tools/backoffice/store/sql.hpp"

struct sqlite3;

namespace backoffice::store {

class SqliteCursor;

class SqliteSql final : public Sql {
 public:
  // Opens (creating with mode 0600) the database file.
  explicit SqliteSql(const std::string& path);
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

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<SqliteCursor>, std::less<>> cache_;
};

}  // namespace backoffice::store
