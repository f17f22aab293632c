// The drawer and the day's close in a real window over a real store: the opening cash asked at
// sign-in, cash in and out and the X report from the settings, and the close-day screen with its
// live difference, its manager's approval while changes wait to sync, the unpaid bills it names,
// the Z report it ends on, and its wide and narrow layouts.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "pos_core/ui/day/close_day_page.hpp"
#include "pos_core/ui/day/report_view.hpp"
#include "pos_core/ui/sale/pos_page.hpp"
#include "pos_core/ui/settings/settings_page.hpp"
#include "support/approvals.hpp"
#include "support/print_support.hpp"
#include "support/screen_fixture.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::find;
using pos::test::need;
using pos::test::showsText;
using pos::test::waitForDialog;

namespace {

// Each test opens the page it needs on the store and printers inherited from ScreenTest. The
// fixture owns the pages, while the window just shows them, so their lifetime is managed here.
class DayCloseTest : public test::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    useQueue();
  }
  // The order matters. Dialogs go first, then the page is taken out of the window before it is
  // destroyed. The pages were built on the inherited store and printers, so they must be gone
  // before the base class tears down.
  void TearDown() override {
    closeDialogs();
    window.remove();
    closing.reset();
    settings.reset();
    page.reset();
    ScreenTest::TearDown();
  }

  // The callback runs when the page wants to be left; the counter lets a test see that Back was
  // pressed and how often. The settings page below shares the same counter.
  ui::CloseDayPage& openClose() {
    closing = std::make_unique<ui::CloseDayPage>(*store, [this] { ++closed; });
    show(*closing);
    return *closing;
  }
  ui::SettingsPage& openSettings() {
    settings = std::make_unique<ui::SettingsPage>(*store, *printers, [this] { ++closed; });
    show(*settings);
    return *settings;
  }
  // A paid takeaway bill of `paise` in cash; its number.
  std::string cashSale(int64_t paise) {
    // The order is saved first, then its bill is issued, and then that bill is paid in cash for
    // the line's full price.
    const std::string id = saveOrder("takeaway", Json::array({test::saleLine("Thali", paise, 0, {{"status", "fired"}})}));
    const std::string number = issue(id)["number"];
    test::drive(store->recordPayment(id, paise, "cash", std::nullopt));
    return number;
  }
  // Pending events are run before returning, so the difference and the close button have followed
  // the new text by the time the caller checks them.
  void typeCount(const std::string& text) {
    need<Gtk::Entry>(*closing, "Cash counted").set_text(text);
    test::drain();
  }
  // Gives the first visible label whose text matches exactly, or null. It returns the widget where
  // showsText gives a yes or no, so a test can look at its style class.
  Gtk::Label* label(Gtk::Widget& root, const std::string& text) {
    Gtk::Label* found = nullptr;
    test::walk(root, [&](Gtk::Widget& w) {
      auto* l = dynamic_cast<Gtk::Label*>(&w);
      if (l && !found && l->get_mapped() && l->get_text() == text) found = l;
    });
    return found;
  }

  std::unique_ptr<ui::CloseDayPage> closing;
  std::unique_ptr<ui::SettingsPage> settings;
  std::unique_ptr<ui::PosPage> page;
  int closed = 0;
};

}  // namespace

TEST_F(DayCloseTest, TheReportViewShowsEachSectionsLinesAndReplacesThemWhenTheFiguresChange) {
  DayReport day;
  day.day = "2026-12-18";
  // Amounts are in paise: 123450 shows as ₹1,234.50, and -500 as −₹5.00 with a true minus sign
  // ahead of the rupee sign. A section without lines still appears, with "None" under its title.
  day.sections = {{"Sales", {{"Bills issued", 123450, 9}, {"Discounts", -500, std::nullopt}}}, {"Channels", {}}};
  ui::ReportView view;
  show(view);
  view.display(ui::xReportView(day));
  test::drain();
  for (const char* text : {"X REPORT", "Business day Fri 18 Dec 2026", "No bills yet", "Sales", "Bills issued", "9",
                           "\u20B91,234.50", "\u2212\u20B95.00", "Channels", "None"})
    EXPECT_TRUE(showsText(view, text)) << text;

  // The same view is given fewer lines and one section less. What the first report showed must
  // disappear and not stay beneath the new figures.
  day.sections = {{"Sales", {{"Bills issued", 20000, 1}}}};
  view.display(ui::xReportView(day));
  test::drain();
  EXPECT_TRUE(showsText(view, "\u20B9200.00"));
  for (const char* gone : {"\u20B91,234.50", "Discounts", "Channels", "None"}) EXPECT_FALSE(showsText(view, gone)) << gone;
}

