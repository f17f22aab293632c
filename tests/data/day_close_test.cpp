// The drawer and the day's close on one terminal: the opening cash once a business day, cash put
// in and taken out with a reason, the X figures as they stand, and the Z report that closes the
// day once, numbered in its own series, committed with its mutation and its paper.
#include <gtest/gtest.h>

#include "pos_core/data/api.hpp"
#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

class Day : public SaleTest {
 protected:
  // A paid dine-in bill of 450.00 (no tax): 300.00 in cash and 150.00 by UPI.
  std::string paidSale() {
    std::string id = saveOrder("dine_in", Json::array({saleLine("Thali", 45000, 0, {{"status", "fired"}})}));
    issue(id);
    drive(store->recordPayment(id, 30000, "cash", std::nullopt, {.tendered = 30000}));
    drive(store->recordPayment(id, 15000, "upi_static", "UPI-7", {}));
    return id;
  }
  template <class T>
  std::string refusal(Task<T> task) {
    try {
      drive(std::move(task));
    } catch (const ApiError& e) {
      return e.what();
    }
    return "(done)";
  }
  std::vector<Json> dayDocs() { return db.recent("day_docs", ""); }
};

}  // namespace

TEST_F(Day, TheDrawerOpensOnceADayAndItsMovesAreQueuedWithTheirReasons) {
  EXPECT_TRUE(store->needsOpeningCash());
  Json opening = drive(store->openDrawer(150000));
  EXPECT_EQ(opening["kind"], "opening");
  EXPECT_EQ(opening["business_day"], store->businessDayNow());
  EXPECT_EQ(opening["device_id"], "dev-1");
  EXPECT_FALSE(store->needsOpeningCash());
  EXPECT_EQ(refusal(store->openDrawer(0)), "The opening cash of this day was given already (" + formatINR(150000) + ").");

  Json cashIn = drive(store->moveCash(std::string(cash_kind::in), 50000, "Change from bank"));
  Json out = drive(store->moveCash(std::string(cash_kind::out), 20000, "  Vegetables "));
  EXPECT_EQ(out["reason"], "Vegetables");
  EXPECT_EQ(out["staff_name"], "Asha");
  const std::string longReason(141, 'x');
  struct Bad {
    std::string_view kind;
    int64_t amount;
    const char* reason;
    const char* message;
  } refusals[] = {
      {cash_kind::out, 20000, "  ", "Give a reason for the cash taken out."},
      {cash_kind::in, 20000, "", "Give a reason for the cash put in."},
      {cash_kind::out, 0, "Vegetables", "Enter an amount above zero."},
      {cash_kind::in, -500, "Change", "Enter an amount above zero."},
      {cash_kind::out, 100, longReason.c_str(), "The reason is too long."},
  };
  for (const Bad& b : refusals) EXPECT_EQ(refusal(store->moveCash(std::string(b.kind), b.amount, b.reason)), b.message);
  EXPECT_THROW(drive(store->moveCash("opening", 100, "again")), std::invalid_argument);

  // Each document with its one mutation, in the order they were made.
  std::vector<Json> queued = outboxOf("cash.move");
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0]["payload"], opening);
  EXPECT_EQ(queued[1]["payload"], cashIn);
  EXPECT_EQ(queued[2]["entityId"], out["id"]);
  EXPECT_EQ(store->cashMovesOf(store->businessDayNow()).size(), 3u);

  const CashCount cash = store->dayReport().cash;
  EXPECT_EQ(cash.opening, 150000);
  EXPECT_EQ(cash.in, 50000);
  EXPECT_EQ(cash.out, 20000);
  EXPECT_EQ(cash.expected(), 180000);

  // The next business day asks again, and its figures start from nothing.
  clock.shift(std::chrono::hours(24));
  EXPECT_TRUE(store->needsOpeningCash());
  EXPECT_EQ(store->dayReport().cash.expected(), 0);
  in().staff() = nullptr;
  EXPECT_FALSE(store->needsOpeningCash());  // nobody signed in: nobody to ask
}

