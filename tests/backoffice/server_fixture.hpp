// A back office on a free loopback port with its own temporary database, and a real HTTP
// client that speaks to it the way the terminal does.
#pragma once
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/http_server.hpp"

namespace bo_test {

using backoffice::Json;

struct Reply {
  int status = 0;  // 0: no reply
  Json json;       // null when the body is not JSON
  std::string body;
  std::string contentType;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-bo-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every client of a test comes from 127.0.0.1 and stands in for a whole outlet's terminals, so
// the cap on connections per address is lifted unless a test sets its own limits.
inline backoffice::HttpLimits outletLimits() {
  backoffice::HttpLimits limits;
  limits.connectionsPerAddress = 64;
  return limits;
}

class TestServer {
 public:
  explicit TestServer(bool seed = true, backoffice::HttpLimits limits = outletLimits()) : limits(limits) {
    backoffice::Backoffice::Options opt;
    opt.dbPath = dbPath();
    opt.pullPage = 500;
    bo = std::make_unique<backoffice::Backoffice>(opt);
    if (seed) bo->seedDemoIfEmpty();
    http = std::make_unique<backoffice::HttpServer>(*bo, false, limits);
    port = http->bind("127.0.0.1", 0);
    if (port <= 0) throw std::runtime_error("cannot bind");
    // The socket already listens, so requests made before the loop starts wait in the backlog.
    thread = std::thread([this] { http->run(); });
  }
  ~TestServer() { stop(); }

  // Stops answering: the port is closed until restart(). Idle connections are closed within a
  // fraction of a second; a request being answered is finished first.
  void stop() {
    if (!thread.joinable()) return;
    http->stop();
    thread.join();
  }
  // Answers again on the same port, with the same database.
  void restart() {
    stop();
    http = std::make_unique<backoffice::HttpServer>(*bo, false, limits);
    if (http->bind("127.0.0.1", port) != port) throw std::runtime_error("cannot bind the same port again");
    thread = std::thread([this] { http->run(); });
  }

  std::string dbPath() const { return dir.path() + "/backoffice.db"; }

  // Binds a socket about to connect to a source address of the loopback network.
  static void bindSource(int sock, const std::string& from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw std::runtime_error("cannot bind to " + from);
  }

  Reply call(const std::string& method, const std::string& path, const Json& body = Json(),
             const std::string& token = {}) const {
    std::string text = body.is_null() ? std::string() : body.dump();
    return raw(method, path, text, token);
  }

  Reply raw(const std::string& method, const std::string& path, const std::string& body,
            const std::string& token = {}, const std::string& contentType = "application/json") const {
    return rawFrom("", method, path, body, token, contentType);
  }

  // The same from another loopback address (127.0.0.2 …), which the server sees as another client.
  Reply callFrom(const std::string& from, const std::string& method, const std::string& path,
                 const Json& body = Json(), const std::string& token = {}) const {
    return rawFrom(from, method, path, body.is_null() ? std::string() : body.dump(), token, "application/json");
  }

  Reply rawFrom(const std::string& from, const std::string& method, const std::string& path, const std::string& body,
                const std::string& token, const std::string& contentType) const {
    httplib::Client client("127.0.0.1", port);
    // A watchdog for every request: a hung server fails the test instead of stalling it.
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    client.set_write_timeout(10, 0);
    if (!from.empty()) client.set_socket_options([from](socket_t sock) { bindSource(sock, from); });
    httplib::Headers headers{{"Accept", "application/json"}};
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto send = [&]() -> httplib::Result {
      if (method == "POST") return client.Post(path.c_str(), headers, body, contentType.c_str());
      if (method == "PUT") return client.Put(path.c_str(), headers, body, contentType.c_str());
      if (method == "DELETE") return client.Delete(path.c_str(), headers, body, contentType.c_str());
      if (method == "PATCH") return client.Patch(path.c_str(), headers, body, contentType.c_str());
      return client.Get(path.c_str(), headers);
    };
    httplib::Result r = send();
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    out.contentType = r->get_header_value("Content-Type");
    out.json = Json::parse(r->body, nullptr, false);
    if (out.json.is_discarded()) out.json = Json();
    return out;
  }

