// Accepting an online order at a scripted server: orders whose lines are not what the menu here
// asks, or do not add up to what the customer paid, which the back office never sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pos_core/core/async.hpp"
#include "store_fixture.hpp"
#include "support/fake_server.hpp"

using namespace pos;
using namespace pos::test;

// ---- an order whose lines do not add up to what the customer paid ----

namespace {

class OnlineAtAScriptedServer : public SaleTest {
 protected:
  FakeServer fake;
  void SetUp() override {
    SaleTest::SetUp();
    api.baseUrl = fake.base();
    api.token = "device-token";
    fake.reply("POST", R"(/api/pos/online-orders/[^/]+/accept)", 200, "{}");
    fake.reply("GET", "/api/pos/online-orders", 200, R"({"enabled": true, "orders": []})");
  }
};

}  // namespace

TEST_F(OnlineAtAScriptedServer, APaidOrderThatDoesNotAddUpIsPaidWhatTheCustomerPaidAndTheRestStaysDue) {
  // Tea is ₹20.00 on this menu (tax included); the customer was asked ₹18.00 a cup, and the
  // channel says it collected ₹30.00 for two.
  Json line = saleLine("Tea", 1800, 500, Json{{"item_id", "tea"}, {"price_includes_tax", true}, {"qty", 2}});
  Json online{{"id", "inbox-77"},         {"channel", "swiggy"},       {"status", "pending"},
              {"number", "77"},           {"total", 3000},             {"fulfilment", "delivery"},
              {"order_id", uuidv7()},     {"external_ref", "SWG123"},  {"payment_status", "paid"},
              {"lines", Json::array({line})}};
  drive(store->acceptOnline(online), 20000);
  const std::string id = online["order_id"];
  Json bill = *store->invoiceFor(id);
  // An order summary: ₹36.00 taxed, ₹34.29 without the GST the operator pays, rounded to ₹34.00;
  // the ₹6.00 the customer did not pay stays due.
  EXPECT_EQ(bill["totals"]["total"], 3400);
  EXPECT_EQ(store->paidFor(id), 2800);
  EXPECT_EQ(bill["status"], "issued");
  EXPECT_EQ(delivered(), (std::vector<std::string>{
                             "Swiggy #77 is billed at the prices the customer ordered at, not this terminal's menu: "
                             "Tea ₹18.00 (menu ₹20.00).",
                             "Swiggy #77: with the GST the operator pays, the order comes to ₹36.00 but the customer's order was "
                             "₹30.00. ₹6.00 stays "
                             "due on the bill; check it before handing the order over."}));
}
