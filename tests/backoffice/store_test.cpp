// The storage under the back office's rules: units of work and savepoints, and database files
// made by the first schema.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "tests/backoffice/server_fixture.hpp"
#include "tools/backoffice/store/pg_sql.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace bo_test {
namespace {

using backoffice::store::Records;
using backoffice::store::Storage;

std::vector<std::string> loggedIds(Storage& storage, const std::string& outletId) {
  std::vector<std::string> ids;
  for (const auto& c : storage.read([&](Records& r) { return r.changesAfter(outletId, 0, 1000); }))
    ids.push_back(c.entityId);
  return ids;
}

// Constant SQL run on a PostgreSQL database from outside the storage.
void execPg(const std::string& uri, const char* sql) {
  PGconn* conn = PQconnectdb(uri.c_str());
  PGresult* res = PQexec(conn, sql);
  EXPECT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << PQresultErrorMessage(res);
  PQclear(res);
  PQfinish(conn);
}

TEST(BackofficeStore, AUnitOfWorkIsKeptWholeOrNotAtAll) {
  TempDir dir;
  auto storage = Storage::open(newDatabase(dir, "store.db"));
  struct Refused {};

  // A unit that throws leaves nothing behind, and its exception reaches the caller.
  EXPECT_THROW(storage->write([](Records& r) {
    r.logChange("outlet-1", "item", "lost");
    throw Refused{};
  }),
               Refused);
  EXPECT_EQ(loggedIds(*storage, "outlet-1"), std::vector<std::string>{});

  // The storage goes on working after it, and what a unit returns is the call's result.
  int64_t cursor = storage->write([](Records& r) {
    r.logChange("outlet-1", "item", "kept");
    return r.cursorOf("outlet-1");
  });
  EXPECT_GT(cursor, 0);
  EXPECT_EQ(storage->read([](Records& r) { return r.cursorOf("outlet-1"); }), cursor);

  // A savepoint rolled back takes back its own rows only.
  storage->write([](Records& r) {
    r.logChange("outlet-1", "item", "before");
    r.savepoint("step");
    r.logChange("outlet-1", "item", "undone");
    r.rollbackToSavepoint("step");
    r.releaseSavepoint("step");
    r.logChange("outlet-1", "item", "after");
  });
  EXPECT_EQ(loggedIds(*storage, "outlet-1"), (std::vector<std::string>{"kept", "before", "after"}));
}

TEST(BackofficeStore, WritersAtOnceRunOneAfterTheOtherAndAFailingOneIsUndoneAlone) {
  TempDir dir;
  auto storage = Storage::open(newDatabase(dir, "store.db"));
  struct Refused {};
  constexpr int kThreads = 8, kUnits = 25;
  std::vector<std::vector<int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int u = 0; u < kUnits; ++u) {
        const std::string id = std::to_string(t) + "-" + std::to_string(u);
        // Every third unit writes and then fails: its row must not stay, whoever else shares
        // its commit.
        if (u % 3 == 2) {
          EXPECT_THROW(storage->write([&](Records& r) {
            r.logChange("outlet-1", "item", "lost-" + id);
            throw Refused{};
          }),
                       Refused);
          continue;
        }
        // Reads the log's end and writes after it: a unit that saw another's write half-done, or
        // ran beside it, would get a cursor someone else also got.
        seen[t].push_back(storage->write([&](Records& r) {
          int64_t before = r.cursorOf("outlet-1");
          r.logChange("outlet-1", "item", "kept-" + id);
          return r.cursorOf("outlet-1") - before == 1 ? r.cursorOf("outlet-1") : -1;
        }));
        // What the write returned is committed: a reader on another connection sees it.
        int64_t committed = storage->read([](Records& r) { return r.cursorOf("outlet-1"); });
        EXPECT_GE(committed, seen[t].back());
      }
    });
  for (auto& th : threads) th.join();
  std::set<int64_t> cursors;
  for (const auto& v : seen) cursors.insert(v.begin(), v.end());
  const size_t kept = static_cast<size_t>(kThreads) * (kUnits - kUnits / 3);
  EXPECT_EQ(cursors.size(), kept);
  EXPECT_EQ(cursors.count(-1), 0u);
  auto ids = loggedIds(*storage, "outlet-1");
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const std::string& id) { return id.rfind("lost-", 0) == 0; }), 0);
  EXPECT_EQ(ids.size(), kept);
}

