/*
 * Runs printKots against simulated, closed and absent printers and checks both the jobs that
 * arrive and the notices handed to the callback. Tickets are independent: one that cannot be laid
 * out or sent produces a notice naming it, and the rest go on. The printer is looked up from the
 * saved roles, kitchen before receipt, and its paper width decides the layout. With neither role
 * set the call ends silently.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pos_core/print/kot_hook.hpp"
#include "pos_core/print/layouts.hpp"
#include "support/print_support.hpp"

using namespace pos;
using pos::test::drive;
using pos::test::MapKv;
using pos::test::network;
using pos::test::PrinterSim;

namespace {

// The number also goes into the ids, keeping tickets apart. fired_at has to be a readable time, or
// the layout fails; one test relies on that.
Json kot(const std::string& number, const std::string& station, const std::string& item) {
  Json k = Json::object();
  k["id"] = "k-" + number;
  k["order_id"] = "o1";
  k["number"] = number;
  k["station"] = station;
  k["fired_at"] = "2024-03-05T18:40:00Z";
  k["status"] = "fired";
  k["lines"] = Json::array({Json{{"order_line_id", "l-" + number}, {"name", item}, {"qty", 1}, {"notes", nullptr},
                                 {"addons", Json::array()}}});
  return k;
}

Json order() { return Json{{"id", "o1"}, {"order_type", "dine_in"}, {"table_name", "T4"}}; }

// The callback from sink() holds a pointer to this object, which must therefore outlive the print
// task.
struct Notices {
  std::vector<std::string> list;
  std::function<void(std::string)> sink() {
    return [this](std::string s) { list.push_back(std::move(s)); };
  }
};

}  // namespace

TEST(KotPrintHook, AFailedTicketIsReportedAndTheOthersStillPrint) {
  PrinterSim sim;
  MapKv kv;
  Printers printers(kv);
  printers.save("kitchen", network(sim.port()));
  Json bad = kot("K-0002", "bar", "Mojito");
  bad["fired_at"] = "not a time";  // cannot be laid out
  std::vector<Json> kots = {kot("K-0001", "kitchen", "Dal Makhani"), bad, kot("K-0003", "dessert", "Kulfi")};
  Notices n;
  drive(printKots(printers, kots, order(), n.sink()));
  EXPECT_EQ(sim.job(1), kotBytes(kots[0], order(), 80));
  // The second job is the third ticket: the one that failed in layout sent nothing and used up no
  // job number.
  EXPECT_EQ(sim.job(2), kotBytes(kots[2], order(), 80));
  ASSERT_EQ(n.list.size(), 1u);
  // rfind with position 0 tests for a prefix, so the notice must begin with the ticket's number
  // while the reason after it stays free.
  EXPECT_EQ(n.list[0].rfind("KOT K-0002 not printed: ", 0), 0u) << n.list[0];
  EXPECT_NE(n.list[0].find("not a time"), std::string::npos) << n.list[0];
  EXPECT_EQ(sim.jobCount(), 2);
}

// A refused connection for the first ticket must not stop the attempt for the second, and the
// notices keep the order of the tickets.
TEST(KotPrintHook, EveryTicketThatCannotBeSentGetsItsOwnNotice) {
  MapKv kv;
  Printers printers(kv);
  printers.save("kitchen", network(test::closedPort()));
  Notices n;
  drive(printKots(printers, {kot("K-0007", "kitchen", "a"), kot("K-0008", "bar", "b")}, order(), n.sink()), 15000);
  ASSERT_EQ(n.list.size(), 2u);
  EXPECT_EQ(n.list[0].rfind("KOT K-0007 not printed: ", 0), 0u) << n.list[0];
  EXPECT_EQ(n.list[1].rfind("KOT K-0008 not printed: ", 0), 0u) << n.list[1];
  EXPECT_NE(n.list[0].find("Connection refused"), std::string::npos) << n.list[0];
}

TEST(KotPrintHook, WithoutAKitchenPrinterTicketsGoToTheBillPrinterAtItsWidth) {
  PrinterSim sim(58);
  MapKv kv;
  Printers printers(kv);
  // The 58 belongs to the bill printer and has to reach the layout; a ticket laid out for 80 mm
  // would fail the byte comparison below.
  printers.save("receipt", network(sim.port(), 58));
  Notices n;
  Json k = kot("K-0010", "kitchen", "Idli");
  drive(printKots(printers, {k}, order(), n.sink()));
  EXPECT_EQ(sim.job(1), kotBytes(k, order(), 58));
  EXPECT_TRUE(n.list.empty());
}

TEST(KotPrintHook, TheKitchenPrinterWinsOverTheBillPrinter) {
  PrinterSim kitchen;
  MapKv kv;
  Printers printers(kv);
  // The bill printer points at a closed port, so a ticket wrongly sent there would show up as a
  // notice.
  printers.save("receipt", network(test::closedPort()));
  printers.save("kitchen", network(kitchen.port()));
  Notices n;
  drive(printKots(printers, {kot("K-0011", "kitchen", "Vada")}, order(), n.sink()));
  kitchen.job(1);
  EXPECT_TRUE(n.list.empty());
}

TEST(KotPrintHook, BothPrintersNoneMeansNothingPrintedAndNothingSaid) {
  MapKv kv;
  Printers printers(kv);
  printers.load();
  Notices n;
  auto t = printKots(printers, {kot("K-0001", "kitchen", "a"), kot("K-0002", "bar", "b")}, order(), n.sink());
  // Checked before drive runs anything, so the task must already have finished inside the call
  // itself.
  EXPECT_TRUE(t.done());  // returns at once: there is nothing to send
  drive(t);
  EXPECT_TRUE(n.list.empty());
}
