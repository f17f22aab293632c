// The server link: pairing, bootstrap, pushes and pulls against the real back office, and the
// failures only a scripted peer can produce.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <map>

#include "pos_core/core/async.hpp"
#include "backoffice_store.hpp"
#include "support/fake_server.hpp"

using namespace pos;
using namespace pos::test;

namespace {

// Waiting as a coroutine keeps the loop turning, so a push that was started but not awaited can
// move on during the pause.
Task<void> pause(unsigned ms) { co_await pos::sleep(ms); }

// Looks in the folder itself, not in folders below it. The order of the result is whatever the
// directory iterator gives, so callers should not rely on it when there is more than one file.
std::vector<std::filesystem::path> unsyncedFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (auto& f : std::filesystem::directory_iterator(dir))
    if (f.path().filename().string().starts_with("unsynced-")) out.push_back(f.path());
  // An empty result means that no such file was written. A folder that does not exist throws
  // instead.
  return out;
}

}  // namespace

TEST_F(WithBackoffice, PairingReachesTheLockScreenWithTheOutletAndItsSeries) {
  EXPECT_EQ(db.kvJson("server"), base());  // trimmed, without trailing slashes
  std::string code = server.bo->newPairingCode();
  drive(store->pair(code), 20000);
  EXPECT_EQ(store->screen(), Screen::lock);
  EXPECT_TRUE(store->boot()["outlet"].is_object());
  ASSERT_TRUE(store->series().has_value());
  EXPECT_FALSE(store->series()->prefix.empty());
  // The series in memory must equal the one read back from storage, or a restarted terminal would
  // number its bills from different data.
  EXPECT_EQ(deviceSeriesFromJson(db.kvJson("series")), *store->series());
  EXPECT_TRUE(db.kvJson("token").is_string());
  EXPECT_TRUE(timers.armed("sync"));
  EXPECT_TRUE(store->online());

  // The code was spent: a second device cannot use it, and the refusal is the server's own text.
  Terminal other(base(), clock);
  // A plain try block is used instead of EXPECT_THROW because the status and the text of the
  // refusal are examined too. ADD_FAILURE records the failure if no exception comes.
  try {
    drive(other.store->pair(code), 20000);
    ADD_FAILURE() << "a spent code paired";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 422);
    EXPECT_FALSE(e.first().empty());
  }
  // A refused pairing must leave no token behind, as the second device would otherwise take itself
  // for a paired one.
  EXPECT_TRUE(other.db.kvJson("token").is_null());
}

TEST_F(WithBackoffice, OwnerLoginRegistersTheDevice) {
  auto demo = backoffice::Backoffice::demoLogin();
  // Registration with the owner's login ends in the same state as pairing by code: the lock
  // screen, with a series assigned.
  drive(store->registerWithOwner(demo.email, demo.password, "Counter 2"), 20000);
  EXPECT_EQ(store->screen(), Screen::lock);
  EXPECT_TRUE(store->series().has_value());
  try {
    // This runs on the store that is already registered. The refusal reaches the caller as an
    // ApiError with status 422.
    drive(store->registerWithOwner(demo.email, "wrong password", "Counter 3"), 20000);
    ADD_FAILURE() << "a wrong password registered";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 422);
  }
}

TEST_F(WithBackoffice, ASaleMadeOfflineIsPushedWhenTheServerIsBack) {
  pairNow();
  // The staff member is put in place directly, so the test needs no sign-in before it sells.
  in().staff() = Json{{"id", "s1"}, {"name", "Asha"}};
  // The server is out of reach while the cashier sells.
  drive(store->setServer("http://127.0.0.1:" + std::to_string(closedPort())));
  store->startQuick("takeaway");
  drive(store->addItem(firstItem("Butter Naan"), Json::array(), 2, nullptr));
  const std::string id = *store->activeOrderId();
  // Kitchen ticket, bill and payment are all made while the server address points at a closed
  // port, so none of them may depend on an answer from it.
  ASSERT_EQ(drive(store->sendKot()).size(), 1u);
  auto invoice = drive(store->issueBill(id));
  ASSERT_TRUE(invoice);
  // The full total of the invoice is paid, in cash and in one payment, which is why the server
  // must later hold exactly one payment.
  drive(store->recordPayment(id, (*invoice)["totals"]["total"], "cash", std::nullopt));
  // A flush that cannot connect does not throw. It ends normally, turns the store offline and
  // leaves the changes in the outbox.
  drive(store->flush(), 20000);
  EXPECT_FALSE(store->online());
  EXPECT_GT(db.outboxCount(), 0);

  // Only the address changes back. Nothing is queued again by hand, so what arrives below comes
  // from the rows kept during the outage.
  drive(store->setServer(base()));
  pushAll();
  EXPECT_TRUE(store->online());
  EXPECT_TRUE(store->lastSyncAt().has_value());
  EXPECT_EQ(store->deadCount(), 0);
  // Exact counts catch both a lost change and one applied twice by the failed flush and the later
  // push.
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM payments"), 1);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM kots"), 1);
  // The invoice's answer marks it synced here.
  EXPECT_EQ(store->invoices().find((*invoice)["id"])->at("synced"), true);
}

