// The store's hot paths against the floor underneath them, in one run:
//  - one addItem through to saved and queued (one transaction: order row + outbox row), beside
//    the bare SQLite transaction of the same two writes;
//  - the start-up load of 10,000 stored order documents, beside reading and parsing them.
// Compare CPU times: the writes wait for the disk, and that wait is the same for both.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "pos_core/core/clock.hpp"
#include "pos_core/core/timers.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "tests/support/store_peer.hpp"

using namespace pos;

namespace {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    gchar* p = g_dir_make_tmp("quillo-bench-XXXXXX", nullptr);
    if (!p) throw std::runtime_error("no temporary folder");
    path = p;
    g_free(p);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

Json menuItem() {
  return Json::parse(R"({"id":"tea","name":"Masala Tea","price":2000,"category_id":"c1","rate_bps":500,
                         "hsn_sac":"0902","packaging_charge":0})");
}

Json boot() {
  return Json{{"device", {{"id", "dev-1"}}},
              {"outlet", {{"id", "out-1"}, {"name", "Cafe"}, {"default_order_type", "counter"}}},
              {"categories", Json::array({{{"id", "c1"}, {"name", "Drinks"}, {"station", "bar"}}})},
              {"items", Json::array({menuItem()})}};
}

// An open order of `lines` pending lines, as the store builds them.
Json sampleOrder(int lines) {
  Json o{{"id", uuidv7()},         {"outlet_id", "out-1"},     {"device_id", "dev-1"},   {"order_type", "dine_in"},
         {"table_id", "t1"},       {"covers", 0},              {"status", "open"},       {"customer_name", nullptr},
         {"customer_phone", nullptr}, {"customer_gstin", nullptr}, {"notes", nullptr},    {"discount", 0},
         {"version", 1},           {"opened_at", nowIso()},    {"updated_at", nowIso()}, {"lines", Json::array()},
         {"server_version", 0},    {"invoice_id", nullptr},    {"staff_id", "s1"},       {"staff_name", "Asha"},
         {"table_name", "T1"},     {"kot_ids", Json::array()}};
  for (int i = 0; i < lines; ++i)
    o["lines"].push_back(Json{{"id", uuidv7()},     {"item_id", "item-" + std::to_string(i)},
                              {"variant_id", nullptr}, {"name", "Item " + std::to_string(i)},
                              {"hsn_sac", "996331"}, {"qty", 1},
                              {"unit_price", 15000}, {"rate_bps", 500},
                              {"price_includes_tax", false}, {"addons", Json::array()},
                              {"notes", nullptr},   {"status", "pending"},
                              {"kot_id", nullptr},  {"station", "kitchen"},
                              {"updated_at", nowIso()}, {"kind", "item"},
                              {"packaging", 0}});
  return o;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3* openBare(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db);
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db);
  return db;
}

