// "Printers & device" in a real window: the printer tiles (the bill and kitchen printers and the
// menu's other stations) follow the settings and the print queue, Test prints on the real printer
// simulator, Back and Escape leave the screen, and a credit note is issued
// for a bill of an earlier day.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "pos_core/print/layouts.hpp"
#include "pos_core/ui/settings/settings_view.hpp"
#include "pos_core/ui/settings/settings_page.hpp"
#include "support/approvals.hpp"
#include "support/print_support.hpp"
#include "support/screen_fixture.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::find;
using pos::test::need;
using pos::test::showsText;
using pos::test::typeKey;
using pos::test::walk;

namespace {

class SettingsTest : public test::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    useQueue();
  }
  void open() {
    settings = std::make_unique<ui::SettingsPage>(*store, *printers, [this] { ++closed; });
    show(*settings);
  }
  void TearDown() override {
    closeDialogs();
    window.remove();
    settings.reset();
    ScreenTest::TearDown();
  }
  Gtk::Box& tile(const std::string& title) { return need<Gtk::Box>(*settings, title); }

  std::unique_ptr<ui::SettingsPage> settings;
  int closed = 0;
};

}  // namespace

TEST_F(SettingsTest, EachPrinterTileSaysWhatIsSetUpAndOffersATestOnlyForARealPrinter) {
  test::PrinterSim sim;
  printers->save("receipt", test::network(sim.port(), 58));
  open();
  const std::string bill = "Network 127.0.0.1:" + std::to_string(sim.port()) + " \u00B7 58 mm";
  EXPECT_TRUE(showsText(tile("Bill printer"), bill));
  EXPECT_TRUE(showsText(tile("Kitchen printer"), "No printer"));
  EXPECT_EQ(find(tile("Kitchen printer"), "Test"), nullptr);
  EXPECT_NE(find(tile("Kitchen printer"), "Change"), nullptr);

  // Test prints the test page on the bill printer; nothing is said when it arrived.
  need(tile("Bill printer"), "Test").clicked();
  EXPECT_EQ(sim.job(1), testPageBytes(58));
  EXPECT_TRUE(delivered().empty());

  // A printer set up elsewhere shows on the next refresh, with its test.
  printers->save("kitchen", test::network(sim.port()));
  settings->refresh();
  EXPECT_NE(find(tile("Kitchen printer"), "Test"), nullptr);
}

TEST_F(SettingsTest, EachStationOfTheMenuHasItsPrinterTileSavedUnderTheStation) {
  in().boot()["categories"].push_back(Json{{"id", "c-tandoor"}, {"name", "Tandoor"}, {"station", "tandoor"}});
  test::PrinterSim bill, tandoor;
  printers->save("receipt", test::network(bill.port()));
  open();
  // The sample menu's bar and the tandoor, after the two printers, in name order.
  std::vector<std::string> titles;
  walk(*settings, [&](Gtk::Widget& w) {
    const std::string name = w.get_accessible()->get_name();
    if (dynamic_cast<Gtk::Box*>(&w) && w.get_mapped() && name.ends_with(" printer")) titles.push_back(name);
  });
  EXPECT_EQ(titles, (std::vector<std::string>{"Bill printer", "Kitchen printer", "Bar printer", "Tandoor printer"}));
  EXPECT_TRUE(showsText(tile("Tandoor printer"), "Prints on the bill printer"));
  EXPECT_EQ(find(tile("Tandoor printer"), "Test"), nullptr);
  printers->save("kitchen", test::network(bill.port()));
  settings->refresh();
  EXPECT_TRUE(showsText(tile("Tandoor printer"), "Prints on the kitchen printer"));

  // Its own printer, set in the printer dialog, is stored for the station alone.
  need(tile("Tandoor printer"), "Change").clicked();
  Gtk::Window& dialog = test::waitForDialog("Printer");
  need<Gtk::ComboBoxText>(dialog, "Connection").set_active_id("network");
  need<Gtk::Entry>(dialog, "IP address, e.g. 192.168.1.50").set_text("127.0.0.1");
  need<Gtk::Entry>(dialog, "Port").set_text(std::to_string(tandoor.port()));
  need(dialog, "Save").clicked();
  test::pumpUntil([&] { return printers->station("tandoor").kind == "network"; });
  Printers stored(db);
  stored.load();
  EXPECT_EQ(stored.station("tandoor"), test::network(tandoor.port()));
  EXPECT_EQ(stored.station("bar").kind, "none");
  EXPECT_EQ(stored.kitchen(), test::network(bill.port()));
  EXPECT_TRUE(showsText(tile("Tandoor printer"), "Network 127.0.0.1:" + std::to_string(tandoor.port()) + " \u00B7 80 mm"));
  EXPECT_TRUE(showsText(tile("Bar printer"), "Prints on the kitchen printer"));

  // Its test page goes to its own printer.
  need(tile("Tandoor printer"), "Test").clicked();
  EXPECT_EQ(tandoor.job(1), testPageBytes(80));
  EXPECT_EQ(bill.jobCount(), 0);
}