// A push stopped at any of its writes — a mark, a verdict, the batch read behind the one on its
// way — and the program started again: the next push brings every change to the server, none
// is lost from the queue unanswered, and the queue drains.
TEST_F(WithBackoffice, APushStoppedAtAnyWriteLosesNothing) {
  pairNow();
  // With batches of fifty, 130 events need three requests (50, 50 and 30), so a stop can fall
  // within a batch or while the next one is being read.
  const int kEvents = 130;
  for (int i = 0; i < kEvents; ++i) {
    const std::string id = "evt-" + std::to_string(i);
    drive(in().queue("audit.event", id,
                     Json{{"id", id}, {"action", "staff.signed_in"}, {"at", "2026-12-18T10:00:00.000Z"}}));
  }
  // The stops run one after another on the same queue, so later rounds begin with what earlier
  // ones left. A number above the writes a round makes lets that push run to its end, and the
  // checks hold for that as well.
  for (int stopAt : {1, 2, 3, 5, 8, 40, 53, 60, 75, 104, 110}) {
    SCOPED_TRACE(stopAt);
    int writes = 0;
    // The hook counts the database writes of this round and throws out of the chosen one, which
    // breaks off the push at that point.
    db.setAfterWriteHook([&](std::string_view) {
      if (++writes == stopAt) throw std::runtime_error("stopped");
    });
    try {
      drive(store->flush(), 20000);
    } catch (const std::runtime_error&) {
    }
    // The hook has to go before the store is rebuilt, or the writes of the restart would be
    // counted and could throw too.
    db.setAfterWriteHook(nullptr);
    const int queued = db.outboxCount();
    // What the server holds and what waits here cover every change.
    EXPECT_GE(queued + server.count("SELECT COUNT(*) FROM audit"), kEvents);
    // A new store on the same database stands for the restarted program. It knows only what
    // restore() reads back, including the rows marked as sent before the stop.
    makeStore();
    ASSERT_TRUE(in().restore());
  }
  pushAll();
  // Changes pushed again after a stop must not become second audit rows, so the count is exactly
  // 130 here, not just at least that.
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM audit"), kEvents);
  EXPECT_EQ(store->deadCount(), 0);
}

TEST_F(WithBackoffice, APriceChangedInTheBackOfficeArrivesByPull) {
  pairNow();
  // Prices are whole paise, so 6500 is 65 rupees.
  server.bo->setPrice("Butter Naan", 6500);
  drive(store->pull(), 20000);
  EXPECT_EQ(firstItem("Butter Naan")["price"], 6500);
  EXPECT_TRUE(db.kvJson("cursor").is_number_integer());
  // The stored catalogue must have as many items as the one in memory: a pull that saved just the
  // changed item would lose the rest at the next start.
  EXPECT_EQ(db.kvJson("boot")["items"].size(), store->items().size());
}

TEST_F(WithBackoffice, ARevokedDeviceIsUnpairedAtItsNextPushAndItsQueueIsKept) {
  pairNow();
  store->startQuick("counter");
  drive(store->addItem(firstItem("Butter Naan"), Json::array(), 1, nullptr));
  server.bo->revokeDevice(server.bo->devices().at(0).at("id").get<std::string>());
  // The refusal of the revoked device does not throw out of flush. The store handles it by
  // unpairing itself.
  drive(store->flush(), 20000);
  EXPECT_EQ(store->screen(), Screen::setup);
  EXPECT_TRUE(db.kvJson("token").is_null());
  // The server address survives the unpairing, so the device can be paired again without typing it
  // in.
  EXPECT_EQ(db.kvJson("server"), base());
  // The outbox is empty because its rows were moved to a file, which the checks below open.
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_TRUE(store->orders().empty());
  auto files = unsyncedFiles(dir.path);
  ASSERT_EQ(files.size(), 1u);
  // The mask leaves just the permission bits. The file holds the outlet's unsent orders, so it
  // must be readable and writable by its owner and by nobody else.
  EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Json kept = Json::parse(std::ifstream(files[0]));
  // Starting the order and adding an item leave one upsert in the queue, not two, since the first
  // copy had not been sent when the second change came.
  ASSERT_EQ(kept["outbox"].size(), 1u);
  EXPECT_EQ(kept["outbox"][0]["type"], "order.upsert");
  auto shown = delivered();
  ASSERT_FALSE(shown.empty());
  // The last message shown must name the full path, as the cashier has no other way to learn where
  // the unsent changes went.
  EXPECT_NE(shown.back().find(files[0].string()), std::string::npos);
}

// ---- scripted peers ----

namespace {

// A store wired to a scripted peer. A test sets the answers, queues changes and runs flush(), then
// compares what the peer recorded with what is left in the outbox. The push handler first asks
// statusFor, and falls back to `answer` when that gives 0.
class WithFakeServer : public StoreTest {
 protected:
  FakeServer fake;
  // One entry per request, recorded before the answer is chosen, so refused requests are counted
  // too.
  std::vector<size_t> batchSizes;
  // What the push endpoint answers: a JSON reply, or a status and a raw body when status is set.
  std::function<Json(const Json& batch)> answer = [](const Json& batch) {
    Json results = Json::array();
    for (const Json& m : batch) results.push_back(Json{{"id", m["id"]}, {"status", "applied"}});
    return Json{{"results", results}};
  };
  // The default statusFor reads this at the time of each request, so a test can change it between
  // two pushes. Once a test replaces statusFor, this value has no effect unless the new function
  // reads it.
  int rawStatus = 0;
  std::string rawBody;
  // The status of the raw answer to a batch; 0 answers with `answer`.
  std::function<int(const Json& batch)> statusFor = [this](const Json&) { return rawStatus; };
  // Body sizes in bytes, in the same order as batchSizes. A body the peer refuses for its length
  // never reaches the handler and leaves no entry in either.
  std::vector<size_t> bodyBytes;

