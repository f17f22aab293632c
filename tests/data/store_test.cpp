// Start-up, the notice channel, the serial chain and the change pipeline.
#include <gtest/gtest.h>

#include "pos_core/core/async.hpp"
#include "pos_core/core/clock.hpp"
#include "store_fixture.hpp"
#include "support/fake_server.hpp"

using namespace pos;
using namespace pos::test;

namespace {

// Runs a PosStore on a real temporary database through start-up, notice delivery and order edits,
// then checks memory, stored rows, outbox and timers against each other. Start-up tests write
// their keys first and then build a new store, because init() and restore() read them from disk.
// The later tests put the outlet data straight into memory and edit orders through tasks that
// drive() runs to their end. Notices and change signals arrive only after the current step, so a
// test calls drain() before it counts them. Timers are fired by hand, which leaves queued rows in
// the outbox to be inspected.
Json storedSeries() { return Json{{"prefix", "A"}, {"fy", "24-25"}, {"lastSeq", 12}, {"kotSeq", 40}}; }

// Sets the outlet data without going through init(), so no token or series is stored, yet add()
// can look up items at once.
class Pipeline : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    in().boot() = sampleBoot();
  }
};

}  // namespace

// ---- notices ----

TEST(Notices, ATextReachesTheListenersOfItsTimeAfterTheCurrentStep) {
  Notices n;
  std::vector<std::string> a, b;
  auto subA = n.listen([&](const std::string& t) { a.push_back(t); });
  n.add("first");
  EXPECT_TRUE(a.empty());  // not during the step that added it
  // The listeners of a text are settled when it is added: "first" has only a, "second" has both,
  // though one drain() delivers the two.
  auto subB = n.listen([&](const std::string& t) { b.push_back(t); });  // too late for "first"
  n.add("second");
  drain();
  EXPECT_EQ(a, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(b, (std::vector<std::string>{"second"}));

  n.add("third");
  subA.disconnect();  // gone before delivery: not delivered
  drain();
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(b.back(), "third");
}

// A text is not kept for a later listener, even one that joins before the main loop next runs.
TEST(Notices, WithNobodyListeningATextIsDropped) {
  Notices n;
  n.add("lost");
  std::vector<std::string> got;
  auto sub = n.listen([&](const std::string& t) { got.push_back(t); });
  drain();
  EXPECT_TRUE(got.empty());
}

TEST(Notices, PendingTextsOfAClosedChannelGoNowhere) {
  std::vector<std::string> got;
  {
    // The channel dies with a delivery still pending, while got outlives the block, so a delivery
    // that ran anyway would show up in it.
    Notices n;
    auto sub = n.listen([&](const std::string& t) { got.push_back(t); });
    n.add("late");
  }
  drain();
  EXPECT_TRUE(got.empty());
}

// ---- start-up ----

TEST_F(StoreTest, InitChoosesTheFirstScreenWithTheServerUnreachable) {
  // Nothing listens on this port, so requests fail at once. It differs from the fixture's address,
  // which lets the baseUrl check tell whether the stored one was taken over.
  const std::string stored = "http://127.0.0.1:" + std::to_string(test::closedPort());
  struct Case {
    const char* name;
    Json server, token, boot;
    Screen screen;
    std::string baseUrl;
    std::vector<std::string> notices;
  };
  // Expected only where a token exists without a usable bootstrap: start-up must then ask the
  // server. With a bootstrap at hand the lock screen comes up and no notice is given.
  const std::string offline = "Could not reach the server: You are offline";
  const Case cases[] = {
      {"nothing stored", nullptr, nullptr, nullptr, Screen::setup, "http://127.0.0.1:9", {}},
      {"server but no token", stored, nullptr, sampleBoot(), Screen::setup, stored, {}},
      {"token, no bootstrap", stored, "tok", nullptr, Screen::setup, stored, {offline}},
      {"token and bootstrap: works from what it has", stored, "tok", sampleBoot(), Screen::lock, stored, {}},
      {"a stored bootstrap that is not an object", stored, "tok", "oops", Screen::setup, stored, {offline}},
  };
  for (auto& c : cases) {
    db.wipe();
    notices.clear();
    // The api belongs to the fixture and outlives each store, so the address and token of the
    // previous case must be cleared by hand.
    api.baseUrl = "http://127.0.0.1:9";
    api.token.reset();
    if (!c.server.is_null()) db.setKvJson("server", c.server);
    if (!c.token.is_null()) db.setKvJson("token", c.token);
    if (!c.boot.is_null()) db.setKvJson("boot", c.boot);
    makeStore();
    drive(store->init());
    EXPECT_EQ(store->screen(), c.screen) << c.name;
    EXPECT_EQ(api.baseUrl, c.baseUrl) << c.name;
    EXPECT_EQ(api.token.has_value(), !c.token.is_null()) << c.name;
    EXPECT_EQ(in().boot().is_object(), c.screen == Screen::lock) << c.name;
    EXPECT_EQ(delivered(), c.notices) << c.name;
    // The sync loop runs exactly when the device is paired.
    EXPECT_EQ(timers.armed("sync"), !c.token.is_null()) << c.name;
    // makeStore() builds the new store before it releases the old one. Dropping this one now keeps
    // it from sharing the timers and the wiped database with the next case's store.
    store.reset();
  }
}

TEST_F(StoreTest, InitKeepsTheBootstrapAsItCameAndReadsTheSeries) {
  db.setKvJson("token", "tok");
  db.setKvJson("boot", sampleBoot());
  db.setKvJson("series", storedSeries());
  makeStore();
  drive(store->init());
  // Compared as text, because Json equality takes 2 and 2.0 for the same number and would miss a
  // changed number type.
  EXPECT_EQ(in().boot().dump(), sampleBoot().dump());  // unread keys, order and number types kept
  ASSERT_TRUE(in().series().has_value());
  EXPECT_EQ(*in().series(), (DeviceSeries{"A", "24-25", 12, 40}));
}

TEST_F(StoreTest, InitWithoutASeriesHoldsNone) {
  db.setKvJson("token", "tok");
  makeStore();
  drive(store->init());
  // A missing series stays empty instead of becoming one that starts at 0, so the two cases can be
  // told apart.
  EXPECT_FALSE(in().series().has_value());
}

// A push marks its rows sent without waiting for the disk; after a power cut the mark may be
// gone while the server holds the change. So a start takes no row queued before it for unsent.
TEST_F(StoreTest, EveryRowQueuedBeforeAStartCountsAsSent) {
  db.setKvJson("token", "tok");
  db.setKvJson("boot", sampleBoot());
  db.enqueue(Json{{"id", "m1"}, {"type", "order.upsert"}, {"entityId", "o1"}, {"payload", Json::object()}});
  EXPECT_FALSE(db.wasSent("m1"));
  makeStore();
  // What a start reads before it reaches for the server (whose refusal would show that
  // nothing arrived, and so take the mark back).
  ASSERT_TRUE(in().restore());
  EXPECT_TRUE(db.wasSent("m1"));
  // A row that counts as sent takes no new content: coalesce() answers false, and the next edit of
  // o1 needs a mutation of its own.
  EXPECT_FALSE(db.coalesce("o1", R"({"lines":[]})"));
  // Without a pairing there is nothing that could have been sent.
  db.wipe();
  db.enqueue(Json{{"id", "m2"}, {"type", "order.upsert"}, {"entityId", "o2"}, {"payload", Json::object()}});
  makeStore();
  EXPECT_FALSE(in().restore());
  EXPECT_FALSE(db.wasSent("m2"));
}

TEST_F(StoreTest, AnUnreadableSeriesStopsInitWithANotice) {
  db.setKvJson("token", "tok");
  db.setKvJson("boot", sampleBoot());
  db.setKvJson("series", Json{{"prefix", "A"}});  // no "fy", no "lastSeq"
  makeStore();
  auto t = store->init();
  // Token and bootstrap are valid, so the series alone causes this. The error both leaves init()
  // and becomes a notice, and the screen stays at loading instead of falling back to setup.
  EXPECT_THROW(drive(t), std::invalid_argument);
  EXPECT_EQ(store->screen(), Screen::loading);
  auto got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].empty());
}

