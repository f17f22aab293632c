// Storage on a PostgreSQL database, which several back office instances may share. Each unit of
// work runs on a connection of its own from a pool (no lock of the process's around it) in one
// transaction: SERIALIZABLE for units that write, so that the rules' read–check–write sequences
// hold however many units run at once, in this process or another; a unit that loses to another
// (serialization failure, deadlock) is rolled back and run again, a bounded number of times.
//
// The schema is made and versioned by the program (the table schema_version); a database whose
// schema is newer than this program knows is refused rather than guessed at.
#pragma once
#include <condition_variable>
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
  static constexpr int kMaxAttempts = 24;
  // Runs after which a writer that keeps losing takes its further turns one at a time with the
  // other such writers of this instance, so that they stop colliding with each other.
  static constexpr int kLanedAfter = 2;

  // Connections an instance holds at most unless told otherwise. An outlet's server has 64
  // workers, but a unit of work holds its connection for a few milliseconds, so a few connections
  // serve them all; PostgreSQL allows 100 by default, and several instances (and the operator's
  // commands) share them.
  static constexpr int kDefaultConnections = 16;
  // A unit of work that finds every connection taken waits this long for one, then fails (503).
  static constexpr int kConnectionWaitSeconds = 30;

  // Connects to `uri` (postgresql://… or postgres://…) and makes or checks the schema. At most
  // `maxConnections` connections are open at once; 0 takes QUILLO_DB_CONNECTIONS from the
  // environment, or kDefaultConnections. A server that cannot be reached, a refused login, a
  // missing database and a newer schema each fail with a DbError that says so.
  explicit PgStorage(const std::string& uri, int maxConnections = 0);
  ~PgStorage() override;

  Schema schema() const override { return schema_; }
  int maxConnections() const { return max_; }

  // Whether `where` names a PostgreSQL database rather than a SQLite file.
  static bool isUri(const std::string& where);
  // `where` fit to print: a password in the URI (user:secret@, password=secret) becomes ***.
  static std::string redacted(const std::string& where);
  // Whether the URI carries a password, which the list of processes shows to every user.
  static bool hasPassword(const std::string& where);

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
  const int max_;
  Schema schema_;
  std::mutex retryLane_;  // held through a run by a writer that lost kLanedAfter times
  std::mutex poolMu_;  // guards idle_ and open_, never held while a unit runs
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;  // connections in use or idle
};

}  // namespace backoffice::store