  void SetUp() override {
    StoreTest::SetUp();
    // Like the back office, the peer refuses bodies above its limit (with 413).
    fake.server().set_payload_max_length(PosStore::kServerBodyLimit);
    // The handler runs on a thread of the peer, not on the one that drives the store, so it may
    // sleep without stopping the store's loop.
    fake.server().Post("/api/pos/sync/push", [this](const httplib::Request& req, httplib::Response& res) {
      bodyBytes.push_back(req.body.size());
      Json batch = Json::parse(req.body)["mutations"];
      batchSizes.push_back(batch.size());
      // Any status other than 0 sends rawBody as it is, even 200, which is how a successful reply
      // of the wrong shape is made.
      if (int status = statusFor(batch)) {
        res.status = status;
        // The type follows the first character: an object goes out as JSON, while an empty body or
        // "[1,2,3]" is labelled as HTML.
        res.set_content(rawBody, rawBody.starts_with("{") ? "application/json" : "text/html");
        return;
      }
      res.set_content(answer(batch).dump(), "application/json");
    });
    // Address, token and boot data are set by hand, so these tests start as a paired device
    // without a pairing request.
    api.baseUrl = fake.base();
    api.token = "device-token";
    in().boot() = sampleBoot();
  }
  // The entity ids start at e0 on each call, so two calls queue some of the same ids. The rows
  // remain separate, which the counts in the tests rely on.
  void queueAudit(int n) {
    for (int i = 0; i < n; ++i) drive(in().queue("audit.event", "e" + std::to_string(i), Json{{"i", i}}));
  }
};

}  // namespace

TEST_F(WithFakeServer, ABigQueueGoesOutInBatchesOfFifty) {
  queueAudit(120);
  drive(store->flush(), 20000);
  // 120 changes make two full batches and a last one of 20. The short batch ends the push without
  // a further, empty request.
  EXPECT_EQ(batchSizes, (std::vector<size_t>{50, 50, 20}));
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_EQ(store->pendingCount(), 0);
}

// The batch behind the one on its way is read and marked sent meanwhile. When that one fails,
// the batch behind was never sent: its rows take later changes again, and everything goes out
// once more in queue order.
TEST_F(WithFakeServer, TheBatchReadBehindAFailedOneIsNotCountedAsSent) {
  queueAudit(150);
  std::vector<std::string> queued;
  // The mutation ids are taken in queue order before the first flush, as the rows of the first
  // batch are gone afterwards.
  for (const Json& m : db.outboxAll()) queued.push_back(m["id"]);
  std::vector<std::string> received;
  int requests = 0;
  statusFor = [&](const Json& batch) {
    for (const Json& m : batch) received.push_back(m["id"]);
    // The second request fails and all others get the normal answer. The counter runs on over both
    // flushes, so the second flush meets no failure.
    return ++requests == 2 ? 500 : 0;
  };
  rawBody = "<html>down</html>";
  drive(store->flush(), 20000);
  // The third batch had been read by then but was not sent: the failure of the second ends the
  // push.
  EXPECT_EQ(batchSizes, (std::vector<size_t>{50, 50}));
  // The first fifty were answered and removed, which leaves rows 50 to 149. Of these, 50 to 99
  // stay marked as sent, and 100 to 149 must have lost the mark.
  ASSERT_EQ(db.outboxCount(), 100);
  for (size_t i = 50; i < 150; ++i) EXPECT_EQ(db.wasSent(queued[i]), i < 100) << i;  // 500: maybe applied

  batchSizes.clear();
  drive(store->flush(), 20000);
  EXPECT_EQ(batchSizes, (std::vector<size_t>{50, 50}));
  EXPECT_EQ(db.outboxCount(), 0);
  // The peer sees rows 0 to 99 in the first flush and 50 to 149 in the second, 200 in all. Rows 50
  // to 99 appear twice because a 500 does not tell whether they were applied.
  std::vector<std::string> expected(queued.begin(), queued.begin() + 100);
  expected.insert(expected.end(), queued.begin() + 50, queued.end());
  EXPECT_EQ(received, expected);
}

TEST_F(WithFakeServer, PartialAnswersRejectionsAndAFullBatchWithNoProgress) {
  queueAudit(10);
  answer = [](const Json& batch) {
    Json results = Json::array();
    // Eight of the ten changes get a result. The second of these is then turned into a rejection,
    // which leaves seven applied.
    for (size_t i = 0; i < 8; ++i) results.push_back(Json{{"id", batch[i]["id"]}, {"status", "applied"}});
    results[1] = Json{{"id", batch[1]["id"]}, {"status", "rejected"}, {"message", "Unknown invoice"}};
    // A result for an unknown id must be passed over without touching a row of the queue.
    results.push_back(Json{{"id", "not-in-the-batch"}, {"status", "applied"}});
    return Json{{"results", results}};
  };
  drive(store->flush(), 20000);
  EXPECT_EQ(db.outboxCount(), 2);  // the two nobody answered go out next time
  // A rejected change leaves the outbox and becomes a dead letter: 10 queued, less 7 applied and 1
  // rejected, gives the 2 above.
  EXPECT_EQ(store->deadCount(), 1);
  EXPECT_EQ(delivered(), (std::vector<std::string>{"Sync rejected: Unknown invoice"}));

  // Fifty that come back with no result at all: one request, not a loop.
  queueAudit(48);
  batchSizes.clear();
  answer = [](const Json&) { return Json{{"results", Json::array()}}; };
  drive(store->flush(), 20000);
  // The 2 left over and the 48 new ones fill one batch exactly. A full batch usually means that
  // more may wait, so without a check for progress the same fifty would be sent again and again.
  EXPECT_EQ(batchSizes, (std::vector<size_t>{50}));
  EXPECT_EQ(db.outboxCount(), 50);
}