TEST_F(StoreTest, InitLoadsRecentDocumentsAndEverythingAnOpenBillNeeds) {
  // Ten days is far outside the 36 hours that recentRows() uses, so an old document can be loaded
  // only because an open bill needs it.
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

  // Joins the ids in the map's own order. The expected strings are therefore alphabetical, and
  // each id is followed by a space.
  auto ids = [](const DocMap& m) {
    std::string s;
    for (auto& [id, d] : m) s += id + " ";
    return s;
  };
  EXPECT_EQ(ids(in().orders()), "o-billed o-new ");
  EXPECT_EQ(ids(in().invoices()), "i-new i-old ");
  EXPECT_EQ(ids(in().payments()), "p-new p-old ");
}

TEST_F(StoreTest, ARestartRestoresOrdersOutboxAndCounters) {
  db.setKvJson("token", "tok");
  db.setKvJson("boot", sampleBoot());
  makeStore();
  drive(store->init());
  ASSERT_EQ(store->screen(), Screen::lock);

  add("tea", 2);
  add("pizza", 1, Json::array({menuAddon("a1")}));
  std::string first = *in().activeOrderId();
  drive(store->setCustomer("Ravi", "98450 00000"));
  store->openTable(store->tables()[0]);
  // A fractional quantity, so the restart also has to bring back a number that is not whole.
  add("paneer", 0.75);
  // Each of the two orders has one upsert, since the edits of an order fold together. Moving the
  // first to the dead letters leaves one pending and one dead. This goes past the store, which is
  // why its counts are refreshed next.
  db.toDead(db.outboxBatch()[0], "rejected for the test");
  drive(in().refreshCounts());

  std::map<std::string, std::string> before;
  for (auto& [id, o] : in().orders()) before[id] = o.dump();
  std::string outbox;
  for (auto& m : db.outboxBatch()) outbox += m.dump();
  int pending = store->pendingCount(), dead = store->deadCount();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(dead, 1);

  // The program ends: everything in memory is dropped, the file is opened again.
  store.reset();
  // The store works on this database, so it is gone before the file is closed and opened again
  // through a second LocalDb.
  db.close();
  LocalDb again;
  again.open(dir.path);
  PosStore restarted(again, api, timers);
  drive(restarted.init());

  std::map<std::string, std::string> after;
  for (auto& [id, o] : restarted.orders()) after[id] = o.dump();
  EXPECT_EQ(after, before);
  std::string outboxAfter;
  for (auto& m : again.outboxBatch()) outboxAfter += m.dump();
  EXPECT_EQ(outboxAfter, outbox);
  EXPECT_EQ(restarted.pendingCount(), pending);
  EXPECT_EQ(restarted.deadCount(), dead);
  EXPECT_EQ(restarted.screen(), Screen::lock);
  EXPECT_EQ(restarted.orders().find(first)->at("customer_name"), "Ravi");
}

