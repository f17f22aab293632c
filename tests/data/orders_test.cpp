// Orders and lines: opening orders, prices, line merging, quantities, order type, customer,
// discount.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

// Fixture for the order tests. It adds one helper to the shared outlet fixture, so a test can get
// lines the kitchen already has without going through a real send.
class Orders : public OutletTest {
 protected:
  // Marks a line as sent to the kitchen, the way a KOT send does.
  void fire(size_t index) {
    // The order is copied, edited and saved whole, so the change takes the same path as other
    // saves. The index must name an existing line.
    Json order = activeOrder();
    order["lines"][index]["status"] = "fired";
    order["lines"][index]["kot_id"] = "k1";
    drive(in().saveOrder(order));
  }
};

}  // namespace

// ---- opening orders ----

TEST_F(Orders, ANewTableOrderIsBuiltKeyByKey) {
  store->openTable(store->tables()[0]);
  const Json& o = activeOrder();
  // The keys are compared as one string in the order they were written, not alphabetically, so a
  // key that is added, dropped or moved fails the test.
  EXPECT_EQ(keysOf(o),
            "id outlet_id device_id order_type table_id covers status customer_name customer_phone customer_gstin "
            "notes discount version opened_at updated_at lines server_version invoice_id staff_id staff_name "
            "table_name kot_ids ");
  EXPECT_EQ(o["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(o["outlet_id"], "out-1");
  EXPECT_EQ(o["device_id"], "dev-1");
  EXPECT_EQ(o["order_type"], "dine_in");
  EXPECT_EQ(o["table_id"], "t1");
  EXPECT_EQ(o["table_name"], "T1");
  EXPECT_EQ(o["status"], "open");
  EXPECT_EQ(o["covers"], 0);
  EXPECT_EQ(o["version"], 1);
  EXPECT_EQ(o["server_version"], 0);
  EXPECT_EQ(o["staff_id"], "s1");
  EXPECT_EQ(o["staff_name"], "Asha");
  // Both stamps must come from one reading of the clock. Two separate readings could differ by a
  // millisecond and make a fresh order look edited.
  EXPECT_EQ(o["opened_at"], o["updated_at"]);
  EXPECT_TRUE(o["kot_ids"].is_array() && o["kot_ids"].empty());
  EXPECT_TRUE(recentRows("orders").empty());  // nothing saved or queued until the first change
  EXPECT_EQ(db.outboxCount(), 0);
}

TEST_F(Orders, AQuickOrderWithNobodySignedInAndNoBootstrap) {
  // The outlet, device and staff fields are filled from these two. With both gone the order must
  // still open, with null in those keys rather than an error.
  in().boot() = nullptr;
  in().staff() = nullptr;
  store->startQuick("takeaway");
  const Json& o = activeOrder();
  EXPECT_EQ(o["order_type"], "takeaway");
  EXPECT_TRUE(o["outlet_id"].is_null());
  EXPECT_TRUE(o["device_id"].is_null());
  EXPECT_TRUE(o["table_id"].is_null());
  EXPECT_TRUE(o["table_name"].is_null());
  EXPECT_TRUE(o["staff_id"].is_null());
  // An order type outside the known set is an error, not something quietly turned into the default
  // type.
  EXPECT_THROW(store->startQuick("eat_in"), std::invalid_argument);
}

TEST_F(Orders, ATableKeepsItsOpenOrBilledOrder) {
  store->openTable(store->tables()[0]);
  // The id is copied into a string because the next step clears the active order id.
  std::string first = *in().activeOrderId();
  // Opening no order only takes the order off the screen. It stays in memory although nothing was
  // saved, which is how the second tap on the table finds it again.
  store->openOrder(std::nullopt);
  EXPECT_EQ(store->activeOrder(), nullptr);
  store->openTable(store->tables()[0]);
  EXPECT_EQ(*in().activeOrderId(), first);  // same order again

  struct Case {
    const char* status;
    bool keeps;
  };
  // The cases run in sequence on the same order, each overwriting the status the last one left.
  // Going from paid back to open makes the table find it again, so the lookup depends on the
  // current status and keeps no memory of the payment.
  for (auto c : {Case{"billed", true}, Case{"paid", false}, Case{"open", true}}) {
    Json o = *in().orders().find(first);
    o["status"] = c.status;
    drive(in().saveOrder(o));
    const Json* found = store->tableOrder("t1");
    EXPECT_EQ(found != nullptr, c.keeps) << c.status;
  }
  EXPECT_EQ(store->tableOrder("t2"), nullptr);

  // A paid table order no longer belongs to the table: the next tap opens a new one.
  Json o = *in().orders().find(first);
  o["status"] = "paid";
  drive(in().saveOrder(o));
  store->openTable(store->tables()[0]);
  EXPECT_NE(*in().activeOrderId(), first);
  // A table without an id cannot be tied to an order, so it is refused instead of producing an
  // order that no table lookup would find.
  EXPECT_THROW(store->openTable(Json{{"name", "no id"}}), std::invalid_argument);
}

TEST_F(Orders, TheFirstTableOrderInInsertionOrderWins) {
  // newOrder only builds the document. The test puts both into memory itself, which gives one
  // table two open orders, something openTable would avoid by returning the first.
  Json a = in().newOrder("dine_in", &store->tables()[1]);
  Json b = in().newOrder("dine_in", &store->tables()[1]);
  in().orders().put(a["id"], a);
  in().orders().put(b["id"], b);
  EXPECT_EQ(store->tableOrder("t2")->at("id"), a["id"]);
  a["status"] = "billed";  // replacing keeps the position
  in().orders().put(a["id"], a);
  EXPECT_EQ(store->tableOrder("t2")->at("id"), a["id"]);
}

TEST_F(Orders, QuickOrderTypeFollowsTheOutlet) {
  struct Case {
    Json setting;
    const char* type;
  };
  // Only the exact texts "takeaway" and "delivery" are taken over. Dine-in, a capital letter, a
  // number or a missing setting all end as "counter", so a bad outlet setting never stops a quick
  // order from opening.
  const Case cases[] = {{"takeaway", "takeaway"}, {"delivery", "delivery"}, {"dine_in", "counter"},
                        {"counter", "counter"},   {nullptr, "counter"},     {"Takeaway", "counter"},
                        {42, "counter"}};
  for (auto& c : cases) {
    // A null row stands for a missing key, so the key is erased rather than stored as null. The
    // erase also removes what the previous row wrote.
    if (c.setting.is_null())
      in().boot()["outlet"].erase("default_order_type");
    else
      in().boot()["outlet"]["default_order_type"] = c.setting;
    EXPECT_EQ(in().defaultQuickType(), c.type) << c.setting.dump();
  }
  in().boot() = nullptr;
  EXPECT_EQ(in().defaultQuickType(), "counter");
}

// ---- prices ----

TEST_F(Orders, LinePriceByOrderTypeVariantAndAddOns) {
  Json item = Json::parse(R"({"id":"i","name":"Item","price":10000,"prices":{"takeaway":11000}})");
  Json own = Json::parse(R"({"id":"v1","name":"Own","price":15000})");
  Json ownWithPrices = Json::parse(R"({"id":"v2","name":"Big","price":15000,"prices":{"delivery":17000}})");
  Json noPrice = Json::parse(R"({"id":"v3","name":"Same"})");
  Json nullTakeaway = Json::parse(R"({"id":"i","name":"Item","price":10000,"prices":{"takeaway":null}})");
  Json badPrices = Json::parse(R"({"id":"i","name":"Item","price":10000,"prices":[1]})");
  struct Case {
    const char* name;
    const Json* item;
    const char* type;
    const Json* variant;
    int64_t addons;
    int64_t price;
  };
  // The price for the order type comes first, then the plain price, and the add-ons go on top:
  // takeaway 11000 + 2000 = 13000, but delivery has no entry and gives 10000 + 2000 = 12000. With
  // a variant its own prices are looked at first, as in 17000 + 500 = 17500. A variant without a
  // price falls to the item's base of 10000 and skips the item's takeaway 11000.
  const Case cases[] = {
      {"takeaway uses its price", &item, "takeaway", nullptr, 2000, 13000},
      {"dine-in uses the base", &item, "dine_in", nullptr, 2000, 12000},
      {"counter uses the base", &item, "counter", nullptr, 2000, 12000},
      {"delivery without its own price", &item, "delivery", nullptr, 2000, 12000},
      {"variant price beats the item's takeaway price", &item, "takeaway", &own, 0, 15000},
      {"variant's own delivery price", &item, "delivery", &ownWithPrices, 500, 17500},
      {"variant without a price: the item's base, not its takeaway price", &item, "takeaway", &noPrice, 0, 10000},
      {"a null entry is no price", &nullTakeaway, "takeaway", nullptr, 0, 10000},
      {"prices that are not an object", &badPrices, "takeaway", nullptr, 0, 10000},
  };
  for (auto& c : cases) EXPECT_EQ(PosStore::linePrice(*c.item, c.type, c.variant, c.addons), c.price) << c.name;
}

TEST_F(Orders, APriceThatIsNotPaiseIsAClearError) {
  // The four texts are a missing price, a price given as text, a fraction of a paisa, and a number
  // far beyond what int64_t can hold. Each must throw before it is converted, because a cast would
  // cut 10.5 to 10 and has no defined result for 1e300.
  for (const char* text : {R"({"name":"X"})", R"({"name":"X","price":"100"})", R"({"name":"X","price":10.5})",
                           R"({"name":"X","price":1e300})"}) {
    Json item = Json::parse(text);
    EXPECT_THROW(PosStore::linePrice(item, "counter"), std::invalid_argument) << text;
  }
  // A whole number written with a decimal point is still a valid price. What counts is the value,
  // not how the JSON spells it.
  EXPECT_EQ(PosStore::linePrice(Json::parse(R"({"price":100.0})"), "counter"), 100);
}

// ---- adding items ----

TEST_F(Orders, ANewLineIsBuiltKeyByKey) {
  store->startQuick("takeaway");
  // The add-ons are passed as a2 then a1 on purpose: the line must keep the order they were chosen
  // in, which the addons check below relies on.
  add("pizza", 1, Json::array({menuAddon("a2"), menuAddon("a1")}), variant("v-l"));
  ASSERT_EQ(lines().size(), 1u);
  const Json& l = lines()[0];
  EXPECT_EQ(keysOf(l),
            "id item_id variant_id name hsn_sac qty unit_price rate_bps price_includes_tax addons notes status "
            "kot_id station updated_at kind packaging ");
  EXPECT_EQ(l["item_id"], "pizza");
  EXPECT_EQ(l["variant_id"], "v-l");
  EXPECT_EQ(l["name"], "Pizza (Large)");
  EXPECT_TRUE(l["hsn_sac"].is_null());
  // The quantity travels as a double, but a whole one must be stored as a JSON integer. Comparing
  // with 1 would not show this, since 1 and 1.0 compare equal.
  EXPECT_TRUE(l["qty"].is_number_integer());
  // The unit price already contains the add-ons: 16000 for the large pizza on takeaway, 1500 for
  // olives and 2000 for cheese, 19500 together.
  EXPECT_EQ(l["unit_price"], 16000 + 1500 + 2000);
  EXPECT_EQ(l["rate_bps"], 500);
  EXPECT_EQ(l["price_includes_tax"], false);
  EXPECT_EQ(l["addons"], Json::parse(R"([{"id":"a2","name":"Olives","price":1500},
                                         {"id":"a1","name":"Cheese","price":2000}])"));
  EXPECT_EQ(l["status"], "pending");
  EXPECT_EQ(l["station"], "kitchen");  // its category names no station
  EXPECT_EQ(l["kind"], "item");
  EXPECT_EQ(l["packaging"], 1500);

  add("tea");
  // The line is fetched after the add, because appending can move the lines in memory and leave an
  // earlier reference dangling.
  const Json& tea = lines()[1];
  EXPECT_EQ(tea["station"], "bar");
  EXPECT_EQ(tea["hsn_sac"], "0902");
  EXPECT_EQ(tea["price_includes_tax"], true);
  EXPECT_EQ(tea["packaging"], 0);
  add("bread");  // its category is not on the menu
  EXPECT_EQ(lines()[2]["station"], "kitchen");
}

// Each case plays its steps into one order and then compares the quantities line by line. One
// entry means the steps merged, two mean they stayed apart.
TEST_F(Orders, LinesMergeOnlyWhenTheyAreTheSameThing) {
  struct Step {
    const char* item;
    double qty;
    std::vector<const char*> addons;
    const char* variant;
    bool fireFirst;  // send the existing lines to the kitchen before this step
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Json> qtys;  // the quantity of each line afterwards
  };
  // Two adds merge when item, variant and add-on list agree and the existing line is still
  // pending. The add-ons are compared in order, so a1,a2 against a2,a1 gives two lines, while the
  // same list with quantities 1 and 2 gives one line of 3. Weighed portions stay apart, so 0.5 and
  // 0.25 do not become 0.75.
  const Case cases[] = {
      {"same item twice", {{"tea", 1, {}, nullptr, false}, {"tea", 1, {}, nullptr, false}}, {2}},
      {"after the first was sent", {{"tea", 1, {}, nullptr, false}, {"tea", 1, {}, nullptr, true}}, {1, 1}},
      {"add-ons in another order",
       {{"pizza", 1, {"a1", "a2"}, nullptr, false}, {"pizza", 1, {"a2", "a1"}, nullptr, false}},
       {1, 1}},
      {"same add-ons", {{"pizza", 1, {"a1", "a2"}, nullptr, false}, {"pizza", 2, {"a1", "a2"}, nullptr, false}}, {3}},
      {"another variant", {{"pizza", 1, {}, "v-s", false}, {"pizza", 1, {}, "v-l", false}}, {1, 1}},
      {"variant against none", {{"pizza", 1, {}, "v-s", false}, {"pizza", 1, {}, nullptr, false}}, {1, 1}},
      {"sold by weight never merges", {{"paneer", 0.5, {}, nullptr, false}, {"paneer", 0.25, {}, nullptr, false}},
       {0.5, 0.25}},
  };
  for (auto& c : cases) {
    // A new order for each case keeps the lines of the previous one from being merged into or
    // counted.
    store->startQuick("counter");
    for (auto& s : c.steps) {
      if (s.fireFirst)
        for (size_t i = 0; i < lines().size(); ++i) fire(i);
      Json addons = Json::array();
      for (auto* a : s.addons) addons.push_back(menuAddon(a));
      // A null variant means that none was chosen, which is itself a choice the merge has to tell
      // apart from v-s.
      add(s.item, s.qty, addons, s.variant ? variant(s.variant) : Json());
    }
    std::vector<Json> got;
    for (auto& l : lines()) got.push_back(l["qty"]);
    EXPECT_EQ(got, c.qtys) << c.name;
  }
}

TEST_F(Orders, ALineWithANoteIsNeverMergedInto) {
  add("tea");
  Json o = activeOrder();
  // The note belongs to the portion already on the line. Were the second tea merged into it, both
  // would be made with less sugar.
  o["lines"][0]["notes"] = "less sugar";
  drive(in().saveOrder(o));
  add("tea");
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(Orders, AMergeKeepsTheLinesPrice) {
  store->startQuick("counter");
  add("tea");
  // The menu price of tea goes from 2000 to 2500 between the two adds. The second one still merges
  // and takes the line's price, so the line reads 2 at 2000, 4000 in all, and a changed price does
  // not split it.
  in().boot()["items"][0]["price"] = 2500;
  add("tea");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0]["unit_price"], 2000);
  EXPECT_EQ(lines()[0]["qty"], 2);
}

TEST_F(Orders, AddingWithoutAnActiveOrderOpensTheOutletsQuickOrder) {
  // No order is started first. The add must open one of the outlet's default type and do so before
  // pricing, or the pizza would cost its base 10000 instead of the takeaway 11000.
  add("pizza");
  EXPECT_EQ(activeOrder()["order_type"], "takeaway");
  EXPECT_EQ(lines()[0]["unit_price"], 11000);
}

TEST_F(Orders, AnUnavailableItemLeavesAnEmptyQuickOrderAndANotice) {
  add("soup");
  // The quick order is opened before availability is checked, so it exists even though the item
  // was refused. As nothing was added, it is not saved either.
  ASSERT_NE(store->activeOrder(), nullptr);
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(recentRows("orders").empty());
  EXPECT_EQ(delivered(), (std::vector<std::string>{"Soup is marked unavailable"}));
  add("bread");  // is_available null: available
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(Orders, BadInputIsRefusedBeforeAnythingChanges) {
  store->startQuick("counter");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN is false in every ordered comparison, so a test for zero or less would let it through, and
  // infinity would pass it as well. The quantity has to be checked for being finite as well as
  // positive. Both the call and its run are inside EXPECT_THROW, so it does not matter which of
  // them throws.
  EXPECT_THROW(drive(store->addItem(item("tea"), Json::array(), nan, nullptr)), std::invalid_argument);
  EXPECT_THROW(drive(store->addItem(item("tea"), Json::array(), inf, nullptr)), std::invalid_argument);
  EXPECT_THROW(drive(store->addItem(item("tea"), Json::array(), 0, nullptr)), std::invalid_argument);
  EXPECT_THROW(drive(store->addItem(Json{{"id", "x"}}, Json::array(), 1, nullptr)), std::invalid_argument);
  EXPECT_THROW(drive(store->addItem(Json::array(), Json::array(), 1, nullptr)), std::invalid_argument);
  // A single add-on passed as an object is refused, because the add-ons must come as a list even
  // when there is just one.
  EXPECT_THROW(drive(store->addItem(item("tea"), Json{{"id", "a"}}, 1, nullptr)), std::invalid_argument);
  Json priceless = Json::parse(R"({"id":"x","name":"X"})");
  EXPECT_THROW(drive(store->addItem(priceless, Json::array(), 1, nullptr)), std::invalid_argument);
  Json badAddon = Json::array({Json{{"id", "a"}, {"name", "A"}, {"price", "free"}}});
  EXPECT_THROW(drive(store->addItem(item("tea"), badAddon, 1, nullptr)), std::invalid_argument);
  add("tea");
  EXPECT_THROW(drive(store->changeQty(lines()[0]["id"], nan)), std::invalid_argument);
  // 10000 basis points are 100 percent, so 10001 would take off more than the whole bill, and -1
  // would be a surcharge.
  EXPECT_THROW(drive(store->setDiscount(10001, std::nullopt, std::nullopt)), std::invalid_argument);
  EXPECT_THROW(drive(store->setDiscount(-1, std::nullopt, std::nullopt)), std::invalid_argument);
  EXPECT_THROW(drive(store->setOrderType("eat_in")), std::invalid_argument);
  // After all the refusals the order still holds just the one good tea, so no refused call left a
  // line or a changed quantity behind.
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0]["qty"], 1);
}

