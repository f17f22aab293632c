// LocalDb: the device's one SQLite database (settings, documents, outbox, dead letters).
//
// Statements run synchronously on the calling (main) thread over one connection: a check and
// the write that depends on it can then never be separated by another step. The journal is
// WAL with synchronous=FULL, so a committed change survives a power cut.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/core/kv.hpp"
#include "pos_core/data/print_job.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace pos {

// A failure reported by SQLite (disk full, constraint, corrupt file), with SQLite's own text.
struct DbError : std::runtime_error {
  int code;
  DbError(int code, const std::string& what) : std::runtime_error(what), code(code) {}
};

class LocalDb final : public KeyValueStore {
 public:
  // The document tables, in schema order.
  static constexpr std::array<std::string_view, 6> kDocTables{"orders",       "invoices", "payments",
                                                             "kots",         "credit_notes", "day_docs"};
  // A push reads the outbox in batches of this many mutations.
  static constexpr int kBatch = 50;

  LocalDb() = default;
  ~LocalDb() override;
  LocalDb(const LocalDb&) = delete;
  LocalDb& operator=(const LocalDb&) = delete;

  // The support-data directory: $XDG_DATA_HOME (or ~/.local/share) joined with the
  // application identifier; a folder named after the executable is used instead when only
  // that one exists. Nothing is created here.
  static std::filesystem::path defaultDir();

  // Opens (creating when new) "pos.db" in defaultDir(), or in `dir` when given. The folder is
  // created with its parents and kept 0700; the database files are 0600 (they hold the device
  // token and PIN hashes).
  void open();
  void open(const std::filesystem::path& dir);
  void close() noexcept;
  bool isOpen() const noexcept { return _db != nullptr; }
  const std::filesystem::path& path() const noexcept { return _path; }

  // Key-value settings. The value is JSON text, exactly as stored in the `v` column; setKv
  // refuses text that is not JSON so every stored value can be read back.
  std::optional<std::string> kv(const std::string& key) override;
  void setKv(const std::string& key, const std::string& value) override;
  // The same with decoded values: null when the key is absent (or holds JSON null).
  Json kvJson(const std::string& key);
  void setKvJson(const std::string& key, const Json& value);

  // Inserts or replaces a document row. `at` defaults to the document's "updated_at",
  // "issued_at" or "received_at" (the first that is text), else null. `text`, when given, is
  // the document's JSON text already made by the caller.
  void put(std::string_view table, const Json& doc, std::optional<std::string> at = std::nullopt,
           const std::string* text = nullptr);
  // Documents updated after `since`, plus every open or billed one, in row order.
  std::vector<Json> recent(std::string_view table, const std::string& since);
  // The "status" column of a document row, or nullopt when there is no such row.
  std::optional<std::string> statusOf(std::string_view table, const std::string& id);
  // The query plans (EXPLAIN QUERY PLAN details) of the statements behind recent and
  // docsOfOrders: support staff and tests check that they use the indexes.
  std::vector<std::string> planOfRecent(std::string_view table);
  std::vector<std::string> planOfDocsOfOrders(std::string_view table);
  // …and of outboxCount(entityId), asked for every order a pull brings.
  std::vector<std::string> planOfQueuedFor();
  // The documents of `table` whose id is one of `ids` (in row order; unknown ids are skipped).
  std::vector<Json> docsWithIds(std::string_view table, const std::vector<std::string>& ids);
  // The documents of `table` whose order_id is one of `orderIds`, in row order.
  std::vector<Json> docsOfOrders(std::string_view table, const std::vector<std::string>& orderIds);
  // The bill printed with `number`, or null.
  Json invoiceByNumber(const std::string& number);

