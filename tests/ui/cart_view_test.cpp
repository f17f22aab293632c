// What the cart shows for an order in each state, and the discount dialog's rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "pos_core/ui/sale/cart_dialogs.hpp"
#include "pos_core/ui/sale/cart_view.hpp"

using namespace pos;
using namespace pos::ui;

namespace {

// The quantity is passed as Json, not as a number type, so that 2, 0.5 and 2.0 keep their JSON
// kind: the cart writes an integer 2 and a floating 2.0 differently.
Json line(const char* id, const char* status, Json qty = 1, int64_t price = 10000) {
  return Json{{"id", id},       {"name", "Dal"},  {"qty", qty},          {"unit_price", price},
              {"status", status}, {"station", "tandoor"}, {"addons", Json::array()}};
}

// The table decides the order type: without one this is a counter order with null table fields,
// with one it is a dine-in order at T3.
Json order(const char* status, Json lines, Json table = nullptr) {
  return Json{{"id", "o1"},        {"order_type", table.is_null() ? "counter" : "dine_in"}, {"status", status},
              {"table_id", table}, {"table_name", table.is_null() ? Json() : Json("T3")},  {"lines", lines}};
}

// A bill with 2.5 % CGST and as much SGST, without going through the real computation. Dividing by
// 40 drops fractions of a paisa: calcOf(80000, 10000) taxes 70000, so each half is 1750 and the
// total 73500. No bill lines are filled in, so tests about lines the bill adds use computeBill
// instead.
TaxBillResult calcOf(int64_t subtotal, int64_t discount = 0) {
  TaxBillResult c;
  c.subtotal = subtotal;
  c.discount = discount;
  c.cgst = (subtotal - discount) / 40;
  c.sgst = c.cgst;
  c.total = subtotal - discount + 2 * c.cgst;
  return c;
}

}  // namespace

// Each row pairs an order state with the controls it leaves usable. Sending needs a pending line,
// paying needs any line, and a billed order can only be paid. An order at a table has its type
// settled, so the chooser goes. A null payText means that the button names the amount still due.
TEST(CartView, WhatTheOrderStateAllows) {
  struct Case {
    const char* what;
    Json order;
    bool typeChooser, customer, discount, sendKotShown, sendKot, pay;
    const char* payText;
    bool qtyButtons;
  } cases[] = {
      {"open, no lines", order("open", Json::array()), true, true, false, true, false, false, "Bill & pay", false},
      {"open, pending", order("open", Json::array({line("a", "pending")})), true, true, true, true, true, true,
       "Bill & pay", true},
      {"open, all sent", order("open", Json::array({line("a", "fired")})), true, true, true, true, false, true,
       "Bill & pay", false},
      {"open table order", order("open", Json::array({line("a", "pending")}), "t3"), false, true, true, true, true,
       true, "Bill & pay", true},
      {"billed", order("billed", Json::array({line("a", "fired")})), false, false, false, false, false, true,
       nullptr, false},
  };
  for (const auto& c : cases) {
    TaxBillResult calc = calcOf(10000);
    CartView v = cartView(c.order, calc, 2000);
    EXPECT_EQ(v.showTypeChooser, c.typeChooser) << c.what;
    EXPECT_EQ(v.customerEnabled, c.customer) << c.what;
    EXPECT_EQ(v.discountEnabled, c.discount) << c.what;
    EXPECT_EQ(v.showSendKot, c.sendKotShown) << c.what;
    EXPECT_EQ(v.sendKotEnabled, c.sendKot) << c.what;
    EXPECT_EQ(v.payEnabled, c.pay) << c.what;
    // For the billed order 2000 paise are already paid: the total is 10000 + 250 + 250 = 10500, so
    // the button asks for 8500.
    EXPECT_EQ(v.payText, c.payText ? std::string(c.payText) : "Pay " + formatINR(calc.total - 2000)) << c.what;
    // The order without lines has no row to check here; its false in the table is only a filler.
    for (const auto& row : v.lines) EXPECT_EQ(row.canChange, c.qtyButtons) << c.what;
  }
}

