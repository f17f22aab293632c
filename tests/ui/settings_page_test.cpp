// "Printers & device" in a real window: the two printer tiles follow the settings, Test prints
// on the real printer simulator, and Back and Escape leave the screen.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "pos_core/print/layouts.hpp"
#include "pos_core/ui/settings/settings_page.hpp"
#include "support/print_support.hpp"
#include "support/screen_fixture.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::find;
using pos::test::need;
using pos::test::showsText;
using pos::test::typeKey;

namespace {

class SettingsTest : public test::ScreenTest {
 protected:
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
  EXPECT_TRUE(showsText(tile("Kitchen (KOT) printer"), "No printer"));
  EXPECT_EQ(find(tile("Kitchen (KOT) printer"), "Test"), nullptr);
  EXPECT_NE(find(tile("Kitchen (KOT) printer"), "Change"), nullptr);

  // Test prints the test page on the bill printer; nothing is said when it arrived.
  need(tile("Bill printer"), "Test").clicked();
  EXPECT_EQ(sim.job(1), testPageBytes(58));
  EXPECT_TRUE(delivered().empty());

  // A printer set up elsewhere shows on the next refresh, with its test.
  printers->save("kitchen", test::network(sim.port()));
  settings->refresh();
  EXPECT_NE(find(tile("Kitchen (KOT) printer"), "Test"), nullptr);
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