  // Outbox.
  void enqueue(const Json& mutation);
  // The same, with the payload given as JSON text (the envelope's own "payload" is ignored).
  void enqueue(const Json& mutation, std::string_view payloadText);
  // Folds an "order.upsert" into the newest queued mutation when that one is an upsert of the
  // same order that has never been sent. True: absorbed, do not enqueue.
  bool coalesce(const Json& mutation);
  bool coalesce(const std::string& entityId, std::string_view payloadText);
  std::vector<Json> outboxBatch();
  // The oldest mutations for one push: at most `maxCount`, and no more than `maxBytes` of
  // stored text together, except that the oldest mutation comes alone when it is larger.
  struct PushBatch {
    // What the sender needs of each mutation: {"id", "type", "entityId"}, from the row's
    // columns. The stored texts are not decoded; `whole` decodes one when it is needed.
    std::vector<Json> mutations;
    std::vector<std::string> docs;      // per mutation, its stored envelope
    std::vector<std::string> payloads;  // per mutation; empty when the envelope holds it
    // The request that sends them, {"mutations": […]}, put together from the stored texts.
    std::string body;
    size_t bytes = 0;   // the stored texts of the mutations, together
    bool more = false;  // the outbox holds mutations after these
    int64_t lastSeq = 0;  // the queue position of the last row read (a skipped one included)
    // Mutation `i` whole, with its payload.
    Json whole(size_t i) const;
  };
  // The oldest queued mutations after queue position `afterSeq`.
  PushBatch pushBatch(int maxCount, size_t maxBytes, int64_t afterSeq = 0);
  // Every queued mutation, oldest first, and every dead letter as {"id", "message", "mutation"}:
  // what a wipe would destroy.
  std::vector<Json> outboxAll();
  std::vector<Json> deadAll();
  void removeOutbox(const std::string& id);
  // Adds one to the stored row's "attempts" (and mirrors the new count into `mutation`).
  // Only that field changes: a payload folded in since the batch was read is kept.
  void bumpAttempts(Json& mutation);
  // Moves the mutation to the dead letters: insert and delete commit together.
  void toDead(const Json& mutation, const std::string& message);
  int outboxCount(std::optional<std::string> entityId = std::nullopt);
  int deadCount();
  // Deletes every row of every table (one transaction); the tables and the outbox numbering stay.
  void wipe();

  // Print jobs. addPrintJob stores the job (in the caller's transaction, when there is one) and
  // gives it its seq.
  int64_t addPrintJob(PrintJob& job);
  // The jobs waiting or on their way, oldest first.
  std::vector<PrintJob> unfinishedPrintJobs();
  // Every job that prints the document `ref`, oldest first.
  std::vector<PrintJob> printJobsOf(const std::string& ref);
  // Writes the job's state and fields back to its row.
  void updatePrintJob(const PrintJob& job);
  // Forgets finished jobs created before `before` (ISO time).
  void prunePrintJobs(const std::string& before);

  // True when another connection (another copy of the program on this device) may have
  // committed since this one last did: the rows it holds in memory may be stale. Inside a
  // transaction this reflects the state the transaction sees.
  bool changedElsewhere();

  // Marks the mutations a push is about to send, for good. coalesce never folds a change into
  // a row that was sent: the server may already have applied it (a push that timed out after
  // the server answered), and a server answers a replayed mutation id with its first result,
  // so a change folded into it would be lost.
  void markSent(const std::vector<std::string>& ids);
  // Takes the mark back after a push that never reached the server whole (or that the server
  // refused as a whole): nothing of it was applied, so the rows may take later changes again.
  void markUnsent(const std::vector<std::string>& ids);
  // Marks every queued row sent.
  void markAllSent();
  bool wasSent(const std::string& id);

  // A write transaction: commit() makes it durable; leaving the scope without commit() rolls
  // it back. Nested transactions become savepoints of the outer one.
  class Tx {
   public:
    // `waitForDisk` false: the commit does not wait for the disk (see lazyTransaction).
    explicit Tx(LocalDb& db, bool waitForDisk = true);
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;
    ~Tx();
    void commit();