  // A paired device's token.
  std::string pairDevice() const {
    Reply r = call("POST", "/api/pos/pair", Json{{"code", bo->newPairingCode()}, {"app_version", "quillo-linux-0.1.0"}});
    if (r.status != 200 || !r.json.contains("token")) throw std::runtime_error("pairing failed: " + r.body);
    return r.json.at("token").get<std::string>();
  }

  // Runs constant SQL against the database file from outside the server (for moving clocks and
  // checking what is stored).
  void sql(const std::string& statement) const {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath().c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("sql: " + msg);
  }

  int64_t count(const std::string& query) const {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr);
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  backoffice::HttpLimits limits;
  TempDir dir;
  std::unique_ptr<backoffice::Backoffice> bo;
  std::unique_ptr<backoffice::HttpServer> http;
  int port = 0;
  std::thread thread;
};

// Documents the terminal sends, reduced to what the server reads.
inline Json orderDoc(const std::string& id, int lineCount, const std::string& status = "open") {
  Json lines = Json::array();
  for (int i = 0; i < lineCount; ++i)
    lines.push_back(Json{{"id", id + "-l" + std::to_string(i)},
                         {"item_id", "itm-butter-naan"},
                         {"variant_id", nullptr},
                         {"name", "Butter Naan"},
                         {"hsn_sac", "996331"},
                         {"qty", 1},
                         {"unit_price", 6000},
                         {"rate_bps", 500},
                         {"price_includes_tax", false},
                         {"addons", Json::array()},
                         {"notes", nullptr},
                         {"status", "pending"},
                         {"kot_id", nullptr},
                         {"station", "tandoor"},
                         {"updated_at", "2026-12-15T10:00:0" + std::to_string(i % 10) + ".000Z"},
                         {"kind", "item"},
                         {"packaging", 0}});
  return Json{{"id", id},          {"outlet_id", "outlet-spice-route"}, {"device_id", nullptr},
              {"order_type", "dine_in"}, {"table_id", "tbl-t1"},        {"covers", 0},
              {"status", status},  {"customer_name", nullptr},          {"customer_phone", nullptr},
              {"notes", nullptr},  {"discount", 0},                     {"version", 1},
              {"opened_at", "2026-12-15T10:00:00.000Z"},                {"updated_at", "2026-12-15T10:00:00.000Z"},
              {"lines", lines},    {"staff_id", "usr-ravi"}};
}

inline Json mutation(const std::string& type, const std::string& entityId, const Json& payload,
                     Json baseVersion = nullptr) {
  return Json{{"id", backoffice::uuidv7()}, {"type", type},         {"entityId", entityId},
              {"baseVersion", baseVersion}, {"payload", payload}, {"createdAt", backoffice::nowIso()},
              {"attempts", 0}};
}

// An invoice.issue payload for a bill of `total` paise numbered in the device's series.
inline Json invoicePayload(const std::string& id, const std::string& orderId, const std::string& number,
                           const std::string& token, int64_t total) {
  Json line{{"order_line_id", orderId + "-l0"}, {"item_id", "itm-butter-naan"}, {"kind", "item"},
            {"charge_id", nullptr},            {"name", "Butter Naan"},       {"hsn_sac", "996331"},
            {"qty", 1},                        {"unit_price", total},         {"rate_bps", 0},
            {"price_includes_tax", false},     {"discount", 0}};
  return Json{{"id", id},
              {"order_id", orderId},
              {"number", number},
              {"issued_at", backoffice::nowIso()},
              {"public_token", token},
              {"staff_id", "usr-ravi"},
              {"table_name", "T1"},
              {"customer_name", nullptr},
              {"customer_phone", nullptr},
              {"customer_gstin", nullptr},
              {"discount", 0},
              {"service_charge_bps", 0},
              {"lines", Json::array({line})},
              {"totals", {{"subtotal", total}, {"discount", 0}, {"service_charge", 0}, {"taxable", total},
                          {"cgst", 0}, {"sgst", 0}, {"igst", 0}, {"cess", 0}, {"round_off", 0}, {"total", total}}}};
}

}  // namespace bo_test