// ---- quantities ----

TEST_F(Orders, ChangeQtyKeepsThreeDecimalsAndRemovesAtZero) {
  struct Case {
    const char* item;
    double start;
    double change;
    Json qty;  // null: the line is gone
  };
  // The sum is rounded to three decimals: 0.1 + 0.2 comes out of binary arithmetic slightly above
  // 0.3 and must be stored as 0.3, and 0.3333 + 1 becomes 1.333. A result of zero or below removes
  // the line, so 0.5 - 1 does the same as 1 - 1.
  const Case cases[] = {
      {"paneer", 0.5, -1, nullptr}, {"paneer", 0.25, +1, 1.25}, {"tea", 1, +1, 2},        {"tea", 1, -1, nullptr},
      {"paneer", 0.1, +0.2, 0.3},   {"paneer", 1.5, -0.5, 1},   {"paneer", 0.3333, +1, 1.333},
  };
  for (auto& c : cases) {
    store->startQuick("counter");
    add(c.item, c.start);
    drive(store->changeQty(lines()[0]["id"], c.change));
    if (c.qty.is_null()) {
      EXPECT_TRUE(lines().empty()) << c.item << " " << c.start << " " << c.change;
    } else {
      ASSERT_EQ(lines().size(), 1u);
      EXPECT_EQ(lines()[0]["qty"], c.qty) << c.item << " " << c.start << " " << c.change;
      // 1.5 - 0.5 must be stored as the integer 1, not 1.0. The two compare equal above, so the
      // JSON type is checked separately.
      EXPECT_EQ(lines()[0]["qty"].is_number_integer(), c.qty.is_number_integer());
    }
  }
}

