// Cancelling a bill of today: the number kept, the payments given back by refund records, the
// order open for a new bill (or ended), all stored with the queued mutation. Crediting a paid
// bill of an earlier day: a credit note of its own series with the bill's GST share and its refund.
#include <gtest/gtest.h>

#include "pos_core/data/api.hpp"
#include "pos_core/domain/credit_note.hpp"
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

namespace {

// A bill of two days ago, paid in cash: two Paneer Tikka and three Naan at 5 % GST, so that a part
// of a line can be credited and the tax shares do not come out even.
class CreditNotes : public SaleTest {
 protected:
  void SetUp() override {
    SaleTest::SetUp();
    clock.shift(-std::chrono::hours(48));
    id = saveOrder("dine_in", Json::array({saleLine("Paneer Tikka", 28050, 500, {{"status", "fired"}, {"qty", 2}}),
                                           saleLine("Naan", 4525, 500, {{"status", "fired"}, {"qty", 3}})}));
    invoice = issue(id);
    const int64_t total = invoice["totals"]["total"];
    drive(store->recordPayment(id, total, "cash", std::nullopt, {.tendered = total}));
    invoice = *store->invoiceFor(id);
    ASSERT_EQ(invoice["status"], "paid");
    clock.shift(std::chrono::hours(48));
  }
  Json credit(std::vector<CreditPick> lines, std::string reason = "Food quality complaint", std::string method = "cash",
              std::string approver = "m1") {
    return drive(store->issueCreditNote(invoice["id"], {std::move(lines), std::move(reason), std::move(approver),
                                                        std::move(method), std::nullopt}));
  }
  std::string refusal(std::vector<CreditPick> lines, std::string reason = "Cold", std::string method = "cash",
                      std::string approver = "m1") {
    try {
      credit(std::move(lines), std::move(reason), std::move(method), std::move(approver));
    } catch (const ApiError& e) {
      return e.what();
    }
    return "(credited)";
  }
  std::string cn(int seq) { return formatSideNumber("A", SideKind::creditNote, fy(), seq); }

  std::string id;
  Json invoice;
};

}  // namespace

TEST_F(CreditNotes, ACreditNoteCreditsTheLinesShareOfTheBillAndGivesItBack) {
  Json note = credit({{0, 1}});
  EXPECT_EQ(note["number"], cn(1));
  EXPECT_EQ(note["invoice_number"], invoice["number"]);
  EXPECT_EQ(note["invoice_date"], invoice["issued_at"]);
  EXPECT_EQ(note["reason"], "Food quality complaint");
  EXPECT_EQ(note["approved_by"], "m1");
  // The GST given back is the bill's own on that one Paneer Tikka.
  const CreditAmounts want = creditFor(invoice, {{0, 1}});
  ASSERT_EQ(note["lines"].size(), 1u);
  EXPECT_EQ(note["lines"][0]["name"], "Paneer Tikka");
  EXPECT_EQ(note["lines"][0]["taxable"], want.taxable);
  EXPECT_EQ(note["totals"]["taxable"], 28050);
  EXPECT_EQ(note["totals"]["cgst"], want.cgst);
  EXPECT_EQ(note["totals"]["sgst"], want.sgst);
  EXPECT_EQ(note["totals"]["round_off"], 0);
  EXPECT_EQ(note["totals"]["total"], want.total());
  // Given back in cash by a refund record of the bill that the cash count sees.
  std::vector<Json> refunds = store->paymentsOn(invoice["id"], "refund");
  ASSERT_EQ(refunds.size(), 1u);
  EXPECT_EQ(refunds[0]["method"], "cash");
  EXPECT_EQ(refunds[0]["amount"], want.total());
  EXPECT_EQ(refunds[0]["credit_note_id"], note["id"]);
  EXPECT_EQ(note["refund"], refunds[0]);
  // The bill stands as it was; the note and its refund are queued together.
  EXPECT_EQ(store->invoiceFor(id)->at("status"), "paid");
  auto queued = outboxOf("credit_note.issue");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["entityId"], note["id"]);
  EXPECT_EQ(queued[0]["payload"], note);
  EXPECT_EQ(db.docsOfOrders("credit_notes", {id}), std::vector<Json>{note});
  EXPECT_EQ(store->creditedSoFar(invoice), (std::vector<double>{1, 0}));
}

