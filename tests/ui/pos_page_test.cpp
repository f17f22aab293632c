// The point-of-sale screen as the frame of the till, in a real window: the pay action ends on
// the receipt shown over it, and the screens over it open with one call, replace each other
// and close with Escape or when the page is left.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <utility>

#include "pos_core/print/printers.hpp"
#include "pos_core/ui/sale/pos_page.hpp"
#include "support/main_loop.hpp"
#include "support/screen_fixture.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::find;
using pos::test::need;
using pos::test::showsText;
using pos::test::typeKey;
using pos::test::waitForDialog;

namespace {

class PosPageTest : public test::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    page = std::make_unique<ui::PosPage>(*store, *printers);
    show(*page);
    page->refresh(ui::Page::everything());
    test::drain();
  }
  void TearDown() override {
    closeDialogs();
    window.remove();
    page.reset();
    ScreenTest::TearDown();
  }

  std::unique_ptr<ui::PosPage> page;
};

}  // namespace

TEST_F(PosPageTest, PayingInFullEndsOnTheReceiptWhoseOnlyWayOnIsANewOrder) {
  const std::string id = saveOrder("takeaway", Json::array({test::saleLine("Thali", 45000, 0)}));
  page->refresh(ui::Page::everything());
  page->pay(id);
  test::pumpUntil([&] { return store->invoiceFor(id) != nullptr; });
  const std::string number = store->invoiceFor(id)->at("number");
  need(waitForDialog("Bill " + number), "Complete payment").clicked();

  test::pumpUntil([&] { return page->receipt() != nullptr; });
  EXPECT_EQ(page->over(), page->receipt());
  EXPECT_TRUE(showsText(*page, "Bill " + number));
  EXPECT_TRUE(showsText(*page, "Paid \u20B9450.00"));
  EXPECT_EQ(find(*page, "Back"), nullptr);
  // Escape is not a way out of the receipt: the cashier chooses New order.
  typeKey(window, GDK_KEY_Escape);
  test::drain();
  EXPECT_NE(page->receipt(), nullptr);

  need(*page, "New order").clicked();
  test::pumpUntil([&] { return page->over() == nullptr; });
  EXPECT_FALSE(showsText(*page, "Paid \u20B9450.00"));
}

TEST_F(PosPageTest, ScreensOverThePageReplaceEachOtherAndCloseWithEscapeOrWhenThePageIsLeft) {
  page->openSettings();
  ASSERT_NE(page->settings(), nullptr);
  EXPECT_TRUE(showsText(*page, "Printers & device"));
  page->openInbox();
  EXPECT_EQ(page->settings(), nullptr);
  ASSERT_NE(page->inbox(), nullptr);
  EXPECT_TRUE(showsText(*page, "Online & QR orders"));

  typeKey(window, GDK_KEY_Escape);
  test::pumpUntil([&] { return page->over() == nullptr; });
  EXPECT_FALSE(showsText(*page, "Printers & device"));

  page->openSettings();
  page->left();
  EXPECT_EQ(page->over(), nullptr);
}

// A narrow window keeps the sync chip in the top bar: staff must see that the terminal is offline.
TEST_F(PosPageTest, TheNarrowLayoutKeepsTheSyncChip) {
  PosStoreTestPeer{*store}.online() = false;
  page->refresh(ui::Page::everything());
  saveOrder("takeaway", Json::array({test::saleLine("Thali", 45000, 0)}));
  for (auto [width, height] : {std::pair{600, 900}, std::pair{1280, 720}}) {
    SCOPED_TRACE(width);
    window.resize(width, height);
    test::pumpUntil([&] { return page->wide() == (width >= 900); });
    page->refresh(ui::Page::everything());
    test::drain();
    EXPECT_NE(test::find<Gtk::Box>(*page, "Offline"), nullptr);
    EXPECT_TRUE(showsText(*page, "Offline"));
  }
}
