// Running the back office as an operator does: migrating the schema, the reasons it will not start,
// what it prints about its database, its health, its connections to PostgreSQL, and moving an
// outlet's SQLite file into a PostgreSQL database.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "pos_core/domain/business_day.hpp"
#include "tests/backoffice/program_fixture.hpp"
#include "tools/backoffice/store/pg_storage.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace bo_test {
namespace {

using backoffice::store::PgStorage;
using backoffice::store::Records;

// Constant SQL on the test's database, whichever kind it is.
void execOn(const std::string& db, const std::string& sql) {
  if (PgStorage::isUri(db)) {
    PGconn* conn = PQconnectdb(db.c_str());
    PGresult* res = PQexec(conn, sql.c_str());
    auto status = PQresultStatus(res);
    std::string err = PQresultErrorMessage(res);
    PQclear(res);
    PQfinish(conn);
    ASSERT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << err;
    return;
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(raw);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An exception's text or a crash would show these instead of the program's own words.
void expectCleanRefusal(int rc, const std::string& out, const std::string& reason) {
  EXPECT_EQ(rc, 1) << out;
  EXPECT_TRUE(has(out, "quillo-backoffice: " + reason)) << "wanted: " << reason << "\ngot: " << out;
  EXPECT_FALSE(has(out, "terminate called")) << out;
  EXPECT_FALSE(has(out, "exec ")) << out;
}

TEST(BackofficeOperations, MigrateMakesTheSchemaOnceAndRefusesANewerOne) {
  TempDir dir;
  const std::string db = newDatabase(dir);
  std::string out;
  ASSERT_EQ(runCommand({"--db", db, "migrate"}, out), 0) << out;
  EXPECT_TRUE(has(out, "Schema at version 1 (created)")) << out;
  out.clear();
  ASSERT_EQ(runCommand({"--db", db, "migrate"}, out), 0) << out;
  EXPECT_TRUE(has(out, "Schema at version 1 (already up to date)")) << out;
  // Migrating makes tables only: no demo outlet is seeded into them.
  {
    auto storage = backoffice::store::Storage::open(db);
    EXPECT_FALSE(storage->read([](Records& r) { return r.hasOutlet(); }));
  }

  execOn(db, onPostgres() ? "INSERT INTO schema_version(version) VALUES(7)" : "PRAGMA user_version = 7");
  const std::string newer = "The database's schema is version 7, newer than this program's 1; upgrade quillo-backoffice";
  out.clear();
  expectCleanRefusal(runCommand({"--db", db, "migrate"}, out), out, newer);
  // The server refuses it the same way before it listens.
  out.clear();
  expectCleanRefusal(runCommand({"--db", db, "--port", "0", "--quiet"}, out), out, newer);
  EXPECT_FALSE(has(out, "listening")) << out;
}

TEST(BackofficeOperations, MigrateUpgradesAFileMadeBeforeItsSchemaWasVersioned) {
  if (onPostgres()) GTEST_SKIP() << "about SQLite files";
  TempDir dir;
  const std::string db = dir.path() + "/old.db";
  execOn(db, "CREATE TABLE outlets(id TEXT PRIMARY KEY, doc TEXT NOT NULL, extras TEXT NOT NULL, "
             "online_enabled INTEGER NOT NULL DEFAULT 1, online_seq INTEGER NOT NULL DEFAULT 0)");
  std::string out;
  ASSERT_EQ(runCommand({"--db", db, "migrate"}, out), 0) << out;
  EXPECT_TRUE(has(out, "Schema at version 1 (upgraded from version 0)")) << out;
  auto storage = backoffice::store::Storage::open(db);
  EXPECT_EQ(storage->schema().before, 1);
  EXPECT_TRUE(storage->read([](Records& r) { return r.changesAfter("outlet-x", 0, 10).empty(); }));
}

// Every database the program cannot use stops it with the reason in the operator's words, as a
// command and as the server.
TEST(BackofficeOperations, ADatabaseItCannotUseStopsItWithTheReason) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string db;
    EnvChanges env;
    std::string reason;
  };
  std::vector<Case> cases;
  if (onPostgres()) {
    auto& pg = test_support::PgServer::shared();
    const std::string pwDb = pg.databaseWithPassword("cashier_pw", "right-horse");
    cases = {
        {"no server at the socket", "postgresql://postgres@%2Fnonexistent-quillo-socket/x", {},
         "Cannot reach the database server at /nonexistent-quillo-socket:5432"},
        {"a missing database", pg.uri("no_such_db"), {},
         "The database no_such_db does not exist on the server at " + pg.dir()},
        {"an unknown user", pg.uri("postgres", "nobody_known"), {},
         "The database server at " + pg.dir() + ":5432 refused user nobody_known: authentication failed"},
        {"a wrong password", pwDb, {{"PGPASSWORD", "wrong-horse"}},
         "The database server at " + pg.dir() + ":5432 refused user cashier_pw: authentication failed"},
        {"no password", pwDb, {{"PGPASSWORD", nullptr}, {"PGPASSFILE", "/nonexistent/pgpass"}},
         "The database server at " + pg.dir() + ":5432 wants a password for user cashier_pw and none was given"},
    };
    // The right password, from the environment, lets it in.
    std::string out;
    EXPECT_EQ(runCommand({"--db", pwDb, "migrate"}, out, {{"PGPASSWORD", "right-horse"}}), 0) << out;
  } else {
    std::ofstream(dir.path() + "/plain-file") << "not a folder";
    std::ofstream(dir.path() + "/notes.db") << "these are not the tables you are looking for, not even close\n";
    cases = {
        {"a folder that cannot be made", dir.path() + "/plain-file/data/bo.db", {},
         "Cannot create the folder " + dir.path() + "/plain-file/data for the database: Not a directory"},
        {"a file that is not a database", dir.path() + "/notes.db", {},
         "Cannot open the database file " + dir.path() + "/notes.db: file is not a database"},
    };
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    expectCleanRefusal(runCommand({"--db", c.db, "migrate"}, out, c.env), out, c.reason);
    out.clear();
    expectCleanRefusal(runCommand({"--db", c.db, "--port", "0", "--quiet"}, out, c.env), out, c.reason);
    EXPECT_FALSE(has(out, "listening")) << out;
  }
}

TEST(BackofficeOperations, APasswordInTheUriIsNeverPrinted) {
  const std::vector<std::pair<std::string, std::string>> uris = {
      {"postgresql://till:s3cret@db.example:5432/outlet", "postgresql://till:***@db.example:5432/outlet"},
      {"postgres://till:p@ss/w0rd@db.example/outlet", "postgres://till:***@db.example/outlet"},
      {"postgresql://till@db.example/outlet?sslmode=require&password=s3cret",
       "postgresql://till@db.example/outlet?sslmode=require&password=***"},
      {"postgresql://till@db.example/outlet?password=s3cret&application_name=bo",
       "postgresql://till@db.example/outlet?password=***&application_name=bo"},
      {"postgresql://till@db.example:5432/outlet", "postgresql://till@db.example:5432/outlet"},
      {"/var/lib/quillo/user:s3cret@x.db", "/var/lib/quillo/user:s3cret@x.db"},
  };
  for (const auto& [uri, shown] : uris) {
    EXPECT_EQ(PgStorage::redacted(uri), shown);
    EXPECT_EQ(PgStorage::hasPassword(uri), uri != shown) << uri;
  }
  if (!onPostgres()) return;

  // The server on such a URI (the socket trusts the user, so the password is never asked for).
  std::string uri = test_support::PgServer::shared().createDatabase();
  uri.insert(uri.find("postgres@"), "postgres:hunter2");
  uri.erase(uri.find("postgres@"), 8);
  uri += "?password=hunter3";
  ASSERT_TRUE(has(uri, "postgres:hunter2@")) << uri;
  std::string out;
  ASSERT_EQ(runCommand({"--db", uri, "migrate"}, out), 0) << out;
  EXPECT_TRUE(has(out, "warning: the database URI holds a password")) << out;
  Program prog(uri);
  const std::string line = prog.waitFor("Database: ");
  EXPECT_TRUE(has(line, "postgres:***@")) << line;
  EXPECT_TRUE(has(line, "?password=***")) << line;
  prog.waitFor("Pairing code: ");
  EXPECT_EQ(prog.terminate(), 0);
  EXPECT_FALSE(has(prog.output() + out, "hunter")) << prog.output() << out;
}

TEST(BackofficeOperations, HealthAsksTheDatabaseAndSays503WhenItDoesNotAnswer) {
  if (!onPostgres()) {
    TestServer s;
    Reply r = s.call("GET", "/api/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json.value("database", ""), "ok");
    return;
  }
  // A server of its own, to stop under the back office.
  auto pg = std::make_unique<test_support::PgServer>();
  const std::string uri = pg->createDatabase();
  TestServer s(uri, true);
  Reply up = s.call("GET", "/api/health");
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.json.at("status"), "ok");
  EXPECT_EQ(up.json.at("database"), "ok");
  EXPECT_EQ(up.json.at("version"), "0.1.0");
  EXPECT_TRUE(up.json.at("time").is_string());

  pg.reset();
  for (int i = 0; i < 2; ++i) {  // the pooled connection that broke, then a new one that cannot connect
    Reply down = s.call("GET", "/api/health");
    EXPECT_EQ(down.status, 503) << down.body;
    EXPECT_EQ(down.json.value("status", ""), "unavailable");
    EXPECT_EQ(down.json.value("database", ""), "unreachable");
    EXPECT_EQ(down.json.value("message", ""), "The back office cannot reach its database.");
    EXPECT_TRUE(down.json.contains("time") && down.json.contains("version")) << down.body;
  }
  // Requests that need the data say the database is not there rather than failing blankly.
  EXPECT_EQ(s.call("POST", "/api/pos/pair", Json{{"code", "123456"}}).status, 503);
}

TEST(BackofficeOperations, UnitsBeyondThePoolWaitForAConnection) {
  if (!onPostgres()) GTEST_SKIP() << "SQLite holds no server connections";
  TempDir dir;
  const std::string uri = newDatabase(dir);
  PgStorage storage(uri, 3);
  EXPECT_EQ(storage.maxConnections(), 3);
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> units;
  for (int i = 0; i < 12; ++i)
    units.emplace_back([&] {
      storage.read([&](Records& r) {
        int now = ++inside;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        r.hasOutlet();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inside;
      });
      ++done;
    });
  for (auto& t : units) t.join();
  EXPECT_EQ(done, 12);
  EXPECT_LE(most, 3);
  EXPECT_GE(most, 1);
  // The server agrees: no more than three sessions on the database besides the one asking.
  {
    PGconn* conn = PQconnectdb(uri.c_str());
    PGresult* res = PQexec(conn,
                           "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                           "AND pid <> pg_backend_pid()");
    ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQresultErrorMessage(res);
    EXPECT_LE(std::atoi(PQgetvalue(res, 0, 0)), 3);
    EXPECT_GE(std::atoi(PQgetvalue(res, 0, 0)), 1);
    PQclear(res);
    PQfinish(conn);
  }

  // The environment sets the default; an option wins over it.
  setenv("QUILLO_DB_CONNECTIONS", "5", 1);
  EXPECT_EQ(PgStorage(uri).maxConnections(), 5);
  EXPECT_EQ(PgStorage(uri, 2).maxConnections(), 2);
  setenv("QUILLO_DB_CONNECTIONS", "lots", 1);
  EXPECT_THROW(PgStorage{uri}, backoffice::store::DbError);
  unsetenv("QUILLO_DB_CONNECTIONS");
  EXPECT_EQ(PgStorage(uri).maxConnections(), PgStorage::kDefaultConnections);
}


// An outlet that joins a chain brings its SQLite back office into PostgreSQL: its terminals keep
// their tokens and go on pulling from where they were, its books read the same, and a copy that
// is not whole is said to be so.
TEST(BackofficeOperations, ACopyIntoPostgresKeepsTerminalsPullingAndTheBooksTheSame) {
  if (!onPostgres()) GTEST_SKIP() << "needs the PostgreSQL server of the PostgreSQL pass";
  auto& pg = test_support::PgServer::shared();
  TempDir dir;
  const std::string file = dir.path() + "/outlet.db";
  const std::string from = "2000-01-01", to = "2100-12-31";
  std::string token;
  int64_t cursor0 = 0, cursorMid = 0;
  Json pullAll, pullMid, sales;
  {
    TestServer s(file, true);
    token = s.pairDevice();
    Json boot = s.call("GET", "/api/pos/bootstrap", Json(), token).json;
    const std::string prefix = boot.at("device").at("series_prefix"), fy = boot.at("device").at("fy");
    cursor0 = boot.at("cursor");
    auto push = [&](Json m) {
      Reply r = s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({m})}}, token);
      ASSERT_EQ(r.status, 200) << r.body;
      ASSERT_NE(r.json.at("results").at(0).at("status"), "rejected") << r.body;
    };
    auto bill = [&](const std::string& order, const std::string& inv, int n, const std::string& publicToken,
                     int64_t total) {
      push(mutation("order.upsert", order, orderDoc(order, 2), 0));  // one line billed, one moved on
      push(mutation("kot.create", order,
                    Json{{"id", "kot-" + order}, {"order_id", order}, {"number", prefix + "-K" + std::to_string(n)},
                         {"lines", Json::array({order + "-l0"})}}));
      push(mutation("invoice.issue", order, invoicePayload(inv, order, prefix + "/" + fy + "/00000" + std::to_string(n),
                                                           publicToken, total)));
      push(mutation("payment.record", order,
                    Json{{"id", "pay-" + inv}, {"order_id", order}, {"invoice_id", inv}, {"method", "cash"},
                         {"amount", total}, {"status", "success"}, {"received_at", backoffice::nowIso()}}));
    };
    bill("ord-1", "inv-1", 1, "Copy000000000001", 45000);
    cursorMid = s.call("GET", "/api/pos/bootstrap", Json(), token).json.at("cursor");
    bill("ord-2", "inv-2", 2, "Copy000000000002", 30000);
    bill("ord-3", "inv-3", 3, "Copy000000000003", 12000);
    push(mutation("invoice.cancel", "ord-2",
                  Json{{"invoice_id", "inv-2"}, {"order_id", "ord-2"}, {"number", prefix + "/" + fy + "/000002"},
                       {"reason", "Billed to the wrong table"}, {"approved_by", "usr-priya"}, {"staff_id", "usr-ravi"},
                       {"cancelled_at", backoffice::nowIso()}, {"close_order", true},
                       {"refunds", Json::array({Json{{"id", "ref-2"}, {"payment_id", "pay-inv-2"}, {"method", "cash"},
                                                     {"amount", 30000}}})}}));
    const std::string day = pos::businessDay(std::chrono::system_clock::now(), Json::object());
    push(mutation("cash.move", "cash-1",
                  Json{{"id", "cash-1"}, {"kind", "opening"}, {"amount", 50000}, {"business_day", day},
                       {"at", backoffice::nowIso()}}));
    push(mutation("day.close", "z-1",
                  Json{{"id", "z-1"}, {"number", prefix + "/Z" + day.substr(0, 4) + "/000001"}, {"business_day", day},
                       {"closed_at", backoffice::nowIso()}, {"report", {{"sections", Json::array()}}},
                       {"cash", {{"expected", 107000}, {"counted", 107000}, {"difference", 0}}}}));
    pullAll = s.call("GET", "/api/pos/sync/pull?since=" + std::to_string(cursor0), Json(), token).json;
    pullMid = s.call("GET", "/api/pos/sync/pull?since=" + std::to_string(cursorMid) + "&limit=3", Json(), token).json;
    sales = s.bo->salesReport(from, to);
    ASSERT_EQ(sales.at("tax_invoices").at("count"), 2) << sales.dump();
    ASSERT_EQ(sales.at("cancelled").at("count"), 1) << sales.dump();
  }

  const std::string target = pg.createDatabase();
  std::string out;
  ASSERT_EQ(runCommand({"copy", "--from", file, "--to", target}, out), 0) << out;
  for (const char* line : {"  invoices                  3 row(s)", "  payments                  4 row(s)",
                           "  day_docs                  2 row(s)", "  orders                    6 row(s)"})
    EXPECT_TRUE(has(out, line)) << line << "\n" << out;
  EXPECT_TRUE(has(out, "The database holds the same rows as the file in every table")) << out;
  EXPECT_FALSE(has(out, "DIFFERENT")) << out;

  // Once only: a database that holds rows is never copied into.
  out.clear();
  EXPECT_EQ(runCommand({"copy", "--from", file, "--to", target}, out), 1) << out;
  EXPECT_TRUE(has(out, "is not empty: its table")) << out;
  out.clear();
  EXPECT_EQ(runCommand({"copy", "--from", dir.path() + "/elsewhere.db", "--to", pg.createDatabase()}, out), 1);
  EXPECT_TRUE(has(out, "There is no back office file at " + dir.path() + "/elsewhere.db")) << out;

  {
    TestServer s(target, false);
    // The same token, the same answers from the same cursors, the same books.
    EXPECT_EQ(s.call("GET", "/api/pos/sync/pull?since=" + std::to_string(cursor0), Json(), token).json, pullAll);
    EXPECT_EQ(s.call("GET", "/api/pos/sync/pull?since=" + std::to_string(cursorMid) + "&limit=3", Json(), token).json,
              pullMid);
    EXPECT_EQ(s.bo->salesReport(from, to), sales);
    // What happens next comes after every cursor the terminal holds.
    Reply r = s.call("POST", "/api/pos/sync/push",
                     Json{{"mutations", Json::array({mutation("order.upsert", "ord-4", orderDoc("ord-4", 1), 0)})}},
                     token);
    ASSERT_EQ(r.status, 200) << r.body;
    Json next = s.call("GET", "/api/pos/sync/pull?since=" + pullAll.at("cursor").dump(), Json(), token).json;
    ASSERT_EQ(next.at("orders").size(), 1u) << next.dump();
    EXPECT_EQ(next.at("orders").at(0).at("id"), "ord-4");
    EXPECT_GT(next.at("cursor").get<int64_t>(), pullAll.at("cursor").get<int64_t>());
  }

  // A second copy, then damaged: a payment changed, a change-log row lost.
  const std::string damaged = pg.createDatabase();
  out.clear();
  ASSERT_EQ(runCommand({"copy", "--from", file, "--to", damaged}, out), 0) << out;
  out.clear();
  ASSERT_EQ(runCommand({"copy", "--from", file, "--to", damaged, "--check"}, out), 0) << out;
  EXPECT_FALSE(has(out, "Copied")) << out;
  execOn(damaged, "UPDATE payments SET amount = amount + 1 WHERE id = 'pay-inv-3'");
  execOn(damaged, "DELETE FROM changes WHERE seq = (SELECT MAX(seq) FROM changes)");
  out.clear();
  EXPECT_EQ(runCommand({"copy", "--from", file, "--to", damaged, "--check"}, out), 1) << out;
  EXPECT_TRUE(has(out, "The database differs from the file in 2 table(s): changes, payments")) << out;
  auto lineOf = [&](const std::string& table) {
    auto at = out.find("  " + table + " ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  EXPECT_TRUE(has(lineOf("payments"), "DIFFERENT")) << out;
  EXPECT_TRUE(has(lineOf("changes"), "DIFFERENT")) << out;
  EXPECT_TRUE(has(lineOf("orders"), "same")) << out;
}

}  // namespace
}  // namespace bo_test
