/*
 * Turns order lines into the extra lines for packaging and for the outlet's charges, and checks
 * their ids, amounts and codes. packagingLines groups what the items carry by tax treatment, and
 * chargeLines picks definitions by choice, state and order type before pricing them on the items.
 * Both skip cancelled lines and drop amounts that come to nothing. Both throw
 * std::invalid_argument when their input has the wrong type. The builders item and charge accept
 * odd values on purpose, so that such input can be written down.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pos_core/domain/charges.hpp"

using namespace pos;

namespace {

// The id equals the name. Quantity and packaging are Json because tests pass fractions, null and
// text there.
Json item(const char* name, Json qty, int64_t price, int rate, bool inclusive, Json packaging) {
  return Json{{"id", name},        {"name", name},   {"qty", qty},           {"unit_price", price},
              {"rate_bps", rate},  {"price_includes_tax", inclusive},        {"status", "fired"},
              {"kind", "item"},    {"packaging", packaging}};
}

// The takeaway order of the worked example: two burgers, a shake and bottled water.
Json exampleLines() {
  return Json::array({item("Burger", 2, 15000, 500, false, 1000), item("Shake", 1, 12000, 500, false, 1500),
                      item("Water", 1, 3000, 1800, true, 500)});
}

// Keeps the order of the lines, so comparing the result also checks how they are sorted.
Json ids(const Json& lines) {
  Json out = Json::array();
  for (const auto& l : lines) out.push_back(l["id"]);
  return out;
}

}  // namespace

// Burger and shake share 5 % exclusive: 2 x 1000 + 1500 = 3500. The water is 18 % inclusive and
// stands alone with 500. The id holds the rate padded to five digits and then a flag, 1 for
// exclusive and 0 for inclusive prices.
TEST(Packaging, GroupsByRateAndInclusiveFlag) {
  Json got = packagingLines(exampleLines(), "takeaway");
  Json expected = Json::parse(R"([
    {"id": "packaging-00500|1", "item_id": null, "variant_id": null, "name": "Packaging charges",
     "hsn_sac": "996331", "qty": 1, "unit_price": 3500, "rate_bps": 500, "price_includes_tax": false,
     "kind": "packaging"},
    {"id": "packaging-01800|0", "item_id": null, "variant_id": null, "name": "Packaging charges",
     "hsn_sac": "996331", "qty": 1, "unit_price": 500, "rate_bps": 1800, "price_includes_tax": true,
     "kind": "packaging"}])");
  EXPECT_EQ(got, expected);
  EXPECT_EQ(packagingLines(exampleLines(), "delivery"), expected);
}

// Packaging is multiplied by the quantity and then cut to whole paise: 7.9 gives 7, and half of
// 1000 gives 500. At the same rate the inclusive group, with flag 0, comes before the exclusive
// one. Null, zero and negative packaging produce no line.
TEST(Packaging, EdgeCases) {
  struct Case {
    const char* what;
    Json lines;
    const char* type;
    Json expectIds;
    std::vector<int64_t> amounts;
  } cases[] = {
      {"dine-in never", exampleLines(), "dine_in", Json::array(), {}},
      {"counter never", exampleLines(), "counter", Json::array(), {}},
      {"fraction of a paisa truncated", Json::array({item("a", 1, 100, 500, false, 7.9)}), "takeaway",
       {"packaging-00500|1"}, {7}},
      {"half a kilo", Json::array({item("a", 0.5, 100, 500, false, 1000)}), "takeaway", {"packaging-00500|1"}, {500}},
      {"same rate: inclusive first",
       Json::array({item("a", 1, 100, 500, false, 100), item("b", 1, 100, 500, true, 200)}), "takeaway",
       {"packaging-00500|0", "packaging-00500|1"}, {200, 100}},
      {"missing and zero packaging", Json::array({item("a", 1, 100, 500, false, nullptr), item("b", 1, 100, 500, false, 0)}),
       "takeaway", Json::array(), {}},
      {"negative packaging skipped", Json::array({item("a", 1, 100, 500, false, -300)}), "takeaway", Json::array(), {}},
      {"rate 0 pads to five digits", Json::array({item("a", 3, 100, 0, false, 10)}), "takeaway", {"packaging-00000|1"},
       {30}},
  };
  for (auto& c : cases) {
    Json got = packagingLines(c.lines, c.type);
    EXPECT_EQ(ids(got), c.expectIds) << c.what;
    // The second condition keeps the loop within the result: a wrong number of lines has been
    // reported above, but EXPECT_EQ lets the test go on.
    for (size_t i = 0; i < c.amounts.size() && i < got.size(); ++i)
      EXPECT_EQ(got[i]["unit_price"], c.amounts[i]) << c.what;
  }
}

// With the burger cancelled and the shake turned into a charge, only the water's group at 18 % is
// left.
TEST(Packaging, SkipsCancelledAndNonItemLines) {
  Json lines = exampleLines();
  lines[0]["status"] = "cancelled";
  lines[1]["kind"] = "charge";
  lines[2].erase("kind");  // missing kind is an item
  Json got = packagingLines(lines, "takeaway");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["id"], "packaging-01800|0");
}

// Text is refused even when it reads as a number. A null rate throws, whereas null packaging
// merely counts as none: without a rate the group cannot be formed.
TEST(Packaging, RefusesUnpriceableLines) {
  EXPECT_THROW(packagingLines(Json::array({item("a", "2", 100, 500, false, 100)}), "takeaway"), std::invalid_argument);
  EXPECT_THROW(packagingLines(Json::array({item("a", 1, 100, 500, false, "100")}), "takeaway"), std::invalid_argument);
  Json noRate = item("a", 1, 100, 500, false, 100);
  noRate["rate_bps"] = nullptr;
  EXPECT_THROW(packagingLines(Json::array({noRate}), "takeaway"), std::invalid_argument);
  EXPECT_THROW(packagingLines(Json::object(), "takeaway"), std::invalid_argument);
}

namespace {

// The definition is neither automatic nor limited to order types unless the extras say so, hence
// tests must choose it by id to see it priced.
Json charge(const char* id, const char* type, Json value, Json extra = Json::object()) {
  Json c{{"id", id}, {"name", std::string("Charge ") + id}, {"type", type}, {"value", value}, {"rate_bps", 1800}};
  for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
  return c;
}

}  // namespace

// The base is the items at their listed prices: 30000 + 12000 + 3000 = 45000, of which 5 % is
// 2250. The water counts with its tax included, and the packaging of 4000 stays out.
TEST(Charges, AutomaticPercentageChargeOfTheWorkedExample) {
  Json charges = Json::array({charge("c2", "pct", 500, {{"auto", true}})});
  Json got = chargeLines(charges, exampleLines(), "takeaway", nullptr);
  Json expected = Json::parse(R"([{"id": "charge-c2", "charge_id": "c2", "item_id": null, "variant_id": null,
    "name": "Charge c2", "hsn_sac": "996331", "qty": 1, "unit_price": 2250, "rate_bps": 1800,
    "price_includes_tax": false, "kind": "charge"}])");
  EXPECT_EQ(got, expected);
}

TEST(Charges, Choice) {
  Json lines = exampleLines();
  Json cancelledOnly = exampleLines();
  for (auto& l : cancelledOnly) l["status"] = "cancelled";
  // The list covers the ways a charge can be left out. A null is_active counts as active, and an
  // empty order_types sets no limit.
  Json charges = Json::array({
      charge("auto", "fixed", 3000, {{"auto", true}}),
      charge("manual", "fixed", 2000),
      charge("off", "fixed", 1000, {{"auto", true}, {"is_active", false}}),
      charge("delivery", "fixed", 4000, {{"auto", true}, {"order_types", {"delivery"}}}),
      charge("anytype", "fixed", 500, {{"auto", true}, {"order_types", Json::array()}, {"is_active", nullptr}}),
  });
  // Null chargeIds means that nobody has chosen, so the automatic charges apply. An empty list is
  // a choice of none. An explicit list replaces the automatic pick, but can neither revive an
  // inactive charge nor lift an order type limit. The result follows the outlet's list: choosing
  // manual, auto yields auto first.
  struct Case {
    const char* what;
    Json lines;
    const char* type;
    Json chargeIds;
    Json expectIds;
  } cases[] = {
      {"no choice: the automatic ones", lines, "takeaway", nullptr, {"charge-auto", "charge-anytype"}},
      {"no choice on delivery", lines, "delivery", nullptr, {"charge-auto", "charge-delivery", "charge-anytype"}},
      {"empty choice: none", lines, "takeaway", Json::array(), Json::array()},
      {"explicit choice in the outlet's order", lines, "takeaway", {"manual", "auto"}, {"charge-auto", "charge-manual"}},
      {"inactive never", lines, "takeaway", {"off"}, Json::array()},
      {"order type limit beats the choice", lines, "takeaway", {"delivery"}, Json::array()},
      {"only cancelled lines: none", cancelledOnly, "takeaway", nullptr, Json::array()},
      {"no lines: none", Json::array(), "takeaway", {"manual"}, Json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(chargeLines(charges, c.lines, c.type, c.chargeIds)), c.expectIds) << c.what;
  // Null in place of the definitions means an outlet without charges and is not an error, unlike
  // an object.
  EXPECT_TRUE(chargeLines(nullptr, lines, "takeaway", nullptr).empty());
}

// A percentage is rounded and a fixed amount is cut: 2.5 % of 1999 is 49.975 and gives 50, while
// 1234.9 gives 1234. What ends at zero or below yields no line. Huge values are held at 2 to the
// power of 52 in place of overflowing.
TEST(Charges, Amounts) {
  Json base1999 = Json::array({item("a", 1, 1999, 500, false, 0)});
  struct Case {
    const char* what;
    Json def;
    Json lines;
    Json unitPrice;  // null: no line
    Json sac;
  } cases[] = {
      {"pct rounds half up", charge("p", "pct", 250), base1999, 50, "996331"},
      {"fixed truncated", charge("f", "fixed", 1234.9), base1999, 1234, "996331"},
      {"fixed below a paisa dropped", charge("f", "fixed", 0.9), base1999, nullptr, nullptr},
      {"negative dropped", charge("f", "fixed", -500), base1999, nullptr, nullptr},
      {"pct of zero dropped", charge("p", "pct", 1), Json::array({item("a", 1, 10, 500, false, 0)}), nullptr, nullptr},
      {"own SAC", charge("f", "flat", 100, {{"sac", "996813"}}), base1999, 100, "996813"},
      {"empty SAC is the default", charge("f", "flat", 100, {{"sac", ""}}), base1999, 100, "996331"},
      {"runaway percentage clamped", charge("p", "pct", 9000000000000000000), base1999, int64_t{1} << 52, "996331"},
      {"runaway fixed clamped", charge("f", "fixed", 1e30), base1999, int64_t{1} << 52, "996331"},
  };
  for (auto& c : cases) {
    Json def = c.def;
    // None of these definitions is automatic, so its own id is passed as the choice.
    Json got = chargeLines(Json::array({def}), c.lines, "takeaway", Json::array({def["id"]}));
    // A null price stands for no line expected. The row ends here, since there is no first element
    // to read.
    if (c.unitPrice.is_null()) {
      EXPECT_TRUE(got.empty()) << c.what;
      continue;
    }
    // Must stop the test on failure, because the next checks read got[0].
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0]["unit_price"], c.unitPrice) << c.what;
    EXPECT_EQ(got[0]["hsn_sac"], c.sac) << c.what;
  }
}

TEST(Charges, RateIsCopiedUnchangedAndBadDefinitionsAreRefused) {
  Json lines = exampleLines();
  Json noRate = charge("x", "fixed", 100);
  noRate.erase("rate_bps");
  // A missing rate does not throw here: the line is made with a null rate_bps instead of an
  // invented one.
  EXPECT_TRUE(chargeLines(Json::array({noRate}), lines, "takeaway", Json::array({"x"}))[0]["rate_bps"].is_null());

  EXPECT_THROW(chargeLines(Json::array({charge("x", "fixed", "100")}), lines, "takeaway", Json::array({"x"})),
               std::invalid_argument);
  // A percentage is in whole basis points, so 2.5 is refused, although a fixed amount may carry a
  // fraction and is cut.
  EXPECT_THROW(chargeLines(Json::array({charge("x", "pct", 2.5)}), lines, "takeaway", Json::array({"x"})),
               std::invalid_argument);
  Json noValue = charge("x", "fixed", 1);
  noValue.erase("value");
  EXPECT_THROW(chargeLines(Json::array({noValue}), lines, "takeaway", Json::array({"x"})), std::invalid_argument);
  EXPECT_THROW(chargeLines(Json::object(), lines, "takeaway", nullptr), std::invalid_argument);
  // The choice must be null or a list. A single id as bare text is refused.
  EXPECT_THROW(chargeLines(Json::array(), lines, "takeaway", "x"), std::invalid_argument);
  // A definition that is not chosen is never priced.
  EXPECT_TRUE(chargeLines(Json::array({charge("x", "pct", 2.5)}), lines, "takeaway", Json::array()).empty());
}
