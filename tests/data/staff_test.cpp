// Staff sign-in against the real back office and offline against the kept hash, approvals,
// discount limits, locking and the audit trail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "backoffice_store.hpp"
#include "pos_core/core/pbkdf2.hpp"
#include "support/fake_server.hpp"

using namespace pos;
using namespace pos::test;

namespace {

class Staff : public WithBackoffice {
 protected:
  void SetUp() override {
    WithBackoffice::SetUp();
    pairNow();
  }
  const Json& person(const std::string& id) {
    for (const Json& s : store->staffList())
      if (s["id"] == id) return s;
    throw std::runtime_error("no staff member " + id);
  }
  void signIn(const std::string& id, const std::string& pin) { drive(store->staffLogin(person(id), pin), 20000); }
  // The failure's text, or "" when the sign-in succeeded.
  std::string signInFails(const std::string& id, const std::string& pin) {
    try {
      signIn(id, pin);
    } catch (const ApiError& e) {
      return e.what();
    }
    return "";
  }
  std::vector<Json> outbox(const std::string& type) {
    std::vector<Json> out;
    for (auto& m : db.outboxAll())
      if (m["type"] == type) out.push_back(m);
    return out;
  }
  void serverDown() {
    api.closeConnections();
    server.stop();
  }
  std::string deviceId() { return store->boot()["device"]["id"]; }
};

// Everything below is computed by PKCS5_PBKDF2_HMAC; these published vectors show it is
// PBKDF2-HMAC-SHA-256 and not a neighbour.
TEST(PinHash, AgreesWithPublishedPbkdf2Sha256Vectors) {
  struct Case {
    const char* password;
    const char* salt;
    int rounds;
    size_t bytes;
    const char* hex;
  } cases[] = {
      {"password", "salt", 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, 32, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
  };
  for (const auto& c : cases) EXPECT_EQ(pbkdf2Sha256Hex(c.password, c.salt, c.rounds, c.bytes), c.hex) << c.rounds;
}

// Python's hashlib is an implementation of its own; the terminal's hash must match it for the
// system's round count, key length and salt prefix.
TEST(PinHash, AgreesWithPythonsHashlibForPinsAndSalts) {
  struct Case {
    const char* pin;
    const char* salt;
  } cases[] = {{"1234", "dev-1usr-a"}, {"00000000", "0192-abcdusr-ravi"}, {"9", ""}, {"4711", "dévice-ü"}};
  for (const auto& c : cases) {
    std::string script = std::string("import hashlib,sys;print(hashlib.pbkdf2_hmac('sha256',sys.argv[1].encode(),") +
                         "('tarvel:'+sys.argv[2]).encode(),120000,32).hex())";
    gchar* out = nullptr;
    gint status = 0;
    const gchar* argv[] = {"python3", "-c", script.c_str(), c.pin, c.salt, nullptr};
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                             nullptr, &status, nullptr));
    std::string expected = g_strstrip(out);
    g_free(out);
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(drive(PosStore::pinHash(c.pin, c.salt)), expected) << c.pin << " " << c.salt;
    EXPECT_EQ(PosStoreTestPeer::pbkdf2(c.pin, std::string("tarvel:") + c.salt), expected);
  }
}

TEST(PinHash, IsComputedWhileTheMainLoopKeepsTurning) {
  int turns = 0;
  guint source = g_timeout_add(
      1,
      [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_CONTINUE;
      },
      &turns);
  auto hash = PosStore::pinHash("2468", "dev-xusr-y");
  EXPECT_FALSE(hash.done());  // nothing was computed on this thread during the call
  std::string h = drive(hash, 20000);
  g_source_remove(source);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_GT(turns, 0);
}

