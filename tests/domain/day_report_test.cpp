/*
 * Runs dayReport over hand-built documents of one business day and checks the report section by
 * section, amounts in paise. The small builders make the stored shapes of bills, payments,
 * refunds, cash moves and voided lines, and fixedDay puts them into one DayDocs with entries on
 * both sides of the day's limits. Three tests share that day: one adds it up, one moves the hour
 * at which it starts, one checks the stored form and the counted cash. The others build their own
 * small input for IGST, complimentary bills, unreadable documents and sales channels.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pos_core/domain/day_report.hpp"

using namespace pos;

namespace {

Json rate(int64_t bps, int64_t taxable, int64_t cgst, int64_t sgst, int64_t igst = 0) {
  return Json{{"rateBps", bps}, {"taxable", taxable}, {"cgst", cgst}, {"sgst", sgst}, {"igst", igst}};
}

// The channel starts out equal to the order type; an aggregator's order overwrites it afterwards.
// The totals hold just the keys a test passes, so absent ones such as igst have to read as zero.
Json bill(const char* number, const char* at, const char* type, const char* status, Json totals, Json byRate) {
  return Json{{"id", std::string("inv-") + number}, {"number", number},          {"issued_at", at},
              {"order_type", type},                 {"channel", type},           {"status", status},
              {"doc_type", "tax_invoice"},          {"totals", std::move(totals)}, {"by_rate", std::move(byRate)},
              {"complimentary", false}};
}

Json paid(const char* method, int64_t amount, const char* at, const char* status = "success") {
  return Json{{"method", method}, {"amount", amount}, {"received_at", at}, {"status", status}};
}

// A refund's time is under refunded_at and a payment's under received_at, so each is placed in a
// day by its own time, whatever the day of the bill.
Json refund(const char* method, int64_t amount, const char* at) {
  return Json{{"method", method}, {"amount", amount}, {"refunded_at", at}, {"status", "refund"}};
}

Json cash(std::string_view kind, int64_t amount, const char* at) {
  return Json{{"kind", kind}, {"amount", amount}, {"at", at}, {"reason", "r"}};
}

Json voidedLine(double qty, int64_t price, const char* at, const char* device) {
  return Json{{"name", "Paneer Tikka"}, {"qty", qty},       {"unit_price", price}, {"rate_bps", 500},
              {"status", "cancelled"},  {"voided_at", at}, {"voided_on", device}};
}

// Business day 2026-12-15 under the default 04:00 start runs from 22:30 UTC on the 14th to 22:30
// UTC on the 15th.
DayDocs fixedDay() {
  DayDocs d;
  d.deviceId = "dev-a";
  // Dine-in at 12:30 with a 10% discount, 5%.
  d.invoices.push_back(bill("A/26-27/000001", "2026-12-15T07:00:00Z", "dine_in", "paid",
                            {{"subtotal", 100000}, {"discount", 10000}, {"service_charge", 0}, {"taxable", 90000},
                             {"cgst", 2250}, {"sgst", 2250}, {"total", 94500}},
                            Json::array({rate(500, 90000, 2250, 2250)})));
  // Takeaway with two rates.
  d.invoices.push_back(bill("A/26-27/000002", "2026-12-15T08:00:00Z", "takeaway", "paid",
                            {{"subtotal", 30000}, {"taxable", 30000}, {"cgst", 2050}, {"sgst", 2050}, {"total", 34100}},
                            Json::array({rate(500, 10000, 250, 250), rate(1800, 20000, 1800, 1800)})));
  // Cancelled, its cash given back.
  d.invoices.push_back(bill("A/26-27/000003", "2026-12-15T09:00:00Z", "dine_in", "cancelled",
                            {{"subtotal", 47619}, {"taxable", 47619}, {"cgst", 1190}, {"sgst", 1191}, {"total", 50000}},
                            Json::array({rate(500, 47619, 1190, 1191)})));
  // A Swiggy order: an order summary whose GST the operator pays.
  Json summary = bill("A/S2627/000001", "2026-12-15T10:00:00Z", "delivery", "paid",
                      {{"subtotal", 40000}, {"taxable", 40000}, {"total", 40000}}, Json::array({rate(500, 40000, 0, 0)}));
  // Its total counts in Bills issued and its taxable in Net sales, but its 40000 stays out of the
  // GST rows.
  summary["doc_type"] = "order_summary";
  summary["tax_by_operator"] = true;
  summary["channel"] = "swiggy";
  d.invoices.push_back(summary);
  // 02:30 on the 16th, before the day turns at 04:00: still the 15th's, with a service charge.
  d.invoices.push_back(bill("A/26-27/000004", "2026-12-15T21:00:00Z", "dine_in", "paid",
                            {{"subtotal", 60000}, {"service_charge", 5000}, {"taxable", 65000}, {"cgst", 1625},
                             {"sgst", 1625}, {"total", 68250}},
                            Json::array({rate(500, 65000, 1625, 1625)})));
  // 04:30 on the 16th, and 03:30 on the 15th: the next day's and the day before's.
  d.invoices.push_back(bill("A/26-27/000005", "2026-12-15T23:00:00Z", "counter", "paid",
                            {{"taxable", 10000}, {"total", 10500}}, Json::array({rate(500, 10000, 250, 250)})));
  d.invoices.push_back(bill("A/26-27/000000", "2026-12-14T22:00:00Z", "counter", "paid",
                            {{"taxable", 10000}, {"total", 10500}}, Json::array({rate(500, 10000, 250, 250)})));

  // The second cash payment is marked refunded and has its own refund entry, so 50000 comes in
  // under Cash and goes out under Refunds. The 10500 at 23:05 UTC is 04:35 on the 16th and stays
  // out.
  d.payments = {paid("upi_static", 94500, "2026-12-15T07:05:00Z"),
                paid("cash", 34100, "2026-12-15T08:05:00Z"),
                paid("cash", 50000, "2026-12-15T09:05:00Z", "refunded"),
                refund("cash", 50000, "2026-12-15T09:30:00Z"),
                paid("other", 40000, "2026-12-15T10:00:00Z"),
                paid("card", 68250, "2026-12-15T21:05:00Z"),
                paid("cash", 10500, "2026-12-15T23:05:00Z"),
                // The credit note's refund, for a bill of an earlier day.
                refund("cash", 10000, "2026-12-15T11:00:00Z")};
  // The total of 10000 is 9524 + 238 + 238. The matching cash refund is already among the
  // payments, so expected cash is reduced once, by the refund.
  d.creditNotes.push_back(Json{{"number", "A/C2627/000001"},
                               {"issued_at", "2026-12-15T11:00:00Z"},
                               {"totals", {{"taxable", 9524}, {"cgst", 238}, {"sgst", 238}, {"total", 10000}}}});
  // Just the first line counts: the second was voided on another terminal, the third a day
  // earlier, and the fourth is still sold.
  d.orders.push_back(Json{{"id", "o1"},
                          {"lines", Json::array({voidedLine(2, 15000, "2026-12-15T06:00:00Z", "dev-a"),
                                                 voidedLine(1, 9900, "2026-12-15T06:10:00Z", "dev-b"),
                                                 voidedLine(1, 9900, "2026-12-14T12:00:00Z", "dev-a"),
                                                 Json{{"name", "Naan"}, {"qty", 3}, {"unit_price", 4000}, {"status", "fired"}}})}});
  // The opening cash at 23:00 UTC on the 14th is 04:30 on the 15th, half an hour into the day. The
  // last payout is on the 16th and stays out.
  d.cashMoves = {cash(cash_kind::opening, 200000, "2026-12-14T23:00:00Z"),
                 cash(cash_kind::in, 50000, "2026-12-15T05:00:00Z"),
                 cash(cash_kind::out, 30000, "2026-12-15T06:00:00Z"),
                 cash(cash_kind::out, 7000, "2026-12-16T06:00:00Z")};
  return d;
}

}  // namespace

TEST(DayReport, AFixedDayAddsUpLineByLine) {
  // The empty settings leave the day at its default start of 04:00.
  const DayReport r = dayReport(fixedDay(), Json::object(), "2026-12-15");
  // A count of nullopt means the line must carry no count, not that the count goes unchecked.
  struct Expect {
    const char* section;
    const char* label;
    std::optional<int64_t> count;
    int64_t amount;
  } expected[] = {
      {"Sales", "Bills issued", 5, 286850},  // the cancelled one and the order summary included
      {"Sales", "Cancelled bills", 1, 50000},
      {"Sales", "Net sales", std::nullopt, 225000 - 9524},  // taxable of the bills that stand, less the credit note
      {"Sales", "Discounts", std::nullopt, 10000},
      {"Sales", "Service charge", std::nullopt, 5000},
      {"GST by rate", "Taxable 5%", std::nullopt, 165000},  // never the cancelled bill's, nor the summary's
      {"GST by rate", "CGST 2.5%", std::nullopt, 4125},
      {"GST by rate", "SGST 2.5%", std::nullopt, 4125},
      {"GST by rate", "Taxable 18%", std::nullopt, 20000},
      {"GST by rate", "CGST 9%", std::nullopt, 1800},
      {"GST by rate", "SGST 9%", std::nullopt, 1800},
      {"GST by rate", "Total GST", std::nullopt, 11850},
      {"Payments", "Cash", 2, 84100},  // a payment later given back was still taken
      {"Payments", "UPI QR", 1, 94500},
      {"Payments", "Card", 1, 68250},
      {"Payments", "Other", 1, 40000},
      {"Payments", "Refunds", 2, 60000},
      {"Order types", "Dine-in", 2, 162750},
      {"Order types", "Takeaway", 1, 34100},
      {"Order types", "Delivery", 1, 40000},
      {"Channels", "Dine-in", 2, 162750},
      {"Channels", "Takeaway", 1, 34100},
      {"Channels", "Swiggy", 1, 40000},
      {"Channels", "Section 9(5) orders", 1, 40000},
      {"Corrections", "Cancelled bills", 1, 50000},
      {"Corrections", "Voided items", 2, 30000},  // this terminal's void of the day only
      {"Corrections", "Refunds", 2, 60000},
      {"Corrections", "Credit notes", 1, 10000},
      {"Cash", "Opening cash", std::nullopt, 200000},
      {"Cash", "Cash sales", std::nullopt, 84100},
      {"Cash", "Cash refunds", std::nullopt, 60000},
      {"Cash", "Cash in", std::nullopt, 50000},
      {"Cash", "Cash out", std::nullopt, 30000},
      {"Cash", "Expected cash", std::nullopt, 200000 + 84100 - 60000 + 50000 - 30000},
  };
  // Voided items shows 2 for a single voided line because it counts quantity: 2 × 15000 = 30000.
  // The credit note lowers Net sales to 215476 but leaves the GST rows as billed, so Total GST is
  // 2 × 4125 + 2 × 1800 = 11850.
  for (const Expect& e : expected) {
    const ReportLine* l = r.line(e.section, e.label);
    // Stops the test on an absent line, since the next checks read through the pointer.
    ASSERT_NE(l, nullptr) << e.section << " / " << e.label;
    EXPECT_EQ(l->amount, e.amount) << e.section << " / " << e.label;
    EXPECT_EQ(l->count, e.count) << e.section << " / " << e.label;
  }
  // Lines with nothing in them are left out.
  EXPECT_EQ(r.line("Sales", "Complimentary"), nullptr);
  // Both counter bills lie outside the day.
  EXPECT_EQ(r.line("Order types", "Counter"), nullptr);
  EXPECT_EQ(r.line("GST by rate", "IGST 5%"), nullptr);
  EXPECT_EQ(r.firstBill, "A/26-27/000001");
  EXPECT_EQ(r.lastBill, "A/26-27/000004");
  EXPECT_TRUE(r.cash.openingGiven);
  EXPECT_EQ(r.cash.expected(), 244100);

  std::vector<std::string> titles;
  for (const ReportSection& s : r.sections) titles.push_back(s.title);
  // Comparing the whole list fixes the order of the sections too, which matters because the stored
  // form is read by position.
  EXPECT_EQ(titles, (std::vector<std::string>{"Sales", "GST by rate", "Payments", "Order types", "Channels",
                                              "Corrections", "Cash"}));
}

TEST(DayReport, TheDayTurnsAtTheOutletsOwnHour) {
  // With the day starting at 02:00, the bill at 02:30 on the 16th is the 16th's, and the one at
  // 03:30 on the 15th is the 15th's.
  const DayReport r = dayReport(fixedDay(), Json{{"day_starts_at", "02:00"}}, "2026-12-15");
  // The day now runs from 20:30 UTC on the 14th to 20:30 UTC on the 15th. It gains the bill at
  // 22:00 and loses the one at 21:00, so the count remains 5 with different bills.
  EXPECT_EQ(r.line("Sales", "Bills issued")->count, 5);
  EXPECT_EQ(r.firstBill, "A/26-27/000000");
  // The order summary was issued an hour after this bill and is counted above, yet it does not
  // become the last bill. A cancelled bill, as this one is, can be.
  EXPECT_EQ(r.lastBill, "A/26-27/000003");
  // The card payment came at 21:05 UTC, so it leaves the day together with its bill.
  EXPECT_EQ(r.line("Payments", "Card"), nullptr);
}

TEST(DayReport, InterStateBillsAndComplimentaryOnesHaveTheirLines) {
  DayDocs d;
  // The cess is given in the totals alone, as rate() has no field for it. Total GST still includes
  // it: 1200 + 100 = 1300.
  Json igst = bill("B/26-27/000001", "2026-12-15T07:00:00Z", "delivery", "paid",
                   {{"subtotal", 10000}, {"taxable", 10000}, {"igst", 1200}, {"cess", 100}, {"total", 11300}},
                   Json::array({rate(1200, 10000, 0, 0, 1200)}));
  Json comp = bill("B/26-27/000002", "2026-12-15T08:00:00Z", "dine_in", "paid",
                   {{"subtotal", 25000}, {"discount", 25000}, {"total", 0}}, Json::array());
  comp["complimentary"] = true;
  d.invoices = {igst, comp};
  const DayReport r = dayReport(d, Json::object(), "2026-12-15");
  EXPECT_EQ(r.line("GST by rate", "IGST 12%")->amount, 1200);
  EXPECT_EQ(r.line("GST by rate", "CGST 6%"), nullptr);
  EXPECT_EQ(r.line("GST by rate", "Cess")->amount, 100);
  EXPECT_EQ(r.line("GST by rate", "Total GST")->amount, 1300);
  EXPECT_EQ(r.line("Sales", "Complimentary")->count, 1);
  // The bill's total is 0, so the line shows the value given away, 25000.
  EXPECT_EQ(r.line("Sales", "Complimentary")->amount, 25000);
  EXPECT_FALSE(r.cash.openingGiven);
}

TEST(DayReport, AnEmptyOrUnreadableDayCountsNothingAndNeverThrows) {
  DayDocs d;
  // The first three have no readable time, so they belong to no day.
  d.invoices = {Json(), Json::array(), Json{{"issued_at", 5}}, Json{{"issued_at", "2026-12-15T07:00:00Z"}, {"totals", "x"}}};
  d.payments = {Json{{"status", "success"}, {"received_at", "2026-12-15T07:00:00Z"}, {"amount", "lots"}}};
  d.orders = {Json{{"lines", Json::array({Json{{"status", "cancelled"}, {"voided_at", "2026-12-15T07:00:00Z"},
                                              {"qty", "two"}}})}}};
  // An opening amount whose time can't be read belongs to no day either, so expected cash remains
  // 0.
  d.cashMoves = {Json{{"kind", "opening"}, {"at", "yesterday"}, {"amount", 100}}};
  DayReport r;
  ASSERT_NO_THROW(r = dayReport(d, Json::object(), "2026-12-15"));
  EXPECT_EQ(r.line("Sales", "Bills issued")->count, 1);  // the one with a time, whose totals are unreadable
  EXPECT_EQ(r.line("Sales", "Bills issued")->amount, 0);
  // A quantity that can't be read still counts as one voided item.
  EXPECT_EQ(r.line("Corrections", "Voided items")->count, 1);
  EXPECT_EQ(r.cash.expected(), 0);
  EXPECT_TRUE(r.firstBill.empty());
}

TEST(DayReport, TheStoredFormCarriesEveryLineAndTheCountedCashItsDifference) {
  const DayReport r = dayReport(fixedDay(), Json::object(), "2026-12-15");
  const Json j = toJson(r);
  EXPECT_EQ(j["business_day"], "2026-12-15");
  EXPECT_EQ(j["first_bill"], "A/26-27/000001");
  EXPECT_EQ(j["sections"][0]["title"], "Sales");
  EXPECT_EQ(j["sections"][0]["lines"][0], (Json{{"label", "Bills issued"}, {"amount", 286850}, {"count", 5}}));
  EXPECT_FALSE(j["sections"][0]["lines"][2].contains("count"));  // Net sales is an amount alone
  EXPECT_EQ(j["cash"]["expected"], 244100);

  const Json shortBy10 = closedCash(r, 244100 - 1000);
  // The difference is counted less expected, so a short drawer is negative: 243100 − 244100 =
  // −1000, while 250000 leaves 5900 over.
  EXPECT_EQ(shortBy10["counted"], 243100);
  EXPECT_EQ(shortBy10["difference"], -1000);
  EXPECT_EQ(closedCash(r, 250000)["difference"], 5900);
}

TEST(DayReport, ASaleIsPlacedInItsChannel) {
  // The source is looked at before the order type: qr and online orders get channels of their own,
  // and an aggregator's order takes the name in its channel field. Without a source, or when an
  // aggregator's order names no channel, the order type is used.
  struct Case {
    Json order;
    const char* channel;
    const char* label;
  } cases[] = {
      {{{"order_type", "dine_in"}}, "dine_in", "Dine-in"},
      {{{"order_type", "counter"}}, "counter", "Counter"},
      {{{"order_type", "dine_in"}, {"source", "qr"}}, "table_qr", "Table QR"},
      {{{"order_type", "delivery"}, {"source", "online"}, {"channel", "store"}}, "web_store", "Web store"},
      {{{"order_type", "delivery"}, {"source", "aggregator"}, {"channel", "zomato"}}, "zomato", "Zomato"},
      {{{"order_type", "takeaway"}, {"source", "aggregator"}}, "takeaway", "Takeaway"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saleChannel(c.order), c.channel) << c.order.dump();
    EXPECT_EQ(channelLabel(saleChannel(c.order)), c.label);
  }
}
