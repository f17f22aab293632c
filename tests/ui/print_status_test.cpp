// Paper that did not come out, in real windows over a real store, its print queue and the real
// printer simulator: the top bar's "1 ticket not printed" while the kitchen printer refuses, its
// list, moving the ticket to the bill printer; and a KOT printed again from the cart.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pos_core/data/print_queue.hpp"
#include "pos_core/ui/sale/cart_page.hpp"
#include "pos_core/ui/sale/top_bar.hpp"
#include "pos_core/ui/shell/lifetime.hpp"
#include "support/print_support.hpp"
#include "support/screen_fixture.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::need;
using pos::test::showsText;

namespace {

class PrintStatusTest : public test::ScreenTest {
 protected:
  void SetUp() override {
    test::ScreenTest::SetUp();
    queue = std::make_unique<PrintQueue>(db, *printers, timers);
    store->setPrintQueue(queue.get());
    // As the application entry does: the KOT's job is stored with it, the hook wakes the queue.
    store->setKotHook([this](std::vector<Json>, Json) { queue->kick(); });
  }
  void TearDown() override {
    closeDialogs();
    refreshes = {};
    window.remove();
    bar.reset();
    cart.reset();
    test::drain();
    store->setKotHook({});
    store->setPrintQueue(nullptr);
    queue.reset();
    test::ScreenTest::TearDown();
  }

  // Opens table T2, adds the item and sends it to the kitchen; returns the KOT made.
  Json sendKot(const std::string& itemId) {
    const Json* t2 = nullptr;
    for (const Json& t : in().boot()["tables"])
      if (t["id"] == "t2") t2 = &t;
    if (!store->activeOrder()) store->openTable(*t2);
    add(itemId);
    std::vector<Json> kots = test::drive(store->sendKot());
    if (kots.size() != 1) throw std::runtime_error("expected one KOT");
    return kots[0];
  }
  // A job that has failed at least once, so it waits for its printer's next try.
  bool waitsAfterAFailure(size_t jobs) {
    const auto& w = queue->waiting();
    if (w.size() != jobs) return false;
    for (const PrintJob& j : w)
      if (j.error.empty()) return false;
    return true;
  }
  void showBar() {
    bar = std::make_unique<ui::TopBar>(*store, [] {}, [] {});
    show(*bar);
  }
  void showCart() {
    cart = std::make_unique<ui::CartPage>(*store, [](std::string) {}, [this] { return lifetime.token(); });
    refreshes = store->subscribe([this](Changes) { cart->refresh(); });
    show(*cart);
    cart->refresh();
  }
  // Opens the cart's "More" menu and returns its "Reprint KOT".
  Gtk::Button& reprintItem() {
    cart->moreButton().clicked();
    Gtk::Popover* menu = cart->moreButton().get_popover();
    test::pumpUntil([&] { return test::find(*menu, "Reprint KOT") != nullptr; });
    return need(*menu, "Reprint KOT");
  }

  std::unique_ptr<PrintQueue> queue;
  ui::Lifetime lifetime;
  std::unique_ptr<ui::TopBar> bar;
  std::unique_ptr<ui::CartPage> cart;
  Subscription refreshes;
};

}  // namespace

TEST_F(PrintStatusTest, TicketsNotPrintedShowInTheTopBarAndMoveToTheBillPrinter) {
  test::PrinterSim kitchen(80, {}, {"--refuse-for", "30"});
  test::PrinterSim bill;
  printers->save("kitchen", test::network(kitchen.port()));
  showBar();
  ui::PrintStatus& status = bar->printStatus();
  EXPECT_FALSE(status.get_visible()) << "nothing waits yet";

  const Json first = sendKot("pizza");
  test::pumpUntil([&] { return waitsAfterAFailure(1); });
  test::drain();
  ASSERT_TRUE(status.get_mapped());
  EXPECT_EQ(status.get_accessible()->get_name(), "1 ticket not printed");
  EXPECT_TRUE(showsText(*bar, "1 ticket not printed"));

  // The list: the ticket, the printer it waits for, why, and the printer's own trouble.
  status.clicked();
  Gtk::Popover& list = status.popover();
  test::pumpUntil([&] { return list.get_mapped(); });
  const std::string error = queue->waiting()[0].error;
  EXPECT_TRUE(showsText(list, "KOT " + str(first, "number")));
  EXPECT_TRUE(showsText(list, "Waiting for Kitchen printer"));
  ASSERT_TRUE(queue->states().count("kitchen")) << "the kitchen printer's state is kept";
  // The failure is the printer's: said once, on the printer's line, not again under the ticket.
  ASSERT_EQ(queue->states().at("kitchen").problem, error);
  EXPECT_TRUE(showsText(list, "Kitchen printer: " + error));
  EXPECT_FALSE(showsText(list, error)) << error;

  // A second ticket while the list is open: the list and the count follow. It waits behind the
  // first, for the printer's next try.
  const Json second = sendKot("paneer");
  test::pumpUntil([&] { return queue->waiting().size() == 2 && showsText(list, "KOT " + str(second, "number")); });
  EXPECT_EQ(status.get_accessible()->get_name(), "2 tickets not printed");

  // "Retry now" tries at once, without waiting out the back-off: the printer still refuses.
  const int tries = queue->waiting()[0].attempts;
  need(list, "Retry now").clicked();
  test::pumpUntil([&] { return queue->waiting().size() == 2 && queue->waiting()[0].attempts > tries; });
  EXPECT_EQ(kitchen.jobCount(), 0);

  printers->save("receipt", test::network(bill.port()));
  need(list, "Print on bill printer").clicked();
  test::pumpUntil([&] { return queue->waiting().empty(); });
  test::drain();
  EXPECT_NE(bill.rendering(1).find(str(first, "number")), std::string::npos) << bill.rendering(1);
  EXPECT_NE(bill.rendering(2).find(str(second, "number")), std::string::npos) << bill.rendering(2);
  EXPECT_EQ(kitchen.jobCount(), 0);
  EXPECT_FALSE(status.get_visible()) << "nothing waits any more";
  test::pumpUntil([&] { return !list.get_visible(); });  // the list closes with nothing left in it
}