// addItem on an order of 8 lines: the added item merges into its line, the order is saved and
// its queued upsert rewritten, in one transaction.
void BM_AddItemSavedAndQueued(benchmark::State& state) {
  TempDir dir;
  LocalDb db;
  db.open(dir.path);
  // The state a restart brings: a paired device with its outlet and one open order.
  Json order = sampleOrder(7);
  std::string id = order["id"];
  db.setKvJson("token", "tok");
  db.setKvJson("boot", boot());
  db.put("orders", order);
  Api api("http://127.0.0.1:9");
  ManualTimers timers;
  PosStore store(db, api, timers);
  store.init().get();
  store.openOrder(id);
  Json item = menuItem();
  auto first = store.addItem(item, Json::array(), 1, nullptr);
  first.get();
  for (auto _ : state) {
    auto t = store.addItem(item, Json::array(), 1, nullptr);
    if (!t.done()) state.SkipWithError("addItem waited");
    t.get();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddItemSavedAndQueued)->Unit(benchmark::kMicrosecond);

// The same two writes with nothing around them: the order row and the outbox row rewritten in
// one transaction, the texts prepared beforehand. Every tap changes the order (a quantity, a
// time), so the texts alternate between two versions: SQLite leaves a page alone when a row is
// rewritten with the very bytes it holds, which no tap ever gives it.
void BM_BareTransactionOfTheSameTwoWrites(benchmark::State& state) {
  TempDir dir;
  {
    LocalDb schema;  // the same tables
    schema.open(dir.path);
  }
  sqlite3* db = openBare(dir.path / "pos.db");
  Json order = sampleOrder(8);
  std::string id = order["id"];
  Json m{{"id", uuidv7()},           {"type", "order.upsert"}, {"entityId", id}, {"baseVersion", 0},
         {"payload", order},         {"createdAt", nowIso()},  {"attempts", 0}};
  std::string docs[2], mdocs[2], ats[2];
  for (int v = 0; v < 2; ++v) {
    ats[v] = nowIso();
    order["updated_at"] = ats[v];
    order["lines"][7]["qty"] = v + 1;
    order["lines"][7]["updated_at"] = ats[v];
    m["payload"] = order;
    docs[v] = order.dump();
    mdocs[v] = m.dump();
  }
  const std::string& mdoc = mdocs[0];
  sqlite3_stmt *queue = nullptr, *put = nullptr, *rewrite = nullptr;
  std::string mid = m["id"];
  check(sqlite3_prepare_v2(db, "INSERT INTO outbox (id, type, entity_id, doc) VALUES (?, 'order.upsert', ?, ?)", -1,
                           &queue, nullptr),
        db);
  sqlite3_bind_text(queue, 1, mid.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(queue, 2, id.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(queue, 3, mdoc.c_str(), -1, SQLITE_STATIC);
  check(sqlite3_step(queue), db);
  sqlite3_finalize(queue);
  check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO orders (id, order_id, status, at, doc) VALUES (?, ?, ?, ?, ?)",
                           -1, &put, nullptr),
        db);
  check(sqlite3_prepare_v2(db, "UPDATE outbox SET doc = ? WHERE seq = 1", -1, &rewrite, nullptr), db);
  int version = 1;
  for (auto _ : state) {
    const std::string &doc = docs[version], &at = ats[version], &next = mdocs[version];
    version ^= 1;
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    sqlite3_bind_text(put, 1, id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_null(put, 2);
    sqlite3_bind_text(put, 3, "open", -1, SQLITE_STATIC);
    sqlite3_bind_text(put, 4, at.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(put, 5, doc.data(), static_cast<int>(doc.size()), SQLITE_STATIC);
    check(sqlite3_step(put), db);
    sqlite3_reset(put);
    sqlite3_bind_text(rewrite, 1, next.data(), static_cast<int>(next.size()), SQLITE_STATIC);
    check(sqlite3_step(rewrite), db);
    sqlite3_reset(rewrite);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  sqlite3_finalize(put);
  sqlite3_finalize(rewrite);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareTransactionOfTheSameTwoWrites)->Unit(benchmark::kMicrosecond);

constexpr int kStored = 10000;

// A database holding 10,000 open orders of 5 lines each (all of them load at start-up).
struct StoredDocs {
  TempDir dir;
  StoredDocs() {
    LocalDb db;
    db.open(dir.path);
    db.setKvJson("token", "tok");
    db.setKvJson("boot", boot());
    auto tx = db.transaction();
    for (int i = 0; i < kStored; ++i) db.put("orders", sampleOrder(5));
    tx.commit();
  }
};

StoredDocs& stored() {
  static StoredDocs s;
  return s;
}

void BM_StartUpLoad10kDocuments(benchmark::State& state) {
  auto& s = stored();
  for (auto _ : state) {
    auto db = std::make_unique<LocalDb>();
    db->open(s.dir.path);
    Api api("http://127.0.0.1:9");
    ManualTimers timers;
    auto store = std::make_unique<PosStore>(*db, api, timers);
    // The start-up restore from the database; the server exchanges that follow it run on their own.
    if (!PosStoreTestPeer{*store}.restore()) state.SkipWithError("the device did not count as paired");
    if (store->orders().size() != kStored) state.SkipWithError("not every document loaded");
    // Freeing the loaded documents is not part of starting up.
    state.PauseTiming();
    store.reset();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kStored);
}
BENCHMARK(BM_StartUpLoad10kDocuments)->Unit(benchmark::kMillisecond);

// Reading the same rows and parsing each document, nothing else.
void BM_BareReadAndParse10kDocuments(benchmark::State& state) {
  auto& s = stored();
  for (auto _ : state) {
    sqlite3* db = openBare(s.dir.path / "pos.db");
    sqlite3_stmt* q = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT doc FROM orders", -1, &q, nullptr), db);
    size_t n = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
      Json doc = Json::parse(p, p + sqlite3_column_bytes(q, 0));
      benchmark::DoNotOptimize(doc);
      ++n;
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    if (n != kStored) state.SkipWithError("not every document read");
  }
  state.SetItemsProcessed(state.iterations() * kStored);
}
BENCHMARK(BM_BareReadAndParse10kDocuments)->Unit(benchmark::kMillisecond);

}  // namespace
