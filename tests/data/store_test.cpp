// Start-up, the notice channel, the serial chain and the change pipeline.
#include <gtest/gtest.h>

#include "pos_core/core/async.hpp"
#include "pos_core/core/clock.hpp"
#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

Json storedSeries() { return Json{{"prefix", "A"}, {"fy", "24-25"}, {"lastSeq", 12}, {"kotSeq", 40}}; }

class Pipeline : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store->boot = sampleBoot();
  }
};

}  // namespace

// ---- notices ----

TEST(Notices, ATextReachesTheListenersOfItsTimeAfterTheCurrentStep) {
  Notices n;
  std::vector<std::string> a, b;
  auto ida = n.listen([&](const std::string& t) { a.push_back(t); });
  n.add("first");
  EXPECT_TRUE(a.empty());  // not during the step that added it
  n.listen([&](const std::string& t) { b.push_back(t); });  // too late for "first"
  n.add("second");
  drain();
  EXPECT_EQ(a, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(b, (std::vector<std::string>{"second"}));

  n.add("third");
  n.cancel(ida);  // gone before delivery: not delivered
  drain();
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(b.back(), "third");
}

TEST(Notices, WithNobodyListeningATextIsDropped) {
  Notices n;
  n.add("lost");
  std::vector<std::string> got;
  n.listen([&](const std::string& t) { got.push_back(t); });
  drain();
  EXPECT_TRUE(got.empty());
}

TEST(Notices, PendingTextsOfAClosedChannelGoNowhere) {
  std::vector<std::string> got;
  {
    Notices n;
    n.listen([&](const std::string& t) { got.push_back(t); });
    n.add("late");
  }
  drain();
  EXPECT_TRUE(got.empty());
}

// ---- the serial chain ----

TEST_F(StoreTest, SerialRunsActionsOneAtATimeInCallOrder) {
  std::vector<std::string> log;
  auto slow = [&log]() -> Task<int> {
    log.push_back("a start");
    co_await yieldNow();
    co_await yieldNow();
    log.push_back("a end");
    co_return 1;
  };
  auto failing = [&log]() -> Task<int> {
    log.push_back("b");
    throw std::runtime_error("b failed");
    co_return 0;
  };
  auto fast = [&log]() -> Task<int> {
    log.push_back("c");
    co_return 3;
  };
  auto a = store->_serial(slow);
  auto b = store->_serial(failing);
  auto c = store->_serial(fast);
  EXPECT_EQ(log, (std::vector<std::string>{"a start"}));  // b and c wait their turn
  EXPECT_EQ(drive(a), 1);
  EXPECT_THROW(drive(b), std::runtime_error);  // the failure goes to its own caller
  EXPECT_EQ(drive(c), 3);                      // and does not stop the chain
  EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b", "c"}));
  EXPECT_FALSE(store->chain.busy());
}

TEST_F(StoreTest, SerialHandsTheTurnOverWithoutGrowingTheStack) {
  auto hold = []() -> Task<void> { co_await yieldNow(); };
  std::vector<Task<void>> tasks;
  tasks.push_back(store->_serial(hold));
  int ran = 0;
  for (int i = 0; i < 5000; ++i) {
    auto count = [&ran]() -> Task<void> {
      ++ran;
      co_return;
    };
    tasks.push_back(store->_serial(count));
  }
  drive(tasks.back(), 20000);
  EXPECT_EQ(ran, 5000);
}

// ---- start-up ----

TEST_F(StoreTest, InitChoosesTheFirstScreen) {
  struct Case {
    const char* name;
    Json server, token, boot;
    Screen screen;
    const char* baseUrl;
  };
  const Case cases[] = {
      {"nothing stored", nullptr, nullptr, nullptr, Screen::setup, "http://127.0.0.1:9"},
      {"server but no token", "https://pos.example", nullptr, sampleBoot(), Screen::setup, "https://pos.example"},
      {"token, no bootstrap", nullptr, "tok", nullptr, Screen::loading, "http://127.0.0.1:9"},
      {"token and bootstrap", "https://pos.example", "tok", sampleBoot(), Screen::lock, "https://pos.example"},
      {"a stored bootstrap that is not an object", nullptr, "tok", "oops", Screen::loading, "http://127.0.0.1:9"},
  };
  for (auto& c : cases) {
    db.wipe();
    api.baseUrl = "http://127.0.0.1:9";
    api.token.reset();
    if (!c.server.is_null()) db.setKvJson("server", c.server);
    if (!c.token.is_null()) db.setKvJson("token", c.token);
    if (!c.boot.is_null()) db.setKvJson("boot", c.boot);
    makeStore();
    drive(store->init());
    EXPECT_EQ(store->screen, c.screen) << c.name;
    EXPECT_EQ(api.baseUrl, c.baseUrl) << c.name;
    EXPECT_EQ(api.token.has_value(), !c.token.is_null()) << c.name;
    EXPECT_EQ(store->boot.is_object(), c.screen == Screen::lock) << c.name;
  }
  EXPECT_TRUE(delivered().empty());
}

TEST_F(StoreTest, InitKeepsTheBootstrapAsItCameAndReadsTheSeries) {
  db.setKvJson("token", "tok");
  db.setKvJson("boot", sampleBoot());
  db.setKvJson("series", storedSeries());
  makeStore();
  drive(store->init());
  EXPECT_EQ(store->boot.dump(), sampleBoot().dump());  // unread keys, order and number types kept
  ASSERT_TRUE(store->series.has_value());
  EXPECT_EQ(*store->series, (DeviceSeries{"A", "24-25", 12, 40}));
}

TEST_F(StoreTest, InitWithoutASeriesHoldsNone) {
  db.setKvJson("token", "tok");
  makeStore();
  drive(store->init());
  EXPECT_FALSE(store->series.has_value());
}

TEST_F(StoreTest, AnUnreadableSeriesStopsInitWithANotice) {
  db.setKvJson("token", "tok");
  db.setKvJson("boot", sampleBoot());
  db.setKvJson("series", Json{{"prefix", "A"}});  // no "fy", no "lastSeq"
  makeStore();
  auto t = store->init();
  EXPECT_THROW(drive(t), std::invalid_argument);
  EXPECT_EQ(store->screen, Screen::loading);
  auto got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].empty());
}

