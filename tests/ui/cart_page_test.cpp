// The cart in a real window: the discount flow with a manager's approval, and the customer dialog.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "data/store_fixture.hpp"
#include "pos_core/ui/sale/cart_page.hpp"
#include "pos_core/ui/shell/lifetime.hpp"
#include "pos_core/ui/shell/theme.hpp"
#include "pos_core/ui/sale/cart_view.hpp"
#include "support/fake_server.hpp"
#include "ui/hostile_texts.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::need;
using pos::test::typeKey;
using pos::test::waitForDialog;

namespace {

class CartTest : public test::SaleTest {
 protected:
  void SetUp() override {
    fake.server().Post("/api/pos/approve", [this](const httplib::Request& req, httplib::Response& res) {
      approvals.push_back(Json::parse(req.body));
      res.set_content(R"({"staff": {"id": "m1", "name": "Mira", "abilities": ["*"]}})", "application/json");
    });
    test::SaleTest::SetUp();
    api.baseUrl = fake.base();
    api.token = "device-token";
    in().boot()["staff"] = Json::parse(R"([{"id": "s1", "name": "Asha"}, {"id": "m1", "name": "Mira"}])");
    // Asha may give up to 10 % alone.
    in().staff() = Json{{"id", "s1"}, {"name", "Asha"}, {"abilities", Json::array({"discount.small"})}};
    id = saveOrder("takeaway", Json::array({test::saleLine("Tea", 20000, 500)}));
    cart = std::make_unique<ui::CartPage>(
        *store, [this](std::string o) { paid.push_back(o); }, [this] { return lifetime.token(); });
    window.add(*cart);
    window.set_default_size(400, 600);
    window.show_all();
    cart->refresh();
  }
  void TearDown() override {
    window.remove();
    cart.reset();
    api.closeConnections();
    test::SaleTest::TearDown();
  }
  // Opens the discount dialog, types the percentage and presses Apply.
  void applyDiscount(const std::string& percent) {
    cart->discountButton().clicked();
    Gtk::Window& d = waitForDialog("Discount on food");
    need<Gtk::Entry>(d, "Percent").set_text(percent);
    need(d, "Apply").clicked();
  }

  test::FakeServer fake;
  std::vector<Json> approvals;
  std::vector<std::string> paid;
  ui::Lifetime lifetime;
  std::string id;
  Gtk::Window window;
  std::unique_ptr<ui::CartPage> cart;
};

}  // namespace

TEST_F(CartTest, ADiscountBeyondTheLimitWaitsForAManager) {
  EXPECT_EQ(cart->view().totals.size(), 4u);  // subtotal, CGST, SGST, total
  // 12.5 % is beyond Asha's 10 %: the approval dialog opens, and closing it changes nothing.
  applyDiscount("12.5");
  Gtk::Window& approval = waitForDialog("Manager approval");
  dynamic_cast<Gtk::Dialog&>(approval).response(Gtk::RESPONSE_DELETE_EVENT);
  test::pumpUntil([&] { return test::dialogShowing("Manager approval") == nullptr; });
  test::pumpFor(20);
  EXPECT_EQ(int64(order(id), "discount_bps"), 0);

  // Mira approves with her PIN: 1250 basis points, approved by her.
  applyDiscount("12.5");
  Gtk::Window& again = waitForDialog("Manager approval");
  need(again, "Mira").clicked();
  for (guint k : {GDK_KEY_2, GDK_KEY_2, GDK_KEY_2, GDK_KEY_2, GDK_KEY_Return}) typeKey(again, k);
  test::pumpUntil([&] { return int64(order(id), "discount_bps") == 1250; }, 10000);
  EXPECT_EQ(order(id)["discount_approved_by"], "m1");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]["discount_bps"], 1250);
  cart->refresh();
  EXPECT_EQ(cart->view().totals[1].label, "Discount (12.5%)");

  // 10 % is within the limit: no approval asked.
  applyDiscount("10");
  test::pumpUntil([&] { return int64(order(id), "discount_bps") == 1000; });
  EXPECT_EQ(approvals.size(), 1u);
  EXPECT_TRUE(order(id)["discount_approved_by"].is_null());
}

TEST_F(CartTest, TheCustomerDialogStoresTrimmedTextsAndCancelChangesNothing) {
  cart->customerButton().clicked();
  Gtk::Window& d = waitForDialog("Customer");
  need<Gtk::Entry>(d, "Mobile (for WhatsApp e-bill)").set_text(" 9876543210 ");
  need<Gtk::Entry>(d, "Name").set_text("   ");
  need(d, "Save").clicked();
  test::pumpUntil([&] { return order(id)["customer_phone"] == "9876543210"; });
  EXPECT_TRUE(order(id)["customer_name"].is_null());

  cart->customerButton().clicked();
  Gtk::Window& again = waitForDialog("Customer");
  need<Gtk::Entry>(again, "Name").set_text("Meera");
  need(again, "Cancel").clicked();
  test::pumpUntil([&] { return test::dialogShowing("Customer") == nullptr; });
  test::pumpFor(20);
  EXPECT_TRUE(order(id)["customer_name"].is_null());
}

