// The print queue against the real printer simulator: order per printer, the back-off while a
// printer cannot be reached, REPRINT after an uncertain send or a stop, and the printer's own
// trouble reported instead of a job counted as printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pos_core/core/timers.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/print/layouts.hpp"
#include "support/print_support.hpp"
#include "temp_dir.hpp"

using namespace pos;
using namespace pos::test;

namespace {

Json kot(const std::string& number, const std::string& station) {
  return Json{{"id", "kot-" + number},
              {"order_id", "o1"},
              {"number", number},
              {"station", station},
              {"fired_at", "2026-12-18T13:05:00Z"},
              {"status", "fired"},
              {"lines", Json::array({Json{{"order_line_id", "l-" + number}, {"name", "Dal Makhani"}, {"qty", 1},
                                          {"notes", nullptr}, {"addons", Json::array()}}})}};
}

Json heading() { return Json{{"table_name", "T4"}, {"order_type", "dine_in"}, {"kitchen_note", nullptr}}; }

class Queue : public ::testing::Test {
 protected:
  TempDir folder;
  LocalDb db;
  MapKv kv;
  Printers printers{kv};
  ManualTimers timers;
  std::vector<std::string> notices;
  std::unique_ptr<PrintQueue> queue;

  void SetUp() override {
    db.open(folder.path);
    restart();
  }
  // A new queue over the same database, as after the program started again.
  void restart() {
    queue = std::make_unique<PrintQueue>(db, printers, timers);
    queue->setNotice([this](std::string t) { notices.push_back(std::move(t)); });
  }
  PrintJob addKot(const std::string& number, const std::string& station) {
    return PrintQueue::add(db, station, "kot", "kot-" + number, "KOT " + number,
                           Json{{"kot", kot(number, station)}, {"order", heading()}}, "2026-12-18T13:05:00Z");
  }
  // Runs the loop until nothing is on its way.
  void settle() {
    pumpUntil([&] {
      for (const PrintJob& j : db.unfinishedPrintJobs())
        if (j.state == job_state::sending) return false;
      return true;
    }, 15000);
    pumpFor(20);
  }
  std::vector<unsigned> backoffs() const {
    std::vector<unsigned> ms;
    for (const auto& [id, p] : timers.pending())
      if (p.name == "print") ms.push_back(p.ms);
    return ms;
  }
};

std::string stateOf(LocalDb& db, const std::string& ref) {
  auto jobs = db.printJobsOf(ref);
  return jobs.empty() ? "" : jobs.back().state;
}

}  // namespace

// Each printer prints its jobs in the order they were stored; a station without a printer of its
// own prints on the kitchen printer, and with no kitchen printer on the bill printer.
TEST_F(Queue, JobsPrintInOrderOnTheirStationsPrinterOrWhereItFallsBack) {
  PrinterSim kitchen, bar, bill(58);
  printers.save("kitchen", network(kitchen.port()));
  printers.save("station:bar", network(bar.port()));
  printers.save("receipt", network(bill.port(), 58));
  const Json moved{{"kind", "moved"}, {"station", "bar"}, {"from", "T2"}, {"to", "T5"}, {"at", "2026-12-18T13:05:00Z"}};
  addKot("K1", "kitchen");
  addKot("K2", "bar");
  addKot("K3", "tandoor");  // no printer of its own
  PrintQueue::add(db, "bar", "ticket", "o1", "Move of table T2", moved, "2026-12-18T13:05:00Z");
  addKot("K4", "kitchen");
  queue->start();
  settle();
  EXPECT_EQ(kitchen.jobCount(), 3);
  EXPECT_EQ(kitchen.job(1), kotBytes(kot("K1", "kitchen"), heading(), 80));
  EXPECT_EQ(kitchen.job(2), kotBytes(kot("K3", "tandoor"), heading(), 80));
  EXPECT_EQ(kitchen.job(3), kotBytes(kot("K4", "kitchen"), heading(), 80));
  EXPECT_EQ(bar.jobCount(), 2);
  EXPECT_EQ(bar.job(1), kotBytes(kot("K2", "bar"), heading(), 80));
  EXPECT_EQ(bar.job(2), kitchenTicketBytes(moved, 80));
  EXPECT_TRUE(queue->waiting().empty());
  EXPECT_EQ(stateOf(db, "kot-K4"), job_state::printed);
  EXPECT_TRUE(notices.empty());

  // Without a kitchen printer the stations' tickets go to the bill printer, at its paper width.
  printers.save("kitchen", PrinterConfig{});
  addKot("K5", "tandoor");
  queue->kick();
  settle();
  EXPECT_EQ(bill.job(1), kotBytes(kot("K5", "tandoor"), heading(), 58));
  EXPECT_EQ(queue->printerFor("bar").port, bar.port());
}