TEST_F(Orders, ChangeQtyOfAFiredOrMissingLineChangesNothing) {
  add("tea");
  fire(0);
  // A full copy is kept because the comparison is on the whole text of the order. Even a new
  // updated_at on an otherwise unchanged order would fail it.
  Json before = activeOrder();
  int rows = db.outboxCount();
  drive(store->changeQty(lines()[0]["id"], +1));
  drive(store->changeQty("no-such-line", +1));
  EXPECT_EQ(activeOrder().dump(), before.dump());
  EXPECT_EQ(storedOrder(before["id"]).dump(), before.dump());
  EXPECT_EQ(db.outboxCount(), rows);
  EXPECT_TRUE(delivered().empty());
}

// ---- order type ----

TEST_F(Orders, SwitchingTypeRepricesEveryLineButOpenPriceAndCancelled) {
  store->startQuick("takeaway");
  add("pizza");                                           // 11000 on takeaway
  add("pizza", 1, Json::array({menuAddon("a1")}), variant("v-l"));  // 16000 + 2000
  add("tea");                                             // 2000, no takeaway price
  add("pizza", 2, Json::array({menuAddon("a2")}));       // 11000 + 1500
  fire(0);
  Json o = activeOrder();
  o["lines"][2]["open_price"] = true;
  o["lines"][2]["unit_price"] = 999;
  o["lines"][3]["status"] = "cancelled";
  // A line whose add-on has since changed price on the menu keeps its stored add-on price.
  o["lines"][1]["addons"][0]["price"] = 2500;
  drive(in().saveOrder(o));

  drive(store->setOrderType("counter"));
  std::vector<int64_t> prices;
  for (auto& l : lines()) prices.push_back(l["unit_price"]);
  EXPECT_EQ(prices, (std::vector<int64_t>{10000, 15000 + 2500, 999, 11000 + 1500}));
  EXPECT_EQ(activeOrder()["order_type"], "counter");

  drive(store->setOrderType("delivery"));
  EXPECT_EQ(lines()[0]["unit_price"], 10000);  // no delivery price: the base
}