TEST_F(CartTest, ABusinessGstinIsStoredOnlyOnceItChecksWithTheBusinessNameAndAddress) {
  cart->customerButton().clicked();
  Gtk::Window& d = waitForDialog("Customer");
  // The check character of this one is wrong: the dialog says so, stays open and stores nothing.
  need<Gtk::Entry>(d, "GSTIN").set_text("29ABCDE1234F1Z5");
  need<Gtk::Entry>(d, "Business name").set_text("Meera Traders");
  need<Gtk::Entry>(d, "Address").set_text("4 Park Street, Bengaluru");
  need(d, "Save").clicked();
  test::pumpFor(20);
  ASSERT_TRUE(test::dialogShowing("Customer"));
  EXPECT_TRUE(test::showsText(d, "The GSTIN's last character does not match: check it for a typing mistake."));
  EXPECT_TRUE(field(order(id), "customer_gstin").is_null());

  // Small letters and blanks around it are read as the GSTIN itself.
  need<Gtk::Entry>(d, "GSTIN").set_text("  29abcde1234f1zw ");
  need(d, "Save").clicked();
  test::pumpUntil([&] { return order(id)["customer_gstin"] == "29ABCDE1234F1ZW"; });
  EXPECT_EQ(order(id)["customer_legal_name"], "Meera Traders");
  EXPECT_EQ(order(id)["customer_address"], "4 Park Street, Bengaluru");
}

TEST_F(CartTest, TheServiceChargeSwitchAppearsOnADineInOrderAndStoresTheGuestsConsent) {
  outletDoc()["service_charge_bps"] = 1000;
  cart->refresh();
  EXPECT_FALSE(cart->serviceChargeSwitch().is_visible()) << "not on a takeaway order";

  const std::string table = saveOrder("dine_in", Json::array({test::saleLine("Dal", 20000, 500)}));
  cart->refresh();
  ASSERT_TRUE(cart->serviceChargeSwitch().is_visible());
  EXPECT_FALSE(cart->serviceChargeSwitch().get_active()) << "off until the guest agrees";
  EXPECT_EQ(cart->view().serviceChargeLabel, "Service charge 10.0%");
  const size_t rowsWithout = cart->view().totals.size();

  cart->serviceChargeSwitch().set_active(true);
  test::pumpUntil([&] { return isTrue(order(table), "service_charge_accepted"); });
  cart->refresh();
  ASSERT_EQ(cart->view().totals.size(), rowsWithout + 1);
  EXPECT_EQ(cart->view().totals[1].label, "Service charge (optional)");
  EXPECT_EQ(cart->view().totals[1].amount, "\u20B920.00");

  cart->serviceChargeSwitch().set_active(false);
  test::pumpUntil([&] { return !isTrue(order(table), "service_charge_accepted"); });
  cart->refresh();
  EXPECT_EQ(cart->view().totals.size(), rowsWithout);
}

// Whatever is typed as the percentage: refused with the dialog left open, stored when within
// Asha's limit, or sent for a manager's approval, exactly as the field reads it; never a crash
// and never a discount outside 0-100 %.
TEST_F(CartTest, HostilePercentsAreRefusedOrStoredAsTheFieldReadsThem) {
  for (const std::string& t : test::typeableHostileTexts()) {
    SCOPED_TRACE(t.substr(0, 40));
    const int64_t before = int64(order(id), "discount_bps");
    const std::optional<int64_t> read = ui::applyDiscount(t, false, std::nullopt);
    applyDiscount(t);
    test::drain();
    if (!read) {
      Gtk::Window* still = test::dialogShowing("Discount on food");
      ASSERT_NE(still, nullptr) << "a refused percentage closed the dialog";
      dynamic_cast<Gtk::Dialog&>(*still).response(Gtk::RESPONSE_CANCEL);
      test::pumpUntil([&] { return test::dialogShowing("Discount on food") == nullptr; });
      EXPECT_EQ(int64(order(id), "discount_bps"), before);
    } else if (ui::needsApproval(*read, 1000)) {
      Gtk::Window& approval = waitForDialog("Manager approval");
      dynamic_cast<Gtk::Dialog&>(approval).response(Gtk::RESPONSE_DELETE_EVENT);
      test::pumpUntil([&] { return test::dialogShowing("Manager approval") == nullptr; });
      test::pumpFor(20);
      EXPECT_EQ(int64(order(id), "discount_bps"), before);
    } else {
      test::pumpUntil([&] { return int64(order(id), "discount_bps") == *read; });
    }
    const int64_t bps = int64(order(id), "discount_bps");
    EXPECT_GE(bps, 0);
    EXPECT_LE(bps, 1000);
  }
}

