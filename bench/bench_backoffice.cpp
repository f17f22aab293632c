// Back office throughput over loopback: push in batches of 50 (mutations applied per second),
// from one terminal and from an outlet's worth at once beside a bare SQLite client writing the
// same rows, and one pull that answers 10,000 changes.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/http_server.hpp"
#include "bench/chain_outlets.hpp"
#include "tests/support/pg_server.hpp"

namespace {

using backoffice::Json;

// Every simulated terminal connects from 127.0.0.1, so the cap per address is lifted.
backoffice::HttpLimits benchLimits() {
  backoffice::HttpLimits limits;
  limits.connectionsPerAddress = 256;
  return limits;
}

struct Served {
  // A back office on a SQLite file of its own, or on the database at `uri` when one is given
  // (which other instances may share).
  explicit Served(const std::string& uri = {}) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-bo-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    backoffice::Backoffice::Options opt;
    opt.dbPath = uri.empty() ? dir + "/bench.db" : uri;
    where = opt.dbPath;
    bo = std::make_unique<backoffice::Backoffice>(opt);
    bo->seedDemoIfEmpty();
    http = std::make_unique<backoffice::HttpServer>(*bo, false, benchLimits());
    port = http->bind("127.0.0.1", 0);
    thread = std::thread([this] { http->run(); });
    client = newClient();
    headers = pair(*client);
  }

  std::unique_ptr<httplib::Client> newClient() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    c->set_read_timeout(60, 0);
    return c;
  }
  // Pairs a new terminal to the outlet (the first when none is named); its credentials.
  httplib::Headers pair(httplib::Client& c, const std::string& outletId = {}) const {
    auto r = c.Post("/api/pos/pair", Json{{"code", bo->newPairingCode(outletId)}}.dump(), "application/json");
    if (!r || r->status != 200) throw std::runtime_error("pairing failed");
    return {{"Authorization", "Bearer " + Json::parse(r->body).at("token").get<std::string>()}};
  }
  ~Served() {
    client.reset();
    http->stop();
    thread.join();
    std::filesystem::remove_all(dir);
  }

  // A batch of new orders, each with three lines, as the terminal queues them.
  static Json batch(int64_t first, int n) {
    Json ms = Json::array();
    for (int i = 0; i < n; ++i) {
      std::string id = "ord-" + std::to_string(first + i);
      Json lines = Json::array();
      for (int l = 0; l < 3; ++l)
        lines.push_back(Json{{"id", id + "-" + std::to_string(l)}, {"item_id", "itm-butter-naan"}, {"name", "Butter Naan"},
                             {"qty", 1}, {"unit_price", 6000}, {"rate_bps", 500}, {"status", "pending"},
                             {"station", "tandoor"}, {"updated_at", "2026-12-15T10:00:00.000Z"}, {"kind", "item"}});
      Json order{{"id", id}, {"order_type", "dine_in"}, {"table_id", "tbl-t1"}, {"status", "open"}, {"version", 1},
                 {"opened_at", "2026-12-15T10:00:00.000Z"}, {"updated_at", "2026-12-15T10:00:00.000Z"}, {"lines", lines}};
      ms.push_back(Json{{"id", backoffice::uuidv7()}, {"type", "order.upsert"}, {"entityId", id}, {"baseVersion", 0},
                        {"payload", order}, {"createdAt", "2026-12-15T10:00:00.000Z"}, {"attempts", 0}});
    }
    return Json{{"mutations", ms}};
  }

  std::string dir;
  std::string where;  // the database: its SQLite file or PostgreSQL URI
  std::unique_ptr<backoffice::Backoffice> bo;
  std::unique_ptr<backoffice::HttpServer> http;
  int port = 0;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
  httplib::Headers headers;
};

