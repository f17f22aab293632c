// Storage on a PostgreSQL database, which several back office instances may share. Each unit of
// work runs on a connection of its own from a pool (no lock of the process's around it) in one
// transaction: SERIALIZABLE for units that write, so that the rules' read–check–write sequences
// hold however many units run at once, in this process or another; a unit that loses to another
// (serialization failure, deadlock) is rolled back and run again, a bounded number of times.
//
// The schema is made and versioned by the program (the table schema_version); a database whose
// schema is newer than this program knows is refused rather than guessed at.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/backoffice/store/pg_sql.hpp"
#include "tools/backoffice/store/records.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice::store {

class PgStorage final : public Storage {
 public:
  // The schema version this program makes and understands.
  static constexpr int kSchemaVersion = 1;
  // Runs of one unit of work at most, the first included, before a conflict goes to the caller.
  static constexpr int kMaxAttempts = 12;

  // Connects to `uri` (postgresql://… or postgres://…) and makes or checks the schema.
  explicit PgStorage(const std::string& uri);
  ~PgStorage() override;

  // Whether `where` names a PostgreSQL database rather than a SQLite file.
  static bool isUri(const std::string& where);

 protected:
  void transact(TxKind kind, Unit unit) override;
  void transactForOutlet(const std::string& outletId, Unit unit) override;

 private:
  struct Connection {
    explicit Connection(const std::string& uri) : sql(uri) {}
    PgSql sql;
    Records records{sql};
  };
  std::unique_ptr<Connection> take();
  void giveBack(std::unique_ptr<Connection> c);
  void makeSchema();
  // Runs `unit` on `c` in a transaction, again after a conflict, as transact() promises.
  void runOn(Connection& c, TxKind kind, Unit unit);

  const std::string uri_;
  std::mutex poolMu_;  // guards idle_ only, never held while a unit runs
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace backoffice::store
