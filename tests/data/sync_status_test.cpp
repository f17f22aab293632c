// quillo-cli sync-status on a terminal's real database file.
#include <gtest/gtest.h>
#include <glib.h>

#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

// Starts the real command-line program on the fixture's database file and checks what it reports
// about pairing, queue and dead letters. The store fills the file first, then cli() waits for the
// program and returns its exit code and both outputs. A status of -1 means it could not be
// started.
struct CliRun {
  int status = -1;
  std::string out, err;
};

CliRun cli(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(QUILLO_CLI_PATH), const_cast<char*>("sync-status")};
  // The pointers lead into the strings of args, which must stay unchanged until the call returns;
  // the closing null ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar *out = nullptr, *err = nullptr;
  gint wait = 0;
  CliRun r;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait, nullptr))
    return r;
  // The check succeeds only for exit code 0; otherwise the code is unpacked, as with the 2
  // expected below.
  r.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : WEXITSTATUS(wait);
  r.out = out ? out : "";
  r.err = err ? err : "";
  g_free(out);
  g_free(err);
  return r;
}

}  // namespace

TEST_F(StoreTest, SyncStatusShowsTheQueueAndTheDeadLettersButNeverTheToken) {
  db.setKvJson("server", "https://bo.example");
  db.setKvJson("token", "secret-device-token");
  in().boot() = sampleBoot();
  drive(in().queue("audit.event", "e1", Json{{"action", "staff.signed_out"}}));
  drive(in().queue("payment.record", "o1", Json{{"id", "p1"}}));
  Json refused = db.outboxBatch()[1];
  // Leaves one of the two mutations pending, the audit event.
  db.toDead(refused, "Unknown invoice");

  CliRun r = cli({"--db", (dir.path / "pos.db").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("server:  https://bo.example"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("paired:  yes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pending: 1 (oldest audit.event, less than a minute old)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dead:    1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("payment.record " + refused["id"].get<std::string>() + ": Unknown invoice"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("secret-device-token"), std::string::npos);

  CliRun missing = cli({"--db", (dir.path / "nowhere" / "pos.db").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("no terminal database"), std::string::npos) << missing.err;
}