TEST(BackofficeStore, AReadDoesNotWaitForAWriteInProgressAndSeesOnlyWhatWasCommitted) {
  TempDir dir;
  auto storage = Storage::open(newDatabase(dir, "store.db"));
  storage->write([](Records& r) { r.logChange("outlet-1", "item", "committed"); });
  std::promise<void> written, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread writer([&] {
    storage->write([&](Records& r) {
      r.logChange("outlet-1", "item", "in-progress");
      written.set_value();
      released.wait();
    });
  });
  written.get_future().wait();
  // The writer holds its transaction open until the read is over; a read queued behind it would
  // never end (the watchdog below fails the test instead of hanging it).
  auto read = std::async(std::launch::async, [&] { return loggedIds(*storage, "outlet-1"); });
  const bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  writer.join();
  ASSERT_TRUE(answered) << "the read waited for the write";
  EXPECT_EQ(read.get(), std::vector<std::string>{"committed"});
  EXPECT_EQ(loggedIds(*storage, "outlet-1"), (std::vector<std::string>{"committed", "in-progress"}));
}

// The pull's cursor is safe against commits out of order: while a unit that logged a change is
// still open, no later change of the outlet is visible either, so a pull can never step past a
// change that is yet to be committed.
TEST(BackofficeStore, NoChangeIsSeenWhileAnEarlierOneMayStillBeCommitted) {
  TempDir dir;
  auto storage = Storage::open(newDatabase(dir, "store.db"));
  std::promise<void> written, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread first([&] {
    bool once = false;
    storage->write([&](Records& r) {
      r.logChange("outlet-1", "item", "first");
      if (!once) {
        once = true;
        written.set_value();
        released.wait();
      }
    });
  });
  written.get_future().wait();
  // A second writer of the same outlet, on a connection of its own, logs a change of its own
  // meanwhile; if it could commit, a pull now would see it and take its position as the cursor.
  std::atomic<bool> laterCommitted{false};
  std::thread later([&] {
    storage->write([&](Records& r) { r.logChange("outlet-1", "item", "later"); });
    laterCommitted = true;
  });
  // Give the later writer every chance to commit wrongly before looking.
  for (int i = 0; i < 50 && !laterCommitted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::vector<std::string> during = loggedIds(*storage, "outlet-1");
  const int64_t cursorDuring = storage->read([](Records& r) { return r.cursorOf("outlet-1"); });
  release.set_value();
  first.join();
  later.join();
  EXPECT_EQ(during, std::vector<std::string>{}) << "a change was seen before an earlier one was committed";
  EXPECT_EQ(cursorDuring, 0);
  // Both land, numbered in the order they committed.
  auto rows = storage->read([](Records& r) { return r.changesAfter("outlet-1", 0, 10); });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entityId, "first");
  EXPECT_EQ(rows[1].entityId, "later");
  EXPECT_LT(rows[0].seq, rows[1].seq);
}

