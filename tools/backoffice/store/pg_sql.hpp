// The SQL connection on PostgreSQL: one libpq connection, statements written with `?` turned
// into $1…$n and kept prepared by their text, parameters and results in text form.
//
// Writers run SERIALIZABLE: every read–check–write sequence of the rules (an order's version, the
// one live bill of an order, a series counter, a mutation id, a pairing code) holds against
// other connections without a lock of our own, and the loser of two transactions in conflict
// gets a DbError whose conflict() is true, so that the storage runs its unit again. Readers run
// REPEATABLE READ READ ONLY: one snapshot for the whole unit, and never a wait or a conflict.
//
// BEGIN and the statements run unanswered are sent in a pipeline and answered together with the
// next statement that waits: a unit pays one round trip for them, not one each.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/backoffice/store/sql.hpp"

struct pg_conn;

namespace backoffice::store {

class PgCursor;

// `?` placeholders outside string literals, quoted identifiers and comments numbered $1…$n.
// Sets `count` to the number of placeholders.
std::string numberPlaceholders(std::string_view sql, int& count);

class PgSql final : public Sql {
 public:
  // Connects with a libpq connection string or URI (postgresql://user@host:port/db); the password
  // comes from PGPASSWORD or ~/.pgpass, never from the URI a caller logs.
  explicit PgSql(const std::string& conninfo);
  ~PgSql() override;
  PgSql(const PgSql&) = delete;
  PgSql& operator=(const PgSql&) = delete;

  void exec(const char* sql) override;
  Stmt prepare(const char* sql) override;
  int changes() const override { return changes_; }

  void begin(TxKind kind) override;
  // A transaction that failed earlier is not committed: PostgreSQL answers its COMMIT with a
  // rollback, and this throws.
  void commit() override;
  void rollback() noexcept override;

  void savepoint(const char* name) override;
  void releaseSavepoint(const char* name) override;
  void rollbackToSavepoint(const char* name) override;

  // False once the server went away; such a connection is not used again.
  bool healthy() const;

 private:
  friend class PgCursor;
  struct Prepared {
    std::string name;
    int params = 0;
    std::unique_ptr<PgCursor> idle;  // a cursor kept for the next use of this text
  };
  // Runs a command with no parameters, throwing DbError on failure.
  void command(const char* sql);
  // Statements sent without waiting go in a pipeline, which the next statement that waits
  // settles first: one round trip for all of them.
  void enterPipeline();
  void pipelined();  // counts one statement sent
  void endSegment();
  // Reads the answers of the statements sent so far; throws the first failure among them.
  void settle();
  // The same, dropping any failure (before a rollback).
  void settleQuietly() noexcept;

  pg_conn* conn_ = nullptr;
  int changes_ = 0;
  std::vector<int> segments_;  // statements in the pipeline, per segment up to a sync
  bool inPipeline_ = false;
  std::map<std::string, Prepared, std::less<>> prepared_;
};

}  // namespace backoffice::store
