// The corrections during service from the cart, in a real window over a real store: a void that
// a manager approves, a move to a free table, a merge into an occupied one, a split bill and the
// notes for the kitchen.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pos_core/ui/sale/cart_page.hpp"
#include "pos_core/ui/shell/lifetime.hpp"
#include "support/approvals.hpp"
#include "support/screen_fixture.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::need;
using pos::test::waitForDialog;

namespace {

// Shows a cart page over the fixture's store, with a server that answers approvals and two more
// tables to move to. Every store change refreshes the cart through a subscription, so many tests
// need not refresh it themselves.
class CorrectionsTest : public test::ScreenTest {
 protected:
  void SetUp() override {
    test::ScreenTest::SetUp();
    approving.serve(api, in().boot());
    Json& tables = in().boot()["tables"];
    tables.push_back(Json{{"id", "t5"}, {"name", "T5"}, {"seats", 4}, {"floor_id", "f1"}});
    tables.push_back(Json{{"id", "t6"}, {"name", "T6"}, {"seats", 4}, {"floor_id", "f1"}});
    cart = std::make_unique<ui::CartPage>(*store, [](std::string) {}, [this] { return lifetime.token(); });
    refreshes = store->subscribe([this](Changes) { cart->refresh(); });
    show(*cart);
  }
  void TearDown() override {
    closeDialogs();
    // The callback uses the cart, so the subscription has to go before the cart is freed. The
    // window likewise lets go of the cart before the reset.
    refreshes = {};
    window.remove();
    cart.reset();
    api.closeConnections();
    test::ScreenTest::TearDown();
  }

  // The reference points into the boot document's array: adding a table afterwards can leave it
  // dangling.
  const Json& table(const std::string& id) {
    for (const Json& t : in().boot()["tables"])
      if (t["id"] == id) return t;
    throw std::runtime_error("no table " + id);
  }
  // Opens the table, adds the items (item id, how many) and, with `send`, sends them to the
  // kitchen. Returns the order's id.
  std::string seat(const std::string& tableId, std::vector<std::pair<std::string, double>> items, bool send) {
    // Opening a table makes its order the active one, and the cart's buttons and menu then work on
    // that. A test that seats several tables therefore acts on the last. The final refresh and
    // drain make sure that the line buttons are there on return.
    store->openTable(table(tableId));
    for (const auto& [id, qty] : items)
      for (int i = 0; i < qty; ++i) add(id);
    if (send) test::drive(store->sendKot());
    cart->refresh();
    test::drain();
    return str(activeOrder(), "id");
  }
  // Opens one of the order's corrections from the cart's "More" menu.
  void more(const std::string& action) {
    cart->moreButton().clicked();
    Gtk::Popover* menu = cart->moreButton().get_popover();
    ASSERT_NE(menu, nullptr);
    // The popover opens in its own time. find() sees only mapped buttons, so waiting for the
    // action also waits for the menu to be on screen.
    test::pumpUntil([&] { return test::find(*menu, action) != nullptr; });
    need(*menu, action).clicked();
  }
  // Status is part of the search because a partial void leaves two lines with the same name, one
  // cancelled and one fired. A missing line throws, so a test that waits for one to appear polls
  // hasLine() instead.
  const Json& lineNamed(const std::string& orderId, const std::string& name, const char* status) {
    for (const Json& l : order(orderId)["lines"])
      if (l["name"] == name && l["status"] == status) return l;
    throw std::runtime_error("no " + std::string(status) + " line " + name);
  }
  bool hasLine(const std::string& orderId, const std::string& name, const char* status) {
    for (const Json& l : order(orderId)["lines"])
      if (l["name"] == name && l["status"] == status) return true;
    return false;
  }

  test::ApprovingServer approving;
  ui::Lifetime lifetime;
  std::unique_ptr<ui::CartPage> cart;
  Subscription refreshes;
};

}  // namespace