TEST_F(DayCloseTest, CashInAndOutTakeAnAmountAndAReasonFromTheSettings) {
  openSettings();
  const std::string day = store->businessDayNow();
  struct Case {
    const char* button;
    std::string_view kind;
    const char* preset;
    const char* typed;
    int64_t paise;
  } cases[] = {{"Cash in", cash_kind::in, "Change from bank", "2,000", 200000},
               {"Cash out", cash_kind::out, "Vegetables", "350.50", 35050}};
  // The loop takes each case by reference because &c - cases below is its index in the array, and
  // a copy would have an address outside it. The index is also the number of moves stored by the
  // cases before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    need(*settings, c.button).clicked();
    Gtk::Window& ask = waitForDialog(c.button);
    EXPECT_TRUE(showsText(ask, "Reason (required)"));
    // Neither an amount nor a reason yet: the dialog stays and says what is missing.
    need(ask, "Save").clicked();
    // Nothing is due to change in the store here, so the loop runs for a short fixed time to let
    // the message appear.
    test::pumpFor(20);
    EXPECT_TRUE(showsText(ask, "Type the amount."));
    need<Gtk::Entry>(ask, "Amount").set_text(c.typed);
    need(ask, "Save").clicked();
    test::pumpFor(20);
    EXPECT_TRUE(showsText(ask, "Give a reason."));
    // The count is still that of the earlier cases, 0 and then 1, so neither of the two refused
    // saves stored a move.
    EXPECT_EQ(store->cashMovesOf(day).size(), static_cast<size_t>(&c - cases));
    need(ask, c.preset).clicked();
    need(ask, "Save").clicked();
    // The move may reach the store after the click has returned, so wait for the count to grow
    // before reading the last one.
    test::pumpUntil([&] { return store->cashMovesOf(day).size() == static_cast<size_t>(&c - cases) + 1; });
    const Json move = store->cashMovesOf(day).back();
    EXPECT_EQ(move["kind"], c.kind);
    EXPECT_EQ(move["amount"], c.paise);
    EXPECT_EQ(move["reason"], c.preset);
    // The dialog has to be gone before another is opened, or the next wait could find the old one.
    test::pumpUntil([&] { return test::dialogShowing(c.button) == nullptr; });
  }
  // The typed amounts arrive in paise, "2,000" as 200000 and "350.50" as 35050, and the day's
  // report keeps cash in and cash out apart.
  const CashCount cash = store->dayReport().cash;
  EXPECT_EQ(cash.in, 200000);
  EXPECT_EQ(cash.out, 35050);

  // A reason of one's own does as well as a preset; Cancel stores nothing.
  need(*settings, "Cash out").clicked();
  Gtk::Window& ask = waitForDialog("Cash out");
  need<Gtk::Entry>(ask, "Amount").set_text("80");
  need<Gtk::Entry>(ask, "Reason").set_text("  Gas cylinder ");
  // Both fields are filled in properly here, so it is Cancel alone that keeps the move from being
  // stored.
  need(ask, "Cancel").clicked();
  test::pumpUntil([&] { return test::dialogShowing("Cash out") == nullptr; });
  EXPECT_EQ(store->cashMovesOf(day).size(), 2u);
  need(*settings, "Cash out").clicked();
  Gtk::Window& again = waitForDialog("Cash out");
  need<Gtk::Entry>(again, "Amount").set_text("80");
  need<Gtk::Entry>(again, "Reason").set_text("  Gas cylinder ");
  need(again, "Save").clicked();
  test::pumpUntil([&] { return store->cashMovesOf(day).size() == 3u; });
  // The spaces typed around the reason are trimmed before it is stored.
  EXPECT_EQ(store->cashMovesOf(day).back()["reason"], "Gas cylinder");
}

