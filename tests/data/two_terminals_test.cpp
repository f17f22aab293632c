// Two terminals of one outlet and the real back office: what happens to an order that both of
// them bill or change while one of them has not heard of the other's bill.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "backoffice_store.hpp"
#include "support/fake_server.hpp"

using namespace pos;
using namespace pos::test;

namespace {

// One text value the back office's database holds.
std::string serverText(const bo_test::TestServer& server, const std::string& query) {
  sqlite3* db = nullptr;
  sqlite3_open(server.dbPath().c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr);
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class TwoTerminals : public WithBackoffice {
 protected:
  std::unique_ptr<Terminal> other;
  std::vector<std::string> bNotices;
  Subscription bSub;

  void SetUp() override {
    WithBackoffice::SetUp();
    pairNow();
    other = std::make_unique<Terminal>(base(), clock);
    bSub = b().listenToasts([this](const std::string& t) { bNotices.push_back(t); });
    drive(b().pair(server.bo->newPairingCode()), 20000);
    in().staff() = Json{{"id", "stf-owner"}, {"name", "Asha"}};
    PosStoreTestPeer{b()}.staff() = Json{{"id", "stf-owner"}, {"name", "Ravi"}};
  }
  void TearDown() override {
    other.reset();
    WithBackoffice::TearDown();
  }
  PosStore& b() { return *other->store; }
  void bOffline() { drive(b().setServer("http://127.0.0.1:" + std::to_string(closedPort()))); }
  void bOnline() { drive(b().setServer(base())); }
  void bPushAll() {
    drive(b().flush(), 20000);
    ASSERT_EQ(other->db.outboxCount(), 0);
  }
  const Json& bItem(const char* name) {
    for (const Json& i : b().items())
      if (i["name"] == name) return i;
    throw std::runtime_error(std::string("no item ") + name);
  }
  static std::vector<std::string> names(const Json& order) {
    std::vector<std::string> out;
    for (const Json& l : order["lines"]) out.push_back(l["name"]);
    std::sort(out.begin(), out.end());
    return out;
  }
  Json serverOrder(const std::string& id) {
    return Json::parse(serverText(server, "SELECT doc FROM orders WHERE id = '" + id + "'"));
  }
  // What the books hold: the paid bills against the money that counts as taken for them, and one
  // live bill an order.
  void expectBooksBalance() {
    EXPECT_EQ(server.count("SELECT COALESCE(SUM(json_extract(doc, '$.totals.total')), 0) FROM invoices "
                           "WHERE status = 'paid'"),
              server.count("SELECT COALESCE(SUM(amount), 0) FROM payments WHERE status = 'success'"));
    EXPECT_EQ(server.count("SELECT COUNT(*) FROM (SELECT order_id FROM invoices WHERE status <> 'cancelled' "
                           "GROUP BY order_id HAVING COUNT(*) > 1)"),
              0);
  }
  bool hasNotice(const std::vector<std::string>& list, const std::string& part) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
  }
};

}  // namespace

