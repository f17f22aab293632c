// Payments and settlement: split tender, the amount capped at what is due, change, the
// credit-only keys, and the invoice and order marked paid when the bill is covered.
#include <gtest/gtest.h>

#include <stdexcept>

#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

// Fixture for the payment tests. billFor() sets the order id and invoice that pay() and the
// readers below work on, so it has to run first. Calling it again moves them to a new bill and
// leaves the earlier one as it was.
class Payments : public SaleTest {
 protected:
  std::string id;  // an order billed at `total`
  Json invoice;

  // Bills a counter order of one untaxed line at this price (the bill's total).
  void billFor(int64_t total) {
    id = saveOrder("counter", Json::array({saleLine("Thali", total, 0, {{"status", "fired"}})}));
    invoice = issue(id);
    // A failed ASSERT only leaves this helper, not the test that called it, so the test would
    // carry on and report further failures.
    ASSERT_EQ(invoice["totals"]["total"], total);
  }
  void pay(int64_t amount, const std::string& method, std::optional<std::string> reference = std::nullopt,
           PosStore::PaymentExtras extras = {}) {
    drive(store->recordPayment(id, amount, method, std::move(reference), std::move(extras)));
  }
  std::vector<Json> storedPayments() {
    // The rows are read from the database file rather than from the store's memory, in the order
    // they were inserted, so back() is the latest payment.
    RawDb raw(db.path());
    return raw.docs("SELECT doc FROM payments ORDER BY rowid");
  }
  Json storedInvoice() {
    // One id is asked for, so the first document is the answer. The null below it covers an
    // invoice that has no row.
    for (auto& d : db.docsWithIds("invoices", {invoice["id"]})) return d;
    return nullptr;
  }
  std::string invoiceStatus() { return store->invoiceFor(id)->at("status"); }
};

}  // namespace

TEST_F(Payments, SplitTenderSettlesWhenThePartsCoverTheBill) {
  billFor(45000);
  // 30000 of 45000 leaves 15000 due, so the invoice stays issued, the order stays billed and the
  // order stays on screen for the next part.
  pay(30000, "cash", std::nullopt, {.tendered = 30000});
  EXPECT_EQ(store->paidFor(id), 30000);
  EXPECT_EQ(invoiceStatus(), "issued");
  EXPECT_EQ(order(id)["status"], "billed");
  EXPECT_EQ(in().activeOrderId(), id);

  pay(15000, "upi_static", "UPI-REF-1");
  EXPECT_EQ(store->paidFor(id), 45000);
  EXPECT_EQ(invoiceStatus(), "paid");
  EXPECT_EQ(order(id)["status"], "paid");
  EXPECT_EQ(storedInvoice()["status"], "paid");
  EXPECT_EQ(storedOrder(id)["status"], "paid");
  EXPECT_FALSE(in().activeOrderId());  // the screen returns home

  // Each payment stored and queued as it is; the settlement queues nothing of its own.
  auto stored = storedPayments();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(outboxTypes(), (std::vector<std::string>{"invoice.issue", "payment.record", "payment.record"}));
  auto queued = outboxOf("payment.record");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(queued[i]["entityId"], id);
    EXPECT_EQ(queued[i]["baseVersion"], nullptr);
    // The queued payload, the stored row and the copy in memory are compared as text, so they must
    // agree in key order as well as in values.
    EXPECT_EQ(queued[i]["payload"].dump(), stored[i].dump());
    EXPECT_EQ(in().payments().find(stored[i]["id"])->dump(), stored[i].dump());
  }
  const Json& upi = stored[1];
  EXPECT_EQ(keysOf(upi),
            "id order_id invoice_id method amount tendered tip change_due reference status payment_intent_id "
            "received_at staff_id ");
  EXPECT_EQ(upi["order_id"], id);
  EXPECT_EQ(upi["invoice_id"], invoice["id"]);
  EXPECT_EQ(upi["method"], "upi_static");
  EXPECT_EQ(upi["amount"], 15000);
  EXPECT_EQ(upi["tendered"], nullptr);
  EXPECT_EQ(upi["tip"], 0);
  EXPECT_EQ(upi["change_due"], nullptr);
  EXPECT_EQ(upi["reference"], "UPI-REF-1");
  EXPECT_EQ(upi["status"], "success");
  EXPECT_EQ(upi["payment_intent_id"], nullptr);
  // The time comes from the clock, so the test can only ask that it parses. The check further down
  // ties the row's own time column to this same value.
  EXPECT_TRUE(parseInstant(upi["received_at"].get<std::string>()));
  EXPECT_EQ(upi["staff_id"], "s1");
  RawDb raw(db.path());
  EXPECT_EQ(raw.column("SELECT at FROM payments ORDER BY rowid LIMIT 1 OFFSET 1"), upi["received_at"]);
  EXPECT_TRUE(timers.armed("push"));
}

