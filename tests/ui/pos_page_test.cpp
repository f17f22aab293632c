// The point-of-sale screen as the frame of the till, in a real window: the pay action ends on
// the receipt shown over it, and the screens over it open with one call, replace each other
// and close with Escape or when the page is left.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pos_core/print/printers.hpp"
#include "pos_core/ui/sale/pos_page.hpp"
#include "pos_core/ui/widgets/menu_tile.hpp"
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

namespace {

// A press of the pointer's first button at a place on the screen, delivered to `window` (the
// window under the pointer there) as the display server would.
void pressAt(Gtk::Window& window, int rootX, int rootY) {
  int ox = 0, oy = 0;
  window.get_window()->get_origin(ox, oy);
  GdkEvent* ev = gdk_event_new(GDK_BUTTON_PRESS);
  ev->button.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  ev->button.send_event = TRUE;
  ev->button.time = GDK_CURRENT_TIME;
  ev->button.button = 1;
  ev->button.x_root = rootX;
  ev->button.y_root = rootY;
  ev->button.x = rootX - ox;
  ev->button.y = rootY - oy;
  gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

}  // namespace

// The narrow layout's cart sheet is left by touch: its close button, or a tap beside it.
TEST_F(PosPageTest, TheNarrowCartSheetClosesWithItsButtonAndWithATapOutsideIt) {
  const std::string id = saveOrder("takeaway", Json::array({test::saleLine("Thali", 45000, 0)}));
  store->openOrder(id);
  window.resize(600, 900);
  test::pumpUntil([&] { return !page->wide(); });
  page->refresh(ui::Page::everything());
  test::drain();
  Gtk::Button* bar = nullptr;
  pos::test::walk(*page, [&](Gtk::Widget& w) {
    auto* b = dynamic_cast<Gtk::Button*>(&w);
    if (b && b->get_mapped() && b->get_accessible()->get_name().find("View cart") != std::string::npos) bar = b;
  });
  ASSERT_NE(bar, nullptr);

  enum class How { closeButton, tapOnTheSheet, tapOutside };
  struct Case {
    const char* what;
    How how;
    bool staysOpen;
  };
  const Case cases[] = {{"the close button", How::closeButton, false},
                        {"a tap on the sheet itself", How::tapOnTheSheet, true},
                        {"a tap outside", How::tapOutside, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!pos::test::dialogShowing("Cart")) bar->clicked();
    Gtk::Window& sheet = waitForDialog("Cart");
    test::drain();
    int sx = 0, sy = 0, mx = 0, my = 0;
    sheet.get_window()->get_origin(sx, sy);
    window.get_window()->get_origin(mx, my);
    const int sw = sheet.get_allocated_width(), sh = sheet.get_allocated_height();
    if (c.how == How::closeButton) {
      need(sheet, "Close cart").clicked();
    } else if (c.how == How::tapOnTheSheet) {
      pressAt(sheet, sx + sw / 2, sy + sh / 2);
    } else {
      // A point of the window that the sheet leaves uncovered: above it, or below it.
      const int x = mx + 10;
      const int y = sy > my + 2 ? my + 2 : sy + sh + 2;
      ASSERT_TRUE(y < sy || y >= sy + sh);
      pressAt(window, x, y);
    }
    test::pumpFor(50);
    EXPECT_EQ(pos::test::dialogShowing("Cart") != nullptr, c.staysOpen);
  }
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

// A tap that adds a line changes the cart and nothing else: the menu's grid is neither laid out
// nor painted again, and the cart keeps the rows it had, adding one for the new line.
TEST_F(PosPageTest, ATapLaysOutAndPaintsTheCartAloneAndKeepsItsRows) {
  Subscription following = store->subscribe([this](Changes what) { page->refresh(what); });
  store->startQuick("takeaway");
  test::pumpFor(100);  // the menu comes into view and settles
  ASSERT_TRUE(page->showsMenu());
  ASSERT_TRUE(page->wide());

  int gridLayouts = 0, tilePaints = 0;
  std::vector<Gtk::Button*> tiles;
  test::walk(page->menu(), [&](Gtk::Widget& w) {
    if (auto* grid = dynamic_cast<Gtk::FlowBox*>(&w))
      grid->signal_size_allocate().connect([&](Gtk::Allocation&) { ++gridLayouts; });
    if (auto* tile = dynamic_cast<ui::TileButton*>(&w)) {
      tile->signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context>&) { ++tilePaints; return false; }, false);
      tiles.push_back(tile);
    }
  });
  ASSERT_EQ(tiles.size(), 5u);
  // The menu's first layout and paint may still be on their way on a slow build: counting starts
  // once a while has passed without either.
  for (int quiet = 0; quiet < 3;) {
    const int before = gridLayouts + tilePaints;
    test::pumpFor(100);
    quiet = gridLayouts + tilePaints == before ? quiet + 1 : 0;
  }
  gridLayouts = tilePaints = 0;
  auto lines = [&] { return page->cart().view().lines.size(); };
  // Each tap waits until the cart has painted its new state.
  int cartPaints = 0;
  page->cart().signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context>&) { ++cartPaints; return false; }, false);
  auto tap = [&](const std::string& item, size_t linesAfter) {
    const int painted = cartPaints;
    need(page->menu(), item).clicked();
    test::pumpUntil([&] { return lines() == linesAfter && cartPaints > painted; });
    test::pumpFor(50);
  };

  tap("Tea", 1);
  Gtk::Button* moreTea = find(page->cart(), "More Tea");
  ASSERT_NE(moreTea, nullptr);
  tap("Bread", 2);
  tap("Tea", 2);  // the same line, one more
  EXPECT_TRUE(showsText(page->cart(), "2"));
  EXPECT_EQ(find(page->cart(), "More Tea"), moreTea) << "the row of a line already there was built again";
  EXPECT_NE(find(page->cart(), "More Bread"), nullptr);
  EXPECT_EQ(gridLayouts, 0) << "the menu's grid was laid out again for a change of the cart";
  EXPECT_EQ(tilePaints, 0) << "menu tiles were painted again for a change of the cart";

  // A line taken away takes its row away and leaves the other's.
  const int painted = cartPaints;
  need(page->cart(), "Less Bread").clicked();
  test::pumpUntil([&] { return lines() == 1 && cartPaints > painted; });
  EXPECT_EQ(find(page->cart(), "More Bread"), nullptr);
  EXPECT_EQ(find(page->cart(), "More Tea"), moreTea);
  EXPECT_EQ(gridLayouts, 0);
}