TEST_F(DayCloseTest, TheXReportIsPrintedOnTheBillPrinterAndShown) {
  cashSale(45000);
  // No bill printer is set up: the figures are still shown, and the notice says so.
  ASSERT_EQ(printers->receipt().kind, "none");
  openSettings();
  need(*settings, "Print X report").clicked();
  Gtk::Window& first = waitForDialog("X report");
  EXPECT_TRUE(showsText(first, "X REPORT"));
  EXPECT_TRUE(showsText(first, "Business day " + ui::dayLabel(store->businessDayNow())));
  EXPECT_TRUE(showsText(first, "Cash sales"));
  EXPECT_TRUE(showsText(first, "\u20B9450.00"));
  EXPECT_EQ(delivered(), std::vector<std::string>{"No bill printer: the X report was not printed"});
  need(first, "Close").clicked();
  // The first report must be closed before the second is asked for, since both dialogs have the
  // same title.
  test::pumpUntil([&] { return test::dialogShowing("X report") == nullptr; });

  test::PrinterSim sim;
  // The printer is set up while the settings are already open, and the next click must use it
  // without the page being opened again.
  printers->save("receipt", test::network(sim.port()));
  // Clearing the earlier notice makes the last check speak for the second print alone, which
  // should give no notice when it succeeds.
  notices.clear();
  need(*settings, "Print X report").clicked();
  waitForDialog("X report");
  // The job goes to the simulated printer over a network connection, so it gets up to ten seconds
  // to arrive.
  test::pumpUntil([&] { return sim.jobCount() >= 1; }, 10000);
  EXPECT_NE(sim.rendering(1).find("X REPORT"), std::string::npos) << sim.rendering(1);
  EXPECT_TRUE(delivered().empty());
}

// Expected cash is the opening 50000 plus the cash sale of 45000, which is 95000 paise or ₹950.00.
// The counts typed below are compared with that figure.
TEST_F(DayCloseTest, TheDifferenceFollowsTheCountAndWaitingChangesTakeAManagersApproval) {
  test::ApprovingServer manager;
  manager.serve(api, in().boot());
  test::drive(store->openDrawer(50000));
  cashSale(45000);
  openClose();
  EXPECT_TRUE(showsText(*closing, "Business day " + ui::dayLabel(store->businessDayNow())));
  EXPECT_TRUE(showsText(*closing, "Expected cash"));
  // The search is limited to the count box, so the same amount elsewhere on the screen would not
  // satisfy it.
  EXPECT_TRUE(showsText(need<Gtk::Box>(*closing, "Cash count"), "\u20B9950.00"));
  // Nothing counted yet: nothing to compare, nothing to close.
  EXPECT_FALSE(need(*closing, "Close day").get_sensitive());

  // Too little and too much both warn: 940 is ten rupees short of 950 and 1,000 is fifty over. An
  // exact count does not warn. The day can be closed in all three cases, since a difference is
  // recorded and not refused.
  struct Case {
    const char* typed;
    const char* difference;
    bool warns;
  } cases[] = {{"940", "Difference \u2212\u20B910.00", true},
               {"950", "Difference \u20B90.00", false},
               {"1,000", "Difference +\u20B950.00", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    typeCount(c.typed);
    Gtk::Label* difference = label(*closing, c.difference);
    ASSERT_NE(difference, nullptr);
    EXPECT_EQ(difference->get_style_context()->has_class("quillo-error"), c.warns);
    EXPECT_TRUE(need(*closing, "Close day").get_sensitive());
  }
  // The last character is the letter O, not a zero, so the text is no amount and the day cannot be
  // closed with it. The valid count is typed again afterwards because it is the one the Z report
  // must hold.
  typeCount("94O");
  EXPECT_FALSE(need(*closing, "Close day").get_sensitive());
  typeCount("940");

  // The bill and its payment have not gone to the back office.
  const int waiting = store->closeCheck().unsynced;
  // The approval asked for below depends on changes waiting to sync, so the test stops here if
  // there are none.
  ASSERT_GT(waiting, 0);
  EXPECT_TRUE(showsText(*closing, ui::unsyncedText(waiting)));
  need(*closing, "Close day").clicked();
  test::approveAsMira();
  test::pumpUntil([&] { return !store->zReportOf(store->businessDayNow()).is_null(); }, 10000);
  // One close must ask for one approval, and for the ability to close the day.
  const std::vector<Json> asks = manager.asks();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0]["ability"], "day.close");

  // The stored report keeps paise: 94000 counted less 95000 expected is -1000.
  const Json z = store->zReportOf(store->businessDayNow());
  EXPECT_EQ(z["cash"]["counted"], 94000);
  EXPECT_EQ(z["cash"]["difference"], -1000);
  test::drain();
  for (const std::string& text : {std::string("Z REPORT"), "Z report " + z["number"].get<std::string>(),
                                  std::string("Cash counted \u20B9940.00"), std::string("Difference \u2212\u20B910.00"),
                                  std::string("This day is already closed")})
    EXPECT_TRUE(showsText(*closing, text)) << text;
  // The closed day leaves no way to close it again: the button and the count field are both gone
  // from the screen.
  EXPECT_EQ(find(*closing, "Close day"), nullptr);
  EXPECT_EQ(find<Gtk::Entry>(*closing, "Cash counted"), nullptr);
  EXPECT_EQ(delivered().back(), "Day closed: Z report " + z["number"].get<std::string>());
  api.closeConnections();
}