TEST_F(StoreTest, InitLoadsRecentDocumentsAndEverythingAnOpenBillNeeds) {
  auto old = isoAt(std::chrono::system_clock::now() - std::chrono::hours(24 * 10));
  auto fresh = nowIso();
  // A bill issued ten days ago and never paid: its order is billed, its invoice and a part
  // payment are old.
  db.put("orders", Json{{"id", "o-billed"}, {"status", "billed"}, {"invoice_id", "i-old"}, {"updated_at", old}});
  db.put("invoices", Json{{"id", "i-old"}, {"order_id", "o-billed"}, {"status", "issued"}, {"issued_at", old}});
  db.put("payments", Json{{"id", "p-old"}, {"order_id", "o-billed"}, {"received_at", old}});
  // Old and settled: stays on disk.
  db.put("orders", Json{{"id", "o-paid"}, {"status", "paid"}, {"invoice_id", "i-paid"}, {"updated_at", old}});
  db.put("invoices", Json{{"id", "i-paid"}, {"order_id", "o-paid"}, {"status", "paid"}, {"issued_at", old}});
  db.put("payments", Json{{"id", "p-paid"}, {"order_id", "o-paid"}, {"received_at", old}});
  // Recent.
  db.put("orders", Json{{"id", "o-new"}, {"status", "paid"}, {"invoice_id", "i-new"}, {"updated_at", fresh}});
  db.put("invoices", Json{{"id", "i-new"}, {"order_id", "o-new"}, {"status", "paid"}, {"issued_at", fresh}});
  db.put("payments", Json{{"id", "p-new"}, {"order_id", "o-new"}, {"received_at", fresh}});
  db.setKvJson("token", "tok");
  makeStore();
  drive(store->init());

  auto ids = [](const DocMap& m) {
    std::string s;
    for (auto& [id, d] : m) s += id + " ";
    return s;
  };
  EXPECT_EQ(ids(store->orders), "o-billed o-new ");
  EXPECT_EQ(ids(store->invoices), "i-new i-old ");
  EXPECT_EQ(ids(store->payments), "p-new p-old ");
}

TEST_F(StoreTest, ARestartRestoresOrdersOutboxAndCounters) {
  db.setKvJson("token", "tok");
  db.setKvJson("boot", sampleBoot());
  makeStore();
  drive(store->init());
  ASSERT_EQ(store->screen, Screen::lock);

  add("tea", 2);
  add("pizza", 1, Json::array({menuAddon("a1")}));
  std::string first = *store->activeOrderId;
  drive(store->setCustomer("Ravi", "98450 00000"));
  store->openTable(store->tables()[0]);
  add("paneer", 0.75);
  db.toDead(db.outboxBatch()[0], "rejected for the test");
  drive(store->_refreshCounts());

  std::map<std::string, std::string> before;
  for (auto& [id, o] : store->orders) before[id] = o.dump();
  std::string outbox;
  for (auto& m : db.outboxBatch()) outbox += m.dump();
  int pending = store->pendingCount, dead = store->deadCount;
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(dead, 1);

  // The program ends: everything in memory is dropped, the file is opened again.
  store.reset();
  db.close();
  LocalDb again;
  again.open(dir.path);
  PosStore restarted(again, api, timers);
  drive(restarted.init());

  std::map<std::string, std::string> after;
  for (auto& [id, o] : restarted.orders) after[id] = o.dump();
  EXPECT_EQ(after, before);
  std::string outboxAfter;
  for (auto& m : again.outboxBatch()) outboxAfter += m.dump();
  EXPECT_EQ(outboxAfter, outbox);
  EXPECT_EQ(restarted.pendingCount, pending);
  EXPECT_EQ(restarted.deadCount, dead);
  EXPECT_EQ(restarted.screen, Screen::lock);
  EXPECT_EQ(restarted.orders.find(first)->at("customer_name"), "Ravi");
}