TEST_F(WithFakeServer, AServerErrorCountsAnAttemptAndAReplyOfTheWrongShapeEndsThePush) {
  queueAudit(2);
  rawStatus = 500;
  rawBody = "<html>down</html>";
  drive(store->flush(), 20000);
  auto kept = db.outboxBatch();
  ASSERT_EQ(kept.size(), 2u);
  // The rows stay queued after the 500, and the failed try is counted on both of them.
  for (const Json& m : kept) EXPECT_EQ(m["attempts"], 1);
  // A 500 is still an answer, so the server counts as reachable. Compare the closed port in the
  // offline sale, which turns the store offline.
  EXPECT_TRUE(store->online());

  rawStatus = 200;
  rawBody = "[1,2,3]";
  // The body is valid JSON but holds no results, so no row can be settled. Unlike the 500, this
  // comes out of flush as an exception, and the rows stay queued.
  EXPECT_THROW(drive(store->flush(), 20000), std::runtime_error);
  EXPECT_EQ(db.outboxCount(), 2);
  rawStatus = 0;  // the push is not stuck: a later one starts again
  drive(store->flush(), 20000);
  EXPECT_EQ(db.outboxCount(), 0);
}

TEST_F(WithFakeServer, PullFollowsHasMoreFromEachStoredCursor) {
  std::vector<std::string> asked;
  fake.server().Get("/api/pos/sync/pull", [&](const httplib::Request& req, httplib::Response& res) {
    std::string since = req.get_param_value("since");
    asked.push_back(since);
    // Each page moves the cursor on by ten, and more is promised while the new cursor is below 40.
    // Requests from 0, 10 and 20 say so, and the one from 30 returns 40 and ends the pull.
    int next = std::stoi(since) + 10;
    Json reply{{"cursor", next}, {"has_more", next < 40}};
    // The first page changes an item and the second deletes another, so both must be applied on
    // the way and not just the content of the last page.
    if (since == "0") reply["items"] = Json::array({{{"id", "tea"}, {"name", "Chai"}, {"price", 2500}}});
    if (since == "10") reply["deleted"] = Json::array({{{"entity", "item"}, {"id", "soup"}}});
    res.set_content(reply.dump(), "application/json");
  });
  drive(store->pull(), 20000);
  // The list starts at "0" because no cursor has been stored yet. The later values show that each
  // request uses the cursor of the reply before it.
  EXPECT_EQ(asked, (std::vector<std::string>{"0", "10", "20", "30"}));
  EXPECT_EQ(db.kvJson("cursor"), 40);
  EXPECT_EQ(store->items()[0]["name"], "Chai");  // replaced in its place
  for (const Json& i : store->items()) EXPECT_NE(i["id"], "soup");
}

TEST_F(WithFakeServer, AnAnswerForAnEarlierPairingChangesNothing) {
  queueAudit(1);
  // The server answers 401, but only after the device was paired anew.
  fake.server().Post("/api/pos/sync/push", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.status = 401;
  });
  fake.reply("GET", "/api/pos/bootstrap", 200, sampleBoot().dump());
  auto push = store->flush();
  drive(pause(50));
  drive(in().adoptToken("new-token"), 20000);
  drive(push, 20000);
  EXPECT_EQ(store->screen(), Screen::lock);  // not unpaired by the old pairing's 401
  EXPECT_EQ(db.kvJson("token"), "new-token");
}

TEST_F(WithFakeServer, TheSyncLoopsRhythm) {
  int health = 0, pulls = 0;
  fake.server().Get("/api/health", [&](const httplib::Request&, httplib::Response& res) {
    ++health;
    res.set_content("{}", "application/json");
  });
  fake.server().Get("/api/pos/sync/pull", [&](const httplib::Request&, httplib::Response& res) {
    ++pulls;
    res.set_content(R"({"cursor": 1, "has_more": false})", "application/json");
  });
  int inboxFetches = 0;
  fake.server().Get("/api/pos/online-orders", [&](const httplib::Request&, httplib::Response& res) {
    ++inboxFetches;
    res.set_content(R"({"enabled": true, "orders": []})", "application/json");
  });
  in().startSync();
  drain();
  // One tick by hand: fire the timer, then turn the main context without blocking until nothing is
  // ready, for at most 200 rounds. The pause after it gives the peer's answers time to arrive, so
  // the counters can be read once the tick returns.
  auto tick = [&] {
    timers.fire("sync");
    for (int i = 0; i < 200 && (in().syncTick() == 0 || g_main_context_iteration(nullptr, FALSE)); ++i) {
    }
    drive(pause(30));
  };
  // Online with nothing queued: health every third tick, a pull every sixth.
  for (int i = 0; i < 6; ++i) tick();
  // Six ticks contain two multiples of three and one multiple of six.
  EXPECT_EQ(health, 2);
  EXPECT_EQ(pulls, 1);
  // Offline: health on every tick until it answers.
  in().online() = false;
  tick();
  // This is the seventh tick, which is no multiple of three, so the health check can come only
  // from being offline. Its answer turns the store online again.
  EXPECT_EQ(health, 3);
  EXPECT_TRUE(store->online());
  // Something queued: the tick pushes instead of checking health.
  queueAudit(1);
  tick();
  EXPECT_EQ(health, 3);
  // The push of the eighth tick carried the one queued change in a single request.
  EXPECT_EQ(batchSizes.size(), 1u);
  // Eight ticks away from the point-of-sale screen fetched no online orders; on it, every
  // second tick does.
  EXPECT_EQ(inboxFetches, 0);
  in().go(Screen::pos);
  tick();
  // The ninth tick is an odd one, so being on the right screen is not enough. The tenth fetches.
  EXPECT_EQ(inboxFetches, 0);
  tick();
  EXPECT_EQ(inboxFetches, 1);
  EXPECT_TRUE(store->inboxEnabled());
}