TEST_F(Orders, AVariantGoneFromTheMenuRepricesAtTheItemsOwnPrice) {
  store->startQuick("counter");
  add("pizza", 1, Json::array(), variant("v-s"));
  add("tea");
  EXPECT_EQ(lines()[0]["unit_price"], 9000);
  // The pizza is at index 1 only while tea is still in front of it. Its variants must be emptied
  // before the tea is erased, since the erase moves the pizza to index 0.
  in().boot()["items"][1]["variants"] = Json::array();
  in().boot()["items"].erase(0);  // tea is gone from the menu: its line keeps its price
  drive(store->setOrderType("takeaway"));
  // With the variant gone the line is priced as a plain pizza, so the takeaway price of 11000
  // applies. A variant still on the menu without a price would have given the base 10000 instead.
  EXPECT_EQ(lines()[0]["unit_price"], 11000);
  EXPECT_EQ(lines()[1]["unit_price"], 2000);
}

TEST_F(Orders, TableOrdersStayDineIn) {
  store->openTable(store->tables()[0]);
  add("tea");
  Json before = activeOrder();
  drive(store->setOrderType("takeaway"));
  EXPECT_EQ(activeOrder().dump(), before.dump());
  EXPECT_EQ(delivered(), (std::vector<std::string>{"Table orders stay dine-in"}));

  store->openOrder(std::nullopt);
  drive(store->setOrderType("takeaway"));  // no active order: nothing at all
  // Still the one notice from the table order above, so the call without an active order added
  // none.
  EXPECT_EQ(delivered().size(), 1u);
}