TEST_F(TwoTerminals, AnOrderBilledOnBothKeepsTheFirstBillAndTellsTheOtherWhatToGiveBack) {
  store->openTable(store->tables()[0]);
  drive(store->addItem(firstItem("Butter Naan"), Json::array(), 1, nullptr));
  const std::string id = *store->activeOrderId();
  pushAll();
  drive(b().pull(), 20000);
  ASSERT_NE(b().orders().find(id), nullptr);

  // B loses the network, adds an item, bills and takes cash.
  bOffline();
  b().openOrder(id);
  drive(b().addItem(bItem("Jeera Rice"), Json::array(), 1, nullptr));
  auto bBill = drive(b().issueBill(id));
  ASSERT_TRUE(bBill);
  const int64_t bTotal = (*bBill)["totals"]["total"];
  drive(b().recordPayment(id, bTotal, "cash", std::nullopt));
  drive(b().flush(), 20000);

  // A, online, adds another item, bills and takes a card.
  drive(store->addItem(firstItem("Masala Papad"), Json::array(), 1, nullptr));
  auto aBill = drive(store->issueBill(id));
  ASSERT_TRUE(aBill);
  drive(store->recordPayment(id, (*aBill)["totals"]["total"], "card", std::string("1234")));
  pushAll();

  bOnline();
  bPushAll();
  drain();

  // A's bill reached the back office first and stands; B's is kept, cancelled, and its cash is
  // owed back, never counted as a sale.
  EXPECT_EQ(serverText(server, "SELECT status FROM invoices WHERE id = '" + (*aBill)["id"].get<std::string>() + "'"), "paid");
  EXPECT_EQ(serverText(server, "SELECT status FROM invoices WHERE id = '" + (*bBill)["id"].get<std::string>() + "'"),
            "cancelled");
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM payments WHERE status = 'refund_due'"), 1);
  expectBooksBalance();
  EXPECT_EQ(b().invoices().find((*bBill)["id"])->at("status"), "cancelled");
  const std::string aNumber = (*aBill)["number"];
  const std::string bNumber = (*bBill)["number"];
  EXPECT_TRUE(hasNotice(bNotices, "Bill " + bNumber + " is cancelled: the order was already billed as " + aNumber))
      << testing::PrintToString(bNotices);
  EXPECT_TRUE(hasNotice(bNotices, "Give back the " + paiseToRupees(bTotal) + " taken for " + bNumber));
  // B's extra dish went to the kitchen from B: it waits on a new order at the same table.
  const Json* moved = b().tableOrder(store->tables()[0]["id"]);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE((*moved)["id"], id);
  EXPECT_EQ(names(*moved), std::vector<std::string>{"Jeera Rice"});
  EXPECT_EQ(names(serverOrder(id)), (std::vector<std::string>{"Butter Naan", "Masala Papad"}));
  EXPECT_EQ(names(*b().orders().find(id)), names(serverOrder(id)));
  // B cannot bill the order again.
  EXPECT_FALSE(drive(b().issueBill(id)).has_value());
}

TEST_F(TwoTerminals, ADishAddedToABilledTableOnAStaleTerminalStaysBillable) {
  const Json table = store->tables()[1];
  store->openTable(table);
  drive(store->addItem(firstItem("Butter Naan"), Json::array(), 2, nullptr));
  const std::string id = *store->activeOrderId();
  ASSERT_EQ(drive(store->sendKot()).size(), 1u);
  pushAll();
  drive(b().pull(), 20000);

  auto bill = drive(store->issueBill(id));
  ASSERT_TRUE(bill);
  drive(store->recordPayment(id, (*bill)["totals"]["total"], "cash", std::nullopt));
  pushAll();

  // B has not pulled since: for it the table is still open, and the kitchen gets the dish.
  b().openOrder(id);
  drive(b().addItem(bItem("Jeera Rice"), Json::array(), 1, nullptr));
  ASSERT_EQ(drive(b().sendKot()).size(), 1u);
  bPushAll();
  drain();

  // The paid order is what its bill says; the dish is on a new open order at T2, on the server,
  // on B at once, and on A at its next pull.
  Json paid = serverOrder(id);
  EXPECT_EQ(paid["status"], "paid");
  EXPECT_EQ(names(paid), std::vector<std::string>{"Butter Naan"});
  EXPECT_EQ(b().orders().find(id)->at("status"), "paid");
  const Json* moved = b().tableOrder(table["id"]);
  ASSERT_NE(moved, nullptr);
  const std::string movedId = (*moved)["id"];
  EXPECT_NE(movedId, id);
  EXPECT_EQ((*moved)["status"], "open");
  EXPECT_EQ(names(*moved), std::vector<std::string>{"Jeera Rice"});
  EXPECT_TRUE(hasNotice(bNotices, "The items added here are on a new order at T2")) << testing::PrintToString(bNotices);
  drive(store->pull(), 20000);
  ASSERT_NE(store->tableOrder(table["id"]), nullptr);
  EXPECT_EQ((*store->tableOrder(table["id"]))["id"], movedId);

  // It bills like any order, and the books hold both bills once.
  auto second = drive(b().issueBill(movedId));
  ASSERT_TRUE(second);
  drive(b().recordPayment(movedId, (*second)["totals"]["total"], "upi_static", std::nullopt));
  bPushAll();
  expectBooksBalance();
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM invoices WHERE status = 'paid'"), 2);
}