TEST_F(Staff, OnlineSignInKeepsTheHashAndTheServersRecord) {
  signIn("usr-ravi", "3333");
  EXPECT_EQ(store->screen(), Screen::pos);
  EXPECT_EQ(store->staff()["id"], "usr-ravi");
  EXPECT_EQ(store->staff()["name"], "Ravi Kumar");
  Json kept = db.kvJson("pin:usr-ravi");
  EXPECT_EQ(kept["staff"], store->staff());
  EXPECT_EQ(kept["hash"], drive(PosStore::pinHash("3333", deviceId() + "usr-ravi"), 20000));
  EXPECT_TRUE(outbox("audit.event").empty());  // the server logged the online sign-in itself

  // A wrong PIN is the server's refusal; nothing changes, and the kept hash is not consulted.
  store->lock();
  drive(store->flush(), 20000);
  EXPECT_EQ(signInFails("usr-ravi", "9999"), "Wrong PIN.");
  EXPECT_EQ(store->screen(), Screen::lock);
  EXPECT_TRUE(store->staff().is_null());
  EXPECT_EQ(db.kvJson("pin:usr-ravi"), kept);
  EXPECT_TRUE(outbox("audit.event").empty());
}

TEST_F(Staff, OfflineSignInUsesTheKeptHashAndReportsAWrongPinOnceBack) {
  signIn("usr-priya", "2222");
  store->lock();
  drive(store->flush(), 20000);
  serverDown();

  signIn("usr-priya", "2222");
  EXPECT_EQ(store->screen(), Screen::pos);
  EXPECT_EQ(store->staff(), db.kvJson("pin:usr-priya")["staff"]);
  EXPECT_EQ(store->discountLimit(), std::optional<int64_t>(3000));
  ASSERT_EQ(outbox("audit.event").size(), 1u);
  EXPECT_EQ(outbox("audit.event")[0]["payload"]["action"], "staff.signed_in_offline");
  store->lock();

  EXPECT_EQ(signInFails("usr-priya", "2223"), "Wrong PIN.");
  EXPECT_TRUE(store->staff().is_null());
  EXPECT_EQ(store->screen(), Screen::lock);
  std::vector<Json> failed;
  for (auto& m : outbox("audit.event"))
    if (m["payload"]["action"] == "staff.pin_failed") failed.push_back(m);
  ASSERT_EQ(failed.size(), 1u);
  const Json& p = failed[0]["payload"];
  EXPECT_EQ(keysOf(p), "action staff_id at entity entity_id what ");
  EXPECT_EQ(p["staff_id"], "usr-priya");
  EXPECT_EQ(p["entity"], "user");
  EXPECT_EQ(p["entity_id"], "usr-priya");
  EXPECT_EQ(p["what"], "Offline sign-in");
  EXPECT_EQ(failed[0]["entityId"], "usr-priya");
  EXPECT_TRUE(failed[0]["baseVersion"].is_null());

  // The person who never signed in online here cannot start offline.
  EXPECT_EQ(signInFails("usr-sunita", "4444"),
            "Sunita Das has to sign in once while online before working offline.");

  server.restart();
  drive(store->flush(), 20000);
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM audit WHERE json_extract(doc, '$.action') = 'staff.pin_failed' "
                         "AND json_extract(doc, '$.staff_id') = 'usr-priya'"),
            1);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM audit WHERE json_extract(doc, '$.action') = 'staff.signed_out'"), 2);
}

// Five wrong PINs in a row on the terminal make the next sign-in wait 30 s, and every further
// wrong one doubles the wait; during it no PIN is tried, not even the right one. The wait holds
// across a restart and offline, and the right PIN starts the count again.
TEST_F(Staff, WrongPinsInARowMakeTheTerminalWaitLongerEachTime) {
  using std::chrono::seconds;
  ManualClock manual;
  // The stores made here read `manual`: they go before it does.
  struct Release {
    std::unique_ptr<PosStore>& store;
    ~Release() { store.reset(); }
  } release{store};
  // The paired terminal started again on a clock the test moves.
  auto start = [&] {
    api.closeConnections();
    store = std::make_unique<PosStore>(db, api, timers, manual);
    drive(store->init(), 20000);
  };
  start();
  signIn("usr-ravi", "3333");  // online once, so that the PIN is known offline too
  store->lock();
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(signInFails("usr-ravi", "9999"), "Wrong PIN.") << i;
    EXPECT_EQ(store->pinWaitSeconds(), 0) << i;
  }
  EXPECT_EQ(signInFails("usr-priya", "9999"), "Wrong PIN.");  // anyone's: they are the terminal's tries
  EXPECT_EQ(store->pinWaitSeconds(), 30);
  EXPECT_EQ(signInFails("usr-ravi", "3333"), "Too many wrong PINs. Try again in 30 s.");
  manual.shift(seconds(12));
  EXPECT_EQ(signInFails("usr-ravi", "3333"), "Too many wrong PINs. Try again in 18 s.");

  start();  // a restart does not end the wait
  EXPECT_EQ(store->pinWaitSeconds(), 18);
  manual.shift(seconds(18));
  EXPECT_EQ(store->pinWaitSeconds(), 0);
  EXPECT_EQ(signInFails("usr-ravi", "9999"), "Wrong PIN.");
  EXPECT_EQ(store->pinWaitSeconds(), 60);

  // Offline the kept hash counts the same way.
  manual.shift(seconds(60));
  serverDown();
  EXPECT_EQ(signInFails("usr-ravi", "9999"), "Wrong PIN.");
  EXPECT_EQ(store->pinWaitSeconds(), 120);
  EXPECT_EQ(signInFails("usr-ravi", "3333"), "Too many wrong PINs. Try again in 2 min.");
  manual.shift(seconds(120));
  EXPECT_EQ(signInFails("usr-ravi", "3333"), "");
  store->lock();
  EXPECT_EQ(signInFails("usr-ravi", "9999"), "Wrong PIN.");
  EXPECT_EQ(store->pinWaitSeconds(), 0);
}