// Batches each simulated terminal sends per run: a fixed 200 in all, so that every run has enough
// batch times for a 99th percentile.
int batchesPerTerminal(int terminals) { return std::max(10, 200 / terminals); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Runs `terminals` threads, each sending `batches` batches through `send(terminal, batch)`, all
// started at once; returns every batch's time in milliseconds.
template <class Send>
std::vector<double> runTerminals(int terminals, int batches, Send&& send) {
  std::vector<std::vector<double>> times(static_cast<size_t>(terminals));
  std::vector<std::thread> threads;
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  for (int t = 0; t < terminals; ++t)
    threads.emplace_back([&, t] {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return go; });
      }
      for (int b = 0; b < batches; ++b) {
        auto start = std::chrono::steady_clock::now();
        send(t, b);
        times[static_cast<size_t>(t)].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
    });
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  for (auto& th : threads) th.join();
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  return all;
}

// The stored forms of one batch's orders and results, as the back office writes them.
struct Row {
  std::string orderId, mutationId, doc, result;
};

// The floors' terminals are spread over outlets as the chain's are: terminal `t`'s outlet.
std::string floorOutlet(int t) { return "out-" + std::to_string(t / bench_chain::kTerminalsPerOutlet + 1); }

// The rows of `batches` batches per terminal for `terminals` terminals, numbered on from `next`.
std::vector<std::vector<std::vector<Row>>> floorRows(int terminals, int batches, int64_t& next) {
  std::vector<std::vector<std::vector<Row>>> rows(static_cast<size_t>(terminals));
  for (int t = 0; t < terminals; ++t)
    for (int b = 0; b < batches; ++b, next += 50) {
      std::vector<Row> batch;
      const Json ms = Served::batch(next, 50).at("mutations");
      for (const Json& m : ms) {
        Json doc = m.at("payload");
        doc["outlet_id"] = floorOutlet(t);
        Json result{{"id", m.at("id")}, {"status", "applied"}, {"entity", doc}};
        batch.push_back(
            Row{m.at("entityId").get<std::string>(), m.at("id").get<std::string>(), doc.dump(), result.dump()});
      }
      rows[static_cast<size_t>(t)].push_back(std::move(batch));
    }
  return rows;
}

void reportBatches(benchmark::State& state, const std::vector<double>& times) {
  state.SetItemsProcessed(static_cast<int64_t>(times.size()) * 50);
  state.counters["p50_ms"] = percentile(times, 0.50);
  state.counters["p99_ms"] = percentile(times, 0.99);
}

void BM_PushBatchesOf50(benchmark::State& state) {
  Served s;
  int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = s.batch(next, 50).dump();
    next += 50;
    state.ResumeTiming();
    auto r = s.client->Post("/api/pos/sync/push", s.headers, body, "application/json");
    if (!r || r->status != 200) state.SkipWithError("push failed");
  }
  state.SetItemsProcessed(state.iterations() * 50);
  state.SetLabel("items/s = mutations applied per second");
}
BENCHMARK(BM_PushBatchesOf50)->Unit(benchmark::kMillisecond)->UseRealTime();