TEST_F(TwoTerminals, ABillLeftUnpaidStaysBilledOnBothTerminalsAndTheBackOffice) {
  const Json table = store->tables()[2];
  store->openTable(table);
  drive(store->addItem(firstItem("Butter Naan"), Json::array(), 1, nullptr));
  const std::string id = *store->activeOrderId();
  pushAll();
  drive(b().pull(), 20000);
  ASSERT_TRUE(drive(store->issueBill(id)));  // and the cashier chooses "Later"
  pushAll();
  for (int round = 0; round < 2; ++round) {
    drive(store->pull(), 20000);
    drive(b().pull(), 20000);
  }
  EXPECT_EQ(serverText(server, "SELECT status FROM orders WHERE id = '" + id + "'"), "billed");
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM invoices WHERE order_id = '" + id + "'"), 1);
  EXPECT_EQ(store->orders().find(id)->at("status"), "billed");
  EXPECT_EQ(b().orders().find(id)->at("status"), "billed");
  // Nothing more joins the bill on either terminal.
  const size_t lineCount = store->orders().find(id)->at("lines").size();
  store->openOrder(id);
  drive(store->addItem(firstItem("Jeera Rice"), Json::array(), 1, nullptr));
  EXPECT_EQ(store->orders().find(id)->at("lines").size(), lineCount);
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_FALSE(drive(b().issueBill(id)).has_value());
  drain();
  EXPECT_TRUE(hasNotice(bNotices, "This order was billed on another terminal."));
}

TEST_F(TwoTerminals, ABillCancelledOnOneTerminalReopensTheTableOnTheOther) {
  const Json table = store->tables()[3];
  store->openTable(table);
  drive(store->addItem(firstItem("Butter Naan"), Json::array(), 1, nullptr));
  const std::string id = *store->activeOrderId();
  Json bill = *drive(store->issueBill(id));
  drive(store->recordPayment(id, bill["totals"]["total"], "cash", std::nullopt));
  pushAll();
  drive(b().pull(), 20000);
  ASSERT_EQ(b().orders().find(id)->at("status"), "paid");

  drive(store->cancelBill(id, {"Billed to the wrong table", "usr-priya", false}));
  pushAll();
  drive(b().pull(), 20000);
  // B had only heard of the bill: the table is open again there, without a bill, ready for the next.
  EXPECT_EQ(b().orders().find(id)->at("status"), "open");
  EXPECT_TRUE(b().orders().find(id)->at("invoice_id").is_null());
  ASSERT_NE(b().tableOrder(table["id"]), nullptr);
  EXPECT_EQ((*b().tableOrder(table["id"]))["id"], id);
  // A's own copy stays as it is: the cancelled bill is still A's record.
  drive(store->pull(), 20000);
  EXPECT_EQ(store->invoices().find(bill["id"])->at("status"), "cancelled");
  EXPECT_EQ(store->orders().find(id)->at("status"), "open");
}

// A moves T2 to free T5 and merges T6 into it; B, after a pull, sees T5 with every line and T2
// and T6 free, and the back office holds the same. The void reaches the back office's audit trail.
TEST_F(TwoTerminals, AMoveAndAMergeOnOneTerminalShowOnTheOtherAfterAPull) {
  auto table = [this](const char* name) {
    for (const Json& t : store->tables())
      if (t["name"] == name) return t;
    throw std::runtime_error(std::string("no table ") + name);
  };
  store->openTable(table("T2"));
  drive(store->addItem(firstItem("Butter Naan"), Json::array(), 2, nullptr));
  const std::string t2 = *store->activeOrderId();
  drive(store->sendKot(t2));
  store->openTable(table("T6"));
  drive(store->addItem(firstItem("Jeera Rice"), Json::array(), 1, nullptr));
  const std::string t6 = *store->activeOrderId();
  drive(store->sendKot(t6));
  pushAll();
  drive(b().pull(), 20000);
  ASSERT_NE(b().tableOrder(table("T6")["id"]), nullptr);

  const Json naan = store->orders().find(t2)->at("lines")[0];
  drive(store->voidLine(t2, {naan["id"], 1, "Wrong item", std::string("stf-manager")}));
  drive(store->moveOrder(t2, table("T5")));
  drive(store->moveOrder(t6, table("T5")));
  pushAll();
  drive(b().pull(), 20000);

  for (const char* name : {"T2", "T6"}) EXPECT_EQ(b().tableOrder(table(name)["id"]), nullptr) << name;
  const Json* t5 = b().tableOrder(table("T5")["id"]);
  ASSERT_NE(t5, nullptr);
  EXPECT_EQ((*t5)["id"], t2);
  std::vector<std::string> live;
  for (const Json& l : (*t5)["lines"])
    if (l["status"] != "cancelled") live.push_back(l["name"].get<std::string>() + " x" + l["qty"].dump());
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<std::string>{"Butter Naan x1", "Jeera Rice x1"}));
  EXPECT_EQ(b().orders().find(t6)->at("status"), "merged");
  EXPECT_EQ(serverOrder(t6)["status"], "merged");
  EXPECT_EQ(serverOrder(t2)["table_id"], table("T5")["id"]);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM audit WHERE json_extract(doc, '$.action') = 'order.line_voided'"), 1);
}