// ---- outlet data ----

TEST_F(StoreTest, BeforeTheFirstBootstrapEveryListIsEmpty) {
  EXPECT_TRUE(store->items().empty());
  EXPECT_TRUE(store->categories().empty());
  EXPECT_TRUE(store->tables().empty());
  EXPECT_TRUE(store->staffList().empty());
  EXPECT_EQ(store->active(), nullptr);
  EXPECT_THROW(store->outlet(), std::logic_error);
  store->boot = Json{{"items", "not a list"}, {"outlet", 5}};
  EXPECT_TRUE(store->items().empty());
  EXPECT_THROW(store->outlet(), std::logic_error);
}

TEST_F(Pipeline, ListsAreTheBootstrapsOwn) {
  EXPECT_EQ(store->items().size(), 5u);
  EXPECT_EQ(&store->items()[0], &store->boot["items"][0]);
  EXPECT_EQ(store->categories()[0]["station"], "bar");
  EXPECT_EQ(store->tables()[1]["id"], "t2");
  EXPECT_EQ(store->staffList()[0]["name"], "Asha");
  EXPECT_EQ(store->outlet()["name"], "Cafe Quillo");
  store->openOrder("nope");
  EXPECT_EQ(store->active(), nullptr);  // an unknown id is no order
}

// ---- the change pipeline ----

TEST_F(Pipeline, WithoutAnActiveOrderAChangeDoesNothing) {
  int before = changes;
  auto change = [](Json& o) {
    o["touched"] = true;
    return true;
  };
  drive(store->_mutate(change));
  EXPECT_EQ(changes, before);
  EXPECT_TRUE(db.recent("orders").empty());
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_TRUE(delivered().empty());
}

TEST_F(Pipeline, ABilledOrderRefusesChanges) {
  add("tea");
  Json billed = activeOrder();
  billed["status"] = "billed";
  drive(store->_saveOrder(billed));
  int rows = db.outboxCount();
  drive(store->setCustomer("Ravi", std::nullopt));
  add("tea");
  EXPECT_EQ(activeOrder().dump(), billed.dump());
  EXPECT_EQ(storedOrder(billed["id"]).dump(), billed.dump());
  EXPECT_EQ(db.outboxCount(), rows);
  EXPECT_EQ(delivered(), (std::vector<std::string>{"This order is already billed.", "This order is already billed."}));
}

TEST_F(Pipeline, AnEmptyOrderTheServerNeverSawStaysLocal) {
  store->startQuick("counter");
  EXPECT_TRUE(db.recent("orders").empty());  // opening saves nothing
  drive(store->setCustomer("Ravi", std::nullopt));
  EXPECT_EQ(storedOrder(*store->activeOrderId)["customer_name"], "Ravi");
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_FALSE(timers.armed("push"));
}

TEST_F(Pipeline, AnEmptyOrderTheServerKnowsIsQueued) {
  store->startQuick("counter");
  Json known = activeOrder();
  known["server_version"] = 4;
  drive(store->_saveOrder(known));
  drive(store->setCustomer("Ravi", std::nullopt));
  auto batch = db.outboxBatch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["baseVersion"], 4);
}

TEST_F(Pipeline, RemovingTheLastLineBeforeThePushStillReachesTheServer) {
  add("tea");
  std::string id = *store->activeOrderId;
  drive(store->changeQty(lines()[0]["id"], -1));
  EXPECT_TRUE(lines().empty());
  // The queued upsert (which still had the line) now carries the empty order.
  auto batch = db.outboxBatch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["entityId"], id);
  EXPECT_TRUE(batch[0]["payload"]["lines"].empty());
}