TEST_F(Payments, TheAmountIsCappedAtWhatIsDueAndCashShowsChange) {
  struct Case {
    const char* what;
    int64_t due, amount;
    const char* method;
    std::optional<int64_t> tendered;
    int64_t applied;
    Json tenderedKey, change;
    bool settled;
  };
  // The applied amount is the smaller of what is offered and what is due, so 100000 on 60000
  // applies 60000. Change is what was handed over less what was applied, 50000 - 45000 = 5000, and
  // does not go below zero: 10000 handed over for 20000 gives 0. Without a handed-over amount both
  // keys are null.
  const std::vector<Case> cases{
      {"card 1000 on 600", 60000, 100000, "card", std::nullopt, 60000, nullptr, nullptr, true},
      {"cash 500 handed over on 450", 45000, 45000, "cash", 50000, 45000, 50000, 5000, true},
      {"cash beyond the bill", 45000, 50000, "cash", 50000, 45000, 50000, 5000, true},
      {"cash part payment, exact", 45000, 20000, "cash", 20000, 20000, 20000, 0, false},
      {"less handed over than applied", 45000, 20000, "cash", 10000, 20000, 10000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    billFor(c.due);
    pay(c.amount, c.method, std::nullopt, {.tendered = c.tendered});
    const Json& p = *in().payments().find(storedPayments().back()["id"]);
    EXPECT_EQ(p["amount"], c.applied);
    EXPECT_EQ(p["tendered"], c.tenderedKey);
    EXPECT_EQ(p["change_due"], c.change);
    EXPECT_EQ(invoiceStatus() == "paid", c.settled);
    EXPECT_EQ(order(id)["status"] == "paid", c.settled);
  }
}

TEST_F(Payments, NothingDueOrNothingGivenStoresNothing) {
  billFor(45000);
  // Zero and negative amounts are ignored without an error, so a negative one cannot serve as a
  // refund.
  pay(0, "cash");
  pay(-500, "card");
  EXPECT_TRUE(storedPayments().empty());
  pay(45000, "card");
  int rows = db.outboxCount();
  Json paidOrder = order(id);
  pay(1000, "cash");  // already paid: no error, nothing stored
  EXPECT_EQ(storedPayments().size(), 1u);
  EXPECT_EQ(in().payments().size(), 1u);
  EXPECT_EQ(db.outboxCount(), rows);
  EXPECT_EQ(order(id).dump(), paidOrder.dump());
}

TEST_F(Payments, CreditCarriesTheCustomerAndOnlyCreditDoes) {
  struct Case {
    const char* method;
    bool creditKeys;
  };
  for (Case c : {Case{"credit", true}, Case{"cash", false}, Case{"card", false}, Case{"upi_static", false},
                 Case{"other", false}}) {
    SCOPED_TRACE(c.method);
    billFor(30000);
    // The same customer is passed with every method, so the keys missing from the other payments
    // are left out because of the method and not for lack of data.
    pay(30000, c.method, std::nullopt, {.customerPhone = "9876543210", .customerName = "Meera"});
    Json p = storedPayments().back();
    // No approver was given, yet a credit payment still has the key, holding null. The others do
    // not have it at all.
    for (const char* k : {"customer_phone", "customer_name", "approved_by"}) EXPECT_EQ(p.contains(k), c.creditKeys) << k;
    EXPECT_FALSE(p.contains("tender"));
    if (c.creditKeys) {
      EXPECT_EQ(p["customer_phone"], "9876543210");
      EXPECT_EQ(p["customer_name"], "Meera");
      EXPECT_EQ(p["approved_by"], nullptr);
    }
  }
  billFor(30000);
  pay(30000, "credit");  // no customer given: the keys are there, empty
  EXPECT_EQ(storedPayments().back()["customer_phone"], nullptr);
  EXPECT_EQ(storedPayments().back()["customer_name"], nullptr);
}

TEST_F(Payments, AMarketplacePaymentNamesItsChannel) {
  billFor(52500);
  // With nobody signed in the payment is still taken. The staff_id key stays in place with null,
  // and tender follows as the last key because a value was given for it.
  in().staff() = nullptr;
  pay(52500, "other", "ZMT-99812", {.tender = "zomato"});
  Json p = storedPayments().back();
  EXPECT_EQ(keysOf(p),
            "id order_id invoice_id method amount tendered tip change_due reference status payment_intent_id "
            "received_at staff_id tender ");
  EXPECT_EQ(p["tender"], "zomato");
  EXPECT_EQ(p["reference"], "ZMT-99812");
  EXPECT_EQ(p["staff_id"], nullptr);
  EXPECT_EQ(invoiceStatus(), "paid");
}

TEST_F(Payments, WithoutABillThePaymentIsRefused) {
  id = saveOrder("counter", Json::array({saleLine("Thali", 45000, 0)}));
  for (const std::string& orderId : {id, std::string("no-such-order")}) {
    // The error is caught by hand because its fields are checked too, which EXPECT_THROW does not
    // allow. Reaching the line after the call counts as a failure.
    try {
      drive(store->recordPayment(orderId, 45000, "cash", std::nullopt));
      ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 0);
      EXPECT_EQ(std::string(e.what()), "Bill the order first");
      EXPECT_FALSE(e.offline);
      EXPECT_TRUE(e.errors.empty());
    }
  }
  EXPECT_TRUE(storedPayments().empty());
  EXPECT_EQ(db.outboxCount(), 0);
}