// B, offline, adds a dish to T6 while A merges T6 into T5: whichever reaches the back office
// first, the dish stays on an open order to be billed.
TEST_F(TwoTerminals, ADishAddedToAnOrderMergedAwayElsewhereIsKeptOpenAtItsTable) {
  for (bool mergeFirst : {true, false}) {
    SCOPED_TRACE(mergeFirst ? "the merge arrives first" : "the dish arrives first");
    const Json t5Table = store->tables()[mergeFirst ? 4 : 2];
    const Json t6Table = store->tables()[mergeFirst ? 5 : 3];
    store->openTable(t5Table);
    drive(store->addItem(firstItem("Butter Naan"), Json::array(), 1, nullptr));
    const std::string t5 = *store->activeOrderId();
    store->openTable(t6Table);
    drive(store->addItem(firstItem("Jeera Rice"), Json::array(), 1, nullptr));
    const std::string t6 = *store->activeOrderId();
    drive(store->sendKot(t5));
    drive(store->sendKot(t6));
    pushAll();
    drive(b().pull(), 20000);

    bOffline();
    b().openOrder(t6);
    drive(b().addItem(bItem("Masala Papad"), Json::array(), 1, nullptr));
    drive(b().sendKot(t6));
    if (!mergeFirst) {
      bOnline();
      bPushAll();
    }
    drive(store->moveOrder(t6, t5Table));
    pushAll();
    if (mergeFirst) {
      bOnline();
      bPushAll();
    }
    drive(store->pull(), 20000);
    drive(b().pull(), 20000);

    // Every dish is on an open order of the two tables, once.
    std::vector<std::string> live;
    for (const auto& [id, o] : store->orders()) {
      if (o["status"] != "open" || (o["table_id"] != t5Table["id"] && o["table_id"] != t6Table["id"])) continue;
      for (const Json& l : o["lines"])
        if (l["status"] != "cancelled") live.push_back(l["name"]);
    }
    std::sort(live.begin(), live.end());
    EXPECT_EQ(live, (std::vector<std::string>{"Butter Naan", "Jeera Rice", "Masala Papad"}));
    const Json* spilled = store->tableOrder(t6Table["id"]);
    ASSERT_NE(spilled, nullptr);
    EXPECT_NE((*spilled)["id"], t6);
    EXPECT_EQ(serverOrder(t6)["status"], "merged");
  }
}