TEST_F(SettingsTest, ATileFollowsItsPrintersStateInTheQueue) {
  in().boot()["categories"].push_back(Json{{"id", "c-tandoor"}, {"name", "Tandoor"}, {"station", "tandoor"}});
  // The tandoor's printer runs out of paper: the control file says so until it is emptied.
  gchar* dir = g_dir_make_tmp("quillo-paper-XXXXXX", nullptr);
  const std::string control = std::string(dir) + "/control";
  ASSERT_TRUE(g_file_set_contents(control.c_str(), "paper-out", -1, nullptr));
  PrintQueue& q = useQueue();
  {
    test::PrinterSim sim(80, {}, {"--control", control});
    printers->save("station:tandoor", test::network(sim.port()));
    open();
    EXPECT_FALSE(showsText(tile("Tandoor printer"), "Printing"));
    std::string id = saveOrder("takeaway", Json::array({test::saleLine("Naan", 6000, 500, {{"station", "tandoor"}})}));
    test::drive(store->sendKot(id));
    q.kick();
    test::pumpUntil([&] { return q.states().count("tandoor") && !q.states().at("tandoor").problem.empty(); });
    test::drain();
    const std::string failedAt = ui::timeText(q.states().at("tandoor").at);
    EXPECT_EQ(q.states().at("tandoor").problem, "paper out");
    EXPECT_TRUE(showsText(tile("Tandoor printer"), "Paper out \u00B7 " + failedAt));
    EXPECT_EQ(sim.jobCount(), 0);

    // A new roll: the next try prints, and the tile says so without being asked.
    ASSERT_TRUE(g_file_set_contents(control.c_str(), "", -1, nullptr));
    q.retryNow();
    test::pumpUntil([&] { return sim.hasJob(1) && q.states().at("tandoor").problem.empty(); });
    test::drain();
    EXPECT_TRUE(showsText(tile("Tandoor printer"), "Printing \u00B7 last job " + ui::timeText(q.states().at("tandoor").at)));
    EXPECT_FALSE(showsText(tile("Tandoor printer"), "Paper out \u00B7 " + failedAt));
    // The other printers sent nothing, so they say nothing of their state.
    EXPECT_FALSE(showsText(tile("Bill printer"), "Printing \u00B7 last job " + ui::timeText(q.states().at("tandoor").at)));
  }
  g_remove(control.c_str());
  g_rmdir(dir);
  g_free(dir);
}

TEST_F(SettingsTest, ATestPrintThatCannotReachThePrinterIsANotice) {
  printers->save("receipt", test::network(test::closedPort()));
  open();
  need(tile("Bill printer"), "Test").clicked();
  test::pumpUntil([&] { return !notices.empty(); });
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_FALSE(notices[0].empty());
}