TEST_F(Day, ClosingMakesOneNumberedZReportWithTheCountItsDifferenceItsMutationAndItsPaper) {
  drive(store->openDrawer(100000));
  paidSale();
  drive(store->moveCash(std::string(cash_kind::out), 5000, "Vegetables"));
  const std::string day = store->businessDayNow();
  const DayReport x = store->dayReport();
  EXPECT_EQ(x.line("Payments", "Cash")->amount, 30000);
  EXPECT_EQ(x.line("Payments", "UPI QR")->amount, 15000);
  EXPECT_EQ(x.cash.expected(), 100000 + 30000 - 5000);

  // Nothing has reached the back office: the close needs a manager.
  PosStore::CloseCheck check = store->closeCheck();
  EXPECT_EQ(check.day, day);
  EXPECT_FALSE(check.closed);
  EXPECT_EQ(check.unsynced, db.outboxCount());
  EXPECT_TRUE(check.unpaid.empty());
  EXPECT_EQ(refusal(store->closeDay({124000, std::nullopt, false})),
            std::to_string(check.unsynced) + " changes not yet synced: a manager must approve closing the day now.");
  EXPECT_TRUE(dayDocs().size() == 2u);  // the opening and the cash out: nothing of a report

  Json z = drive(store->closeDay({124000, std::string("m1"), false}));
  EXPECT_EQ(z["number"], formatSideNumber("A", SideKind::zReport, fy(), 1));
  EXPECT_EQ(z["business_day"], day);
  EXPECT_EQ(z["approved_by"], "m1");
  EXPECT_EQ(z["staff_name"], "Asha");
  EXPECT_EQ(z["device_name"], "Till 1");
  EXPECT_EQ(z["report"], toJson(x));
  EXPECT_EQ(z["cash"]["expected"], 125000);
  EXPECT_EQ(z["cash"]["counted"], 124000);
  EXPECT_EQ(z["cash"]["difference"], -1000);

  // Stored, queued and on its way to paper, together.
  EXPECT_EQ(store->zReportOf(day), z);
  std::vector<Json> queued = outboxOf("day.close");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["payload"], z);
  std::vector<PrintJob> jobs = db.printJobsOf(z["id"]);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].kind, "day_report");
  EXPECT_EQ(jobs[0].target, "receipt");
  EXPECT_EQ(jobs[0].payload["report"], z);

  // Once a day.
  EXPECT_TRUE(store->closeCheck().closed);
  EXPECT_EQ(refusal(store->closeDay({124000, std::string("m1"), true})), "This day is already closed");
  EXPECT_EQ(outboxOf("day.close").size(), 1u);

  // The next day closes with the next number.
  clock.shift(std::chrono::hours(24));
  EXPECT_FALSE(store->closeCheck().closed);
  Json next = drive(store->closeDay({0, std::string("m1"), false}));
  EXPECT_EQ(next["number"], formatSideNumber("A", SideKind::zReport, fy(), 2));
  EXPECT_EQ(next["cash"]["difference"], 0);
}

TEST_F(Day, UnpaidBillsAreNamedBeforeTheDayCloses) {
  std::string a = saveOrder("dine_in", Json::array({saleLine("Thali", 45000, 0, {{"status", "fired"}})}));
  std::string b = saveOrder("takeaway", Json::array({saleLine("Dosa", 12000, 0, {{"status", "fired"}})}));
  Json billA = issue(a), billB = issue(b);
  paidSale();
  EXPECT_EQ(store->closeCheck().unpaid, (std::vector<std::string>{billA["number"], billB["number"]}));
  EXPECT_EQ(refusal(store->closeDay({0, std::string("m1"), false})),
            "Bills not paid yet: " + billA["number"].get<std::string>() + ", " + billB["number"].get<std::string>());
  Json z = drive(store->closeDay({0, std::string("m1"), true}));
  EXPECT_EQ(z["unpaid"], Json::array({billA["number"], billB["number"]}));
  // The unpaid bills were issued: they count as bills of the day, their money as not taken.
  EXPECT_EQ(z["report"]["sections"][0]["lines"][0]["count"], 3);
  EXPECT_EQ(z["cash"]["expected"], 30000);
}

TEST_F(Day, AVoidCountsOnTheTerminalThatMadeItAndABillCarriesItsChannel) {
  std::string id = saveOrder("dine_in", Json::array({saleLine("Paneer", 20000, 500, {{"status", "fired"}, {"kot_id", "k1"}})}),
                             {{"table_id", "t1"}, {"table_name", "T1"}});
  const std::string lineId = order(id)["lines"][0]["id"];
  drive(store->voidLine(id, {lineId, 1, "Wrong item", std::string("m1")}));
  EXPECT_EQ(order(id)["lines"][0]["voided_on"], "dev-1");
  const DayReport report = store->dayReport();
  const ReportLine* voided = report.line("Corrections", "Voided items");
  ASSERT_NE(voided, nullptr);
  EXPECT_EQ(voided->count, 1);
  EXPECT_EQ(voided->amount, 20000);

  std::string qr = saveOrder("dine_in", Json::array({saleLine("Tea", 2000, 500, {{"status", "fired"}})}), {{"source", "qr"}});
  EXPECT_EQ(issue(qr)["channel"], "table_qr");
  EXPECT_EQ(store->dayReport().line("Channels", "Table QR")->count, 1);
}
