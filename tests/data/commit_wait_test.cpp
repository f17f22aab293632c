// Which commits wait for the disk: order edits do not (a tap must not wait on it), while every
// commit that issues or sends something does, and so makes the edits before it durable as well.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pos_core/core/async.hpp"
#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

constexpr int kNormal = 1, kFull = 2;

class CommitWait : public SaleTest {
 protected:
  struct Write {
    std::string sql;
    int synchronous;  // the setting the statement's commit will run under
  };
  std::vector<Write> writes;

  void SetUp() override {
    SaleTest::SetUp();
    db.setAfterWriteHook([this](std::string_view sql) { writes.push_back({std::string(sql), db.synchronousSetting()}); });
  }
  void TearDown() override {
    db.setAfterWriteHook(nullptr);
    SaleTest::TearDown();
  }
  // The settings of the writes since the last call whose statement starts with `prefix`.
  std::vector<int> settingsOf(std::string_view prefix) {
    std::vector<int> found;
    for (const Write& w : writes)
      if (w.sql.starts_with(prefix)) found.push_back(w.synchronous);
    writes.clear();
    return found;
  }
};

constexpr std::string_view kOrderRow = "INSERT OR REPLACE INTO orders";

}  // namespace

TEST_F(CommitWait, OrderEditsCommitWithoutWaitingAndPutTheWaitBack) {
  add("tea");
  const std::string lineId = lines()[0]["id"];
  struct Edit {
    const char* what;
    std::function<void()> run;
  };
  const Edit edits[] = {
      {"add a line", [&] { add("pizza"); }},
      {"change a quantity", [&] { drive(store->changeQty(lineId, 2)); }},
      {"a line's note", [&] { drive(store->setLineNote(lineId, "No sugar")); }},
      {"the kitchen's note", [&] { drive(store->setKitchenNote("Quick please")); }},
      {"the customer", [&] { drive(store->setCustomer("Ravi", "9876543210")); }},
      {"the order type", [&] { drive(store->setOrderType("dine_in")); }},
      {"move a line to a new bill",
       [&] { drive(store->splitOrder(activeOrder()["id"], {PosStore::SplitPick{lineId, 1}})); }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    writes.clear();
    e.run();
    std::vector<int> settings = settingsOf(kOrderRow);
    ASSERT_FALSE(settings.empty());
    for (int s : settings) EXPECT_EQ(s, kNormal);
    EXPECT_EQ(db.synchronousSetting(), kFull);
    EXPECT_TRUE(db.lazyPending());
  }
  // The edits are kept like any other commit.
  Json stored = storedOrder(activeOrder()["id"]);
  EXPECT_EQ(stored["kitchen_note"], "Quick please");
  EXPECT_EQ(stored["customer_name"], "Ravi");
}

TEST_F(CommitWait, TicketsAndBillsWaitForTheDiskAndSettleTheEditsBeforeThem) {
  add("tea");
  ASSERT_TRUE(db.lazyPending());
  const std::string id = activeOrder()["id"];

  drive(store->sendKot(id));
  std::vector<int> kots = settingsOf("INSERT OR REPLACE INTO kots");
  ASSERT_FALSE(kots.empty());
  for (int s : kots) EXPECT_EQ(s, kFull);
  EXPECT_FALSE(db.lazyPending());

  add("pizza");
  EXPECT_TRUE(db.lazyPending());
  writes.clear();
  issue(id);
  std::vector<int> bills = settingsOf("INSERT OR REPLACE INTO invoices");
  ASSERT_FALSE(bills.empty());
  for (int s : bills) EXPECT_EQ(s, kFull);
  EXPECT_FALSE(db.lazyPending());
}

// The mark of a push waits for the disk while an edit is not on it yet, so the server never
// holds a change that a power cut could take back here; otherwise it need not.
TEST_F(CommitWait, APushWaitsForTheDiskOnlyWhileAnEditIsNotOnIt) {
  api.token = "device-token";  // nothing listens at the address: the push fails after the mark
  constexpr std::string_view kMark = "UPDATE outbox SET sent = 1 WHERE id IN";
  add("tea");
  writes.clear();
  drive(store->flush(), 20000);
  EXPECT_EQ(settingsOf(kMark), std::vector<int>{kFull});
  EXPECT_FALSE(db.lazyPending());

  drive(store->flush(), 20000);  // the same rows again, all of them on the disk already
  EXPECT_EQ(settingsOf(kMark), std::vector<int>{kNormal});
}
