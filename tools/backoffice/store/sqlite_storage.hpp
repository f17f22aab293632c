// Storage on one SQLite file. Units that write take turns on one connection: SQLite lets one
// writer in at a time whatever the connections, and one connection keeps every read–check–write
// sequence atomic without retries, so a unit of work here runs exactly once. Units that only
// read run on connections of their own, each seeing the last commit, so a pull never waits
// behind a push.
//
// Writers that arrive while another unit runs or commits join one transaction: each unit has a
// savepoint of its own (one that throws is undone alone), and the group is committed by its last
// unit, with one disk sync for all. No unit returns before the commit that holds it, and a
// failed commit fails every unit of its group, so what a caller was answered is on disk.
//
// The WAL is copied into the database file by a thread of its own, on its own connection, so
// that no commit waits for a checkpoint.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/backoffice/store/records.hpp"
#include "tools/backoffice/store/sqlite_sql.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice::store {

class SqliteStorage final : public Storage {
 public:
  // The schema version this program makes and understands, kept in the file's user_version. A
  // file made before the version was kept reads 0 and is brought up to this one.
  static constexpr int kSchemaVersion = 1;

  // Opens (creating with mode 0600) the file and makes or updates its schema; a file of a newer
  // schema is refused (DbError).
  explicit SqliteStorage(const std::string& path);
  ~SqliteStorage() override;

  Schema schema() const override { return schema_; }

 protected:
  void transact(TxKind kind, Unit unit) override;

 private:
  struct Connection {
    Connection(const std::string& path, SqliteSql::Role role) : sql(path, role) {}
    SqliteSql sql;
    Records records{sql};
  };
  // Units that joined one transaction; `done` once it was committed or given up.
  struct Group {
    bool ran = false;  // a unit ran in it, committed or undone
    int units = 0;     // units that are to be committed
    bool done = false;
    std::string failure;  // why it was not committed; empty when it was
  };

  void write(Unit unit);
  void read(Unit unit);
  // Commits the open group; with the writer's lock held.
  void commitGroup();
  // Ends the open group without committing; with the writer's lock held.
  void abandonGroup(const std::string& why);
  void checkpoints();

  const std::string path_;
  const bool inMemory_;
  Schema schema_;

  std::mutex writerMu_;
  std::atomic<int> writersWaiting_{0};  // for writerMu_
  std::shared_ptr<Group> group_;        // the transaction open on the writer, if any
  Connection writer_;
  // A group's units wait for its commit here, not on writerMu_, so that they do not queue
  // behind the next group's units for the lock.
  std::mutex groupsMu_;
  std::condition_variable committed_;

  std::mutex readersMu_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;

  std::mutex checkpointMu_;
  std::condition_variable checkpointWanted_;
  bool checkpointDue_ = false;
  bool stopping_ = false;
  std::unique_ptr<SqliteSql> checkpointSql_;
  std::thread checkpointer_;
};

}  // namespace backoffice::store
