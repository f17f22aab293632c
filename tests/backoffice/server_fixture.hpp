// A back office on a free loopback port with its own temporary database, and a real HTTP
// client that speaks to it the way the terminal does.
#pragma once
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <filesystem>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <thread>

#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/http_server.hpp"
#include "tests/support/pg_server.hpp"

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

// The storage the tests run on: SQLite files, or, with QUILLO_TEST_STORAGE=postgresql, databases
// on a throwaway PostgreSQL server (ctest runs the suites both ways).
inline bool onPostgres() {
  const char* v = std::getenv("QUILLO_TEST_STORAGE");
  return v && std::string(v) == "postgresql";
}

// Where a new, empty database is: a file in `dir`, or a new database on the test server.
inline std::string newDatabase(const TempDir& dir, const std::string& file = "backoffice.db") {
  return onPostgres() ? test_support::PgServer::shared().createDatabase() : dir.path() + "/" + file;
}

// Every client of a test comes from 127.0.0.1 and stands in for a whole outlet's terminals, so
// the cap on connections per address is lifted unless a test sets its own limits.
inline backoffice::HttpLimits outletLimits() {
  backoffice::HttpLimits limits;
  limits.connectionsPerAddress = 64;
  return limits;
}

class TestServer {
 public:
  explicit TestServer(bool seed = true, backoffice::HttpLimits limits = outletLimits())
      : TestServer(std::string(), seed, limits) {}
  // A server on the database `where` (another server's, for two instances on one database), or
  // on a new one when it is empty.
  TestServer(const std::string& where, bool seed, backoffice::HttpLimits limits = outletLimits())
      : limits(limits), db(where.empty() ? newDatabase(dir) : where) {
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

  std::string dbPath() const { return db; }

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

  // Runs constant SQL against the database from outside the server (for moving clocks and
  // checking what is stored).
  void sql(const std::string& statement) const {
    if (onPostgres()) {
      query(statement);
      return;
    }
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

  // The first column of the first row `query` gives, as a number (-1 for no row).
  int64_t count(const std::string& statement) const {
    auto v = firstValue(statement);
    return v ? std::strtoll(v->c_str(), nullptr, 10) : -1;
  }

  // The same as text, as stored ("" for no row).
  std::string text(const std::string& statement) const { return firstValue(statement).value_or(""); }

  // Every row `statement` gives, each column as text (none for NULL).
  std::vector<std::vector<std::optional<std::string>>> rows(const std::string& statement) const {
    if (onPostgres()) return query(statement);
    std::vector<std::vector<std::optional<std::string>>> out;
    sqlite3* db = nullptr;
    sqlite3_open(dbPath().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      std::string msg = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error("sql: " + msg);
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      out.emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        out.back().push_back(p ? std::optional<std::string>(p) : std::nullopt);
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  // The same SQL in SQLite's words or PostgreSQL's, whichever the server runs on.
  static std::string dialect(const std::string& sqlite, const std::string& postgres) {
    return onPostgres() ? postgres : sqlite;
  }

 private:
  std::vector<std::vector<std::optional<std::string>>> query(const std::string& statement) const {
    PGconn* conn = PQconnectdb(dbPath().c_str());
    PGresult* res = PQexec(conn, statement.c_str());
    auto status = PQresultStatus(res);
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (status == PGRES_TUPLES_OK)
      for (int r = 0; r < PQntuples(res); ++r) {
        rows.emplace_back();
        for (int c = 0; c < PQnfields(res); ++c)
          rows.back().push_back(PQgetisnull(res, r, c) ? std::nullopt : std::optional<std::string>(PQgetvalue(res, r, c)));
      }
    std::string err = PQresultErrorMessage(res);
    PQclear(res);
    PQfinish(conn);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error("sql: " + err);
    return rows;
  }

  std::optional<std::string> firstValue(const std::string& statement) const {
    if (onPostgres()) {
      auto rows = query(statement);
      if (rows.empty() || rows[0].empty()) return std::nullopt;
      return rows[0][0].value_or("");
    }
    sqlite3* db = nullptr;
    sqlite3_open(dbPath().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr);
    std::optional<std::string> out;
    if (sqlite3_step(st) == SQLITE_ROW) {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out = p ? p : "";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

 public:
  backoffice::HttpLimits limits;
  TempDir dir;
  std::string db;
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