// An outlet's terminals pushing at once, each paired on its own and on its own keep-alive
// connection, each sending its next batch as soon as the last one is answered.
void BM_PushFromTerminals(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int batches = batchesPerTerminal(n);
  Served s;
  std::vector<std::unique_ptr<httplib::Client>> clients;
  std::vector<httplib::Headers> headers;
  for (int t = 0; t < n; ++t) {
    clients.push_back(s.newClient());
    headers.push_back(s.pair(*clients.back()));
  }
  int64_t next = 0;
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<std::string>> bodies(static_cast<size_t>(n));
    for (auto& b : bodies)
      for (int i = 0; i < batches; ++i, next += 50) b.push_back(s.batch(next, 50).dump());
    state.ResumeTiming();
    bool failed = false;
    auto run = runTerminals(n, batches, [&](int t, int b) {
      auto r = clients[static_cast<size_t>(t)]->Post("/api/pos/sync/push", headers[static_cast<size_t>(t)],
                                                     bodies[static_cast<size_t>(t)][static_cast<size_t>(b)],
                                                     "application/json");
      if (!r || r->status != 200) failed = true;
    });
    if (failed) state.SkipWithError("push failed");
    times.insert(times.end(), run.begin(), run.end());
  }
  reportBatches(state, times);
  state.SetLabel("items/s = mutations applied per second");
}
BENCHMARK(BM_PushFromTerminals)->Arg(1)->Arg(5)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the push: the rows one pushed batch of 50 new orders leaves in the back
// office's tables (the device's last-seen time, then per order its row, its version, its change
// log entry and the mutation's kept result, of the same sizes), one transaction per batch, with
// the back office's journal and sync settings. The back office writes through one connection
// whose writers take turns (SQLite lets one writer in at a time whatever the connections), so
// the floor does the same: each terminal's thread has its rows ready and takes its turn on one
// shared connection. Connections of their own would only add SQLite's busy-wait sleeps between
// writers, a slower floor than the one the back office can reach. Its terminals are spread over
// outlets as the chain's are; with one writer at a time, which outlet a row names costs nothing,
// so it is the floor of an outlet's terminals pushing at once as well.
void BM_BareInsertsOfTheSameRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int batches = batchesPerTerminal(n);
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-bo-floor-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  const std::string dir = tmpl;
  sqlite3* db = nullptr;
  sqlite3_open_v2((dir + "/floor.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                  nullptr);
  auto exec = [db](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  };
  // The back office's settings; its WAL checkpoints run off the commit path, so none here.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA wal_autocheckpoint=0");
  exec(R"SQL(
CREATE TABLE devices(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, last_seen TEXT);
CREATE TABLE orders(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, version INTEGER NOT NULL,
  status TEXT NOT NULL, doc TEXT NOT NULL);
CREATE INDEX orders_open ON orders(outlet_id, status);
CREATE TABLE order_versions(order_id TEXT NOT NULL, version INTEGER NOT NULL,
  device_id TEXT NOT NULL, PRIMARY KEY(order_id, version));
CREATE TABLE mutations(id TEXT PRIMARY KEY, device_id TEXT NOT NULL, type TEXT,
  status TEXT NOT NULL, result TEXT NOT NULL, at TEXT NOT NULL);
CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, outlet_id TEXT NOT NULL,
  entity TEXT NOT NULL, entity_id TEXT NOT NULL, op TEXT NOT NULL);
CREATE INDEX changes_outlet ON changes(outlet_id, seq);
)SQL");
  for (int t = 0; t < n; ++t)
    exec(("INSERT INTO devices(id, outlet_id) VALUES('dev-" + std::to_string(t) + "', '" + floorOutlet(t) + "')").c_str());
  auto prepare = [db](const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    return st;
  };
  sqlite3_stmt* touch = prepare("UPDATE devices SET last_seen = ? WHERE id = ?");
  sqlite3_stmt* order = prepare("INSERT INTO orders(id, outlet_id, version, status, doc) VALUES(?, ?, ?, ?, ?)");
  sqlite3_stmt* version = prepare("INSERT INTO order_versions(order_id, version, device_id) VALUES(?, ?, ?)");
  sqlite3_stmt* change = prepare("INSERT INTO changes(outlet_id, entity, entity_id, op) VALUES(?, ?, ?, ?)");
  sqlite3_stmt* mutation =
      prepare("INSERT INTO mutations(id, device_id, type, status, result, at) VALUES(?, ?, ?, ?, ?, ?)");
  auto run = [db](sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(st);
  };
  auto text = [](sqlite3_stmt* st, int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  };
  std::mutex writer;

  int64_t next = 0;
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = floorRows(n, batches, next);
    state.ResumeTiming();
    auto run1 = runTerminals(n, batches, [&](int t, int b) {
      const std::string device = "dev-" + std::to_string(t), at = "2026-12-15T10:00:00.000Z";
      const std::string outlet = floorOutlet(t);
      std::lock_guard lock(writer);
      exec("BEGIN IMMEDIATE");
      text(touch, 1, at);
      text(touch, 2, device);
      run(touch);
      for (const Row& r : rows[static_cast<size_t>(t)][static_cast<size_t>(b)]) {
        text(order, 1, r.orderId);
        text(order, 2, outlet);
        sqlite3_bind_int64(order, 3, 1);
        sqlite3_bind_text(order, 4, "open", -1, SQLITE_STATIC);
        text(order, 5, r.doc);
        run(order);
        text(version, 1, r.orderId);
        sqlite3_bind_int64(version, 2, 1);
        text(version, 3, device);
        run(version);
        text(change, 1, outlet);
        sqlite3_bind_text(change, 2, "order", -1, SQLITE_STATIC);
        text(change, 3, r.orderId);
        sqlite3_bind_text(change, 4, "upsert", -1, SQLITE_STATIC);
        run(change);
        text(mutation, 1, r.mutationId);
        text(mutation, 2, device);
        sqlite3_bind_text(mutation, 3, "order.upsert", -1, SQLITE_STATIC);
        sqlite3_bind_text(mutation, 4, "applied", -1, SQLITE_STATIC);
        text(mutation, 5, r.result);
        text(mutation, 6, at);
        run(mutation);
      }
      exec("COMMIT");
    });
    times.insert(times.end(), run1.begin(), run1.end());
  }
  for (sqlite3_stmt* st : {touch, order, version, change, mutation}) sqlite3_finalize(st);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
  reportBatches(state, times);
  state.SetLabel("items/s = mutations written per second");
}
BENCHMARK(BM_BareInsertsOfTheSameRows)
    ->Arg(1)
    ->Arg(5)
    ->Arg(20)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Pull10000Changes(benchmark::State& state) {
  Served s;
  auto boot = Json::parse(s.client->Get("/api/pos/bootstrap", s.headers)->body);
  int64_t from = boot.at("cursor").get<int64_t>();
  for (int64_t n = 0; n < 10000; n += 200) {
    auto r = s.client->Post("/api/pos/sync/push", s.headers, s.batch(n, 200).dump(), "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError("filling failed");
      return;
    }
  }
  std::string path = "/api/pos/sync/pull?since=" + std::to_string(from) + "&limit=10000";
  for (auto _ : state) {
    auto r = s.client->Get(path.c_str(), s.headers);
    if (!r || r->status != 200) state.SkipWithError("pull failed");
    benchmark::DoNotOptimize(r->body.size());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Pull10000Changes)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the chain: back office instances on PostgreSQL, and on SQLite, beside their floors ----
//
// A chain's terminals belong to many outlets, a few billing devices each, so the simulated
// terminals are spread over outlets of at most five (1 and 5 terminals: one outlet, 20: four,
// 50: ten), each outlet made in the back office's database as the seed makes the demo outlet
// (chain_outlets.hpp). Spread so, the pushes of different outlets run together: an outlet's pushes
// take turns on its change counter, which keeps its pull cursor gap-free, and all of a chain's
// terminals on one outlet would measure those turns, not the chain. One run keeps 20 terminals
// on one outlet (BM_ChainPostgresOneOutlet/20) to show what one outlet's turns allow.
// Each simulated terminal is paired to its outlet on its own, on its own keep-alive connection
// and thread, and works as a terminal does: it pushes its next batch of 50 new orders as soon as
// the last one is answered, and after each push pulls one page (of up to a batch's worth) of its
// outlet's changes since its cursor. The batch time is the push's; the rate counts the mutations pushed over the
// whole run, pulls included. The PostgreSQL server is a throwaway one of the benchmark's own,
// with PostgreSQL's durable defaults (fsync and synchronous commits on); each run gets a new
// database.

enum class Chain { Postgres, PostgresTwoInstances, Sqlite };

// The cursor in a pull's reply, read without parsing the page.
int64_t cursorIn(const std::string& reply) {
  auto at = reply.rfind("\"cursor\":");
  if (at == std::string::npos) throw std::runtime_error("pull without a cursor");
  return std::strtoll(reply.c_str() + at + 9, nullptr, 10);
}

// `perOutlet` terminals to an outlet: kTerminalsPerOutlet for a chain.
void runChain(benchmark::State& state, Chain chain, int perOutlet = bench_chain::kTerminalsPerOutlet) {
  const int n = static_cast<int>(state.range(0));
  const int batches = batchesPerTerminal(n);
  const std::string uri = chain == Chain::Sqlite ? std::string() : test_support::PgServer::shared().createDatabase();
  std::vector<std::unique_ptr<Served>> instances;
  instances.push_back(std::make_unique<Served>(uri));
  if (chain == Chain::PostgresTwoInstances) instances.push_back(std::make_unique<Served>(uri));
  const std::vector<std::string> outlets =
      bench_chain::addOutletsLikeTheDemo(instances.front()->where, (n + perOutlet - 1) / perOutlet);
  // Terminals fill the outlets in order and are split between the instances in turn.
  std::vector<std::unique_ptr<httplib::Client>> clients;
  std::vector<httplib::Headers> headers;
  std::vector<int64_t> cursors(static_cast<size_t>(n), 0);
  for (int t = 0; t < n; ++t) {
    const Served& at = *instances[static_cast<size_t>(t) % instances.size()];
    clients.push_back(at.newClient());
    headers.push_back(at.pair(*clients.back(), outlets[static_cast<size_t>(t / perOutlet)]));
  }
  int64_t next = 0;
  std::vector<std::vector<std::string>> bodies(static_cast<size_t>(n));
  for (auto& b : bodies)
    for (int i = 0; i < batches; ++i, next += 50) b.push_back(Served::batch(next, 50).dump());
  std::vector<std::vector<double>> pushTimes(static_cast<size_t>(n));
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    runTerminals(n, batches, [&](int t, int b) {
      const auto i = static_cast<size_t>(t);
      httplib::Client& c = *clients[i];
      auto start = std::chrono::steady_clock::now();
      auto r = c.Post("/api/pos/sync/push", headers[i], bodies[i][static_cast<size_t>(b)], "application/json");
      pushTimes[i].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!r || r->status != 200) {
        failed = true;
        return;
      }
      const std::string pull = "/api/pos/sync/pull?since=" + std::to_string(cursors[i]) + "&limit=50";
      auto p = c.Get(pull.c_str(), headers[i]);
      if (!p || p->status != 200) {
        failed = true;
        return;
      }
      cursors[i] = cursorIn(p->body);
    });
  }
  if (failed) state.SkipWithError("a push or pull failed");
  std::vector<double> times;
  for (auto& v : pushTimes) times.insert(times.end(), v.begin(), v.end());
  reportBatches(state, times);
  state.SetLabel("items/s = mutations pushed per second");
}

