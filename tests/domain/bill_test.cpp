/*
 * Prices orders held as JSON and checks the resulting preview, from the lines billed to the
 * rounded total. The builders line, order and outlet give a plain valid document, and each test
 * overrides the keys it is about. computeBill takes the order and the outlet, adds packaging and
 * charge lines to the items, settles the discount, service charge and place of supply, and leaves
 * the tax figures in calc. Amounts are whole paise and rates are basis points, so 500 is 5 %.
 * Documents that cannot be priced end in std::invalid_argument instead of a preview.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pos_core/domain/bill.hpp"

using namespace pos;

namespace {

// A fired item line whose price excludes tax. The quantity is Json rather than a number so that a
// test can pass text and see it refused.
Json line(const char* id, const char* name, Json qty, int64_t price, int rate, Json extra = Json::object()) {
  Json l{{"id", id},          {"item_id", std::string("item-") + id},
         {"variant_id", nullptr}, {"name", name},
         {"hsn_sac", nullptr},    {"qty", qty},
         {"unit_price", price},   {"rate_bps", rate},
         {"price_includes_tax", false}, {"addons", Json::array()},
         {"notes", nullptr},      {"status", "fired"},
         {"kot_id", "k1"},        {"station", "kitchen"},
         {"updated_at", "2025-01-01T10:00:00.000Z"}, {"kind", "item"},
         {"packaging", 0}};
  // The extras go in last, so they replace a default of the same name, such as the status, as well
  // as adding new keys.
  for (auto it = extra.begin(); it != extra.end(); ++it) l[it.key()] = it.value();
  return l;
}

// An open order without buyer GSTIN or discount. Its updated_at is a day later than that of its
// lines, which lets a test tell from which of the two a generated line took its time.
Json order(const char* type, Json lines, Json extra = Json::object()) {
  Json o{{"id", "o1"},          {"order_type", type},       {"table_id", nullptr}, {"status", "open"},
         {"customer_gstin", nullptr}, {"discount", 0},    {"updated_at", "2025-01-02T11:00:00.000Z"},
         {"lines", std::move(lines)}};
  for (auto it = extra.begin(); it != extra.end(); ++it) o[it.key()] = it.value();
  return o;
}

// An outlet in state 29 with a 10 % service charge rate. It leaves out round_off, composition and
// charges, so tests that do not set them rely on the defaults.
Json outlet(Json extra = Json::object()) {
  Json o{{"id", "out1"}, {"name", "Cafe Blue"}, {"state_code", "29"}, {"service_charge_bps", 1000}};
  for (auto it = extra.begin(); it != extra.end(); ++it) o[it.key()] = it.value();
  return o;
}

}  // namespace

// Add-ons follow the name after a plus and are separated by commas. An empty list, a null and a
// missing key all mean no add-ons, and a line without a name gives an empty label.
TEST(Bill, LineLabel) {
  struct Case {
    Json line;
    const char* label;
  } cases[] = {
      {Json{{"name", "Burger"}}, "Burger"},
      {Json{{"name", "Burger"}, {"addons", Json::array()}}, "Burger"},
      {Json{{"name", "Burger"}, {"addons", nullptr}}, "Burger"},
      {Json{{"name", "Burger"}, {"addons", {{{"id", "a"}, {"name", "Cheese"}}}}}, "Burger + Cheese"},
      {Json{{"name", "Burger"}, {"addons", {{{"name", "Cheese"}}, {{"name", "Egg"}}}}}, "Burger + Cheese, Egg"},
      {Json{{"addons", Json::array()}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lineLabel(c.line), c.label) << c.line.dump();
}

// Items are 30000 + 10000, and the discount of 1000 splits 750 to 250. The 10 % service charge on
// the remaining 39000 is 3900, which makes the taxable values 32175 and 10725. Tax is 804 twice
// and 966 twice, so the sum is 46440 and rounding to a whole rupee takes off 40.
TEST(Bill, DineInMatchesTheTwoLineWorkedExample) {
  Json o = order("dine_in", Json::array({line("l1", "Paneer", 2, 15000, 500), line("l2", "Soda", 1, 10000, 1800),
                                         line("l3", "Old", 1, 99999, 500, {{"status", "cancelled"}})}),
                 {{"discount", 1000}, {"service_charge_accepted", true}});
  auto p = computeBill(o, outlet());
  EXPECT_EQ(p.amount, 1000);
  EXPECT_EQ(p.discountName, "Manual");
  EXPECT_EQ(p.scBps, 1000);
  EXPECT_FALSE(p.pos.interState);
  EXPECT_EQ(p.pos.stateCode, "29");
  ASSERT_EQ(p.size(), 2u);  // the cancelled line is not billed
  EXPECT_EQ(p.calc.total, 46400);
  EXPECT_EQ(p.calc.roundOff, -40);
  EXPECT_EQ(p.calc.serviceCharge, 3900);

  Json j = toJson(p);
  // The keys are compared as a list, so their order counts too: a key added, dropped or moved in
  // toJson fails here.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"amount", "discountName", "scBps", "pos", "lines", "calc"}));
  EXPECT_EQ(j["pos"], (Json{{"interState", false}, {"stateCode", "29"}}));
  EXPECT_EQ(j["calc"]["total"], 46400);
}

// Packaging and charges are billed like items but were never cooked, so they must not look like
// work for the kitchen: no ticket, no station and already served.
TEST(Bill, ExtraLinesAreServedLinesWithoutKitchenWork) {
  Json o = order("takeaway", Json::array({line("l1", "Burger", 2, 15000, 500, {{"packaging", 1000}})}));
  Json charges = Json::array({{{"id", "c2"}, {"name", "Service"}, {"type", "pct"}, {"value", 500}, {"rate_bps", 1800},
                               {"auto", true}}});
  Json lines = billLines(o, outlet({{"charges", charges}}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], o["lines"][0]);  // item lines unchanged
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(lines[i]["addons"], Json::array());
    EXPECT_TRUE(lines[i]["notes"].is_null());
    EXPECT_EQ(lines[i]["status"], "served");
    EXPECT_TRUE(lines[i]["kot_id"].is_null());
    EXPECT_EQ(lines[i]["station"], "none");
    // The time is the order's, 2 January, not the 1 January of the item lines.
    EXPECT_EQ(lines[i]["updated_at"], "2025-01-02T11:00:00.000Z");
  }
  EXPECT_EQ(lines[1]["kind"], "packaging");
  EXPECT_EQ(lines[2]["kind"], "charge");
  // 5 % of the items' 30000 is 1500. Had the packaging of 2000 been part of the base, it would be
  // 1600.
  EXPECT_EQ(lines[2]["unit_price"], 1500);
}

// Both the packaging on the line and the automatic charge would add a line to an ordinary order.
// The flag must keep them out, because the discount of 15000 covers just the item and anything
// extra would leave a sum to pay.
TEST(Bill, ComplimentaryOrderHasNoExtrasAndNoServiceCharge) {
  Json o = order("dine_in", Json::array({line("l1", "Burger", 1, 15000, 500, {{"packaging", 1000}})}),
                 {{"complimentary", true}, {"discount", 15000}});
  Json charges = Json::array({{{"id", "c"}, {"name", "C"}, {"type", "fixed"}, {"value", 500}, {"rate_bps", 0},
                               {"auto", true}}});
  auto p = computeBill(o, outlet({{"charges", charges}}));
  EXPECT_EQ(p.size(), 1u);
  EXPECT_EQ(p.scBps, 0);
  EXPECT_EQ(p.calc.total, 0);
}

// Three things must come together: a dine-in order, a rate at the outlet and a
// service_charge_accepted that is the boolean true. The text "yes" does not count as consent, and
// a complimentary order gets no service charge even with consent.
TEST(Bill, ServiceChargeOnlyOnADineInOrderWhoseGuestAgreed) {
  struct Case {
    const char* type;
    Json extra;
    bool outletHasRate;
    int scBps;
  } cases[] = {
      {"dine_in", {{"service_charge_accepted", true}}, true, 1000},
      {"dine_in", Json::object(), true, 0},  // a new order: none by default
      {"dine_in", {{"service_charge_accepted", false}}, true, 0},
      {"dine_in", {{"service_charge_accepted", "yes"}}, true, 0},
      {"dine_in", {{"service_charge_accepted", true}, {"complimentary", true}}, true, 0},
      {"dine_in", {{"service_charge_accepted", true}}, false, 0},
      {"takeaway", {{"service_charge_accepted", true}}, true, 0},
      {"delivery", {{"service_charge_accepted", true}}, true, 0},
      {"counter", {{"service_charge_accepted", true}}, true, 0},
  };
  for (const Case& c : cases) {
    Json o = outlet();
    // Removing the key shows that consent alone yields nothing when the outlet has set no rate.
    if (!c.outletHasRate) o.erase("service_charge_bps");
    const Json ord = order(c.type, Json::array({line("l1", "Tea", 1, 10000, 500)}), c.extra);
    auto p = computeBill(ord, o);
    EXPECT_EQ(p.scBps, c.scBps) << c.type << " " << c.extra.dump();
    // The tea costs 10000, so a rate of 1000 basis points gives a charge of 1000.
    EXPECT_EQ(p.calc.serviceCharge, c.scBps > 0 ? 1000 : 0) << c.type << " " << c.extra.dump();
  }
}

TEST(Bill, AnAggregatorsOrderLeavesItsGstToTheOperatorUnlessOnSpecifiedPremises) {
  // 2 x 150.00 at 5 % plus a 118.00 drink that includes 18 %: net 300.00 + 100.00.
  Json lines = Json::array({line("l1", "Biryani", 2, 15000, 500),
                            line("l2", "Soda", 1, 11800, 1800, {{"price_includes_tax", true}})});
  // The inclusive drink is still split when the operator pays the tax: 11800 becomes 10000 net, so
  // the aggregator's order totals 40000. Otherwise CGST is 750 on the food and 900 on the drink,
  // SGST is the same, and 40000 + 3300 gives 43300.
  struct Case {
    const char* what;
    Json source;
    bool specifiedPremises;
    bool byOperator;
    int64_t taxable, cgst, total;
  } cases[] = {
      {"aggregator", "aggregator", false, true, 40000, 0, 40000},
      {"aggregator, hotel on specified premises", "aggregator", true, false, 40000, 750 + 900, 43300},
      {"own web store", "online", false, false, 40000, 750 + 900, 43300},
      {"counter sale", nullptr, false, false, 40000, 750 + 900, 43300},
  };
  for (const Case& c : cases) {
    Json extra = Json::object();
    // A null source leaves the key out altogether, which is how the counter sale row is told apart
    // from the named sources.
    if (!c.source.is_null()) extra["source"] = c.source;
    Json o = outlet({{"specified_premises", c.specifiedPremises}, {"round_off", true}});
    // The preview reads the order in place: it lives as long as the preview.
    const Json ord = order("delivery", lines, extra);
    auto p = computeBill(ord, o);
    EXPECT_EQ(p.taxByOperator, c.byOperator) << c.what;
    EXPECT_EQ(p.calc.taxable, c.taxable) << c.what;
    EXPECT_EQ(p.calc.cgst, c.cgst) << c.what;
    EXPECT_EQ(p.calc.sgst, c.cgst) << c.what;
    EXPECT_EQ(p.calc.igst + p.calc.cess, 0) << c.what;
    EXPECT_EQ(p.calc.total, c.total) << c.what;
    // The comparison runs both ways: no line may carry tax when the operator pays it, and each
    // line must carry some when the outlet does. This works because both lines have a rate above
    // zero.
    for (const auto& l : p.calc.lines) EXPECT_EQ(c.byOperator, l.cgst + l.sgst + l.igst + l.cess == 0) << c.what;
    for (const auto& r : p.calc.byRate) EXPECT_EQ(c.byOperator, r.cgst + r.sgst + r.igst + r.cess == 0) << c.what;
    // The key appears in the JSON only when the flag is set, so other bills keep the six keys of
    // the worked example.
    EXPECT_EQ(toJson(p).contains("taxByOperator"), c.byOperator) << c.what;
  }
}

TEST(Bill, PercentageDiscountCountsItemLinesOnly) {
  // Items 30000 + packaging 2000: 10 % is 3000, and the packaging line takes no share.
  Json o = order("takeaway", Json::array({line("l1", "Burger", 2, 15000, 500, {{"packaging", 1000}})}),
                 {{"discount_bps", 1000}});
  auto p = computeBill(o, outlet());
  EXPECT_EQ(p.amount, 3000);
  EXPECT_EQ(p.discountName, "Manual");
  ASSERT_EQ(p.calc.lines.size(), 2u);
  EXPECT_EQ(p.calc.lines[0].discount, 3000);
  EXPECT_EQ(p.calc.lines[1].discount, 0);
  EXPECT_EQ(p.calc.lines[1].taxable, 2000);
}

// The items come to 3 x 1000 = 3000. The amount field keeps what was asked for, while
// calc.discount holds what could be given: a flat 5000 stays 5000 in the first and is capped at
// 3000 in the second. With both kinds present the percentage wins, so 50 % gives 1500 and the flat
// 100 is ignored. Without an effective discount there is no name either.
TEST(Bill, DiscountAskedForAndCapped) {
  struct Case {
    const char* what;
    Json extra;
    int64_t amount;
    int64_t applied;
    bool named;
  } cases[] = {
      {"flat above the items", {{"discount", 5000}}, 5000, 3000, true},
      {"percentage wins over flat", {{"discount", 100}, {"discount_bps", 5000}}, 1500, 1500, true},
      {"none", Json::object(), 0, 0, false},
      {"negative ignored", {{"discount", -100}, {"discount_bps", -5}}, 0, 0, false},
      {"missing keys", {{"discount", nullptr}}, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto p = computeBill(order("counter", Json::array({line("l1", "Tea", 3, 1000, 0)}), c.extra), outlet());
    EXPECT_EQ(p.amount, c.amount) << c.what;
    EXPECT_EQ(p.calc.discount, c.applied) << c.what;
    EXPECT_EQ(p.discountName.has_value(), c.named) << c.what;
  }
}

// The price of 1049 includes tax. Rounding is on when the outlet does not say, so the total
// becomes 1000, and with round_off false it stays 1049. Under composition the rate drops to 0 and
// no tax is taken out of the price, so the whole 1049 is the taxable value.
TEST(Bill, OutletFlags) {
  Json o = order("counter", Json::array({line("l1", "Tea", 1, 1049, 500, {{"price_includes_tax", true}})}));
  auto rounded = computeBill(o, outlet());
  EXPECT_EQ(rounded.calc.total, 1000);
  auto exact = computeBill(o, outlet({{"round_off", false}}));
  EXPECT_EQ(exact.calc.total, 1049);
  auto composition = computeBill(o, outlet({{"composition", true}, {"round_off", false}}));
  EXPECT_EQ(composition.calc.lines[0].rateBps, 0);
  EXPECT_EQ(composition.calc.lines[0].taxable, 1049);
  EXPECT_EQ(composition.calc.cgst, 0);
}

// The buyer's GSTIN begins with 27 and the outlet is in 29, so the supply crosses a state border.
// The 5 % on 10000 is then a single IGST of 500 instead of two halves.
TEST(Bill, InterStateDeliveryToARegisteredBuyer) {
  Json o = order("delivery", Json::array({line("l1", "Thali", 1, 10000, 500)}), {{"customer_gstin", "27AAACB1234F1Z5"}});
  auto p = computeBill(o, outlet());
  EXPECT_TRUE(p.pos.interState);
  EXPECT_EQ(p.pos.stateCode, "27");
  EXPECT_EQ(p.calc.igst, 500);
  EXPECT_EQ(p.calc.cgst, 0);
}

TEST(Bill, LabelsAndCodesReachTheCalculation) {
  Json o = order("counter", Json::array({line("l1", "Burger", 1, 10000, 500,
                                              {{"hsn_sac", "2106"}, {"addons", {{{"name", "Cheese"}}}}})}));
  auto p = computeBill(o, outlet());
  EXPECT_EQ(p.calc.lines[0].name, "Burger + Cheese");
  EXPECT_EQ(p.calc.lines[0].hsnSac, "2106");
}

// The message is part of the contract, as it has to tell which line and which field to correct. A
// field of the wrong type is refused by its key, while a rate beyond the range is refused with the
// line's number as well.
TEST(Bill, UnpriceableDocumentsAreRefusedWithAReason) {
  struct Case {
    const char* what;
    Json order;
    Json outlet;
    const char* message;
  } cases[] = {
      {"outlet without state", order("counter", Json::array()), Json{{"name", "x"}}, "The outlet has no state_code"},
      {"line without rate", order("counter", Json::array({line("l1", "Tea", 1, 100, 0, {{"rate_bps", nullptr}})})),
       outlet(), "Line \"Tea\": \"rate_bps\""},
      {"fractional price", order("counter", Json::array({line("l1", "Tea", 1, 0, 0, {{"unit_price", 10.5}})})),
       outlet(), "Line \"Tea\": \"unit_price\""},
      {"text quantity", order("counter", Json::array({line("l1", "Tea", "1", 100, 0)})), outlet(),
       "Line \"Tea\": \"qty\""},
      {"lines not a list", order("counter", Json::object()), outlet(), "Order lines must be a list"},
      {"order not an object", Json::array(), outlet(), "The order must be an object"},
      {"GST rate out of range", order("counter", Json::array({line("l1", "Tea", 1, 100, 50000)})), outlet(),
       "Line 1 \"Tea\": GST rate"},
  };
  for (const auto& c : cases) {
    try {
      computeBill(c.order, c.outlet);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test by itself.
      ADD_FAILURE() << c.what;
    } catch (const std::invalid_argument& e) {
      // rfind with position 0 tests whether the text starts with the message, so the rest of the
      // wording may change freely.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.what << ": " << e.what();
    }
  }
}

// A missing list is treated as an empty one, unlike a list of the wrong type, which is refused.
TEST(Bill, OrderWithoutLinesIsAZeroBill) {
  Json o = order("dine_in", Json::array());
  o.erase("lines");
  auto p = computeBill(o, outlet());
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.calc.total, 0);
}