TEST(CartView, LinesTotalsAndTheMiniCart) {
  // Four lines cover the cases: an integer quantity, a fraction already sent, a cancelled line,
  // and a whole number stored as floating point. The count leaves out the cancelled one: 2 + 0.5 +
  // 2.0 = 4.5 items.
  Json o = order("open", Json::array({line("a", "pending", 2), line("b", "fired", 0.5, 33333),
                                      line("c", "cancelled", 1), line("d", "fired", 2.0)}));
  o["discount_bps"] = 1250;
  o["customer_name"] = "Meera";
  o["customer_phone"] = "9876543210";
  CartView v = cartView(o, calcOf(80000, 10000), 0);
  ASSERT_EQ(v.lines.size(), 3u);  // the cancelled line is not billed
  EXPECT_EQ(v.lines[0].qty, "2");
  EXPECT_EQ(v.lines[0].subtitle, formatINR(10000));
  EXPECT_EQ(v.lines[1].qty, "0.5");
  EXPECT_EQ(v.lines[1].amount, formatINR(16667));  // 16666.5 rounds away from zero
  EXPECT_EQ(v.lines[1].subtitle, formatINR(33333) + " \u00B7 sent to tandoor");
  EXPECT_EQ(v.lines[2].qty, "2.0");  // a weight entered whole
  EXPECT_EQ(v.customerLine, "Meera \u00B7 9876543210");
  // Stops the test before the rows are indexed below if there are too few of them.
  ASSERT_GE(v.totals.size(), 3u);
  EXPECT_EQ(v.totals[0], (CartTotalRow{"Subtotal", formatINR(80000), false}));
  // The percentage in the label comes from the order's basis points and the amount from the
  // calculated bill. Here they agree: 12.5 % of 80000 is 10000.
  EXPECT_EQ(v.totals[1], (CartTotalRow{"Discount (12.5%)", "\u2212" + formatINR(10000), false}));
  EXPECT_EQ(v.totals.back().label, "Total");
  EXPECT_TRUE(v.totals.back().big);
  EXPECT_EQ(v.miniCount, "4.5 items");
  Json two = order("open", Json::array({line("a", "pending", 2), line("b", "pending", 0.5)}));
  EXPECT_EQ(cartView(two, calcOf(1), 0).miniCount, "2.5 items");
  EXPECT_EQ(cartView(order("open", Json::array()), calcOf(0), 0).miniCount, "0 items");
}

TEST(CartView, PercentTextAndLimits) {
  struct Case {
    int64_t bps;
    const char* text;
  } cases[] = {{1000, "10.0"}, {1250, "12.5"}, {1234, "12.34"}, {5, "0.05"}, {0, "0.0"}, {10000, "100.0"}};
  // Basis points are hundredths of a percent. One decimal is kept even when it is zero, and a
  // second appears only when needed: 1000 gives "10.0", 1250 "12.5" and 1234 "12.34".
  for (const auto& c : cases) EXPECT_EQ(percentText(c.bps), c.text);
  // No limit at all and a limit of zero are opposites: nullopt lets the person give any discount,
  // while 0 sends even the smallest one to a manager.
  EXPECT_EQ(discountLimitText(std::nullopt), "You can give any discount.");
  EXPECT_EQ(discountLimitText(1000), "Your limit: 10.0% (more needs a manager PIN).");
  EXPECT_EQ(discountLimitText(0), "Your limit: 0.0% (more needs a manager PIN).");
}

// The result is in basis points, rounded to the nearest: "12.345" is 1234.5 and becomes 1235.
// Blank text and "abc" both give 0, which takes the discount off. A percentage below 0 or above
// 100 gives nothing, as does a missing reason where one is required; 0 needs no reason even then.
TEST(DiscountDialog, ApplyRulesAndApproval) {
  std::optional<std::string> none, reason = "Regular";
  struct Case {
    const char* text;
    bool required;
    std::optional<std::string> reason;
    std::optional<int64_t> bps;  // nothing: the dialog stays open
  } cases[] = {
      {"12.5", false, none, 1250}, {" 10 ", false, none, 1000},  {"", false, none, 0},
      {"abc", false, none, 0},     {"0", true, none, 0},         {"101", false, none, std::nullopt},
      {"-5", false, none, std::nullopt}, {"25", true, none, std::nullopt}, {"25", true, reason, 2500},
      {"12.345", false, none, 1235},
  };
  for (const auto& c : cases) EXPECT_EQ(applyDiscount(c.text, c.required, c.reason), c.bps) << '"' << c.text << '"';

  EXPECT_TRUE(needsApproval(1250, 1000));
  EXPECT_FALSE(needsApproval(1000, 1000));  // the limit itself needs nobody
  // Without a limit no percentage needs approval, however high.
  EXPECT_FALSE(needsApproval(2500, std::nullopt));
  EXPECT_TRUE(needsApproval(1, 0));
  EXPECT_FALSE(needsApproval(0, 0));  // "Remove" never asks
}

