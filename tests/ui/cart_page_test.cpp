// The cart in a real window: the discount flow with a manager's approval, and the customer dialog.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "data/store_fixture.hpp"
#include "pos_core/ui/sale/cart_page.hpp"
#include "pos_core/ui/shell/lifetime.hpp"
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
  EXPECT_EQ(cart->view().totals[1].label, "Service charge");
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