TEST_F(PrintStatusTest, TheWarningKeepsItsPlaceInTheNarrowTopBar) {
  test::PrinterSim kitchen(80, {}, {"--refuse-for", "30"});
  printers->save("kitchen", test::network(kitchen.port()));
  showBar();
  bar->setWide(false);
  sendKot("pizza");
  test::pumpUntil([&] { return waitsAfterAFailure(1); });
  test::drain();
  ui::PrintStatus& status = bar->printStatus();
  ASSERT_TRUE(status.get_mapped());
  // The narrowest window the program is used in is 600 pixels wide: the bar with an order's
  // title fits in it, and the warning cannot be squeezed below its whole text.
  int minimum = 0, natural = 0;
  status.get_preferred_width(minimum, natural);
  EXPECT_EQ(minimum, natural) << "the text is never cut";
  int barMinimum = 0, barNatural = 0;
  bar->get_preferred_width(barMinimum, barNatural);
  EXPECT_LE(barMinimum, 600);
  bar->size_allocate(Gtk::Allocation(0, 0, 600, bar->get_allocated_height()));
  const Gtk::Allocation a = status.get_allocation();
  EXPECT_LE(a.get_x() + a.get_width(), 600);
  EXPECT_GE(a.get_width(), natural);
}

TEST_F(PrintStatusTest, WithoutAQueueTheWarningNeverShows) {
  store->setPrintQueue(nullptr);
  showBar();
  showCart();
  sendKot("pizza");
  test::drain();
  EXPECT_FALSE(bar->printStatus().get_visible());
  cart->moreButton().clicked();
  test::drain();
  EXPECT_EQ(test::find(*cart->moreButton().get_popover(), "Reprint KOT"), nullptr) << "nothing prints here";
}

TEST_F(PrintStatusTest, TheOnlyKotOfTheOrderPrintsAgainMarkedReprint) {
  test::PrinterSim kitchen;
  printers->save("kitchen", test::network(kitchen.port()));
  showCart();
  store->openTable(in().boot()["tables"][1]);
  cart->refresh();
  EXPECT_FALSE(reprintItem().get_sensitive()) << "nothing was sent yet";
  cart->moreButton().get_popover()->popdown();

  const Json kot = sendKot("pizza");
  EXPECT_EQ(kitchen.rendering(1).find("REPRINT"), std::string::npos);
  reprintItem().clicked();
  const std::string again = kitchen.rendering(2);
  EXPECT_NE(again.find("REPRINT"), std::string::npos) << again;
  EXPECT_NE(again.find(str(kot, "number")), std::string::npos) << again;
  EXPECT_EQ(test::dialogShowing("Reprint KOT"), nullptr) << "one KOT prints at once";
  const std::vector<std::string> said = delivered();
  EXPECT_NE(std::find(said.begin(), said.end(), "KOT " + str(kot, "number") + " sent to print again."), said.end());
}

TEST_F(PrintStatusTest, OfSeveralKotsThePickedOnePrintsAgain) {
  test::PrinterSim kitchen;
  printers->save("kitchen", test::network(kitchen.port()));
  showCart();
  const Json first = sendKot("pizza");
  const Json second = sendKot("tea");
  kitchen.rendering(2);

  reprintItem().clicked();
  Gtk::Window& d = test::waitForDialog("Reprint KOT");
  EXPECT_TRUE(showsText(d, "KOTs of Table T2"));
  EXPECT_NE(test::find(d, "Reprint KOT " + str(first, "number")), nullptr);
  EXPECT_NE(test::find(d, "Reprint KOT " + str(second, "number")), nullptr);
  need(d, "Reprint KOT " + str(second, "number")).clicked();
  const std::string again = kitchen.rendering(3);
  EXPECT_NE(again.find("REPRINT"), std::string::npos) << again;
  EXPECT_NE(again.find(str(second, "number")), std::string::npos) << again;
  EXPECT_EQ(again.find(str(first, "number")), std::string::npos) << "only the one picked";
  test::pumpFor(200);
  EXPECT_EQ(kitchen.jobCount(), 3);
}