TEST(DiscountDialog, ReasonsAndTheStartingText) {
  // The configured reasons may be objects with a name or a label, bare strings or other values.
  // Each becomes text and their order is kept, so the number 7 ends up as "7".
  Json boot{{"discount_reasons", Json::array({Json{{"name", "Regular"}}, Json{{"label", "Staff"}}, "Birthday", 7})}};
  EXPECT_EQ(discountReasons(boot), (std::vector<std::string>{"Regular", "Staff", "Birthday", "7"}));
  EXPECT_TRUE(discountReasons(Json::object()).empty());
  EXPECT_EQ(discountFieldText(Json{{"discount_bps", 1000}}), "10.0");
  // No discount leaves the field empty instead of showing "0.0".
  EXPECT_EQ(discountFieldText(Json{{"discount_bps", 0}}), "");
}

TEST(CartView, TheServiceChargeSwitchOnlyWhereAGuestCanAgreeToIt) {
  Json dineIn = order("open", Json::array({line("a", "fired")}), "t3");
  Json agreed = dineIn;
  agreed["service_charge_accepted"] = true;
  // Built from the agreed order, so that the complimentary flag alone accounts for the hidden
  // switch.
  Json comp = agreed;
  comp["complimentary"] = true;
  struct Case {
    const char* what;
    Json order;
    int64_t outletBps;
    bool shown, on;
  } cases[] = {
      {"dine-in, not asked yet", dineIn, 750, true, false},
      {"dine-in, agreed", agreed, 750, true, true},
      {"outlet without a rate", agreed, 0, false, true},
      {"complimentary", comp, 750, false, true},
      {"counter order", order("open", Json::array({line("a", "fired")})), 750, false, false},
      {"billed", order("billed", Json::array({line("a", "fired")}), "t3"), 750, false, false},
  };
  // Shown and on are separate answers. On repeats the consent stored with the order, even while
  // the switch is hidden, as for an outlet without a rate. Shown needs an open dine-in order that
  // is not complimentary and a rate above zero. The label is filled only for a switch that is
  // shown: 750 basis points read "7.5%".
  for (const Case& c : cases) {
    CartView v = cartView(c.order, calcOf(10000), 0, c.outletBps);
    EXPECT_EQ(v.showServiceCharge, c.shown) << c.what;
    EXPECT_EQ(v.serviceChargeOn, c.on) << c.what;
    EXPECT_EQ(v.serviceChargeLabel, c.shown ? "Service charge 7.5%" : "") << c.what;
  }
}