// A batch's rows go several to a statement, sent without waiting for the answer where the
// database allows: a failure among them still undoes the whole unit, and the outlet's next unit
// (which waits for its turn behind the failed one) runs.
TEST(BackofficeStore, AFailingRowOfABatchUndoesItsUnitAndTheOutletsNextUnitRuns) {
  TempDir dir;
  auto storage = Storage::open(newDatabase(dir, "store.db"));
  storage->write([](Records& r) { r.logChange("outlet-1", "item", "kept"); });
  const std::vector<Records::NewOrder> sameOrderTwice{{"ord-1", "open", "{}", "m-1", "{}"},
                                                       {"ord-1", "open", "{}", "m-2", "{}"}};
  EXPECT_THROW(storage->writeForOutlet("outlet-1",
                                       [&](Records& r) {
                                         r.logChange("outlet-1", "item", "lost");
                                         r.saveNewOrders("outlet-1", "dev-1", sameOrderTwice, "2026-12-15T10:00:00Z");
                                         return r.cursorOf("outlet-1");
                                       }),
               backoffice::store::DbError);
  EXPECT_EQ(loggedIds(*storage, "outlet-1"), std::vector<std::string>{"kept"});
  auto other = std::async(std::launch::async, [&] {
    return storage->writeForOutlet("outlet-1", [&](Records& r) {
      r.saveNewOrders("outlet-1", "dev-1", {sameOrderTwice[0]}, "2026-12-15T10:00:00Z");
      return r.cursorOf("outlet-1");
    });
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the outlet's turn was kept";
  EXPECT_EQ(other.get(), storage->read([](Records& r) { return r.cursorOf("outlet-1"); }));
  auto stored = storage->read([](Records& r) { return r.storedIds({"ord-1", "ord-2"}, {"m-1", "m-2"}); });
  EXPECT_EQ(stored.orders, std::set<std::string>{"ord-1"});
  EXPECT_EQ(stored.mutations, std::set<std::string>{"m-1"});
  EXPECT_EQ(loggedIds(*storage, "outlet-1"), (std::vector<std::string>{"kept", "ord-1"}));
}

// PostgreSQL numbers its parameters: every `?` the records write becomes $1…$n in order, and one
// inside a string literal, a quoted name or a comment stays as it is.
TEST(BackofficeStore, PlaceholdersAreNumberedOnlyWhereTheyAreParameters) {
  struct Case {
    const char* sql;
    const char* numbered;
    int count;
  } cases[] = {
      {"SELECT 1", "SELECT 1", 0},
      {"UPDATE t SET a = ?, b = ? WHERE c = ?", "UPDATE t SET a = $1, b = $2 WHERE c = $3", 3},
      {"SELECT '?' || ? FROM t", "SELECT '?' || $1 FROM t", 1},
      {"SELECT 'it''s ?', ? FROM t", "SELECT 'it''s ?', $1 FROM t", 1},
      {"SELECT \"odd?name\" FROM t WHERE x = ?", "SELECT \"odd?name\" FROM t WHERE x = $1", 1},
      {"SELECT ? -- why?\nFROM t WHERE y = ?", "SELECT $1 -- why?\nFROM t WHERE y = $2", 2},
      {"SELECT a FROM t WHERE s = 'a''?' AND n IN (?, ?)", "SELECT a FROM t WHERE s = 'a''?' AND n IN ($1, $2)", 2},
  };
  for (const Case& c : cases) {
    int count = -1;
    EXPECT_EQ(backoffice::store::numberPlaceholders(c.sql, count), c.numbered) << c.sql;
    EXPECT_EQ(count, c.count) << c.sql;
  }
}

// A database whose schema a newer program made is refused with the reason, not used half-known.
TEST(BackofficeStore, ADatabaseOfANewerSchemaIsRefused) {
  TempDir dir;
  const std::string where = newDatabase(dir);
  EXPECT_TRUE(Storage::open(where)->schema().created);
  EXPECT_EQ(Storage::open(where)->schema().before, 1);  // its own version opens again, as it is
  if (onPostgres()) {
    execPg(where, "INSERT INTO schema_version(version) VALUES(2)");
  } else {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(where.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  try {
    Storage::open(where);
    FAIL() << "a newer schema was opened";
  } catch (const backoffice::store::DbError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The database's schema is version 2, newer than this program's 1; upgrade quillo-backoffice");
  }
}

// The schema as the back office first made its files, frozen: whatever the schema becomes, a file
// made then must open, with its rows in the order they arrived.
const char* kFirstSchema = R"SQL(
CREATE TABLE outlets(id TEXT PRIMARY KEY, doc TEXT NOT NULL, extras TEXT NOT NULL,
  online_enabled INTEGER NOT NULL DEFAULT 1, online_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE owners(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL, password_hash TEXT NOT NULL);
CREATE TABLE owner_outlets(owner_id TEXT NOT NULL, outlet_id TEXT NOT NULL, PRIMARY KEY(owner_id, outlet_id));
CREATE TABLE sessions(token_hash TEXT PRIMARY KEY, owner_id TEXT NOT NULL,
  device_name TEXT, created_at TEXT NOT NULL, expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE devices(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, name TEXT NOT NULL,
  kind TEXT NOT NULL, app_version TEXT, series_prefix TEXT NOT NULL UNIQUE, token_hash TEXT UNIQUE,
  revoked INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, last_seen TEXT, kot_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE invoice_seqs(series_prefix TEXT NOT NULL, fy TEXT NOT NULL,
  last_seq INTEGER NOT NULL, PRIMARY KEY(series_prefix, fy));
CREATE TABLE pairing_codes(code TEXT PRIMARY KEY, outlet_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL, used_at TEXT, device_id TEXT);
CREATE TABLE catalog(kind TEXT NOT NULL, id TEXT NOT NULL, outlet_id TEXT NOT NULL,
  position INTEGER NOT NULL, doc TEXT NOT NULL, PRIMARY KEY(kind, id));
CREATE TABLE staff(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, position INTEGER NOT NULL,
  doc TEXT NOT NULL, pin_hash TEXT);
CREATE TABLE orders(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, version INTEGER NOT NULL,
  status TEXT NOT NULL, doc TEXT NOT NULL);
CREATE INDEX orders_open ON orders(outlet_id, status);
CREATE TABLE order_versions(order_id TEXT NOT NULL, version INTEGER NOT NULL,
  device_id TEXT NOT NULL, PRIMARY KEY(order_id, version));
CREATE TABLE kots(id TEXT PRIMARY KEY, order_id TEXT NOT NULL, device_id TEXT NOT NULL,
  number TEXT NOT NULL UNIQUE, doc TEXT NOT NULL);
CREATE TABLE invoices(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, order_id TEXT NOT NULL,
  device_id TEXT NOT NULL, number TEXT NOT NULL UNIQUE, public_token TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL, doc TEXT NOT NULL);
CREATE TABLE payments(id TEXT PRIMARY KEY, invoice_id TEXT NOT NULL, order_id TEXT NOT NULL,
  amount INTEGER NOT NULL, status TEXT NOT NULL, doc TEXT NOT NULL);
CREATE INDEX payments_invoice ON payments(invoice_id);
CREATE TABLE moved_lines(line_id TEXT PRIMARY KEY, from_order TEXT NOT NULL, to_order TEXT NOT NULL);
CREATE INDEX invoices_order ON invoices(order_id);
CREATE TABLE audit(id TEXT PRIMARY KEY, device_id TEXT NOT NULL, doc TEXT NOT NULL);
CREATE TABLE mutations(id TEXT PRIMARY KEY, device_id TEXT NOT NULL, type TEXT,
  status TEXT NOT NULL, result TEXT NOT NULL, at TEXT NOT NULL);
CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, outlet_id TEXT NOT NULL,
  entity TEXT NOT NULL, entity_id TEXT NOT NULL, op TEXT NOT NULL);
CREATE INDEX changes_outlet ON changes(outlet_id, seq);
CREATE TABLE online_orders(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, seq INTEGER NOT NULL,
  status TEXT NOT NULL, doc TEXT NOT NULL, updated_at INTEGER NOT NULL);
)SQL";

// Two outlets, three orders on the terminals (open and billed mixed, so that no index hands them
// out in the order they were added) and two live bills for one of them, each added in an order
// that their ids do not follow.
const char* kFirstRows = R"SQL(
INSERT INTO outlets(id, doc, extras) VALUES('outlet-z', '{"id":"outlet-z","name":"Zaiqa"}', '{}');
INSERT INTO outlets(id, doc, extras) VALUES('outlet-a', '{"id":"outlet-a","name":"Annapurna"}', '{}');
INSERT INTO orders(id, outlet_id, version, status, doc)
  VALUES('ord-z', 'outlet-z', 1, 'open', '{"id":"ord-z","status":"open","version":1,"lines":[]}');
INSERT INTO orders(id, outlet_id, version, status, doc)
  VALUES('ord-a', 'outlet-z', 1, 'billed', '{"id":"ord-a","status":"billed","version":1,"lines":[]}');
INSERT INTO orders(id, outlet_id, version, status, doc)
  VALUES('ord-m', 'outlet-z', 1, 'open', '{"id":"ord-m","status":"open","version":1,"lines":[]}');
INSERT INTO invoices(id, outlet_id, order_id, device_id, number, public_token, status, doc)
  VALUES('inv-z', 'outlet-z', 'ord-z', 'dev-old', 'ZZ/26-27/000001', 'ZZZZZZZZZZZZZZZ1', 'issued',
         '{"id":"inv-z","number":"ZZ/26-27/000001","totals":{"total":5000}}');
INSERT INTO invoices(id, outlet_id, order_id, device_id, number, public_token, status, doc)
  VALUES('inv-a', 'outlet-z', 'ord-z', 'dev-old', 'ZZ/26-27/000002', 'ZZZZZZZZZZZZZZZ2', 'issued',
         '{"id":"inv-a","number":"ZZ/26-27/000002","totals":{"total":5000}}');
)SQL";

void execRaw(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

std::vector<std::string> openOrderIds(backoffice::Backoffice& bo, const std::string& token) {
  std::vector<std::string> ids;
  Json boot = bo.bootstrap(token);
  for (const auto& o : boot.at("open_orders")) ids.push_back(o.at("id").get<std::string>());
  return ids;
}

// On PostgreSQL, the same rows in the schema the program made: its numbered column keeps the
// order they arrived in as SQLite's row numbers do.
TEST(BackofficeStore, AFileOfTheFirstSchemaOpensWithItsRowsInTheOrderTheyArrived) {
  TempDir dir;
  backoffice::Backoffice::Options opt;
  if (onPostgres()) {
    opt.dbPath = newDatabase(dir);
    Storage::open(opt.dbPath);
    execPg(opt.dbPath, kFirstRows);
  } else {
    opt.dbPath = dir.path() + "/first.db";
    execRaw(opt.dbPath, kFirstSchema);
    execRaw(opt.dbPath, kFirstRows);
  }

  std::string token;
  {
    backoffice::Backoffice bo(opt);
    // The operator's pairing code is for the outlet made first.
    Json paired = bo.pair(Json{{"code", bo.newPairingCode()}}, "127.0.0.1");
    token = paired.at("token").get<std::string>();
    EXPECT_EQ(paired.at("device").at("outlet_id"), "outlet-z");

    Json pushed =
        bo.push(token, Json{{"mutations", Json::array({mutation("order.upsert", "ord-b", orderDoc("ord-b", 1), 0)})}});
    ASSERT_EQ(pushed.at("results")[0].at("status"), "applied");
    EXPECT_EQ(openOrderIds(bo, token), (std::vector<std::string>{"ord-z", "ord-a", "ord-m", "ord-b"}));

    // Of the two live bills the file holds for ord-z, the first to arrive is the one that stands.
    Json device = bo.bootstrap(token).at("device");
    std::string number =
        device.at("series_prefix").get<std::string>() + "/" + device.at("fy").get<std::string>() + "/000001";
    Json bill = bo.push(
        token, Json{{"mutations",
                     Json::array({mutation("invoice.issue", "ord-z",
                                           invoicePayload("inv-new", "ord-z", number, "NEWNEWNEWNEWNEW1", 5000))})}});
    const Json& result = bill.at("results")[0];
    EXPECT_EQ(result.at("status"), "conflict");
    EXPECT_EQ(result.at("entity").at("superseded_by").at("id"), "inv-z");
  }

  // Opened again, it keeps that order.
  backoffice::Backoffice again(opt);
  Json pushed =
      again.push(token, Json{{"mutations", Json::array({mutation("order.upsert", "ord-c", orderDoc("ord-c", 1), 0)})}});
  ASSERT_EQ(pushed.at("results")[0].at("status"), "applied");
  EXPECT_EQ(openOrderIds(again, token), (std::vector<std::string>{"ord-z", "ord-a", "ord-m", "ord-b", "ord-c"}));
}

}  // namespace
}  // namespace bo_test