TEST_F(CreditNotes, TheRestOfTheBillIsCreditedOnceWithItsRoundOffAndNeverMore) {
  credit({{1, 2}});
  // A restarted terminal finds the bill by its number on disk and knows what was credited.
  makeStore();
  in().boot() = sampleBoot();
  in().staff() = Json{{"id", "s1"}, {"name", "Asha"}};
  EXPECT_FALSE(store->invoices().find(invoice["id"]));
  EXPECT_EQ(store->findBill(" " + invoice["number"].get<std::string>() + " ")["id"], invoice["id"]);
  EXPECT_TRUE(store->findBill("A/99-00/000001").is_null());
  EXPECT_EQ(refusal({{1, 2}}), "Only 1 of Naan is left to credit.");

  // The dialog's quote is what the note comes to.
  const int64_t quoted = store->quoteCredit(invoice, {}).total();
  Json rest = credit({}, "Guest left unhappy", "upi_static");
  EXPECT_EQ(rest["totals"]["total"], quoted);
  EXPECT_EQ(rest["number"], cn(2));
  ASSERT_EQ(rest["lines"].size(), 2u);
  EXPECT_EQ(rest["lines"][0]["qty"], 2);
  EXPECT_EQ(rest["lines"][1]["qty"], 1);
  // Both notes together give back exactly what the guest paid.
  int64_t back = 0;
  for (const Json& r : db.docsOfOrders("payments", {id}))
    if (r["status"] == "refund") back += r["amount"].get<int64_t>();
  EXPECT_EQ(back, invoice["totals"]["total"]);
  EXPECT_EQ(refusal({}), "Bill " + invoice["number"].get<std::string>() + " has been credited in full already.");
  EXPECT_EQ(refusal({{0, 1}}), "Paneer Tikka has been credited already.");
  EXPECT_EQ(outboxOf("credit_note.issue").size(), 2u);
}

TEST_F(CreditNotes, RefusalsStoreNothingAndUseNoNumber) {
  const std::string number = invoice["number"];
  struct Case {
    const char* what;
    std::function<std::string()> attempt;
    std::string message;
  };
  const Case cases[] = {
      {"no reason", [&] { return refusal({{0, 1}}, "  "); }, "Give a reason for the credit note."},
      {"no approval", [&] { return refusal({{0, 1}}, "Cold", "cash", ""); }, "A manager must approve a credit note."},
      {"money back as credit", [&] { return refusal({{0, 1}}, "Cold", "credit"); }, "Choose how the money is given back."},
      {"more than the line", [&] { return refusal({{0, 3}}); }, "Only 2 of Paneer Tikka is left to credit."},
      {"a line the bill lacks", [&] { return refusal({{5, 1}}); }, "The bill has no such line."},
      {"nothing", [&] { return refusal({{0, 0}}); }, "Credit between 0 and 2 of Paneer Tikka"},
      {"a bill of today",
       [&] {
         clock.shift(-std::chrono::hours(48));
         std::string r = refusal({{0, 1}});
         clock.shift(std::chrono::hours(48));
         return r;
       },
       "Bill " + number + " is of today: cancel the bill instead of a credit note."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.attempt(), c.message);
  }
  EXPECT_TRUE(outboxOf("credit_note.issue").empty());
  EXPECT_TRUE(store->paymentsOn(invoice["id"], "refund").empty());
  EXPECT_TRUE(db.kvJson("series.C").is_null());
  // The first note that stands still takes the first number.
  EXPECT_EQ(credit({{0, 1}})["number"], cn(1));
}

TEST_F(CreditNotes, ABillThatIsUnpaidOrCancelledIsNotCredited) {
  std::string other = saveOrder("dine_in", Json::array({saleLine("Thali", 45000, 0, {{"status", "fired"}})}));
  Json unpaid = issue(other);
  clock.shift(std::chrono::hours(48));
  try {
    drive(store->issueCreditNote(unpaid["id"], {{}, "Cold", "m1", "cash", std::nullopt}));
    ADD_FAILURE() << "an unpaid bill was credited";
  } catch (const ApiError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Bill " + unpaid["number"].get<std::string>() + " is not paid yet: cancel it or take its payment instead.");
  }
  clock.shift(-std::chrono::hours(48));
  drive(store->cancelBill(other, {"Wrong table", "m1", true}));
  clock.shift(std::chrono::hours(48));
  try {
    drive(store->issueCreditNote(unpaid["id"], {{}, "Cold", "m1", "cash", std::nullopt}));
    ADD_FAILURE() << "a cancelled bill was credited";
  } catch (const ApiError& e) {
    EXPECT_EQ(std::string(e.what()), "Bill " + unpaid["number"].get<std::string>() + " is cancelled: there is nothing to credit.");
  }
}
