// The setup screen in a real window: its first state, typing into the code field while the
// store keeps notifying, and a connect attempt that cannot reach the server.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "data/temp_dir.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/shell/app.hpp"
#include "support/main_loop.hpp"
#include "support/store_peer.hpp"
#include "support/ui_support.hpp"

using namespace pos;

namespace {

class SetupPage : public ::testing::Test {
 protected:
  void SetUp() override {
    db.open(dir.path);
    store = std::make_unique<PosStore>(db, api, timers);
    printers = std::make_unique<Printers>(db);
    app = std::make_unique<ui::PosApp>(*store, *printers, 60);
    window.set_default_size(1280, 720);
    window.add(*app);
    window.show_all();
    noticeSub = store->listenToasts([this](const std::string& t) { notices.push_back(t); });
    test::drive(store->init());  // nothing stored: the setup screen
    test::pumpUntil([&] { return app->shown() == Screen::setup; });
    page = dynamic_cast<ui::SetupPage*>(&app->page(Screen::setup));
    ASSERT_TRUE(page);
  }
  void TearDown() override {
    window.remove();
    app.reset();
    store.reset();
    db.close();
  }
  // Types like a person: one key press at a time into the focused widget.
  void type(const std::string& keys) {
    for (char c : keys) {
      test::typeKey(window, gdk_unicode_to_keyval(static_cast<guint32>(c)));
      PosStoreTestPeer{*store}.changed().notify(Change::counts | Change::orders);
      test::pumpFor(5);
    }
  }

  test::TempDir dir;
  LocalDb db;
  Api api{"http://127.0.0.1:9"};
  ManualTimers timers;
  std::unique_ptr<PosStore> store;
  std::unique_ptr<Printers> printers;
  Gtk::Window window;
  std::unique_ptr<ui::PosApp> app;
  ui::SetupPage* page = nullptr;
  std::vector<std::string> notices;
  Subscription noticeSub;
};

}  // namespace

TEST_F(SetupPage, StartsWithTheServerInUseAPairingCodeAndCounter1) {
  EXPECT_EQ(page->serverField().get_text(), "http://127.0.0.1:9");
  EXPECT_TRUE(page->serverField().is_focus());
  EXPECT_FALSE(page->ownerLogin().get_active());
  EXPECT_TRUE(page->codeField().is_visible());
  EXPECT_EQ(page->deviceField().get_text(), "Counter 1");
  EXPECT_EQ(page->codeCount().get_text(), "0/6");
  EXPECT_EQ(page->connectButton().get_label(), "Connect");
}

TEST_F(SetupPage, TypingWhileTheStoreNotifiesKeepsEveryKeyAndNoSeventhDigit) {
  page->codeField().grab_focus();
  type("12a34567");
  EXPECT_EQ(page->codeField().get_text(), "123456");
  EXPECT_EQ(page->codeCount().get_text(), "6/6");
  EXPECT_TRUE(page->codeField().is_focus());

  // The other mode and back: the typed code is still there.
  page->ownerLogin().set_active(true);
  test::pumpFor(5);
  EXPECT_FALSE(page->codeField().is_visible());
  EXPECT_TRUE(page->deviceField().is_visible());
  page->ownerLogin().set_active(false);
  test::pumpFor(5);
  EXPECT_EQ(page->codeField().get_text(), "123456");
}

TEST_F(SetupPage, AnUnreachableServerGivesTheNoticeAndConnectAgainAndKeepsTheUrl) {
  page->serverField().set_text("  http://127.0.0.1:9/ ");
  page->codeField().set_text("123456");
  page->codeField().grab_focus();
  test::typeKey(window, GDK_KEY_Return);  // Enter in a field connects
  EXPECT_EQ(page->connectButton().get_label(), "Connecting\u2026");
  EXPECT_FALSE(page->connectButton().get_sensitive());
  page->connectButton().clicked();  // a second press while it runs does nothing
  test::pumpUntil([&] { return !page->busy(); }, 20000);
  test::pumpFor(10);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "You are offline");
  EXPECT_EQ(page->connectButton().get_label(), "Connect");
  EXPECT_TRUE(page->connectButton().get_sensitive());
  EXPECT_EQ(page->codeField().get_text(), "123456");
  EXPECT_EQ(db.kvJson("server"), "http://127.0.0.1:9");
  EXPECT_EQ(app->shown(), Screen::setup);
}

// With the keyboard alone: the code typed, Tab onto "Connect", Space presses it.
TEST_F(SetupPage, TabFromTheCodeReachesConnectAndSpacePressesIt) {
  test::activate(window);
  page->codeField().grab_focus();
  type("123456");
  test::typeKey(window, GDK_KEY_Tab);
  EXPECT_TRUE(page->connectButton().is_focus());
  // Back the other way: the code.
  test::typeKey(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(page->codeField().is_focus());
  test::typeKey(window, GDK_KEY_Tab);
  test::typeKey(window, GDK_KEY_space);
  test::pumpUntil([&] { return page->busy(); });
  EXPECT_EQ(page->connectButton().get_label(), "Connecting\u2026");
  test::pumpUntil([&] { return !page->busy() && !notices.empty(); }, 20000);
  EXPECT_EQ(notices, std::vector<std::string>{"You are offline"});
}