// ---- outlet data ----

TEST_F(StoreTest, BeforeTheFirstBootstrapEveryListIsEmpty) {
  EXPECT_TRUE(store->items().empty());
  EXPECT_TRUE(store->categories().empty());
  EXPECT_TRUE(store->tables().empty());
  EXPECT_TRUE(store->staffList().empty());
  EXPECT_EQ(store->activeOrder(), nullptr);
  EXPECT_THROW(store->outlet(), std::logic_error);
  // Members of the wrong type are treated like absent ones: a list comes back empty, while
  // outlet() has nothing to return and throws.
  in().boot() = Json{{"items", "not a list"}, {"outlet", 5}};
  EXPECT_TRUE(store->items().empty());
  EXPECT_THROW(store->outlet(), std::logic_error);
}

TEST_F(Pipeline, ListsAreTheBootstrapsOwn) {
  EXPECT_EQ(store->items().size(), 5u);
  // The same address, not just an equal value: items() hands out the bootstrap's own array, so a
  // reference into it lasts only as long as that document is left in place.
  EXPECT_EQ(&store->items()[0], &in().boot()["items"][0]);
  EXPECT_EQ(store->categories()[0]["station"], "bar");
  EXPECT_EQ(store->tables()[1]["id"], "t2");
  EXPECT_EQ(store->staffList()[0]["name"], "Asha");
  EXPECT_EQ(store->outlet()["name"], "Cafe Quillo");
  store->openOrder("nope");
  EXPECT_EQ(store->activeOrder(), nullptr);  // an unknown id is no order
}