// The subtotal includes what the bill adds to the order's lines: the cart lists each of those
// lines above it, and the service charge below it, named as the printed bill names them.
TEST_F(CartTest, TheBillsPackagingChargeAndServiceChargeLinesAreInTheCart) {
  outletDoc()["service_charge_bps"] = 1000;
  outletDoc()["charges"] = Json::parse(R"([{"id": "chg-delivery", "name": "Delivery charge", "type": "fixed",
    "value": 4000, "rate_bps": 1800, "sac": "996813", "is_active": true, "order_types": ["delivery"],
    "auto": true}])");
  const Json boxed = test::saleLine("Biryani", 30000, 500, Json{{"packaging", 2000}});
  struct Case {
    const char* type;
    Json extra;
    std::vector<std::pair<std::string, std::string>> rows;  // label, amount
  } cases[] = {
      {"takeaway", Json::object(), {{"Packaging charges", "\u20B920.00"}}},
      {"delivery", Json::object(), {{"Packaging charges", "\u20B920.00"}, {"Delivery charge", "\u20B940.00"}}},
      {"dine_in", Json{{"service_charge_accepted", true}}, {{"Service charge (optional)", "\u20B930.00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    saveOrder(c.type, Json::array({boxed}), c.extra);
    cart->refresh();
    test::drain();
    for (const auto& [label, amount] : c.rows) {
      EXPECT_TRUE(test::showsText(*cart, label)) << label;
      auto row = std::find_if(cart->view().totals.begin(), cart->view().totals.end(),
                              [&](const ui::CartTotalRow& r) { return r.label == label; });
      ASSERT_NE(row, cart->view().totals.end()) << label;
      EXPECT_EQ(row->amount, amount);
      EXPECT_TRUE(test::showsText(*cart, amount)) << amount;
    }
    for (const char* absent : {"Packaging charges", "Delivery charge", "Service charge (optional)"}) {
      bool listed = false;
      for (const auto& r : c.rows) listed = listed || r.first == absent;
      if (!listed) {
        EXPECT_FALSE(test::showsText(*cart, absent)) << absent;
      }
    }
  }
}

// However long the customer's name, the cart keeps its width, and its buttons stay a finger wide.
TEST_F(CartTest, ALongCustomerNameDoesNotWidenTheCartAndItsButtonsAreAFingerWide) {
  // Dressed as in the program: the theme gives the buttons their size.
  ui::installTheme();
  window.get_style_context()->add_class("quillo-root");
  test::drain();
  int minimum = 0, natural = 0;
  cart->get_preferred_width(minimum, natural);
  saveOrder("takeaway", Json::array({test::saleLine("Tea", 20000, 500)}),
            Json{{"customer_name", std::string(200, 'M') + " Venkataraghavan"}, {"customer_phone", "9876543210"}});
  cart->refresh();
  test::drain();
  int minimumNamed = 0, naturalNamed = 0;
  cart->get_preferred_width(minimumNamed, naturalNamed);
  EXPECT_LE(naturalNamed, natural);
  EXPECT_LE(minimumNamed, minimum);

  const char* const buttons[] = {"Less Tea", "More Tea", "Customer", "Discount", "Send KOT"};
  test::pumpUntil([&] {
    for (const char* name : buttons)
      if (need(*cart, name).get_allocated_height() <= 1) return false;
    return true;
  });
  for (const char* name : buttons) {
    Gtk::Button& b = need(*cart, name);
    EXPECT_GE(b.get_allocated_width(), 44) << name;
    EXPECT_GE(b.get_allocated_height(), 44) << name;
  }
}

// With more lines than the cart has room for, the one just added is scrolled into view.
TEST_F(CartTest, TheCartScrollsToTheLineJustAdded) {
  Json lines = Json::array();
  for (int i = 1; i <= 12; ++i) lines.push_back(test::saleLine("Dish " + std::to_string(i), 10000, 500));
  saveOrder("takeaway", lines);
  cart->refresh();
  Gtk::ScrolledWindow* scroll = nullptr;
  test::walk(*cart, [&](Gtk::Widget& w) {
    if (!scroll) scroll = dynamic_cast<Gtk::ScrolledWindow*>(&w);
  });
  ASSERT_NE(scroll, nullptr);
  // Whether a person sees the whole of `w` inside the cart's list.
  auto inView = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    if (!w.translate_coordinates(*scroll, 0, 0, x, y)) return false;
    return y >= 0 && y + w.get_allocated_height() <= scroll->get_allocated_height();
  };
  test::pumpUntil([&] { return test::find(*cart, "More Dish 12") && need(*cart, "More Dish 12").get_allocated_height() > 1; });
  test::pumpFor(50);
  ASSERT_FALSE(inView(need(*cart, "More Dish 12"))) << "the window is tall enough for every line; the test shows nothing";

  add("tea");
  cart->refresh();
  test::pumpUntil([&] {
    Gtk::Button* b = test::find(*cart, "More Tea");
    return b && inView(*b);
  });
  EXPECT_GT(scroll->get_vadjustment()->get_value(), 0);

  // Another tap on an earlier line's item brings that line back into view.
  scroll->get_vadjustment()->set_value(scroll->get_vadjustment()->get_upper());
  test::pumpFor(20);
  ASSERT_FALSE(inView(need(*cart, "More Dish 1")));
  test::drive(store->changeQty(lines[0]["id"].get<std::string>(), +1));
  cart->refresh();
  test::pumpUntil([&] { return inView(need(*cart, "More Dish 1")); });
}
