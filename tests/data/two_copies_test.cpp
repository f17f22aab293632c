// Two copies of the program on one device share one database: a number is never handed out
// twice and a billed order is never reopened, whichever copy acts on stale memory.
#include <gtest/gtest.h>

#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

class TwoCopies : public SaleTest {
 protected:
  LocalDb db2;
  Api api2{"http://127.0.0.1:9"};
  ManualTimers timers2;
  std::unique_ptr<PosStore> other;
  std::vector<std::string> otherNotices;
  Subscription otherSub;

  void SetUp() override {
    SaleTest::SetUp();
    // What pairing leaves on disk, so that the second copy starts as a restart would.
    db.setKvJson("token", "device-token");
    db.setKvJson("boot", in().boot());
  }
  // The second copy, started now: it loads what the first one has stored so far.
  PosStore& startOther() {
    db2.open(dir.path);
    other = std::make_unique<PosStore>(db2, api2, timers2, clock);
    otherSub = other->listenToasts([this](const std::string& t) { otherNotices.push_back(t); });
    drive(other->init());
    PosStoreTestPeer{*other}.staff() = Json{{"id", "s2"}, {"name", "Ravi"}};
    return *other;
  }
  void TearDown() override {
    drain();
    other.reset();
    db2.close();
    SaleTest::TearDown();
  }
  std::string firedOrder(const std::string& name) {
    Json line = saleLine(name, 15000, 500, {{"status", "fired"}});
    return saveOrder("counter", Json::array({line}));
  }
};

}  // namespace

TEST_F(TwoCopies, TwoBillsGetTwoNumbers) {
  std::string a = firedOrder("Dal");
  PosStore& b = startOther();
  std::string second = firedOrder("Roti");
  // The second copy learns of its order the way it would: the first copy saved it, it opens it.
  PosStoreTestPeer{b}.orders().put(second, order(second));
  PosStoreTestPeer{b}.orders().erase(a);

  Json first = issue(a);
  auto other = drive(b.issueBill(second));
  ASSERT_TRUE(other);
  EXPECT_EQ(first["number"], formatInvoiceNumber("A", fy(), 1));
  EXPECT_EQ((*other)["number"], formatInvoiceNumber("A", fy(), 2));  // not 1 again
  EXPECT_EQ(storedSeries().lastSeq, 2);
  // And the first copy, whose memory still says 1, goes on from the stored series.
  std::string third = firedOrder("Rice");
  EXPECT_EQ(issue(third)["number"], formatInvoiceNumber("A", fy(), 3));
}

TEST_F(TwoCopies, TwoKotSendsGetTwoNumbers) {
  std::string a = saveOrder("dine_in", Json::array({saleLine("Dal", 15000, 500)}));
  PosStore& b = startOther();
  std::string second = saveOrder("dine_in", Json::array({saleLine("Roti", 3000, 500)}));
  PosStoreTestPeer{b}.orders().put(second, order(second));

  auto kotsA = drive(store->sendKot(a));
  auto kotsB = drive(b.sendKot(second));
  ASSERT_EQ(kotsA.size(), 1u);
  ASSERT_EQ(kotsB.size(), 1u);
  EXPECT_EQ(kotsA[0]["number"], "A-K0001");
  EXPECT_EQ(kotsB[0]["number"], "A-K0002");
  EXPECT_EQ(storedSeries().kotSeq, 2);
}

TEST_F(TwoCopies, AStaleCopyNeverReopensABilledOrder) {
  std::string id = firedOrder("Dal");
  PosStore& b = startOther();
  ASSERT_NE(b.orders().find(id), nullptr);
  Json invoice = issue(id);  // billed by the first copy; the second still holds it open
  int queued = db.outboxCount();

  b.openOrder(id);
  drive(b.setCustomer("Meera", std::nullopt));
  drive(b.addItem(item("tea"), Json::array(), 1, nullptr));
  drain();
  EXPECT_EQ(otherNotices, (std::vector<std::string>{"This order is already billed.", "This order is already billed."}));
  EXPECT_EQ(storedOrder(id)["status"], "billed");
  EXPECT_EQ(storedOrder(id)["customer_name"], nullptr);
  EXPECT_EQ(db.outboxCount(), queued);  // nothing queued for the server either
  EXPECT_EQ(b.orders().find(id)->at("status"), "billed");  // its memory caught up

  // Billing it again from the stale copy gives the bill already issued, under its number.
  auto again = drive(b.issueBill(id));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["id"], invoice["id"]);
  EXPECT_EQ(storedSeries().lastSeq, 1);
  // Its KOT send finds nothing pending.
  EXPECT_TRUE(drive(b.sendKot(id)).empty());
  EXPECT_EQ(storedSeries().kotSeq, 0);
}
