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

#include "tests/backoffice/server_fixture.hpp"

namespace bo_test {
namespace {

// Runs the program to completion and returns its exit status and output.
int runCommand(const std::vector<std::string>& args, std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUILLO_BACKOFFICE_PATH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUILLO_BACKOFFICE_PATH, argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Program {
 public:
  explicit Program(const std::string& db) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execl(QUILLO_BACKOFFICE_PATH, QUILLO_BACKOFFICE_PATH, "--port", "0", "--db", db.c_str(), "--quiet", nullptr);
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // Reads output until a line starts with `head`, for at most ten seconds; returns the rest of
  // that line.
  std::string waitFor(const std::string& head) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto at = text_.find(head);
      if (at != std::string::npos && (at == 0 || text_[at - 1] == '\n')) {
        auto end = text_.find('\n', at);
        if (end != std::string::npos) return text_.substr(at + head.size(), end - at - head.size());
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("timed out; output so far: " + text_);
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[1024];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("program ended; output: " + text_);
      text_.append(buf, static_cast<size_t>(n));
    }
  }

  // SIGTERM, then the exit status within ten seconds (-1 on a time-out or a crash).
  int terminate() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(50 * 1000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

TEST(BackofficeProgram, ServesOperatorCommandsBesideItAndStopsOnSigterm) {
  TempDir dir;
  std::string db = dir.path() + "/data/bo.db";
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
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM orders WHERE id = 'ord-after-commands'", -1, &q, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 1);
    sqlite3_finalize(q);
    sqlite3_close(raw);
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
  struct stat st {};
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path() + "/data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace bo_test