// ---- customer and discount ----

TEST_F(Orders, CustomerDetailsAreTrimmedAndBlanksBecomeNull) {
  struct Case {
    std::optional<std::string> name, phone;
    Json wantName, wantPhone;
  };
  // Only the ends are trimmed, the space inside a name or number stays. The cases run on one order
  // and each call sets both fields, so a value not given clears what the previous case stored: the
  // phone of the first case is null after the second.
  const Case cases[] = {
      {"   ", "98450 12345 ", nullptr, "98450 12345"},
      {"  Ravi Kumar\t", std::nullopt, "Ravi Kumar", nullptr},
      {"", "", nullptr, nullptr},
      {"\xC2\xA0Meera\xE2\x80\x83", "\n", "Meera", nullptr},  // no-break and em spaces
      {"Zoë ", "+91 98450", "Zoë", "+91 98450"},
  };
  add("tea");
  for (auto& c : cases) {
    drive(store->setCustomer(c.name, c.phone));
    EXPECT_EQ(activeOrder()["customer_name"], c.wantName) << c.wantName.dump();
    EXPECT_EQ(activeOrder()["customer_phone"], c.wantPhone) << c.wantPhone.dump();
  }
  // The head of the outbox batch carries the name from the last case, so repeated edits of one
  // order do not leave an older version of it in front.
  EXPECT_EQ(db.outboxBatch()[0]["payload"]["customer_name"], "Zoë");
}