TEST_F(WithBackoffice, TwoDevicesEditTheSameOrderAndTheOneThatLosesMergesTheServersLines) {
  pairNow();
  // A second terminal of the outlet, paired with its own code.
  Terminal other(base(), clock);
  PosStore& b = *other.store;
  // The second terminal's messages are gathered apart from the first one's, as just the device
  // that loses the conflict should tell its cashier.
  std::vector<std::string> bNotices;
  auto sub = b.listenToasts([&](const std::string& t) { bNotices.push_back(t); });
  drive(b.pair(server.bo->newPairingCode()), 20000);

  store->openTable(store->tables()[0]);
  drive(store->addItem(firstItem("Butter Naan"), Json::array(), 1, nullptr));
  const std::string id = *store->activeOrderId();
  pushAll();
  drive(b.pull(), 20000);
  // A must here, not a mere expectation: the lines of this order are read through the same lookup
  // further down.
  ASSERT_NE(b.orders().find(id), nullptr);  // B sees the table's order

  // A adds an item and pushes; B, still on the older version, changes a quantity.
  drive(store->addItem(firstItem("Jeera Rice"), Json::array(), 1, nullptr));
  // From here the server's version is newer than the one B pulled, which makes B's next push a
  // conflict.
  pushAll();
  b.openOrder(id);
  drive(b.changeQty(b.orders().find(id)->at("lines")[0]["id"], 1));
  // B has not pulled again, so it learns of A's change from the answer to its own push.
  drive(b.flush(), 20000);
  drain();
  EXPECT_EQ(bNotices, (std::vector<std::string>{"Order was also changed on another device; changes were merged."}));
  // B ends with the server's lines, which hold A's new item.
  bool hasRice = false;
  // The item is searched by name in all lines, so the test does not depend on the order in which
  // the merge puts them.
  for (const Json& l : b.orders().find(id)->at("lines")) hasRice = hasRice || l["name"] == "Jeera Rice";
  EXPECT_TRUE(hasRice);
}

TEST_F(WithFakeServer, AChangeMadeWhileAPushIsInFlightStillReachesTheServer) {
  std::vector<Json> received;
  answer = [&](const Json& batch) {
    // The answer takes 200 ms and the test adds the pizza after about 50, so the change falls
    // between the sending of the first copy and its answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the push is in flight meanwhile
    Json results = Json::array();
    for (const Json& m : batch) {
      received.push_back(m);
      // The answer carries a new version of the order, which the store has to take in without
      // dropping the line added meanwhile.
      results.push_back(Json{{"id", m["id"]}, {"status", "applied"}, {"entity", {{"version", 2}}}});
    }
    return Json{{"results", results}};
  };
  store->startQuick("takeaway");
  add("tea");
  // Started but not awaited: the request leaves with the tea alone.
  auto push = store->flush();
  drive(pause(50));
  add("pizza");  // while the first upsert is on its way
  drive(push, 20000);
  // The pizza could not be folded into the copy already sent, so it waits in a row of its own. The
  // answer removes the first row and must leave this one.
  ASSERT_EQ(db.outboxCount(), 1);
  drive(store->flush(), 20000);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["payload"]["lines"].size(), 1u);
  // The second upsert carries the whole order and not just the added line.
  EXPECT_EQ(received[1]["payload"]["lines"].size(), 2u);
  EXPECT_EQ(db.outboxCount(), 0);
}

// ---- what the server cannot take ----

namespace {

// Takes the id of the changed thing, not the mutation's own "id". The order is kept and repeats
// are not removed, so a comparison also shows wrong order and double sending.
std::vector<std::string> entityIds(const std::vector<Json>& mutations) {
  std::vector<std::string> out;
  for (const Json& m : mutations) out.push_back(m["entityId"]);
  return out;
}

// For messages whose ending varies, or that come among others. An empty list gives false.
bool anyStartsWith(const std::vector<std::string>& texts, const std::string& start) {
  for (const std::string& t : texts)
    if (t.starts_with(start)) return true;
  return false;
}

}  // namespace

