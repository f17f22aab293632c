// Cancelling a bill of today: the number kept, the payments given back by refund records, the
// order open for a new bill (or ended), all stored with the queued mutation.
#include <gtest/gtest.h>

#include "pos_core/data/api.hpp"
#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

class Corrections : public SaleTest {
 protected:
  // A dine-in order billed at 450.00 (no tax) and paid in cash and UPI.
  void SetUp() override {
    SaleTest::SetUp();
    id = saveOrder("dine_in", Json::array({saleLine("Thali", 45000, 0, {{"status", "fired"}})}));
    invoice = issue(id);
    drive(store->recordPayment(id, 30000, "cash", std::nullopt, {.tendered = 30000}));
    drive(store->recordPayment(id, 15000, "upi_static", "UPI-7", {}));
    ASSERT_EQ(order(id)["status"], "paid");
  }
  Json cancel(std::string reason, std::string approver = "m1", bool close = false) {
    return drive(store->cancelBill(id, {std::move(reason), std::move(approver), close}));
  }
  std::string refusal(std::string reason, std::string approver = "m1") {
    try {
      cancel(std::move(reason), std::move(approver));
    } catch (const ApiError& e) {
      return e.what();
    }
    return "(cancelled)";
  }

  std::string id;
  Json invoice;
};

}  // namespace

TEST_F(Corrections, ACancelledBillKeepsItsNumberGivesThePaymentsBackAndTheTableIsBilledAgain) {
  Json cancelled = cancel("  Billed to the wrong table ");
  EXPECT_EQ(cancelled["number"], invoice["number"]);
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_EQ(cancelled["cancel_reason"], "Billed to the wrong table");
  EXPECT_EQ(cancelled["cancel_approved_by"], "m1");
  EXPECT_EQ(cancelled["cancelled_by"], "s1");
  EXPECT_TRUE(parseInstant(cancelled["cancelled_at"].get<std::string>()));

  // Each payment is given back the way it came, and nothing counts as paid any more.
  std::vector<Json> refunds = store->paymentsOn(invoice["id"], "refund");
  ASSERT_EQ(refunds.size(), 2u);
  std::map<std::string, int64_t> back;
  for (const Json& r : refunds) back[r["method"]] = r["amount"];
  EXPECT_EQ(back, (std::map<std::string, int64_t>{{"cash", 30000}, {"upi_static", 15000}}));
  EXPECT_EQ(store->paidFor(id), 0);

  // The order is open again at its table, with its lines, and without a bill.
  EXPECT_EQ(order(id)["status"], "open");
  EXPECT_TRUE(order(id)["invoice_id"].is_null());
  EXPECT_EQ(order(id)["cancelled_invoice_ids"], Json::array({invoice["id"]}));
  EXPECT_EQ(order(id)["lines"].size(), 1u);

  // Stored as it is, with its one mutation queued.
  EXPECT_EQ(storedOrder(id)["status"], "open");
  auto queued = outboxOf("invoice.cancel");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["entityId"], id);
  EXPECT_EQ(queued[0]["payload"]["number"], invoice["number"]);
  EXPECT_EQ(queued[0]["payload"]["refunds"].size(), 2u);
  EXPECT_EQ(queued[0]["payload"]["close_order"], false);

  // Billed again: the next number, never the cancelled one; the cancelled bill stays as it was.
  Json again = issue(id);
  EXPECT_EQ(again["number"], formatInvoiceNumber("A", fy(), 2));
  EXPECT_EQ(store->invoices().find(invoice["id"])->at("status"), "cancelled");
  EXPECT_EQ(store->paidFor(id), 0);
}

TEST_F(Corrections, CancellingTheOrderWithItsBillEndsIt) {
  cancel("Guest left", "m1", true);
  EXPECT_EQ(order(id)["status"], "cancelled");
  EXPECT_FALSE(in().activeOrderId());
  EXPECT_FALSE(store->tableOrder(str(order(id), "table_id")));
}

TEST_F(Corrections, ACancelIsRefusedWithoutAReasonAnApprovalOrABillOfToday) {
  const size_t queuedBefore = outboxTypes().size();
  EXPECT_EQ(refusal("   "), "Give a reason for cancelling the bill.");
  EXPECT_EQ(refusal("Wrong table", ""), "A manager must approve cancelling a bill.");
  // Two days on, the bill belongs to an earlier business day.
  clock.shift(std::chrono::hours(48));
  EXPECT_EQ(refusal("Wrong table"),
            "Bill " + invoice["number"].get<std::string>() + " is of an earlier business day: correct it with a credit note.");
  clock.shift(-std::chrono::hours(48));
  EXPECT_EQ(outboxTypes().size(), queuedBefore);
  EXPECT_EQ(store->invoiceFor(id)->at("status"), "paid");

  cancel("Wrong table");
  // A bill is cancelled once.
  EXPECT_EQ(refusal("Again"), "This order has no bill to cancel.");
  EXPECT_EQ(outboxOf("invoice.cancel").size(), 1u);
}