TEST_F(Orders, ADiscountReplacesAnyFlatAmount) {
  add("tea");
  Json o = activeOrder();
  // A flat amount of 500 is already on the order. Setting a percentage must reset it to 0, or the
  // bill would carry both reductions.
  o["discount"] = 500;
  drive(in().saveOrder(o));
  drive(store->setDiscount(1000, "s9", "Regular"));
  const Json& d = activeOrder();
  EXPECT_EQ(d["discount_bps"], 1000);
  EXPECT_EQ(d["discount"], 0);
  EXPECT_TRUE(d["discount_id"].is_null());
  EXPECT_EQ(d["discount_reason"], "Regular");
  EXPECT_EQ(d["discount_approved_by"], "s9");
  // A discount of 0 is how one is removed. The reason and the approver go back to null with it, so
  // they do not linger on an order without a discount.
  drive(store->setDiscount(0, std::nullopt, std::nullopt));
  EXPECT_EQ(activeOrder()["discount_bps"], 0);
  EXPECT_TRUE(activeOrder()["discount_reason"].is_null());
  EXPECT_TRUE(activeOrder()["discount_approved_by"].is_null());
}

TEST_F(Orders, EveryChangeStampsTheOrder) {
  add("tea");
  std::string stamp = activeOrder()["updated_at"];
  Json o = activeOrder();
  // A stamp from far in the past is written so that an edit which leaves it untouched is noticed:
  // it sorts before the one taken at the first add.
  o["updated_at"] = "2000-01-01T00:00:00.000Z";
  drive(in().saveOrder(o));
  drive(store->setCustomer("Ravi", std::nullopt));
  // The stamps are UTC texts of fixed width, so text order is time order. Equal is allowed because
  // both edits can fall within the same millisecond.
  EXPECT_GE(activeOrder()["updated_at"].get<std::string>(), stamp);
  EXPECT_EQ(storedOrder(o["id"])["updated_at"], activeOrder()["updated_at"]);
}

