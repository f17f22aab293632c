// Back office throughput over loopback: push in batches of 50 (mutations applied per second),
// and one pull that answers 10,000 changes.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/http_server.hpp"

namespace {

using backoffice::Json;

struct Served {
  Served() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-bo-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    backoffice::Backoffice::Options opt;
    opt.dbPath = dir + "/bench.db";
    bo = std::make_unique<backoffice::Backoffice>(opt);
    bo->seedDemoIfEmpty();
    http = std::make_unique<backoffice::HttpServer>(*bo, false);
    port = http->bind("127.0.0.1", 0);
    thread = std::thread([this] { http->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    client->set_read_timeout(60, 0);
    auto r = client->Post("/api/pos/pair", Json{{"code", bo->newPairingCode()}}.dump(), "application/json");
    token = Json::parse(r->body).at("token").get<std::string>();
    headers = {{"Authorization", "Bearer " + token}};
  }
  ~Served() {
    client.reset();
    http->stop();
    thread.join();
    std::filesystem::remove_all(dir);
  }

  // A batch of new orders, each with three lines, as the terminal queues them.
  Json batch(int64_t first, int n) const {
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
  std::unique_ptr<backoffice::Backoffice> bo;
  std::unique_ptr<backoffice::HttpServer> http;
  int port = 0;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
  std::string token;
  httplib::Headers headers;
};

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

}  // namespace