TEST_F(WithBackoffice, ADeviceRegisteredAgainUnderItsNameStartsAFreshSeriesAndTheOldQueueCanBeImported) {
  auto demo = backoffice::Backoffice::demoLogin();
  drive(store->registerWithOwner(demo.email, demo.password, "Counter 9"), 20000);
  in().staff() = Json{{"id", "stf-owner"}, {"name", "Asha"}};
  const std::string oldDevice = serverText(server, "SELECT id FROM devices WHERE name = 'Counter 9'");

  // Offline, the old machine bills.
  drive(store->setServer("http://127.0.0.1:" + std::to_string(closedPort())));
  store->startQuick("counter");
  drive(store->addItem(firstItem("Butter Naan"), Json::array(), 1, nullptr));
  const std::string orderId = *store->activeOrderId();
  auto oldBill = drive(store->issueBill(orderId));
  ASSERT_TRUE(oldBill);
  drive(store->recordPayment(orderId, (*oldBill)["totals"]["total"], "cash", std::nullopt));

  // "Counter 9" is registered again on another machine: its numbers never meet the old ones.
  Terminal fresh(base(), clock);
  drive(fresh.store->registerWithOwner(demo.email, demo.password, "Counter 9"), 20000);
  PosStoreTestPeer{*fresh.store}.staff() = Json{{"id", "stf-owner"}, {"name", "Ravi"}};
  fresh.store->startQuick("counter");
  drive(fresh.store->addItem(firstItem("Butter Naan"), Json::array(), 1, nullptr));
  auto newBill = drive(fresh.store->issueBill(*fresh.store->activeOrderId()));
  ASSERT_TRUE(newBill);
  EXPECT_NE((*newBill)["number"], (*oldBill)["number"]);
  EXPECT_NE((*newBill)["number"].get<std::string>().substr(0, 2), (*oldBill)["number"].get<std::string>().substr(0, 2));
  drive(fresh.store->flush(), 20000);
  EXPECT_EQ(fresh.db.outboxCount(), 0);

  // The old machine comes back: its token is gone, so it keeps its queue in a file and unpairs.
  drive(store->setServer(base()));
  drive(store->flush(), 20000);
  EXPECT_EQ(store->screen(), Screen::setup);
  std::filesystem::path archive;
  for (auto& f : std::filesystem::directory_iterator(dir.path))
    if (f.path().filename().string().starts_with("unsynced-")) archive = f.path();
  ASSERT_FALSE(archive.empty());
  Json saved = Json::parse(std::ifstream(archive));

  // The operator imports it for the device it came from, once.
  Json first = server.bo->importUnsynced(oldDevice, saved);
  EXPECT_EQ(first["refused"], 0) << first.dump();
  EXPECT_GE(first["applied"].get<int>(), 3);
  EXPECT_EQ(serverText(server, "SELECT status FROM invoices WHERE number = '" + (*oldBill)["number"].get<std::string>() + "'"),
            "paid");
  Json again = server.bo->importUnsynced(oldDevice, saved);
  EXPECT_EQ(again["applied"], 0);
  EXPECT_EQ(again["already_there"], first["applied"]);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM payments"), 1);

  // The file names the series it belongs to: another device's import is refused whole.
  const std::string freshDevice =
      serverText(server, "SELECT id FROM devices WHERE name = 'Counter 9' AND revoked = 0");
  try {
    server.bo->importUnsynced(freshDevice, saved);
    ADD_FAILURE() << "another device's file was imported";
  } catch (const backoffice::ApiFailure& e) {
    EXPECT_NE(std::string(e.what()).find("comes from another device"), std::string::npos) << e.what();
  }
}

// ---- a server that reports orders it should not ----

namespace {

class PulledOrders : public SaleTest {
 protected:
  FakeServer fake;
  Json page;
  void SetUp() override {
    SaleTest::SetUp();
    fake.server().Get("/api/pos/sync/pull", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(page.dump(), "application/json");
    });
    api.baseUrl = fake.base();
    api.token = "device-token";
  }
  void pullOrders(Json orders) {
    page = Json{{"orders", std::move(orders)}, {"cursor", 7}, {"has_more", false}};
    drive(store->pull(), 20000);
  }
};

}  // namespace

TEST_F(PulledOrders, AnotherOutletsOrderAndAReopenedPaidOrderAreIgnored) {
  // A paid order of this terminal.
  store->openTable(store->tables()[0]);
  add("tea", 2);
  const std::string id = activeOrder()["id"];
  auto bill = drive(store->issueBill(id));
  ASSERT_TRUE(bill);
  drive(store->recordPayment(id, (*bill)["totals"]["total"], "cash", std::nullopt));
  ASSERT_EQ(store->orders().find(id)->at("status"), "paid");
  // Everything reached the server: only then does a pulled copy count.
  for (const Json& m : db.outboxAll()) db.removeOutbox(m["id"]);

  pullOrders(Json::array({
      // The paid order reported open and empty.
      Json{{"id", id}, {"outlet_id", "out-1"}, {"status", "open"}, {"version", 99}, {"lines", Json::array()}},
      // An order of another outlet on this outlet's table.
      Json{{"id", "foreign"}, {"outlet_id", "out-elsewhere"}, {"status", "open"}, {"version", 1},
           {"table_id", "t2"}, {"lines", Json::array({saleLine("Stolen", 100, 500)})}},
      // A status nobody knows.
      Json{{"id", "odd"}, {"outlet_id", "out-1"}, {"status", "void-ish"}, {"version", 1}, {"table_id", "t2"},
           {"lines", Json::array()}},
  }));
  EXPECT_EQ(store->orders().find(id)->at("status"), "paid");
  EXPECT_EQ(store->orders().find(id)->at("lines").size(), 1u);
  EXPECT_EQ(storedOrder(id)["status"], "paid");
  EXPECT_EQ(store->orders().find("foreign"), nullptr);
  EXPECT_EQ(store->orders().find("odd"), nullptr);
  EXPECT_EQ(store->tableOrder("t2"), nullptr);
  // The page still counted: the terminal goes on from its cursor.
  EXPECT_EQ(db.kvJson("cursor"), 7);
}