// An edit's copy is made over the order's previous version. Whatever that held before, the
// copy must come out equal to its source, keys in the same order, and share nothing with it.
TEST(EditCopy, EqualsItsSourceWhateverItOverwritesAndSharesNothing) {
  const Json order = Json::parse(R"({"id": "o1", "status": "open", "discount": 0, "notes": null,
      "lines": [{"id": "l1", "name": "Tea", "qty": 1, "addons": [], "updated_at": "2026-12-16T05:00:00.000Z"},
                {"id": "l2", "name": "Masala Dosa with extra chutney", "qty": 0.5, "addons": [{"id": "a1"}]}]})");
  Json deep = Json::array();
  // Each round wraps the value in another list, giving twenty more levels of nesting than the
  // starting list.
  for (int i = 0; i < 20; ++i) deep = Json::array({deep, "level"});
  const std::pair<const char*, Json> before[] = {
      {"nothing", nullptr},
      {"itself", order},
      {"other values, same shape", Json::parse(R"({"id": "o2", "status": "billed", "discount": 500, "notes": "x",
          "lines": [{"id": "l9", "name": "A much longer name than before", "qty": 3, "addons": [1, 2],
                     "updated_at": "x"}, {"id": "", "name": "", "qty": 2, "addons": []}]})")},
      {"a key more", Json::parse(R"({"id": "o1", "status": "open", "discount": 0, "notes": null, "lines": [],
          "customer_name": "Meera"})")},
      {"keys in another order", Json::parse(R"({"status": "open", "id": "o1", "discount": 0, "notes": null,
          "lines": []})")},
      {"more lines", Json::parse(R"({"id": "o1", "status": "open", "discount": 0, "notes": null,
          "lines": [{"id": "l1"}, {"id": "l2"}, {"id": "l3"}]})")},
      {"values of other types", Json::parse(R"({"id": 7, "status": ["open"], "discount": "0", "notes": {},
          "lines": {"id": "l1"}})")},
      {"a list", Json::array({1, 2, 3})},
      {"deeper than any order", Json{{"id", deep}}},
  };
  // Each of the four sources is copied over each of the nine earlier values, 36 pairs in all, so
  // objects land on lists, text on objects and deep values on flat ones.
  for (const Json& source : {order, Json{{"id", deep}}, Json("text"), Json(42)}) {
    for (const auto& [what, previous] : before) {
      SCOPED_TRACE(std::string(what) + " <- " + source.dump().substr(0, 40));
      // The target is a fresh copy for each pair, since the earlier value is needed unchanged for
      // the next source.
      Json into = previous;
      PosStoreTestPeer::deepCopyInto(into, source);
      EXPECT_EQ(into, source);
      EXPECT_EQ(into.dump(), source.dump());  // the same keys in the same order
      if (!into.is_object() || !into.contains("lines")) continue;
      // Changing the copy leaves the source as it was.
      const Json kept = source;
      // The three writes reach different depths: a text in a line, a list inside a line and a key
      // of the order itself. A part shared at one of these places would show up in the source.
      into["lines"][0]["name"] = "Changed";
      into["lines"][1]["addons"].push_back(Json{{"id", "a2"}});
      into["status"] = "billed";
      EXPECT_EQ(source, kept);
    }
  }
}