TEST_F(DayCloseTest, UnpaidBillsAreNamedAndTheCloseWaitsForTheirConfirmation) {
  test::ApprovingServer manager;
  manager.serve(api, in().boot());
  const std::string first = issue(saveOrder("dine_in", Json::array({test::saleLine("Thali", 30000, 0)})))["number"];
  const std::string second = issue(saveOrder("dine_in", Json::array({test::saleLine("Lassi", 9000, 0)})))["number"];
  openClose();
  // The notice lists the bill numbers in the order they were issued, and the dialog's title
  // repeats it before the question.
  const std::string unpaid = "Bills not paid yet: " + first + ", " + second;
  EXPECT_TRUE(showsText(*closing, unpaid));
  typeCount("0");

  // Asked, and backed out of: the day stays open and the screen as it was.
  need(*closing, "Close day").clicked();
  Gtk::Window& ask = waitForDialog(unpaid + ". Close the day anyway?");
  need(ask, "Cancel").clicked();
  // Once the question has been turned down, the button must be usable again with the count still
  // in place.
  test::pumpUntil([&] { return need(*closing, "Close day").get_sensitive(); });
  EXPECT_FALSE(store->closeCheck().closed);
  // The unpaid bills are confirmed before the manager is asked, so backing out leaves no request
  // behind.
  EXPECT_TRUE(manager.asks().empty());

  // Confirmed, then approved: the day closes with the bills still unpaid.
  need(*closing, "Close day").clicked();
  // The dialog's confirm button has the same text as the page's, so the search starts from the
  // dialog.
  need(waitForDialog(unpaid + ". Close the day anyway?"), "Close day").clicked();
  test::approveAsMira();
  test::pumpUntil([&] { return store->closeCheck().closed; }, 10000);
  test::drain();
  EXPECT_TRUE(showsText(*closing, "This day is already closed"));
  EXPECT_FALSE(showsText(*closing, unpaid));
  api.closeConnections();
}

TEST_F(DayCloseTest, ADayClosedAlreadyShowsItsZReportAndNoClose) {
  test::ApprovingServer manager;
  manager.serve(api, in().boot());
  test::drive(store->openDrawer(20000));
  // The day is closed through the store before the page exists, so the page has to find this out
  // when it opens and not from a close of its own.
  const Json z = test::drive(store->closeDay({20000, std::string("m1"), true}));
  openClose();
  EXPECT_TRUE(showsText(*closing, "This day is already closed"));
  EXPECT_TRUE(showsText(*closing, "Z REPORT"));
  EXPECT_TRUE(showsText(*closing, "Z report " + z["number"].get<std::string>()));
  EXPECT_EQ(find(*closing, "Close day"), nullptr);
  EXPECT_EQ(find<Gtk::Entry>(*closing, "Cash counted"), nullptr);
  need(*closing, "Back").clicked();
  EXPECT_EQ(closed, 1);
}