// How long the pad still waits, in seconds under a minute and in minutes and seconds above.
TEST(PinWait, IsSaidInSecondsOrMinutesAndSeconds) {
  EXPECT_EQ(PosStore::pinWaitText(1), "Too many wrong PINs. Try again in 1 s.");
  EXPECT_EQ(PosStore::pinWaitText(59), "Too many wrong PINs. Try again in 59 s.");
  EXPECT_EQ(PosStore::pinWaitText(125), "Too many wrong PINs. Try again in 2 min 5 s.");
  EXPECT_EQ(PosStore::pinWaitText(900), "Too many wrong PINs. Try again in 15 min.");
}

TEST_F(Staff, AKeptHashIsBoundToThisDevice) {
  signIn("usr-ravi", "3333");
  Json kept = db.kvJson("pin:usr-ravi");
  // The same entry on another device of the outlet does not sign the person in there.
  Terminal other(base(), clock);
  drive(other.store->pair(server.bo->newPairingCode()), 20000);
  other.db.setKvJson("pin:usr-ravi", kept);
  other.api.closeConnections();
  serverDown();
  try {
    drive(other.store->staffLogin(Json{{"id", "usr-ravi"}, {"name", "Ravi Kumar"}}, "3333"), 20000);
    ADD_FAILURE() << "a copied hash signed in";
  } catch (const ApiError& e) {
    EXPECT_STREQ(e.what(), "Wrong PIN.");
  }
  EXPECT_TRUE(other.store->staff().is_null());
}

TEST(StaffServerError, IsNeverFollowedByTheOfflineCheck) {
  FakeServer fake;
  fake.reply("POST", "/api/pos/staff-login", 500, R"({"message":"Database is down"})");
  TempDir dir;
  LocalDb db;
  db.open(dir.path);
  Api api(fake.base());
  api.token = "t";
  ManualTimers timers;
  PosStore store(db, api, timers);
  PosStoreTestPeer in{store};
  in.boot() = sampleBoot();
  // A kept hash for the right PIN exists: a fallback would sign the person in.
  db.setKvJson("pin:s1", Json{{"hash", drive(PosStore::pinHash("1234", "dev-1s1"), 20000)},
                              {"staff", Json{{"id", "s1"}, {"name", "Asha"}}}});
  try {
    drive(store.staffLogin(Json{{"id", "s1"}, {"name", "Asha"}}, "1234"), 20000);
    ADD_FAILURE() << "signed in despite the server's error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 500);
    EXPECT_STREQ(e.what(), "Database is down");
  }
  EXPECT_TRUE(store.staff().is_null());
  EXPECT_EQ(db.outboxCount(), 0);
  api.closeConnections();
}