TEST_F(Pipeline, TwoEditsBeforeAPushBecomeOneUpsertAndAKotStartsANewOne) {
  add("tea");
  Json firstRow = db.outboxBatch()[0];
  add("pizza");
  auto batch = db.outboxBatch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["id"], firstRow["id"]);
  EXPECT_EQ(batch[0]["baseVersion"], firstRow["baseVersion"]);
  EXPECT_EQ(batch[0]["createdAt"], firstRow["createdAt"]);
  EXPECT_EQ(batch[0]["payload"]["lines"].size(), 2u);

  std::string id = *store->activeOrderId;
  drive(store->_queue("kot.create", id, Json{{"id", "k1"}}));
  add("tea");
  batch = db.outboxBatch();
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[1]["type"], "kot.create");
  EXPECT_EQ(batch[1]["baseVersion"], nullptr);
  EXPECT_EQ(batch[2]["type"], "order.upsert");
  EXPECT_EQ(store->pendingCount, 3);
}

TEST_F(Pipeline, TheQueuedUpsertCarriesTheWireForm) {
  store->openTable(store->tables()[0]);
  add("tea");
  Json m = db.outboxBatch()[0];
  const Json& order = activeOrder();
  EXPECT_EQ(m["type"], "order.upsert");
  EXPECT_EQ(m["entityId"], order["id"]);
  EXPECT_EQ(m["baseVersion"], 0);
  EXPECT_EQ(m["attempts"], 0);
  std::string keys;
  for (auto& [k, v] : m.items()) keys += k + " ";
  EXPECT_EQ(keys, "id type entityId baseVersion payload createdAt attempts ");

  Json wire = m["payload"];
  for (const char* k : {"server_version", "invoice_id", "staff_name", "table_name", "kot_ids"})
    EXPECT_FALSE(wire.contains(k)) << k;
  Json expected = order;
  for (const char* k : {"server_version", "invoice_id", "staff_name", "table_name", "kot_ids"}) expected.erase(k);
  EXPECT_EQ(wire.dump(), expected.dump());  // everything else unchanged, in order
}

TEST_F(Pipeline, OtherMutationsHaveTheirOwnShape) {
  drive(store->_queue("payment.record", "p1", Json{{"id", "p1"}, {"amount", 500}}));
  Json m = db.outboxBatch()[0];
  std::string keys;
  for (auto& [k, v] : m.items()) keys += k + " ";
  EXPECT_EQ(keys, "id type entityId payload baseVersion createdAt attempts ");
  EXPECT_EQ(m["payload"]["amount"], 500);
  EXPECT_EQ(m["id"].get<std::string>().size(), 36u);
}

TEST_F(Pipeline, TenQuickEditsArmOnePushThreeHundredMillisecondsAfterTheLast) {
  for (int i = 0; i < 10; ++i) add("tea");
  EXPECT_EQ(timers.count("push"), 1);
  for (auto& [id, p] : timers.pending()) {
    if (p.name == "push") {
      EXPECT_EQ(p.ms, 300u);
    }
  }
  EXPECT_EQ(lines()[0]["qty"], 10);
  EXPECT_EQ(db.outboxCount(), 1);
  EXPECT_EQ(store->pendingCount, 1);
  EXPECT_EQ(timers.fire("push"), 1);
  EXPECT_FALSE(timers.armed("push"));
  EXPECT_EQ(store->kickTimer, 0u);
}

TEST_F(Pipeline, SaveAndQueueCommitTogether) {
  add("tea");
  Json before = activeOrder();
  int rows = db.outboxCount();
  // The newest upsert is in flight, so the next change needs a row of its own; that insert fails.
  db.markInFlight({db.outboxBatch()[0]["id"]});
  db.setAfterWriteHook([](std::string_view sql) {
    if (sql.starts_with("INSERT INTO outbox")) throw std::runtime_error("disk gone");
  });
  auto t = store->addItem(item("pizza"), Json::array(), 1, nullptr);
  EXPECT_THROW(drive(t), std::runtime_error);
  db.setAfterWriteHook(nullptr);
  EXPECT_EQ(activeOrder().dump(), before.dump());
  EXPECT_EQ(storedOrder(before["id"]).dump(), before.dump());
  EXPECT_EQ(db.outboxCount(), rows);

  add("pizza");  // the chain goes on
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_EQ(db.outboxCount(), rows + 1);
}

TEST_F(Pipeline, AChangeThatThrowsSavesNothingAndTheChainGoesOn) {
  add("tea");
  Json before = activeOrder();
  auto bad = [](Json& o) -> bool {
    o["lines"] = Json::array();
    throw std::runtime_error("bad change");
  };
  EXPECT_THROW(drive(store->_mutate(bad)), std::runtime_error);
  EXPECT_EQ(activeOrder().dump(), before.dump());
  add("tea");
  EXPECT_EQ(lines()[0]["qty"], 2);
}

TEST_F(Pipeline, ScreenChangesNotify) {
  int before = changes;
  store->_go(Screen::pos);
  EXPECT_EQ(store->screen, Screen::pos);
  EXPECT_EQ(changes, before + 1);
}