// The subtotal covers more than the order's own lines whenever the bill adds lines of its own:
// the cart names each of them, with its amount, as the printed bill does, so that what is on
// screen adds up.
TEST(CartView, TheBillsOwnLinesAreShownAsThePrintedBillNamesThem) {
  // Packaging is an amount per portion. With a quantity of 2, the 2000 used below makes a charge
  // of 4000, or 40 rupees, and the dish itself comes to 60000.
  auto dish = [](const char* id, int64_t price, int64_t packaging) {
    return Json{{"id", id},     {"name", "Biryani"}, {"qty", 2},     {"unit_price", price}, {"rate_bps", 500},
                {"hsn_sac", "996331"}, {"price_includes_tax", false}, {"kind", "item"}, {"status", "pending"},
                {"packaging", packaging}, {"addons", Json::array()}};
  };
  // The delivery charge is limited to delivery orders, so the takeaway case gets packaging only.
  // The service charge of 1000 basis points on 60000 is 6000, the 60 rupees expected for the guest
  // who agreed.
  const Json outlet{{"state_code", "29"},
                    {"service_charge_bps", 1000},
                    {"charges", Json::array({Json{{"id", "chg-delivery"}, {"name", "Delivery charge"}, {"type", "fixed"},
                                                  {"value", 4000}, {"rate_bps", 1800}, {"sac", "996813"},
                                                  {"is_active", true}, {"order_types", Json::array({"delivery"})},
                                                  {"auto", true}}})}};
  auto orderOf = [&](const char* type, Json extra = Json::object()) {
    Json o{{"id", "o1"}, {"order_type", type}, {"status", "open"}, {"lines", Json::array({dish("a", 30000, 2000)})}};
    // Entries in `extra` are added to the order, and would replace a field of the same name.
    for (auto& [k, v] : extra.items()) o[k] = v;
    return o;
  };
  struct Case {
    const char* what;
    Json order;
    std::vector<CartTotalRow> before;  // the rows above "Subtotal"
    const char* serviceCharge;         // its row below the subtotal, if any
  } cases[] = {
      {"dine-in, the guest agreed to the service charge",
       orderOf("dine_in", Json{{"service_charge_accepted", true}}), {}, "\u20B960.00"},
      {"dine-in, not agreed", orderOf("dine_in"), {}, nullptr},
      {"takeaway: packaging of two portions", orderOf("takeaway"), {{"Packaging charges", "\u20B940.00", false}}, nullptr},
      {"delivery: packaging and the delivery charge", orderOf("delivery"),
       {{"Packaging charges", "\u20B940.00", false}, {"Delivery charge", "\u20B940.00", false}}, nullptr},
      {"complimentary delivery: nothing added", orderOf("delivery", Json{{"complimentary", true}}), {}, nullptr},
  };
  for (const Case& c : cases) {
    // The real bill is computed here because the extra rows are taken from the lines it adds.
    const BillPreview preview = computeBill(c.order, outlet);
    const CartView v = cartView(c.order, preview.calc, 0, 1000);
    ASSERT_EQ(v.lines.size(), 1u) << c.what;  // the bill's own lines are no cart lines
    // Strictly greater, since the rows above are sliced off and the one right after them is read
    // as the subtotal.
    ASSERT_GT(v.totals.size(), c.before.size()) << c.what;
    const std::vector<CartTotalRow> above(v.totals.begin(), v.totals.begin() + static_cast<long>(c.before.size()));
    EXPECT_EQ(above, c.before) << c.what;
    EXPECT_EQ(v.totals[c.before.size()].label, "Subtotal") << c.what;
    // What is listed adds up to the subtotal.
    int64_t listed = lineGrossOf(c.order.at("lines").at(0));
    for (size_t i = 0; i < c.before.size(); ++i) listed += preview.calc.lines[1 + i].gross;
    EXPECT_EQ(formatINR(listed), v.totals[c.before.size()].amount) << c.what;
    // Looks for the beginning of the label only, so that where no service charge is expected a row
    // with any other ending would also fail the test.
    const auto sc = std::find_if(v.totals.begin(), v.totals.end(),
                                 [](const CartTotalRow& r) { return r.label.find("Service charge") == 0; });
    if (c.serviceCharge) {
      ASSERT_NE(sc, v.totals.end()) << c.what;
      EXPECT_EQ(sc->label, "Service charge (optional)");
      EXPECT_EQ(sc->amount, c.serviceCharge);
    } else {
      // Reaching the end means that no such row was found.
      EXPECT_EQ(sc, v.totals.end()) << c.what;
    }
  }
}

// The answer is either a problem to show, as a string, or the values to store. Texts are trimmed,
// and a blank one becomes no value, as the phone does here. The GSTIN is also put in capitals. A
// business name and an address are demanded only along with a GSTIN, so a form with all three
// blank is fine.
TEST(CustomerAnswer, ABusinessBuyerNeedsAValidGstinItsNameAndItsAddress) {
  struct Case {
    const char* gstin;
    const char* legalName;
    const char* address;
    const char* problem;  // null: stored
    const char* stored;
  } cases[] = {
      {"", "", "", nullptr, nullptr},
      {" 07aaacr5055k1z9 ", "R Foods", "Connaught Place", nullptr, "07AAACR5055K1Z9"},
      {"07AAACR5055K1Z6", "R Foods", "Connaught Place",
       "The GSTIN's last character does not match: check it for a typing mistake.", nullptr},
      {"07AAACR5055K1Z9", " ", "Connaught Place", "Enter the business name for a bill with a GSTIN.", nullptr},
      {"07AAACR5055K1Z9", "R Foods", "", "Enter the business address for a bill with a GSTIN.", nullptr},
  };
  for (const Case& c : cases) {
    auto a = customerAnswer(" Ravi ", "", c.gstin, c.legalName, c.address);
    if (c.problem) {
      ASSERT_TRUE(std::holds_alternative<std::string>(a)) << c.gstin;
      EXPECT_EQ(std::get<std::string>(a), c.problem);
      continue;
    }
    // The message reads the other alternative, which would throw if the answer were good;
    // GoogleTest evaluates it only when the check fails.
    ASSERT_TRUE(std::holds_alternative<CustomerAnswer>(a)) << c.gstin << ": " << std::get<std::string>(a);
    const CustomerAnswer& got = std::get<CustomerAnswer>(a);
    EXPECT_EQ(got.name, "Ravi");
    EXPECT_FALSE(got.phone);
    EXPECT_EQ(got.gstin.value_or(""), c.stored ? c.stored : "");
  }
}