// ---- the change pipeline ----

TEST_F(Pipeline, WithoutAnActiveOrderAChangeDoesNothing) {
  // Flushes signals still pending from the set-up, which would otherwise be counted as caused by
  // the calls below.
  drain();
  int before = changes;
  drive(store->setCustomer("Ravi", std::nullopt));
  drive(store->changeQty("no-line", 1));
  drain();
  EXPECT_EQ(changes, before);
  EXPECT_TRUE(recentRows("orders").empty());
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_TRUE(delivered().empty());
}

TEST_F(Pipeline, ABilledOrderRefusesChanges) {
  add("tea");
  // A copy, because activeOrder() refers to the document inside the store. It also serves as the
  // expected state after the refused edits.
  Json billed = activeOrder();
  billed["status"] = "billed";
  drive(in().saveOrder(billed));
  int rows = db.outboxCount();
  drive(store->setCustomer("Ravi", std::nullopt));
  add("tea");
  EXPECT_EQ(activeOrder().dump(), billed.dump());
  EXPECT_EQ(storedOrder(billed["id"]).dump(), billed.dump());
  EXPECT_EQ(db.outboxCount(), rows);
  // Each refused edit gives its own notice; equal texts are not merged.
  EXPECT_EQ(delivered(), (std::vector<std::string>{"This order is already billed.", "This order is already billed."}));
}

TEST_F(Pipeline, AnEmptyOrderTheServerNeverSawStaysLocal) {
  store->startQuick("counter");
  EXPECT_TRUE(recentRows("orders").empty());  // opening saves nothing
  drive(store->setCustomer("Ravi", std::nullopt));
  EXPECT_EQ(storedOrder(*in().activeOrderId())["customer_name"], "Ravi");
  // With no lines and no server_version the order is saved on disk only, so neither an outbox row
  // nor a push timer comes of the edit.
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_FALSE(timers.armed("push"));
}

TEST_F(Pipeline, AnEmptyOrderTheServerKnowsIsQueued) {
  store->startQuick("counter");
  Json known = activeOrder();
  // A server version is what makes the difference: the same edit of an equally empty order is now
  // queued, with 4 as the version it builds on.
  known["server_version"] = 4;
  drive(in().saveOrder(known));
  drive(store->setCustomer("Ravi", std::nullopt));
  auto batch = db.outboxBatch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["baseVersion"], 4);
}

TEST_F(Pipeline, RemovingTheLastLineBeforeThePushStillReachesTheServer) {
  add("tea");
  std::string id = *in().activeOrderId();
  // The change is relative: 1 - 1 = 0 removes the line. The order is then empty and without a
  // server version, which alone would keep it local, but the tea already waits in the outbox and
  // would be pushed if that row were not rewritten.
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
  // Folding replaces the payload only. The row keeps its id, base version and creation time, so it
  // is still the same mutation.
  EXPECT_EQ(batch[0]["id"], firstRow["id"]);
  EXPECT_EQ(batch[0]["baseVersion"], firstRow["baseVersion"]);
  EXPECT_EQ(batch[0]["createdAt"], firstRow["createdAt"]);
  EXPECT_EQ(batch[0]["payload"]["lines"].size(), 2u);

  std::string id = *in().activeOrderId();
  // Once another mutation of this order is queued behind the upsert, a later edit may not fold
  // back past it. The outbox then reads upsert, kot.create, upsert, in the order things happened.
  drive(in().queue("kot.create", id, Json{{"id", "k1"}}));
  add("tea");
  batch = db.outboxBatch();
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[1]["type"], "kot.create");
  EXPECT_EQ(batch[1]["baseVersion"], nullptr);
  EXPECT_EQ(batch[2]["type"], "order.upsert");
  EXPECT_EQ(store->pendingCount(), 3);
}