TEST_F(Payments, BadInputIsRefusedBeforeAnythingIsStored) {
  billFor(45000);
  EXPECT_THROW(pay(45000, "cheque"), std::invalid_argument);
  EXPECT_THROW(pay(45000, "cash", std::nullopt, {.tendered = -1}), std::invalid_argument);
  // The amount handed over is recorded as given and used to work out the change, so an absurd
  // value is refused. An equally huge payment amount is accepted further down, because it is first
  // cut to the 45000 due.
  EXPECT_THROW(pay(45000, "cash", std::nullopt, {.tendered = INT64_MAX}), std::invalid_argument);
  EXPECT_TRUE(storedPayments().empty());
  EXPECT_EQ(invoiceStatus(), "issued");
  pay(INT64_MAX, "card");  // a huge amount is simply capped
  EXPECT_EQ(storedPayments().back()["amount"], 45000);
}

TEST_F(Payments, SettleIfPaidMarksPaidOnlyWhenCovered) {
  billFor(45000);
  std::string other = saveOrder("counter", Json::array({saleLine("Tea", 2000, 0)}));
  // An unknown order, an order without a bill and a bill without payments are all quiet no-ops, so
  // settling can be tried without checking first.
  drive(in().settleIfPaid("no-such-order"));
  drive(in().settleIfPaid(other));  // no bill
  drive(in().settleIfPaid(id));     // nothing paid
  EXPECT_EQ(invoiceStatus(), "issued");
  EXPECT_EQ(order(other)["status"], "open");

  // Payments that reached memory without their settlement (for example loaded at start-up).
  in().payments().put("p1", Json{{"id", "p1"}, {"order_id", id}, {"amount", 45000}, {"status", "success"}});
  // The failed payment is for the full amount too, so counting it would give 90000 instead of
  // 45000.
  in().payments().put("p2", Json{{"id", "p2"}, {"order_id", id}, {"amount", 45000}, {"status", "failed"}});
  EXPECT_EQ(store->paidFor(id), 45000);  // only successful payments count
  int rows = db.outboxCount();
  drive(in().settleIfPaid(id));
  EXPECT_EQ(invoiceStatus(), "paid");
  EXPECT_EQ(storedInvoice()["status"], "paid");
  EXPECT_EQ(storedOrder(id)["status"], "paid");
  EXPECT_EQ(in().activeOrderId(), other);  // another order in the cart stays there
  EXPECT_EQ(db.outboxCount(), rows);
}

TEST_F(Payments, AFailedCommitStoresNoPartOfThePayment) {
  billFor(45000);
  Json before = order(id);
  // Paying in full settles the bill, which writes the order, and the hook throws once that
  // statement has run. The payment and its queue entry must be undone with it, not only the order.
  // The hook matches the start of the SQL text, so if that wording changes it no longer fires and
  // the expected throw is missing.
  db.setAfterWriteHook([](std::string_view sql) {
    if (sql.starts_with("INSERT OR REPLACE INTO orders")) throw std::runtime_error("disk full");
  });
  EXPECT_THROW(pay(45000, "card"), std::runtime_error);
  db.setAfterWriteHook(nullptr);
  // Memory must match the rolled-back database. A payment left here would count as paid although
  // no row exists for it.
  EXPECT_TRUE(in().payments().empty());
  EXPECT_TRUE(storedPayments().empty());
  EXPECT_EQ(outboxOf("payment.record").size(), 0u);
  EXPECT_EQ(invoiceStatus(), "issued");
  EXPECT_EQ(storedInvoice()["status"], "issued");
  EXPECT_EQ(order(id).dump(), before.dump());
  EXPECT_EQ(in().activeOrderId(), id);

  // The same payment goes through once the hook is gone. Had the failed try left its 45000 behind,
  // nothing would be due and this call would store nothing.
  pay(45000, "card");
  EXPECT_EQ(invoiceStatus(), "paid");
}