TEST_F(DayCloseTest, WideTheCountStandsBesideTheFiguresNarrowAboveThem) {
  cashSale(45000);
  struct Case {
    int width, height;
    // The wide size comes twice so that the change back from narrow to wide is tested as well.
    bool wide;
  } cases[] = {{1280, 720, true}, {600, 900, false}, {1280, 720, true}};
  openClose();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    window.resize(c.width, c.height);
    // A resize takes effect later, so wait until the page has switched its layout and been given
    // the new width. The short run after it lets the widgets inside settle before they are
    // measured.
    test::pumpUntil([&] { return closing->wide() == c.wide && closing->get_allocated_width() == c.width; });
    test::pumpFor(50);
    Gtk::Entry& count = need<Gtk::Entry>(*closing, "Cash counted");
    Gtk::Box& sales = need<Gtk::Box>(*closing, "Sales");
    int x = 0, y = 0;
    // This gives the count field's top left corner as seen from the sales box. An x beyond the
    // box's width means the field stands to its right; a bottom edge below zero means it ends
    // above the box's top.
    ASSERT_TRUE(count.translate_coordinates(sales, 0, 0, x, y));
    if (c.wide) {
      EXPECT_GT(x, sales.get_allocated_width());
    } else {
      EXPECT_LT(y + count.get_allocated_height(), 0);
    }
    // Either way, the whole screen fits the window.
    EXPECT_LE(closing->get_allocated_height(), c.height);
  }
}

TEST_F(DayCloseTest, TheOpeningCashIsAskedAtSignInUntilItIsGiven) {
  page = std::make_unique<ui::PosPage>(*store, *printers);
  show(*page);
  page->refresh(ui::Page::everything());
  ASSERT_TRUE(store->needsOpeningCash());
  page->shown();
  Gtk::Window& ask = waitForDialog("Opening cash");
  EXPECT_TRUE(showsText(ask, "Cash in the drawer at the start of the day"));
  // "Later" asks nothing more until the next sign-in; a screen over the page coming and going
  // is no sign-in.
  need(ask, "Later").clicked();
  test::pumpUntil([&] { return test::dialogShowing("Opening cash") == nullptr; });
  // The inbox covers the page and Escape closes it, so the page comes back into view without a
  // sign-in.
  page->openInbox();
  test::typeKey(window, GDK_KEY_Escape);
  // A dialog that should not appear cannot be waited for, so the loop runs for a while and then
  // the check is made.
  test::pumpFor(50);
  EXPECT_EQ(test::dialogShowing("Opening cash"), nullptr);
  EXPECT_TRUE(store->needsOpeningCash());

  // The next sign-in: 0 is an answer, an empty field is not.
  page->left();
  page->shown();
  Gtk::Window& again = waitForDialog("Opening cash");
  need(again, "Start the day").clicked();
  test::pumpFor(20);
  EXPECT_TRUE(showsText(again, "Type the cash in the drawer, 0 when it is empty."));
  need<Gtk::Entry>(again, "Amount").set_text("0");
  need(again, "Start the day").clicked();
  // A zero is stored as an opening move like any other amount, so the store stops asking for the
  // opening cash, and the further sign-in below shows no dialog.
  test::pumpUntil([&] { return !store->needsOpeningCash(); });
  const std::vector<Json> moves = store->cashMovesOf(store->businessDayNow());
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]["kind"], cash_kind::opening);
  EXPECT_EQ(moves[0]["amount"], 0);
  page->left();
  page->shown();
  test::pumpFor(50);
  EXPECT_EQ(test::dialogShowing("Opening cash"), nullptr);
}

TEST_F(DayCloseTest, CloseDayInTheSettingsOpensTheCloseScreenWhoseBackReturnsToThem) {
  page = std::make_unique<ui::PosPage>(*store, *printers);
  show(*page);
  page->refresh(ui::Page::everything());
  page->openSettings();
  test::drain();
  need(*page, "Close day").clicked();
  // The close screen's own button has the same text as the one just pressed, so the wait is for
  // the screen itself and not for a label.
  test::pumpUntil([&] { return page->closeDay() != nullptr; });
  EXPECT_TRUE(showsText(*page, "Expected cash"));
  need(*page, "Back").clicked();
  // Back from the close screen leads to the settings it was opened from, not straight to the sale.
  test::pumpUntil([&] { return page->settings() != nullptr; });
  EXPECT_TRUE(showsText(*page, "Day close"));
}