// A printer that cannot be reached holds its own jobs, tried again after 1, 2, 5 and then every
// 10 seconds, while another printer goes on; once it takes connections the jobs print in order.
TEST_F(Queue, AnUnreachablePrinterWaitsWithBackOffWhileTheOthersPrintThenCatchesUp) {
  PrinterSim kitchen(80, {}, {"--refuse-for", "3"});
  PrinterSim bar;
  printers.save("kitchen", network(kitchen.port()));
  printers.save("station:bar", network(bar.port()));
  addKot("K1", "kitchen");
  addKot("K2", "kitchen");
  addKot("K3", "bar");
  queue->start();
  settle();
  EXPECT_EQ(bar.jobCount(), 1);  // the bar did not wait for the kitchen
  ASSERT_EQ(queue->waiting().size(), 2u);
  EXPECT_EQ(queue->waiting()[0].title, "KOT K1");
  EXPECT_EQ(backoffs(), std::vector<unsigned>{1000});
  EXPECT_NE(queue->states().at("kitchen").problem.find("refused"), std::string::npos);
  // One notice for the ticket that could not go; the one behind it was never tried.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("KOT K1 not printed: ", 0), 0u) << notices[0];

  std::vector<unsigned> seen;
  for (int i = 0; i < 4; ++i) {
    timers.fire("print");
    settle();
    seen.push_back(backoffs().at(0));
  }
  EXPECT_EQ(seen, (std::vector<unsigned>{2000, 5000, 10000, 10000}));
  EXPECT_EQ(notices.size(), 1u);  // a retry is not news
  EXPECT_EQ(kitchen.jobCount(), 0);

  // The printer comes back: the next try prints both, in order, without a REPRINT mark (a
  // refused connection sent nothing).
  pumpUntil([&] {
    timers.fire("print");
    settle();
    return kitchen.jobCount() == 2;
  }, 20000);
  EXPECT_EQ(kitchen.job(1), kotBytes(kot("K1", "kitchen"), heading(), 80));
  EXPECT_EQ(kitchen.job(2), kotBytes(kot("K2", "kitchen"), heading(), 80));
  EXPECT_TRUE(queue->waiting().empty());
  EXPECT_TRUE(backoffs().empty());
  EXPECT_EQ(queue->states().at("kitchen").problem, "");
}

// A send that failed after bytes left may have printed: the next try is marked REPRINT. One that
// failed before anything left is not. A job that was on its way when the program stopped prints
// again at the start, marked, and one that only waited prints as it is.
TEST_F(Queue, AnUncertainSendOrAStopPrintsAgainMarkedReprint) {
  PrinterSim kitchen;
  printers.save("kitchen", network(kitchen.port()));
  std::vector<bool> failures = {false, true};  // refused first, then cut off mid-job
  queue->setSender([&](PrinterConfig c, Bytes b) -> Task<> {
    if (!failures.empty()) {
      bool maybe = failures.front();
      failures.erase(failures.begin());
      throw PrintError(maybe ? "Connection reset by peer" : "Connection refused", maybe);
    }
    co_await Printers::send(std::move(c), std::move(b));
  });
  addKot("K1", "kitchen");
  queue->start();
  settle();
  timers.fire("print");  // the second failure, after bytes left
  settle();
  EXPECT_TRUE(db.printJobsOf("kot-K1").back().reprint);
  timers.fire("print");
  settle();
  EXPECT_EQ(kitchen.job(1), reprintMarked(kotBytes(kot("K1", "kitchen"), heading(), 80), 80));
  EXPECT_NE(kitchen.rendering(1).find("REPRINT"), std::string::npos);

  // Stopped with one job on its way and one waiting.
  PrintJob sending = addKot("K2", "kitchen");
  sending.state = job_state::sending;
  sending.attempts = 1;
  db.updatePrintJob(sending);
  addKot("K3", "kitchen");
  restart();
  queue->start();
  settle();
  ASSERT_EQ(kitchen.jobCount(), 3);
  EXPECT_EQ(kitchen.job(2), reprintMarked(kotBytes(kot("K2", "kitchen"), heading(), 80), 80));
  EXPECT_EQ(kitchen.job(3), kotBytes(kot("K3", "kitchen"), heading(), 80));
  EXPECT_EQ(stateOf(db, "kot-K3"), job_state::printed);
}