TEST_F(Staff, ApprovalWithinAndBeyondTheApproversLimit) {
  signIn("usr-ravi", "3333");
  Json approver = drive(store->approve(person("usr-priya"), "2222", 2500), 20000);
  EXPECT_EQ(approver["id"], "usr-priya");
  struct Case {
    const char* id;
    const char* pin;
    int64_t bps;
    int status;
    const char* text;
  } refused[] = {
      {"usr-priya", "2222", 3500, 403, "Priya Nair can approve discounts up to 30%."},
      {"usr-priya", "1111", 1000, 422, "Wrong PIN."},
      {"usr-sunita", "4444", 500, 403, "Sunita Das cannot approve discounts."},
  };
  for (const auto& c : refused) {
    try {
      drive(store->approve(person(c.id), c.pin, c.bps), 20000);
      ADD_FAILURE() << c.id << " approved " << c.bps;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, c.status) << c.id;
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EXPECT_EQ(drive(store->approve(person("usr-arjun"), "1111", 10000), 20000)["id"], "usr-arjun");

  // There is no offline approval.
  serverDown();
  try {
    drive(store->approve(person("usr-priya"), "2222", 500), 20000);
    ADD_FAILURE() << "approved without a server";
  } catch (const ApiError& e) {
    EXPECT_TRUE(e.offline);
  }
  EXPECT_EQ(store->staff()["id"], "usr-ravi");  // the signed-in person is unchanged
}

TEST_F(OutletTest, DiscountLimitFollowsTheStaffRecord) {
  struct Case {
    const char* record;
    std::optional<int64_t> limit;
  } cases[] = {
      {R"(null)", 0},
      {R"({"id":"a","max_discount_bps":null,"abilities":[]})", std::nullopt},
      {R"({"id":"a","max_discount_bps":null,"abilities":["discount.small"]})", std::nullopt},
      {R"({"id":"a","max_discount_bps":0,"abilities":["*"]})", 0},
      {R"({"id":"a","max_discount_bps":2500,"abilities":["discount"]})", 2500},
      {R"({"id":"a","max_discount_bps":"lots","abilities":["*"]})", 0},
      {R"({"id":"a","abilities":["*"]})", std::nullopt},
      {R"({"id":"a","abilities":["orders","discount"]})", std::nullopt},
      {R"({"id":"a","abilities":["discount.small"]})", 1000},
      {R"({"id":"a","abilities":["orders"]})", 0},
      {R"({"id":"a","abilities":"discount"})", 0},
      {R"({"id":"a"})", 0},
  };
  for (const auto& c : cases) {
    in().staff() = Json::parse(c.record);
    EXPECT_EQ(store->discountLimit(), c.limit) << c.record;
  }
}

TEST_F(SaleTest, LockSignsOutAndQueuesOneEventOnlyWhenSomeoneWasIn) {
  in().staff() = Json{{"id", "s1"}, {"name", "Asha"}};
  in().go(Screen::pos);
  saveOrder("takeaway", Json::array({saleLine("Tea", 2000, 500)}));
  store->lock();
  drain();
  EXPECT_EQ(store->screen(), Screen::lock);
  EXPECT_TRUE(store->staff().is_null());
  EXPECT_FALSE(store->activeOrderId().has_value());
  auto events = outboxOf("audit.event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["entityId"], "s1");
  EXPECT_EQ(keysOf(events[0]["payload"]), "action staff_id at entity entity_id ");
  EXPECT_EQ(events[0]["payload"]["action"], "staff.signed_out");
  EXPECT_EQ(events[0]["payload"]["staff_id"], "s1");

  store->lock();  // nobody is signed in now
  drain();
  EXPECT_EQ(store->screen(), Screen::lock);
  EXPECT_EQ(outboxOf("audit.event").size(), 1u);
}

TEST_F(OutletTest, AuditEventsTakeTheSignedInPersonUnlessTold) {
  drive(store->auditEvent("till.opened", Json::object()));
  drive(store->auditEvent("staff.override", Json{{"staff_id", "boss"}, {"entity_id", 42}, {"note", "x"}}));
  auto all = db.outboxAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["entityId"], "till.opened");  // no entity id given: the action
  EXPECT_EQ(all[0]["payload"]["staff_id"], "s1");
  EXPECT_EQ(all[1]["entityId"], "42");  // written as text
  EXPECT_EQ(keysOf(all[1]["payload"]), "action staff_id at entity_id note ");
  EXPECT_EQ(all[1]["payload"]["staff_id"], "boss");
}

}  // namespace