TEST_F(SettingsTest, SyncNowSaysWhetherEverythingIsSynced) {
  struct Case {
    const char* what;
    bool queued;
    std::string notice;
  };
  // The server is a port nothing listens on: what is queued stays queued.
  api.token = "device-token";
  for (const Case& c : std::vector<Case>{{"nothing queued", false, "Everything is synced"},
                                         {"a bill queued, the server away", true, "You are offline"}}) {
    SCOPED_TRACE(c.what);
    notices.clear();
    if (c.queued) issue(saveOrder("takeaway", Json::array({test::saleLine("Tea", 2000, 0)})));
    ASSERT_EQ(store->pendingCount() > 0, c.queued);
    open();
    need(*settings, "Sync now").clicked();
    test::pumpUntil([&] { return !notices.empty(); }, 10000);
    EXPECT_EQ(notices, std::vector<std::string>{c.notice});
    window.remove();
    settings.reset();
  }
}

TEST_F(SettingsTest, BackAndEscapeLeaveTheScreen) {
  open();
  EXPECT_TRUE(showsText(*settings, "Printers & device"));
  need(*settings, "Back").clicked();
  EXPECT_EQ(closed, 1);
  settings->focusFirst();
  typeKey(window, GDK_KEY_Escape);
  EXPECT_EQ(closed, 2);
}

TEST_F(SettingsTest, ACreditNoteIsFoundByTheBillsNumberApprovedGivenBackAndPrinted) {
  test::ApprovingServer manager;
  manager.serve(api, in().boot());
  test::PrinterSim sim;
  printers->save("receipt", test::network(sim.port()));
  // Yesterday's bill: three Lassi at \u20B9100.00, paid in cash.
  clock.shift(-std::chrono::hours(30));
  std::string id = saveOrder("takeaway", Json::array({test::saleLine("Lassi", 10000, 0, {{"qty", 3}, {"status", "fired"}})}));
  Json invoice = issue(id);
  test::drive(store->recordPayment(id, 30000, "cash", std::nullopt));
  clock.shift(std::chrono::hours(30));
  const std::string number = invoice["number"];
  open();

  need(*settings, "Credit note").clicked();
  Gtk::Window& ask = test::waitForDialog("Credit note");
  // A number the terminal does not know says so.
  need<Gtk::Entry>(ask, "Bill number").set_text("A/99-00/000001");
  need(ask, "Find bill").clicked();
  EXPECT_TRUE(showsText(ask, "No bill A/99-00/000001 on this terminal."));
  need<Gtk::Entry>(ask, "Bill number").set_text(number);
  need(ask, "Find bill").clicked();
  EXPECT_TRUE(showsText(ask, "Lassi (3 left)"));
  // One of the three, with a reason, by UPI.
  need<Gtk::CheckButton>(ask, "Lassi").set_active(true);
  need<Gtk::SpinButton>(ask, "Quantity of Lassi").set_value(1);
  test::pumpFor(20);
  EXPECT_TRUE(showsText(ask, "Credit \u20B9100.00 (GST \u20B90.00)"));
  need(ask, "Issue credit note").clicked();
  test::pumpFor(20);
  EXPECT_TRUE(showsText(ask, "Give a reason for the credit note."));
  need(ask, "Item not served").clicked();
  need<Gtk::RadioButton>(ask, "Refund by UPI QR").set_active(true);
  need(ask, "Issue credit note").clicked();

  test::approveAsMira();
  test::pumpUntil([&] { return !store->creditNotesOf(invoice).empty(); }, 10000);
  const std::vector<Json> approvals = manager.asks();
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]["ability"], "bill.credit");
  const Json note = store->creditNotesOf(invoice).at(0);
  EXPECT_EQ(note["reason"], "Item not served");
  EXPECT_EQ(note["refund"]["method"], "upi_static");
  EXPECT_EQ(note["totals"]["total"], 10000);
  test::pumpUntil([&] { return sim.jobCount() >= 1; }, 10000);
  const std::string paper = sim.rendering(1);
  for (const std::string& text : {std::string("Credit note"), note["number"].get<std::string>(), "Against bill " + number,
                                   std::string("Refund UPI QR"), std::string("Reason: Item not served")})
    EXPECT_NE(paper.find(text), std::string::npos) << text << "\n" << paper;
  EXPECT_TRUE(delivered().back().starts_with("Credit note " + note["number"].get<std::string>() + " issued"));
  api.closeConnections();
}