TEST_F(WithFakeServer, BatchesKeepToTheServersBodyLimitAndAChangeThatCanNeverFitIsSetAside) {
  std::vector<Json> received;
  answer = [&](const Json& batch) {
    Json results = Json::array();
    for (const Json& m : batch) {
      received.push_back(m);
      results.push_back(Json{{"id", m["id"]}, {"status", "applied"}});
    }
    return Json{{"results", results}};
  };
  // Five changes of 400 KB, then one of 2.4 MB that no request can carry, then a small one.
  const std::string chunk(400 * 1024, 'x');
  for (int i = 0; i < 5; ++i) drive(in().queue("audit.event", "big" + std::to_string(i), Json{{"note", chunk}}));
  // Queued between two good changes, so it would block everything behind it if it were tried again
  // for ever.
  drive(in().queue("audit.event", "huge", Json{{"note", std::string(2400 * 1024, 'y')}}));
  drive(in().queue("audit.event", "small", Json{{"i", 1}}));

  drive(store->flush(), 20000);
  // Two changes of 400 KB share a request and a third no longer fits, giving 2, 2 and 1. The small
  // one goes alone, as the huge one lay between it and big4 in the queue.
  EXPECT_EQ(batchSizes, (std::vector<size_t>{2, 2, 1, 1}));
  // The margin of 4096 bytes covers what the request adds around the changes themselves.
  for (size_t bytes : bodyBytes) EXPECT_LE(bytes, PosStore::kPushBatchBytes + 4096);
  // The huge change never appears at the peer: it was set aside before sending, not after a
  // refusal.
  EXPECT_EQ(entityIds(received), (std::vector<std::string>{"big0", "big1", "big2", "big3", "big4", "small"}));
  EXPECT_EQ(db.outboxCount(), 0);
  ASSERT_EQ(store->deadCount(), 1);
  Json dead = db.deadAll()[0];
  EXPECT_EQ(dead["mutation"]["entityId"], "huge");
  // 2400 × 1024 bytes divided by 1024 × 1024 is about 2.34, shown with one decimal as 2.3 MB.
  EXPECT_EQ(dead["message"], "An audit record is too large to send (2.3 MB; the server takes at most 2.0 MB)");
  EXPECT_EQ(delivered(), (std::vector<std::string>{"Sync rejected: " + dead["message"].get<std::string>()}));
}

TEST_F(WithFakeServer, ABatchRefusedWholeIsSplitUntilTheChangeItCannotTakeIsSetAsideAndTheRestGoesOut) {
  // One way for the server to refuse a whole request, with the text that the dead letter must take
  // from it.
  struct Case {
    int status;
    std::string body;
    std::string reason;  // the dead letter's message starts so
  };
  // The reason comes from the best source at hand: the terminal's own words when the body is
  // empty, the entry under "errors" when there is one, and otherwise the message of the reply.
  const Case cases[] = {
      {413, "", "An audit record is too large for the server ("},
      {422, R"({"message":"The given data was invalid.","errors":{"mutations":["A mutation has no type."]}})",
       "A mutation has no type."},
      {400, R"({"message":"The request is not readable."})", "The request is not readable."},
  };
  // Store and database carry over from case to case, so the number goes into the entity ids to
  // keep the rounds apart.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ++round;
    notices.clear();
    // Dead letters of earlier cases are still stored, so the check below looks for one more and
    // takes the last.
    const int deadBefore = db.deadCount();
    std::vector<Json> received;
    // This function and statusFor refer to variables of the current round, so both are set again
    // in each round before anything is pushed.
    answer = [&](const Json& batch) {
      Json results = Json::array();
      for (const Json& m : batch) {
        received.push_back(m);
        results.push_back(Json{{"id", m["id"]}, {"status", "applied"}});
      }
      return Json{{"results", results}};
    };
    // Any request that holds the one change is refused whole.
    const std::string bad = "bad" + std::to_string(round);
    rawBody = c.body;
    statusFor = [&](const Json& batch) {
      for (const Json& m : batch)
        if (m["entityId"] == bad) return c.status;
      return 0;
    };
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
      // The change at index 6 is the one refused, so good changes lie on both sides of it and the
      // split has to deal with both.
      std::string entity = i == 6 ? bad : "e" + std::to_string(round) + "-" + std::to_string(i);
      drive(in().queue("audit.event", entity, Json{{"i", i}}));
      if (i != 6) expected.push_back(entity);
    }
    drive(store->flush(), 20000);
    // Only accepted requests reach `answer`, so refused ones leave nothing in this list. The nine
    // good changes must arrive once each and in queue order, however the batch was split.
    EXPECT_EQ(entityIds(received), expected);
    EXPECT_EQ(db.outboxCount(), 0);
    ASSERT_EQ(db.deadCount(), deadBefore + 1);
    Json dead = db.deadAll().back();
    EXPECT_EQ(dead["mutation"]["entityId"], bad);
    EXPECT_TRUE(dead["message"].get<std::string>().starts_with(c.reason)) << dead["message"];
    auto shown = delivered();
    EXPECT_TRUE(anyStartsWith(shown, "The server would not take 10 changes at once")) << testing::PrintToString(shown);
    // Two messages are due: one for the refusal of the ten together and one for the single change
    // that was set aside.
    EXPECT_TRUE(anyStartsWith(shown, "Sync rejected: " + c.reason)) << testing::PrintToString(shown);

    // The next sale goes out in one request.
    batchSizes.clear();
    drive(in().queue("audit.event", "after" + std::to_string(round), Json{{"i", 0}}));
    drive(store->flush(), 20000);
    // A past split must not leave the store sending in smaller pieces or trying the refused change
    // again.
    EXPECT_EQ(batchSizes, (std::vector<size_t>{1}));
    EXPECT_EQ(db.outboxCount(), 0);
  }
}