TEST_F(Pipeline, TheQueuedUpsertCarriesTheWireForm) {
  store->openTable(store->tables()[0]);
  add("tea");
  Json m = db.outboxBatch()[0];
  const Json& order = activeOrder();
  EXPECT_EQ(m["type"], "order.upsert");
  EXPECT_EQ(m["entityId"], order["id"]);
  // An order without a server version is sent with base version 0, not null; null is what the
  // other kinds of mutation carry.
  EXPECT_EQ(m["baseVersion"], 0);
  EXPECT_EQ(m["attempts"], 0);
  std::string keys;
  for (auto& [k, v] : m.items()) keys += k + " ";
  EXPECT_EQ(keys, "id type entityId baseVersion payload createdAt attempts ");

  Json wire = m["payload"];
  for (const char* k : {"server_version", "invoice_id", "staff_name", "table_name", "kot_ids"})
    EXPECT_FALSE(wire.contains(k)) << k;
  // Built from the live order by removing just the five local keys, so any further key that is
  // lost, added or moved makes the texts differ.
  Json expected = order;
  for (const char* k : {"server_version", "invoice_id", "staff_name", "table_name", "kot_ids"}) expected.erase(k);
  EXPECT_EQ(wire.dump(), expected.dump());  // everything else unchanged, in order
}

TEST_F(Pipeline, OtherMutationsHaveTheirOwnShape) {
  drive(in().queue("payment.record", "p1", Json{{"id", "p1"}, {"amount", 500}}));
  Json m = db.outboxBatch()[0];
  std::string keys;
  for (auto& [k, v] : m.items()) keys += k + " ";
  EXPECT_EQ(keys, "id type entityId payload baseVersion createdAt attempts ");
  EXPECT_EQ(m["payload"]["amount"], 500);
  // The length of a UUID as text: 32 hex digits and 4 hyphens.
  EXPECT_EQ(m["id"].get<std::string>().size(), 36u);
}

TEST_F(Pipeline, TenQuickEditsArmOnePushThreeHundredMillisecondsAfterTheLast) {
  for (int i = 0; i < 10; ++i) add("tea");
  // Each edit replaces the waiting timer instead of adding one. The ten teas likewise end as one
  // line of quantity 10 in one outbox row.
  EXPECT_EQ(timers.count("push"), 1);
  for (auto& [id, p] : timers.pending()) {
    if (p.name == "push") {
      EXPECT_EQ(p.ms, 300u);
    }
  }
  EXPECT_EQ(lines()[0]["qty"], 10);
  EXPECT_EQ(db.outboxCount(), 1);
  EXPECT_EQ(store->pendingCount(), 1);
  EXPECT_EQ(timers.fire("push"), 1);
  EXPECT_FALSE(timers.armed("push"));
  // The remembered timer id goes back to 0 after firing, so it does not point to a timer that no
  // longer exists.
  EXPECT_EQ(in().kickTimer(), 0u);
}

TEST_F(Pipeline, SaveAndQueueCommitTogether) {
  add("tea");
  Json before = activeOrder();
  int rows = db.outboxCount();
  // The newest upsert was sent, so the next change needs a row of its own; that insert fails.
  db.markSent({db.outboxBatch()[0]["id"]});
  // Throws at the outbox insert, after the order itself was changed. Memory, the stored row and
  // the row count must all return to their earlier state, or the order would hold a pizza that is
  // never queued.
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
  // The sent row stays and the pizza gets one new row; the failed attempt left none behind.
  EXPECT_EQ(db.outboxCount(), rows + 1);
}

TEST_F(Pipeline, AChangeThatThrowsSavesNothingAndTheChainGoesOn) {
  add("tea");
  Json before = activeOrder();
  // Empties the lines before it throws, so a change applied to the live order instead of a working
  // copy would be noticed.
  auto bad = [](Json& o) -> bool {
    o["lines"] = Json::array();
    throw std::runtime_error("bad change");
  };
  EXPECT_THROW(drive(in().mutate(before["id"], bad)), std::runtime_error);
  EXPECT_EQ(activeOrder().dump(), before.dump());
  add("tea");
  EXPECT_EQ(lines()[0]["qty"], 2);
}

