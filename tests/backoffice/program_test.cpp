// The real program: it prints how to reach it, its operator commands work on the same database
// while it serves, and it stops cleanly on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tests/backoffice/program_fixture.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace bo_test {
namespace {

TEST(BackofficeProgram, ServesOperatorCommandsBesideItAndStopsOnSigterm) {
  TempDir dir;
  // A file in a folder the program makes, or a database on the test server.
  std::string db = onPostgres() ? newDatabase(dir) : dir.path() + "/data/bo.db";
  Program prog(db);
  int port = std::stoi(prog.waitFor("Quillo back office listening on http://127.0.0.1:"));
  std::string code = prog.waitFor("Pairing code: ").substr(0, 6);
  EXPECT_NE(prog.waitFor("Staff PINs:").find("Ravi Kumar (cashier) 3333"), std::string::npos);

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  auto paired = client.Post("/api/pos/pair", Json{{"code", code}}.dump(), "application/json");
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 200) << paired->body;
  std::string token = Json::parse(paired->body).at("token").get<std::string>();
  httplib::Headers auth{{"Authorization", "Bearer " + token}};
  int64_t cursor = Json::parse(client.Get("/api/pos/bootstrap", auth)->body).at("cursor").get<int64_t>();

  // The commands write the same database while the server runs.
  std::string out;
  ASSERT_EQ(runCommand({"--db", db, "set-price", "itm-garlic-naan", "7500"}, out), 0) << out;
  ASSERT_EQ(runCommand({"--db", db, "online-order", "--channel", "qr", "--table", "T2"}, out), 0) << out;
  ASSERT_EQ(runCommand({"--db", db, "online-order", "--channel", "zomato", "--paid"}, out), 0) << out;
  EXPECT_NE(runCommand({"--db", db, "online-order", "--channel", "fax"}, out), 0);
  out.clear();
  ASSERT_EQ(runCommand({"--db", db, "pair-code"}, out), 0);
  EXPECT_EQ(out.size(), 7u) << out;
  EXPECT_EQ(out.find_first_not_of("0123456789"), 6u) << out;

  // What the server writes after the commands came and went is in the file for every other
  // process too: a command closing its connections must not take the server's log with it.
  auto pushed = client.Post("/api/pos/sync/push", auth,
                            Json{{"mutations", Json::array({mutation("order.upsert", "ord-after-commands",
                                                                     orderDoc("ord-after-commands", 1), 0)})}}
                                .dump(),
                            "application/json");
  ASSERT_TRUE(pushed);
  ASSERT_EQ(pushed->status, 200) << pushed->body;
  {
    auto other = backoffice::store::Storage::open(db);
    EXPECT_TRUE(other->read([](backoffice::store::Records& r) { return r.orderById("ord-after-commands").has_value(); }));
  }

  auto pull = Json::parse(client.Get(("/api/pos/sync/pull?since=" + std::to_string(cursor)).c_str(), auth)->body);
  ASSERT_EQ(pull.at("items").size(), 1u);
  EXPECT_EQ(pull.at("items").at(0).at("price"), 7500);
  auto inbox = Json::parse(client.Get("/api/pos/online-orders", auth)->body);
  ASSERT_EQ(inbox.at("orders").size(), 2u);
  EXPECT_EQ(inbox.at("orders").at(1).at("table_name"), "T2");
  EXPECT_EQ(inbox.at("orders").at(0).at("payment_status"), "paid");

  out.clear();
  ASSERT_EQ(runCommand({"--db", db, "devices"}, out), 0);
  ASSERT_NE(out.find("POS 1"), std::string::npos) << out;
  std::string deviceId = out.substr(0, 36);
  ASSERT_EQ(runCommand({"--db", db, "revoke-device", deviceId}, out), 0) << out;
  EXPECT_EQ(client.Get("/api/pos/bootstrap", auth)->status, 401);

  // What the revoked terminal could not send reaches the books from its saved file, once.
  std::string archive = dir.path() + "/unsynced.json";
  {
    std::ofstream f(archive);
    f << Json{{"server", "http://127.0.0.1"},
              {"outbox", Json::array({mutation("order.upsert", "ord-left", orderDoc("ord-left", 1), 0)})},
              {"dead", Json::array()}}
             .dump();
  }
  out.clear();
  ASSERT_EQ(runCommand({"--db", db, "import-unsynced", deviceId, archive}, out), 0) << out;
  EXPECT_NE(out.find("1 applied, 0 merged, 0 already there, 0 refused"), std::string::npos) << out;
  out.clear();
  ASSERT_EQ(runCommand({"--db", db, "import-unsynced", deviceId, archive}, out), 0) << out;
  EXPECT_NE(out.find("0 applied, 0 merged, 1 already there, 0 refused"), std::string::npos) << out;
  out.clear();
  EXPECT_NE(runCommand({"--db", db, "import-unsynced", deviceId, dir.path() + "/missing.json"}, out), 0);

  EXPECT_EQ(prog.terminate(), 0);
  if (onPostgres()) return;
  struct stat st {};
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path() + "/data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace bo_test