TEST_F(WithFakeServer, ARefusalOfTheRequestItselfKeepsTheQueueAndIsShownOnce) {
  queueAudit(3);
  // A 404 says nothing about any one change, so the batch is neither split nor set aside, unlike
  // with 413, 422 and 400.
  rawStatus = 404;
  rawBody = R"({"message":"Not found."})";
  drive(store->flush(), 20000);
  drive(store->flush(), 20000);
  EXPECT_EQ(db.outboxCount(), 3);
  // Both flushes count as an attempt on all three rows, although the message is shown for the
  // first one alone.
  for (const Json& m : db.outboxBatch()) EXPECT_EQ(m["attempts"], 2);
  EXPECT_EQ(store->deadCount(), 0);
  EXPECT_EQ(delivered(), (std::vector<std::string>{
                             "The server refused this terminal's changes (Not found.). They are kept here and sent "
                             "again automatically; if this goes on, check the server address in Settings."}));
  rawStatus = 0;
  // The same rows go out as soon as the server takes them. Their earlier attempts do not hold them
  // back.
  drive(store->flush(), 20000);
  EXPECT_EQ(db.outboxCount(), 0);
}

// ---- pushes that never reached the server ----

TEST_F(WithFakeServer, AnEditAfterAPushThatNeverReachedTheServerFoldsIntoTheQueuedCopy) {
  HangUpServer hangUp;
  // A way for the first push to fail. What matters is whether the request may have reached the
  // server, since that decides if the queued copy can still be changed.
  struct Case {
    const char* what;
    std::string base;
    int status;
    int rows;  // upserts of the order queued after the edit
  };
  const Case cases[] = {
      // Nothing arrived: the edit folds into the one queued copy.
      {"connection refused", "http://127.0.0.1:" + std::to_string(closedPort()), 0, 1},
      // The server may have applied the first copy: the edit is queued anew.
      {"server error", fake.base(), 500, 2},
      {"hung up after the request", hangUp.base(), 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Json> received;
    answer = [&](const Json& batch) {
      Json results = Json::array();
      for (const Json& m : batch) {
        received.push_back(m);
        results.push_back(Json{{"id", m["id"]}, {"status", "applied"}});
      }
      return Json{{"results", results}};
    };
    store->startQuick("takeaway");
    add("tea");
    const std::string id = *store->activeOrderId();
    // The newest row is the upsert of the order just started. Its id lets the test ask about this
    // copy after the failed push.
    const std::string first = db.outboxBatch().back()["id"];
    api.baseUrl = c.base;
    rawStatus = c.status;
    drive(store->flush(), 20000);
    // The mark must be gone after a refused connection and must stay in the two cases where the
    // server may have seen the request.
    EXPECT_EQ(db.wasSent(first), c.rows == 2);
    add("pizza");
    add("tea");
    // Two edits follow the failed push. After a refused connection both fold into the first row,
    // giving 1. Otherwise the pizza opens a second row and the tea folds into that one, giving 2.
    EXPECT_EQ(db.outboxCount(id), c.rows);

    api.baseUrl = fake.base();
    rawStatus = 0;
    drive(store->flush(), 20000);
    EXPECT_EQ(db.outboxCount(), 0);
    ASSERT_FALSE(received.empty());
    // The last upsert received decides the order's final state on the server, whether one or two
    // were sent.
    EXPECT_EQ(received.back()["payload"]["lines"].size(), 2u);  // tea ×2 and pizza
    EXPECT_EQ(received.back()["payload"]["lines"][0]["qty"], 2);
  }
  // The peer that hangs up saw one request, so flush does not repeat a broken request by itself.
  EXPECT_EQ(hangUp.requests(), 1);
}

// ---- what the terminal does not take from the server ----

TEST_F(WithFakeServer, PulledEntriesTheTerminalCannotKeepAreLeftOutAndItsOwnCopyStays) {
  // The handler reads this through a reference, so a new page takes effect without registering the
  // route again.
  Json page;
  fake.server().Get("/api/pos/sync/pull", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page.dump(), "application/json");
  });
  const Json before = store->items();
  Json pizza = item("pizza");
  // Each copy of the pizza gets a single bad value, so a refusal can be traced to that field.
  Json negativeVariant = pizza, brokenAddon = pizza, negativeTakeaway = pizza, negativePackaging = pizza;
  negativeVariant["variants"][0]["price"] = -100;
  // The value is positive and numeric, but 10.5 is not a whole number of paise.
  brokenAddon["addon_groups"][0]["addons"][0]["price"] = 10.5;
  negativeTakeaway["prices"]["takeaway"] = -1;
  negativePackaging["packaging_charge"] = -1500;
  Json longVariantName = pizza;
  longVariantName["variants"][1]["name"] = std::string(300, 'L');
  struct Case {
    const char* what;
    Json entry;
  };
  const Case cases[] = {
      {"a negative price", {{"id", "tea"}, {"name", "Tea"}, {"price", -500000}}},
      {"a name of megabytes", {{"id", "tea"}, {"name", std::string(2 * 1024 * 1024, 'N')}, {"price", 2000}}},
      {"a price that is not a number", {{"id", "tea"}, {"name", "Tea"}, {"price", "20"}}},
      {"a negative variant price", negativeVariant},
      {"an add-on price that is not whole paise", brokenAddon},
      {"a negative takeaway price", negativeTakeaway},
      {"a negative packaging charge", negativePackaging},
      {"a variant name of 300 bytes", longVariantName},
      {"a new item with a negative price", {{"id", "cake"}, {"name", "Cake"}, {"price", -100}}},
      {"an item without an id", {{"name", "Ghost"}, {"price", 100}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    // The same page changes a good item: that change is kept.
    page = Json{{"cursor", n},
                {"has_more", false},
                {"items", Json::array({c.entry, {{"id", "bread"}, {"name", "Bread"}, {"price", 3000 + n}}})}};
    drive(store->pull(), 20000);
    // The cursor moves on despite the entry left out. Otherwise the same page would be asked for
    // again at each pull.
    EXPECT_EQ(db.kvJson("cursor"), n);
    // An equal count shows that the new cake and the item without an id were not added. It also
    // guards the indexing below.
    ASSERT_EQ(store->items().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i]["id"] == "bread")
        EXPECT_EQ(store->items()[i]["price"], 3000 + n);
      else
        EXPECT_EQ(store->items()[i], before[i]) << before[i]["id"];
    }
    // Memory and storage must agree, or a refused entry could come back at the next start.
    EXPECT_EQ(db.kvJson("boot")["items"], store->items());
  }
  // The terminal goes on selling at its own price.
  in().staff() = Json{{"id", "s1"}, {"name", "Asha"}};
  store->startQuick("counter");
  add("tea");
  // Still 2000 paise, the price of the terminal's own tea, after three pages that offered a
  // different tea.
  EXPECT_EQ(lines()[0]["unit_price"], 2000);
}

