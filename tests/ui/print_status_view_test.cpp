// What the top bar says about tickets not printed, without a display: the count on the button,
// the waiting jobs with their printer and last failure, and the printers in trouble.
#include <gtest/gtest.h>

#include "pos_core/ui/widgets/print_status_view.hpp"

using namespace pos;
using namespace pos::ui;

namespace {

// Every job gets the kind "kot", so a test that needs another kind sets it afterwards. An empty
// error stands for a job with no failure recorded.
PrintJob job(const char* title, const char* target, const char* error = "", bool reprint = false) {
  PrintJob j;
  j.title = title;
  j.target = target;
  j.kind = "kot";
  j.error = error;
  j.reprint = reprint;
  return j;
}

}  // namespace

TEST(PrintStatusView, TheButtonCountsEveryKindOfJobAsTicketsAndHidesWhenNoneWaits) {
  struct Case {
    size_t count;
    const char* text;
  } cases[] = {{0, ""}, {1, "1 ticket not printed"}, {2, "2 tickets not printed"}, {11, "11 tickets not printed"}};
  // Zero gives an empty text, not "0 tickets not printed". Only 1 takes the singular, and 11
  // catches a singular chosen by the last digit.
  for (const Case& c : cases) EXPECT_EQ(notPrintedText(c.count), c.text) << c.count;

  std::vector<PrintJob> waiting = {job("KOT A-K0001", "kitchen"), job("Bill A/26-27/000005", "receipt")};
  waiting[1].kind = "bill";
  EXPECT_EQ(printStatusView(waiting, {}).button, "2 tickets not printed") << "a bill is a ticket too";
  // With no jobs and no printer states the view must equal a default-built one, so no field may be
  // filled in when there is nothing to report.
  EXPECT_EQ(printStatusView({}, {}), PrintStatusView{});
}

TEST(PrintStatusView, EachJobNamesItsPrinterAndLastFailureAndPrintersInTroubleAreListed) {
  const std::vector<PrintJob> waiting = {job("KOT A-K0001", "kitchen", "Connection refused"),
                                         job("KOT A-K0002", "bar", "", true), job("KOT A-K0003", "tandoor", "paper out")};
  const std::map<std::string, PrintQueue::PrinterState> states = {
      {"kitchen", {"paper out", "2026-03-05T13:10:00Z"}},
      {"receipt", {"", "2026-03-05T13:09:00Z"}},
      {"bar", {"cover open", ""}}};
  // The tandoor has no printer of its own: it waits for the kitchen's, whose line says why.
  auto printerOf = [](const std::string& target) { return target == "tandoor" ? std::string("kitchen") : target; };
  // The tandoor job maps to the kitchen's printer, so its own "paper out" is left off its row. The
  // kitchen job's target is unchanged, so it keeps "Connection refused" although the kitchen's
  // state now says "paper out".
  const PrintStatusView v = printStatusView(waiting, states, printerOf);
  EXPECT_EQ(v.jobs, (std::vector<PrintWaitRow>{{"KOT A-K0001", "Waiting for Kitchen printer", "Connection refused"},
                                               {"KOT A-K0002 (reprint)", "Waiting for Bar printer", ""},
                                               {"KOT A-K0003", "Waiting for Kitchen printer", ""}}));
  // The states sit in a map sorted by name, hence bar before kitchen.
  EXPECT_EQ(v.problems, (std::vector<std::string>{"Bar printer: cover open", "Kitchen printer: paper out"}))
      << "a printer that prints has nothing to say";
  EXPECT_TRUE(v.canMove);
}

TEST(PrintStatusView, MovingToTheBillPrinterIsOfferedOnlyForJobsOfOtherPrinters) {
  EXPECT_FALSE(printStatusView({job("Bill A/26-27/000005", "receipt", "paper out")}, {}).canMove);
  // One job for another printer is enough, even beside a job that already waits for the bill
  // printer.
  EXPECT_TRUE(printStatusView({job("Bill A/26-27/000005", "receipt"), job("KOT A-K0001", "kitchen")}, {}).canMove);
}