// Edits of two orders in turn: each keeps exactly its own lines, in memory as in its stored row.
TEST_F(Orders, EditsOfTwoOrdersInTurnKeepEachOrdersOwnDocument) {
  store->startQuick("counter");
  // The id is kept as a string of its own, because activeOrder() refers to another order once the
  // next one is started.
  const std::string first = activeOrder()["id"];
  add("tea");
  store->startQuick("takeaway");
  const std::string second = activeOrder()["id"];
  add("pizza", 1, Json::array(), variant("v-l"));
  store->openOrder(first);
  // This tea merges into the first order's line, 1 + 2 = 3, although the second order was edited
  // in between. The small pizza added next stays apart from the large one.
  add("tea", 2);
  store->openOrder(second);
  add("pizza", 1, Json::array(), variant("v-s"));

  auto names = [](const Json& order) {
    std::vector<std::pair<std::string, double>> out;
    for (const Json& l : order["lines"]) out.emplace_back(l["name"], l["qty"].get<double>());
    return out;
  };
  using Lines = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(names(*store->orders().find(first)), (Lines{{"Tea", 3}}));
  EXPECT_EQ(names(*store->orders().find(second)), (Lines{{"Pizza (Large)", 1}, {"Pizza (Small)", 1}}));
  // The stored rows are compared whole with memory, so a copy that mixed the two orders would be
  // caught even in fields that the name and quantity check skips.
  for (const std::string& id : {first, second}) EXPECT_EQ(storedOrder(id), *store->orders().find(id)) << id;
}
