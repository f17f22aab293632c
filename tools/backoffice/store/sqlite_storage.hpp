// Storage on one SQLite file: one connection guarded by one mutex. Requests are short, SQLite
// serialises writers anyway, and one connection keeps every read–check–write sequence atomic
// without retries, so a unit of work here runs exactly once.
#pragma once
#include <mutex>
#include <string>

#include "tools/backoffice/store/records.hpp"
#include "tools/backoffice/store/sqlite_sql.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice::store {

class SqliteStorage final : public Storage {
 public:
  // Opens (creating with mode 0600) the file and makes or updates its schema.
  explicit SqliteStorage(const std::string& path);

 protected:
  void transact(TxKind kind, Unit unit) override;

 private:
  std::mutex mu_;
  SqliteSql sql_;
  Records records_{sql_};
};

}  // namespace backoffice::store