void BM_ChainPostgres(benchmark::State& state) { runChain(state, Chain::Postgres); }
void BM_ChainPostgresTwoInstances(benchmark::State& state) { runChain(state, Chain::PostgresTwoInstances); }
void BM_ChainSqlite(benchmark::State& state) { runChain(state, Chain::Sqlite); }
void BM_ChainPostgresOneOutlet(benchmark::State& state) { runChain(state, Chain::Postgres, static_cast<int>(state.range(0))); }
BENCHMARK(BM_ChainPostgres)->Arg(1)->Arg(5)->Arg(20)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChainPostgresTwoInstances)
    ->Arg(1)
    ->Arg(5)
    ->Arg(20)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ChainSqlite)->Arg(1)->Arg(5)->Arg(20)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChainPostgresOneOutlet)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the chain on PostgreSQL: the rows the pushes leave (as in the SQLite floor
// above, the terminals spread over outlets as the chain's), written by a bare libpq client per terminal, each on its own connection and thread, one
// transaction per batch, one prepared statement per row, at PostgreSQL's default isolation. Its
// change log is numbered by an identity column, which hands out numbers without a lock: less
// than the back office must do to keep its pull cursor gap-free, so the floor is lower than any
// back office can reach. PostgreSQL lets its writers in together, so nothing makes them take turns.
void BM_BareInsertsOfTheSameRowsPostgres(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int batches = batchesPerTerminal(n);
  test_support::PgServer& pg = test_support::PgServer::shared();
  const std::string uri = pg.createDatabase();
  const std::string database = uri.substr(uri.rfind('/') + 1);
  pg.exec(database, R"SQL(
CREATE TABLE devices(id text PRIMARY KEY, outlet_id text NOT NULL, last_seen text);
CREATE TABLE orders(id text PRIMARY KEY, outlet_id text NOT NULL, version bigint NOT NULL,
  status text NOT NULL, doc text NOT NULL);
CREATE INDEX orders_open ON orders(outlet_id, status);
CREATE TABLE order_versions(order_id text NOT NULL, version bigint NOT NULL,
  device_id text NOT NULL, PRIMARY KEY(order_id, version));
CREATE TABLE mutations(id text PRIMARY KEY, device_id text NOT NULL, type text,
  status text NOT NULL, result text NOT NULL, at text NOT NULL);
CREATE TABLE changes(seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, outlet_id text NOT NULL,
  entity text NOT NULL, entity_id text NOT NULL, op text NOT NULL);
CREATE INDEX changes_outlet ON changes(outlet_id, seq);
)SQL");
  for (int t = 0; t < n; ++t)
    pg.exec(database, "INSERT INTO devices(id, outlet_id) VALUES('dev-" + std::to_string(t) + "', '" + floorOutlet(t) + "')");

  struct Terminal {
    PGconn* conn = nullptr;
    ~Terminal() { PQfinish(conn); }
  };
  std::vector<Terminal> terminals(static_cast<size_t>(n));
  auto check = [](PGconn* conn, PGresult* res) {
    auto status = PQresultStatus(res);
    PQclear(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn));
  };
  for (auto& t : terminals) {
    t.conn = PQconnectdb(uri.c_str());
    if (PQstatus(t.conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(t.conn));
    check(t.conn, PQprepare(t.conn, "touch", "UPDATE devices SET last_seen = $1 WHERE id = $2", 0, nullptr));
    check(t.conn, PQprepare(t.conn, "order",
                            "INSERT INTO orders(id, outlet_id, version, status, doc) VALUES($1, $2, 1, $3, $4)", 0,
                            nullptr));
    check(t.conn, PQprepare(t.conn, "version",
                            "INSERT INTO order_versions(order_id, version, device_id) VALUES($1, 1, $2)", 0, nullptr));
    check(t.conn, PQprepare(t.conn, "change",
                            "INSERT INTO changes(outlet_id, entity, entity_id, op) VALUES($1, 'order', $2, 'upsert')",
                            0, nullptr));
    check(t.conn, PQprepare(t.conn, "mutation",
                            "INSERT INTO mutations(id, device_id, type, status, result, at) "
                            "VALUES($1, $2, 'order.upsert', 'applied', $3, $4)",
                            0, nullptr));
  }
  int64_t next = 0;
  auto rows = floorRows(n, batches, next);
  std::vector<double> times;
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    auto run1 = runTerminals(n, batches, [&](int t, int b) {
      try {
        PGconn* conn = terminals[static_cast<size_t>(t)].conn;
        const std::string device = "dev-" + std::to_string(t), outlet = floorOutlet(t);
        const char* at = "2026-12-15T10:00:00.000Z";
        auto exec = [&](const char* name, std::initializer_list<const char*> values) {
          std::vector<const char*> v(values);
          check(conn, PQexecPrepared(conn, name, static_cast<int>(v.size()), v.data(), nullptr, nullptr, 0));
        };
        check(conn, PQexec(conn, "BEGIN"));
        exec("touch", {at, device.c_str()});
        for (const Row& r : rows[static_cast<size_t>(t)][static_cast<size_t>(b)]) {
          exec("order", {r.orderId.c_str(), outlet.c_str(), "open", r.doc.c_str()});
          exec("version", {r.orderId.c_str(), device.c_str()});
          exec("change", {outlet.c_str(), r.orderId.c_str()});
          exec("mutation", {r.mutationId.c_str(), device.c_str(), r.result.c_str(), at});
        }
        check(conn, PQexec(conn, "COMMIT"));
      } catch (const std::exception&) {
        failed = true;
      }
    });
    times.insert(times.end(), run1.begin(), run1.end());
  }
  if (failed) state.SkipWithError("a bare transaction failed");
  reportBatches(state, times);
  state.SetLabel("items/s = mutations written per second");
}
BENCHMARK(BM_BareInsertsOfTheSameRowsPostgres)
    ->Arg(1)
    ->Arg(5)
    ->Arg(20)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