TEST_F(Pipeline, AnEditGoesToTheOrderThatWasActiveWhenItWasMade) {
  store->startQuick("takeaway");
  add("tea");
  const std::string first = *store->activeOrderId();
  // Something else holds the chain, so the edits below wait for their turn.
  auto hold = in().serial([]() -> Task<int> {
    // Waits on the main loop and so keeps the serial chain busy. The name is qualified because
    // POSIX has a global sleep() as well.
    co_await pos::sleep(20);
    co_return 1;
  });
  // Both edits take the active order's id when they are called, not when their turn comes;
  // otherwise they would land in the order opened below.
  auto named = store->setCustomer("Ravi", std::nullopt);
  auto added = store->addItem(item("pizza"), Json::array(), 1, nullptr);
  store->startQuick("counter");  // the cashier opens another order before they run
  const std::string second = *store->activeOrderId();
  // Shows that the edit really is still waiting, without which the test would prove nothing about
  // the order switch.
  EXPECT_FALSE(named.done());
  drive(hold);
  drive(named);
  drive(added);

  const Json& a = *store->orders().find(first);
  EXPECT_EQ(a["customer_name"], "Ravi");
  ASSERT_EQ(a["lines"].size(), 2u);
  EXPECT_EQ(a["lines"][1]["item_id"], "pizza");
  // The plain price is 10000, so 11000 shows that the price follows the type of the order edited,
  // not of the one now active.
  EXPECT_EQ(a["lines"][1]["unit_price"], 11000);  // priced for the takeaway order it went to
  EXPECT_EQ(storedOrder(first).dump(), a.dump());
  const Json& b = *store->orders().find(second);
  EXPECT_TRUE(b["lines"].empty());
  EXPECT_EQ(b["customer_name"], nullptr);
}

TEST_F(Pipeline, AChangeAfterASentUpsertGetsAMutationOfItsOwn) {
  store->startQuick("takeaway");
  add("tea");
  const std::string id = *store->activeOrderId();
  auto sent = db.outboxBatch();
  ASSERT_EQ(sent.size(), 1u);
  // A push sends it; the server applies it, but its answer never arrives.
  db.markSent({sent[0]["id"]});
  add("pizza");

  auto queued = db.outboxBatch();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0]["id"], sent[0]["id"]);
  EXPECT_EQ(queued[0]["payload"], sent[0]["payload"]);  // what the server already has, untouched
  EXPECT_NE(queued[1]["id"], sent[0]["id"]);            // a replayed id would be answered with the old result
  EXPECT_EQ(queued[1]["entityId"], id);
  EXPECT_EQ(queued[1]["payload"]["lines"].size(), 2u);
  EXPECT_EQ(store->pendingCount(), 2);

  add("pizza");  // the new row was never sent: later changes fold into it
  EXPECT_EQ(db.outboxCount(), 2);
  EXPECT_EQ(db.outboxBatch()[1]["payload"]["lines"][1]["qty"], 2);
}

TEST_F(Pipeline, ChangesOfOneTurnAreOneEmissionNamingThemAll) {
  drain();
  int before = changes;
  changedWhat = {};
  in().go(Screen::pos);
  store->startQuick("takeaway");
  store->openOrder(std::nullopt);
  EXPECT_EQ(store->screen(), Screen::pos);
  EXPECT_EQ(changes, before);  // listeners hear of it once the turn is over
  drain();
  EXPECT_EQ(changes, before + 1);
  // An exact match: the parts named by the three calls are joined, and naming anything beyond them
  // would fail too.
  EXPECT_EQ(changedWhat, Change::screen | Change::orders | Change::activeOrder);

  // One edit saves, queues and counts: still one emission.
  store->startQuick("takeaway");
  add("tea");
  // Delivers the signals of the new order and its first line, so that the count below covers the
  // customer edit alone.
  drain();
  before = changes;
  changedWhat = {};
  drive(store->setCustomer("Ravi", std::nullopt));
  drain();
  EXPECT_EQ(changes, before + 1);
  EXPECT_TRUE(changedWhat.has(Change::orders));
}