// A printer out of paper gets nothing: the job waits, the notice names the printer and its
// trouble once, and the job prints when the paper is back.
TEST_F(Queue, PaperOutHoldsTheJobAndNamesThePrinter) {
  TempDir ctl;
  const std::string control = (ctl.path / "control").string();
  ASSERT_TRUE(g_file_set_contents(control.c_str(), "paper-out\n", -1, nullptr));
  PrinterSim kitchen(80, {}, {"--control", control});
  printers.save("kitchen", network(kitchen.port()));
  addKot("K1", "kitchen");
  queue->start();
  settle();
  timers.fire("print");
  settle();
  EXPECT_EQ(notices, std::vector<std::string>{"Kitchen printer: paper out"});
  EXPECT_EQ(queue->states().at("kitchen").problem, "paper out");
  EXPECT_EQ(queue->waiting().size(), 1u);
  EXPECT_FALSE(queue->waiting()[0].reprint);  // nothing was sent
  EXPECT_EQ(kitchen.jobCount(), 0);

  ASSERT_TRUE(g_file_set_contents(control.c_str(), "", -1, nullptr));
  queue->retryNow();
  settle();
  EXPECT_EQ(kitchen.job(1), kotBytes(kot("K1", "kitchen"), heading(), 80));
  EXPECT_TRUE(queue->waiting().empty());
}

// "Print on bill printer" moves what waits for a dead kitchen printer; a reprint asked for goes
// through the queue marked; a job that cannot be laid out is given up with a notice and the next
// one prints; with no printer at all a ticket is not printed and nothing is said.
TEST_F(Queue, WaitingJobsMoveToTheBillPrinterAndReprintsAreMarked) {
  PrinterSim bill;
  printers.save("kitchen", network(closedPort()));
  printers.save("receipt", network(bill.port()));
  addKot("K1", "kitchen");
  queue->start();
  settle();
  ASSERT_EQ(queue->waiting().size(), 1u);
  queue->moveToBillPrinter();
  settle();
  EXPECT_EQ(bill.job(1), kotBytes(kot("K1", "kitchen"), heading(), 80));
  EXPECT_TRUE(queue->waiting().empty());

  EXPECT_TRUE(queue->reprint("kot-K1"));
  EXPECT_FALSE(queue->reprint("kot-none"));
  settle();
  EXPECT_EQ(bill.job(2), reprintMarked(kotBytes(kot("K1", "kitchen"), heading(), 80), 80));

  PrintQueue::add(db, "receipt", "kot", "kot-bad", "KOT BAD", Json{{"kot", "not a ticket"}}, "2026-12-18T13:06:00Z");
  addKot("K2", "kitchen");
  printers.save("kitchen", network(bill.port()));
  queue->kick();
  settle();
  EXPECT_EQ(stateOf(db, "kot-bad"), job_state::failed);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().rfind("KOT BAD not printed: ", 0), 0u) << notices.back();
  EXPECT_EQ(bill.job(3), kotBytes(kot("K2", "kitchen"), heading(), 80));

  printers.save("kitchen", PrinterConfig{});
  printers.save("receipt", PrinterConfig{});
  const size_t said = notices.size();
  addKot("K3", "kitchen");
  queue->kick();
  EXPECT_EQ(stateOf(db, "kot-K3"), job_state::skipped);
  EXPECT_TRUE(queue->waiting().empty());
  EXPECT_EQ(notices.size(), said);
}
