// The terminal's push and pull against the real back office on loopback:
//  - flush() of 10,000 queued mutations, beside a bare loop that POSTs the same batches of 50
//    with the same HTTP library and nothing around it (the floor);
//  - pull() of 10,000 changes into a terminal that has none of them, beside a bare loop that
//    GETs the same pages and stores the same orders in SQLite, a page per transaction, on the
//    same journal and disk settings (the floor: fetching and keeping is the least a pull does).
// Wall time is what a cashier waits for; the server's own work is in both sides.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "pos_core/core/clock.hpp"
#include "pos_core/core/json_text.hpp"
#include "pos_core/core/timers.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/http.hpp"
#include "pos_core/data/store.hpp"
#include <sqlite3.h>
#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/http_server.hpp"
#include "tests/support/store_peer.hpp"

using namespace pos;

namespace {

constexpr int kMutations = 10000;

template <class T>
T run(Task<T> t) {
  while (!t.done()) g_main_context_iteration(nullptr, TRUE);
  return t.get();
}
inline void run(Task<void> t) {
  while (!t.done()) g_main_context_iteration(nullptr, TRUE);
  t.get();
}

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-bench-sync-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A terminal's folder, with its database closed.
void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const auto& e : std::filesystem::directory_iterator(from))
    std::filesystem::copy(e.path(), to / e.path().filename(), std::filesystem::copy_options::recursive);
}

// The back office in-process, with one paired terminal, and a second terminal paired and put
// away, from which every pull starts afresh.
struct Outlet {
  Folder serverDir, deviceDir, pullerDir;
  std::string pullerToken;
  int64_t pullFrom = 0;  // the change log's cursor when the puller was paired
  std::unique_ptr<backoffice::Backoffice> bo;
  std::unique_ptr<backoffice::HttpServer> http;
  std::thread thread;
  int port = 0;
  LocalDb db;
  std::unique_ptr<Api> api;
  ManualTimers timers;
  std::unique_ptr<PosStore> store;

  Outlet() {
    backoffice::Backoffice::Options opt;
    opt.dbPath = (serverDir.path / "bench.db").string();
    bo = std::make_unique<backoffice::Backoffice>(opt);
    bo->seedDemoIfEmpty();
    http = std::make_unique<backoffice::HttpServer>(*bo, false);
    port = http->bind("127.0.0.1", 0);
    thread = std::thread([this] { http->run(); });
    db.open(deviceDir.path);
    api = std::make_unique<Api>(base());
    store = std::make_unique<PosStore>(db, *api, timers);
    run(store->pair(bo->newPairingCode()));
    {
      LocalDb pdb;
      pdb.open(pullerDir.path);
      Api papi(base());
      {
        PosStore puller(pdb, papi, timers);
        run(puller.pair(bo->newPairingCode()));
        pullerToken = *papi.token;
      }
      pullFrom = pdb.kvJson("boot").at("cursor").get<int64_t>();
      pdb.close();
    }
  }
  ~Outlet() {
    store.reset();
    api.reset();
    http->stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Audit events as the terminal queues them, each with a new id.
  Json event(int i) const {
    return Json{{"id", uuidv7()},
                {"type", "audit.event"},
                {"entityId", "evt-" + std::to_string(i)},
                {"payload", {{"id", uuidv7()}, {"action", "staff.signed_in"}, {"at", nowIso()}}},
                {"baseVersion", nullptr},
                {"createdAt", nowIso()},
                {"attempts", 0}};
  }
};

Outlet& outlet() {
  static Outlet o;
  return o;
}

void BM_FlushTenThousandQueued(benchmark::State& state) {
  Outlet& o = outlet();
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto tx = o.db.transaction();
      for (int i = 0; i < kMutations; ++i) o.db.enqueue(o.event(i));
      tx.commit();
    }
    state.ResumeTiming();
    run(o.store->flush());
    if (o.db.outboxCount() != 0) state.SkipWithError("the queue did not drain");
  }
  state.SetItemsProcessed(state.iterations() * kMutations);
}
BENCHMARK(BM_FlushTenThousandQueued)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BarePostsOfTheSameBatches(benchmark::State& state) {
  Outlet& o = outlet();
  GObject* session = G_OBJECT(soup_session_new());
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> bodies;
    for (int b = 0; b < kMutations / 50; ++b) {
      Json batch = Json::array();
      for (int i = 0; i < 50; ++i) batch.push_back(o.event(b * 50 + i));
      bodies.push_back(jsonText(Json{{"mutations", batch}}));
    }
    state.ResumeTiming();
    for (auto& body : bodies) {
      HttpRequest r;
      r.method = "POST";
      r.url = o.base() + "/api/pos/sync/push";
      r.hasBody = true;
      r.body = std::move(body);
      r.contentType = "application/json";
      r.accept = "application/json";
      r.bearer = *o.api->token;
      HttpReply reply = run(httpSend(SOUP_SESSION(session), std::move(r)));
      if (reply.status != 200) state.SkipWithError("a batch was refused");
    }
  }
  g_object_unref(session);
  state.SetItemsProcessed(state.iterations() * kMutations);
}
BENCHMARK(BM_BarePostsOfTheSameBatches)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 10,000 orders changed on the server (sent by another terminal of the outlet), once.
void fillChanges(Outlet& o) {
  static bool filled = false;
  if (filled) return;
  filled = true;
  backoffice::Json pair =
      o.bo->pair(backoffice::Json{{"code", o.bo->newPairingCode()}, {"app_version", kAppVersion}}, "127.0.0.1");
  const std::string other = pair.at("token").get<std::string>();
  for (int first = 0; first < kMutations; first += 200) {
    Json ms = Json::array();
    for (int i = first; i < first + 200; ++i) {
      std::string id = "ord-" + std::to_string(i);
      Json line{{"id", id + "-1"}, {"item_id", "itm-butter-naan"}, {"name", "Butter Naan"}, {"qty", 1},
                {"unit_price", 6000}, {"rate_bps", 500}, {"status", "pending"}, {"station", "tandoor"},
                {"updated_at", nowIso()}, {"kind", "item"}};
      Json order{{"id", id}, {"order_type", "takeaway"}, {"status", "open"}, {"version", 1},
                 {"opened_at", nowIso()}, {"updated_at", nowIso()}, {"lines", Json::array({line})}};
      ms.push_back(Json{{"id", uuidv7()}, {"type", "order.upsert"}, {"entityId", id}, {"baseVersion", 0},
                        {"payload", order}, {"createdAt", nowIso()}, {"attempts", 0}});
    }
    o.bo->push(other, Json{{"mutations", ms}});
  }
}

