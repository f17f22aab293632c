/*
 * Checks over a running main loop that the root widget follows the store: toasts wait their turn
 * in a queue, and a change of the store's screen changes the one shown. Each test acts on the
 * store first and then pumps the loop, because the widget catches up only while events are
 * handled.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/shell/app.hpp"
#include "support/main_loop.hpp"
#include "support/root_fixture.hpp"
#include "support/store_peer.hpp"

using namespace pos;

using pos::test::RootTest;

TEST_F(RootTest, NoticesShowOneAfterTheOther) {
  store->toast("first");
  store->toast("second");
  test::pumpUntil([&] { return !app->notices().showing().empty(); });
  EXPECT_EQ(app->notices().showing(), "first");
  ASSERT_EQ(app->notices().waiting().size(), 1u);
  EXPECT_EQ(app->notices().waiting().front(), "second");

  test::pumpUntil([&] { return app->notices().showing() == "second"; });
  EXPECT_TRUE(app->notices().waiting().empty());
  test::pumpUntil([&] { return app->notices().showing().empty(); });
}

TEST_F(RootTest, FollowsTheStoresScreen) {
  EXPECT_EQ(app->shown(), Screen::loading);
  test::drive(store->init());  // no token stored: the setup screen
  test::pumpUntil([&] { return app->shown() == Screen::setup; });
  PosStoreTestPeer{*store}.go(Screen::lock);
  test::pumpUntil([&] { return app->shown() == Screen::lock; });
}

TEST_F(RootTest, NoticesAfterTheRootIsGoneAreDropped) {
  window.remove();
  app.reset();
  // A listener left behind would reach the freed root here (the sanitizer build reports it).
  store->toast("nobody listens");
  EXPECT_NO_THROW(test::pumpFor(20));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GTK must be initialised before a fixture builds its first widget, and GoogleTest takes its own
  // flags out of argv before GTK reads the rest.
  Gtk::Main kit(argc, argv);
  return RUN_ALL_TESTS();
}