TEST_F(WithFakeServer, APullStopsPagingWhenTheCursorDoesNotMoveOn) {
  // A reply that promises more for ever, and the requests that may be made before the pull gives
  // up.
  struct Case {
    const char* what;
    std::function<Json(int since)> reply;
    std::vector<std::string> asked;
  };
  // Traced for the cursor that goes back: the request from 0 returns 5, the one from 5 returns 3,
  // and as 3 is not beyond 5 the pull stops after two requests.
  const Case cases[] = {
      {"the same cursor again", [](int) { return Json{{"cursor", 7}, {"has_more", true}}; }, {"0", "7"}},
      {"no cursor", [](int) { return Json{{"has_more", true}}; }, {"0"}},
      {"a cursor that goes back",
       [](int since) { return Json{{"cursor", since == 0 ? 5 : 3}, {"has_more", true}}; },
       {"0", "5"}},
  };
  // The route is registered once and looks up the current case through this pointer, which is set
  // before each pull.
  const Case* current = nullptr;
  std::vector<std::string> asked;
  fake.server().Get("/api/pos/sync/pull", [&](const httplib::Request& req, httplib::Response& res) {
    std::string since = req.get_param_value("since");
    asked.push_back(since);
    res.set_content(current->reply(std::stoi(since)).dump(), "application/json");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    current = &c;
    asked.clear();
    // The case before may have stored a cursor of its own, so it is put back to 0, where the
    // expected requests begin.
    db.setKvJson("cursor", 0);
    drive(store->pull(), 10000);
    EXPECT_EQ(asked, c.asked);
    // A server that pages badly has still answered, so the pull ends quietly and the store stays
    // online.
    EXPECT_TRUE(store->online());
  }
}

TEST_F(WithFakeServer, ABootstrapKeepsTheStoredCopyOfWhatItCannotKeep) {
  Json reply;
  fake.server().Get("/api/pos/bootstrap", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply.dump(), "application/json");
  });
  const Json stored = sampleBoot();
  // The reply starts as an exact copy of the stored data, so after the refusals the result can be
  // compared with it as a whole.
  reply = stored;
  reply["items"][0]["price"] = -500000;  // tea
  // The cake has no stored copy to fall back on, so it must be missing from the result altogether.
  reply["items"].push_back({{"id", "cake"}, {"name", "Cake"}, {"price", -1}});
  reply["tables"][0]["name"] = std::string(1024 * 1024, 'T');
  reply["staff"][0]["name"] = std::string(1024, 'S');
  reply["outlet"]["bill_footer"] = std::string(1024 * 1024, 'F');
  drive(store->refreshBootstrap(), 20000);
  // The tea keeps its stored price and place, and the list has not grown by the cake.
  EXPECT_EQ(store->items(), stored["items"]);
  EXPECT_EQ(store->tables(), stored["tables"]);
  EXPECT_EQ(store->staffList(), stored["staff"]);
  // The footer alone was unusable, and the outlet ends equal to the stored one.
  EXPECT_EQ(store->outlet(), stored["outlet"]);
  EXPECT_EQ(db.kvJson("boot")["items"], stored["items"]);

  // Without an outlet of its own to fall back on, the terminal refuses the reply whole.
  in().boot() = nullptr;
  // The copy in storage is cleared along with the one in memory, so neither can serve as a
  // fallback. The reply still carries the footer of one megabyte.
  db.setKv("boot", "null");
  try {
    drive(store->refreshBootstrap(), 20000);
    ADD_FAILURE() << "an unusable outlet was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("The server's outlet data is not usable")) << e.what();
  }
  // The refused reply must not be saved in part: storage holds null, as before the call.
  EXPECT_TRUE(db.kvJson("boot").is_null());
}