TEST_F(CorrectionsTest, ASentItemIsVoidedWithAReasonAndAManagersApproval) {
  const std::string id = seat("t2", {{"tea", 3}}, true);
  ASSERT_TRUE(store->voidNeedsApproval()) << "Asha is below manager";
  EXPECT_EQ(test::find(window, "Less Tea"), nullptr) << "a sent line is voided, not taken off";

  need(window, "Void Tea").clicked();
  Gtk::Window& d = waitForDialog("Void item");
  EXPECT_TRUE(test::showsText(d, "Void Tea"));
  // Two of the three are voided, which splits the line: a cancelled one with 2 and the sent one
  // with the remaining 1.
  need<Gtk::SpinButton>(d, "Quantity").set_value(2);
  // Without a reason the dialog says what is missing and stays.
  need(d, "Void").clicked();
  test::drain();
  ASSERT_TRUE(test::dialogShowing("Void item"));
  EXPECT_TRUE(test::showsText(d, "Give a reason for the void."));

  need(d, "Wrong item").clicked();
  need(d, "Void").clicked();
  test::approveAsMira();
  test::pumpUntil([&] { return hasLine(id, "Tea", "cancelled"); }, 10000);
  const Json& voided = lineNamed(id, "Tea", "cancelled");
  EXPECT_EQ(voided["qty"], 2);
  EXPECT_EQ(voided["void_reason"], "Wrong item");
  EXPECT_EQ(voided["approved_by"], "m1");
  EXPECT_EQ(lineNamed(id, "Tea", "fired")["qty"], 1) << "one Tea is still on the order";
  // Void was pressed twice but approval was asked once: the attempt without a reason stopped in
  // the dialog.
  ASSERT_EQ(approving.asks().size(), 1u);
  EXPECT_EQ(approving.asks()[0]["ability"], "orders.void");
}

TEST_F(CorrectionsTest, AnOrderMovesToAFreeTableAndMergesIntoAnOccupiedOneAfterAsking) {
  const std::string six = seat("t6", {{"tea", 1}}, true);
  // Seated last, so that this is the order in the cart and the one that "Move table" moves.
  const std::string two = seat("t2", {{"tea", 2}}, true);

  more("Move table");
  Gtk::Window& d = waitForDialog("Move table");
  EXPECT_EQ(test::find(d, "T2"), nullptr) << "its own table is not offered";
  // The button's accessible name is just the table's, and whether it is occupied is read from its
  // label.
  EXPECT_NE(std::string(need(d, "T6").get_label()).find("Occupied"), std::string::npos);
  need(d, "T5").clicked();
  test::pumpUntil([&] { return order(two)["table_id"] == "t5"; });
  EXPECT_EQ(order(two)["table_name"], "T5");
  EXPECT_EQ(order(two)["status"], "open");

  // Into T6, which has an order: asked first, and "Cancel" leaves both as they are.
  cart->refresh();
  more("Move table");
  need(waitForDialog("Move table"), "T6").clicked();
  // The question speaks of T5 because the order has already moved there from T2.
  Gtk::Window& ask = waitForDialog("Merge T5 into T6? Both orders become one bill at T6.");
  need(ask, "Cancel").clicked();
  test::pumpUntil([&] { return test::dialogShowing("Merge") == nullptr; });
  // Gives a merge started by mistake time to show up before the orders are checked as unchanged.
  test::pumpFor(20);
  EXPECT_EQ(order(two)["status"], "open");

  more("Move table");
  need(waitForDialog("Move table"), "T6").clicked();
  need(waitForDialog("Merge"), "Merge").clicked();
  test::pumpUntil([&] { return order(two)["status"] == "merged"; });
  EXPECT_TRUE(hasLine(six, "Tea", "fired"));
  // Summed over the lines, so that it does not matter whether the merge joins equal items or keeps
  // them apart: 1 + 2 = 3.
  int teas = 0;
  for (const Json& l : order(six)["lines"])
    if (l["name"] == "Tea") teas += l["qty"].get<int>();
  EXPECT_EQ(teas, 3) << "the two Teas of T5 joined the one of T6";
}