   private:
    void _end();
    LocalDb& _db;
    int _level;
    bool _lazy;
    bool _done = false;
  };
  Tx transaction() { return Tx(*this); }
  // A transaction for what can be had again from the server: its commit survives the
  // program's crash but may be undone by a power cut, and does not wait for the disk. The
  // file stays whole either way, and the next ordinary commit makes it durable along with
  // itself. Nested in another transaction, it is that one's part.
  Tx lazyTransaction() { return Tx(*this, false); }
  // True when a lazy commit came after this connection's last commit that waited for the disk:
  // a power cut could still take it back.
  bool lazyPending() const { return _lazyPending; }
  // The connection's PRAGMA synchronous (2 = FULL, every commit waits for the disk).
  int synchronousSetting();

  // While one is held, commits leave the write-ahead log as it grows instead of copying it
  // into the database every thousand pages: a long run of writes (a push of thousands) would
  // copy the same outbox pages many times over, each time waiting for the disk twice. The
  // last hold to go copies the log once, if it grew past that size.
  class CheckpointHold {
   public:
    explicit CheckpointHold(LocalDb& db);
    CheckpointHold(const CheckpointHold&) = delete;
    CheckpointHold& operator=(const CheckpointHold&) = delete;
    ~CheckpointHold();

   private:
    LocalDb& _db;
    uint64_t _opening;  // which opening of the file it holds
  };
  // The log's size in pages after the last commit under a hold (0 when none is held).
  int heldLogPages() const { return _walPages; }

  // Runs after every successful write statement with its SQL text. Tests use it to stop a
  // sequence of writes part-way (by throwing) and check what a crash would leave behind.
  void setAfterWriteHook(std::function<void(std::string_view sql)> hook) { _afterWrite = std::move(hook); }

 private:
  struct Stmt;
  enum S : int {
    kKvGet, kKvSet,
    kPutOrders, kPutInvoices, kPutPayments, kPutKots, kPutCreditNotes, kPutDayDocs,
    kRecentOrders, kRecentInvoices, kRecentPayments, kRecentKots, kRecentCreditNotes, kRecentDayDocs,
    kIdsOrders, kIdsInvoices, kIdsPayments, kIdsKots, kIdsCreditNotes, kIdsDayDocs,
    kOfOrders, kOfInvoices, kOfPayments, kOfKots, kOfCreditNotes, kOfDayDocs,
    kStatusOrders, kStatusInvoices, kStatusPayments, kStatusKots, kStatusCreditNotes, kStatusDayDocs,
    kInvoiceByNumber,
    kEnqueue, kEnqueuePayload, kRewriteNewest, kBatchStmt, kOutboxAll, kDeadAll, kRemove, kDocById, kRewriteById,
    kMarkSent, kMarkUnsent, kMarkAllSent, kSentById, kPushBatchStmt,
    kDeadInsert, kCountAll, kCountEntity, kCountDead,
    kWipeKv, kWipeOrders, kWipeInvoices, kWipePayments, kWipeKots, kWipeCreditNotes, kWipeDayDocs, kWipeOutbox, kWipeDead,
    kWipePrintJobs, kJobAdd, kJobsUnfinished, kJobsOfRef, kJobUpdate, kJobsPrune,
    kBegin, kCommit,
    kStmtCount
  };

  sqlite3_stmt* stmt(S which);
  void step(S which);  // runs a write statement to completion
  void control(S which);  // begins or commits a transaction
  void exec(const char* sql);
  [[noreturn]] void fail(const char* what);
  static int tableIndex(std::string_view table);
  std::vector<Json> readDocs(S which, const char* table);
  std::vector<std::string> planOf(S which);
  std::vector<PrintJob> readJobs(S which, const std::string* ref);
  void insertOutbox(const Json& mutation, std::optional<std::string_view> payloadText);
  void migrate(int version);

  sqlite3* _db = nullptr;
  std::filesystem::path _path;
  std::array<sqlite3_stmt*, kStmtCount> _stmts{};
  int _txDepth = 0;
  uint64_t _openings = 0;  // counts the file's openings
  int _holds = 0;     // CheckpointHolds alive on this opening
  int _walPages = 0;  // the log's size under them
  uint64_t _seenVersion = 0;  // the data version after this connection's last commit
  bool _lazyPending = false;
  uint64_t dataVersion();
  std::function<void(std::string_view)> _afterWrite;
};

}  // namespace pos