// A pull of every change since the puller was paired: the 10,000 orders merged and stored.
void BM_PullTenThousandChanges(benchmark::State& state) {
  Outlet& o = outlet();
  fillChanges(o);
  size_t pulled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Folder dir;
      copyFolder(o.pullerDir.path, dir.path);
      LocalDb db;
      db.open(dir.path);
      Api api(o.base());
      PosStore store(db, api, o.timers);
      // As the program starts, without the bootstrap that would bring the orders first.
      PosStoreTestPeer{store}.restore();
      api.baseUrl = o.base();
      state.ResumeTiming();
      run(store.pull());
      state.PauseTiming();
      pulled = store.orders().size();
    }
    state.ResumeTiming();
  }
  if (pulled < static_cast<size_t>(kMutations)) state.SkipWithError(("only " + std::to_string(pulled) + " orders were pulled").c_str());
  state.SetItemsProcessed(state.iterations() * kMutations);
}
BENCHMARK(BM_PullTenThousandChanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor: the same pages fetched, and their orders kept as a bare client would keep them.
void BM_BarePullOfTheSamePagesStored(benchmark::State& state) {
  Outlet& o = outlet();
  fillChanges(o);
  GObject* session = G_OBJECT(soup_session_new());
  size_t fetched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Folder dir;
    sqlite3* db = nullptr;
    sqlite3_open((dir.path / "bare.db").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE orders (id TEXT PRIMARY KEY, doc TEXT NOT NULL);"
                 "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *put = nullptr, *cursorAt = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO orders (id, doc) VALUES (?, ?)", -1, &put, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv (k, v) VALUES ('cursor', ?)", -1, &cursorAt, nullptr);
    state.ResumeTiming();
    int64_t cursor = o.pullFrom;
    size_t kept = 0;
    for (bool more = true; more;) {
      HttpRequest r;
      r.method = "GET";
      r.url = o.base() + "/api/pos/sync/pull?since=" + std::to_string(cursor);
      r.accept = "application/json";
      r.bearer = o.pullerToken;
      HttpReply reply = run(httpSend(SOUP_SESSION(session), std::move(r)));
      Json page = Json::parse(reply.body);
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (const Json& order : page.at("orders")) {
        const std::string& id = order.at("id").get_ref<const std::string&>();
        std::string doc = order.dump();
        sqlite3_bind_text(put, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(put, 2, doc.data(), static_cast<int>(doc.size()), SQLITE_STATIC);
        sqlite3_step(put);
        sqlite3_reset(put);
        ++kept;
      }
      cursor = page.value("cursor", int64_t{0});
      sqlite3_bind_int64(cursorAt, 1, cursor);
      sqlite3_step(cursorAt);
      sqlite3_reset(cursorAt);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      more = page.value("has_more", false);
    }
    state.PauseTiming();
    fetched = kept;
    sqlite3_finalize(put);
    sqlite3_finalize(cursorAt);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  g_object_unref(session);
  if (fetched < static_cast<size_t>(kMutations)) state.SkipWithError("not every order was fetched");
  state.SetItemsProcessed(state.iterations() * kMutations);
}
BENCHMARK(BM_BarePullOfTheSamePagesStored)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