TEST_F(CorrectionsTest, PickedItemsSplitIntoANewBillForTheSameTable) {
  const std::string id = seat("t2", {{"tea", 3}}, true);

  more("Split bill");
  Gtk::Window& d = waitForDialog("Split bill");
  Gtk::Button& split = need(d, "Split");
  // Split is enabled only while something is picked and something stays behind. Ticking Tea picks
  // its full quantity of 3, which would empty the order; lowering it to 2 leaves 1.
  EXPECT_FALSE(split.get_sensitive()) << "nothing picked";
  need<Gtk::CheckButton>(d, "Tea").set_active(true);
  EXPECT_FALSE(split.get_sensitive()) << "all three picked: nothing would stay";
  need<Gtk::SpinButton>(d, "Quantity of Tea").set_value(2);
  ASSERT_TRUE(split.get_sensitive());
  split.clicked();

  const Json* part = nullptr;
  test::pumpUntil([&] {
    // The new order's id is not known beforehand, so it is recognised as an order other than the
    // first that carries split number 2.
    for (const auto& [oid, o] : store->orders())
      if (oid != id && o["split_no"] == 2) part = &o;
    return part != nullptr;
  });
  EXPECT_EQ((*part)["table_id"], "t2");
  EXPECT_EQ(lineNamed(id, "Tea", "fired")["qty"], 1);
  // Together with the 1 left on the first bill, this accounts for all three Teas: none is lost or
  // doubled.
  double moved = 0;
  for (const Json& l : (*part)["lines"])
    if (l["name"] == "Tea") moved += l["qty"].get<double>();
  EXPECT_EQ(moved, 2);
  const std::vector<std::string> said = delivered();
  EXPECT_NE(std::find(said.begin(), said.end(), "Split into T2 and T2 \u00B7 2"), said.end());
}

TEST_F(CorrectionsTest, NotesAreSetClearedAndShownUnderTheLine) {
  const std::string id = seat("t2", {{"tea", 1}}, false);

  need(window, "Note for Tea").clicked();
  Gtk::Window& d = waitForDialog("Note for Tea");
  need(d, "No onion").clicked();
  need(d, "Jain").clicked();
  // Each tapped suggestion is appended to the field, separated by a comma and a blank.
  EXPECT_EQ(need<Gtk::Entry>(d, "Note").get_text(), "No onion, Jain");
  need(d, "Save").clicked();
  test::pumpUntil([&] { return order(id)["lines"][0]["notes"] == "No onion, Jain"; });
  test::drain();
  // Nothing refreshes the cart by hand here: the note gets on screen through the store
  // subscription.
  EXPECT_TRUE(test::showsText(window, "No onion, Jain"));

  // The order's own note, from the menu; typed text is kept without its blanks.
  more("Kitchen note");
  Gtk::Window& k = waitForDialog("Kitchen note");
  // The field takes 140 characters, but an emoji counts two where the note is kept: the dialog
  // says so and stays open.
  std::string chillies;
  // This emoji takes two UTF-16 units, so 71 of them count 142 against the limit of 140 although
  // the field holds only 71 characters; 70 would just fit.
  for (int i = 0; i < 71; ++i) chillies += "\U0001F336";
  need<Gtk::Entry>(k, "Note").set_text(chillies);
  need(k, "Save").clicked();
  test::drain();
  ASSERT_TRUE(test::dialogShowing("Kitchen note"));
  EXPECT_TRUE(test::showsText(k, "A note holds at most 140 characters."));
  need<Gtk::Entry>(k, "Note").set_text("  Serve together  ");
  need(k, "Save").clicked();
  test::pumpUntil([&] { return field(order(id), "kitchen_note") == "Serve together"; });

  need(window, "Note for Tea").clicked();
  Gtk::Window& again = waitForDialog("Note for Tea");
  EXPECT_EQ(need<Gtk::Entry>(again, "Note").get_text(), "No onion, Jain") << "the dialog opens on the note";
  need(again, "Clear").clicked();
  // Clearing stores null, not an empty text.
  test::pumpUntil([&] { return order(id)["lines"][0]["notes"].is_null(); });
  test::drain();
  EXPECT_FALSE(test::showsText(window, "No onion, Jain"));
}
