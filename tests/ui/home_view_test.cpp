// The point-of-sale home view's rows and titles, without a display.
#include <gtest/gtest.h>

#include <map>

#include "pos_core/data/doc_map.hpp"
#include "pos_core/ui/sale/home_view.hpp"

using namespace pos;
using namespace pos::ui;

namespace {

Json line() { return Json{{"id", "l1"}, {"qty", 1}}; }

// The table is passed as Json so that a quick order can have a null one. Without a line the order
// keeps an empty "lines" array, which the view treats differently from an order with something on
// it.
Json order(const char* id, const char* type, const char* status, Json table, bool withLine) {
  Json o{{"id", id}, {"order_type", type}, {"status", status}, {"table_id", table}, {"lines", Json::array()}};
  if (withLine) o["lines"].push_back(line());
  return o;
}

// Totals by order id, as the bill preview would give them.
BillTotal totals(std::map<std::string, int64_t> byId) {
  // The map is captured by value because the returned function outlives the argument. An id that
  // isn't listed totals 0.
  return [byId](const Json& o) { return byId.count(str(o, "id")) ? byId.at(str(o, "id")) : 0; };
}

}  // namespace

// An active order takes precedence over the outlet's name. Without one, a missing outlet, a
// missing name and an empty name all fall back to the same built-in title. A null table name
// counts as no table, so the order type is used.
TEST(HomeView, TitlesFollowTheActiveOrderAndTheOutlet) {
  struct Case {
    Json boot;
    Json active;  // null: no active order
    const char* title;
  } cases[] = {
      {Json{{"outlet", {{"name", "Spice Route"}}}}, nullptr, "Spice Route"},
      {Json{{"outlet", {{"name", ""}}}}, nullptr, "Quillo"},
      {Json{{"outlet", Json::object()}}, nullptr, "Quillo"},
      {Json(), nullptr, "Quillo"},
      {Json(), Json{{"table_name", "T3"}, {"order_type", "dine_in"}}, "Table T3"},
      {Json(), Json{{"table_name", nullptr}, {"order_type", "takeaway"}}, "Takeaway order"},
      {Json(), Json{{"order_type", "counter"}}, "Counter order"},
      {Json(), Json{{"order_type", "delivery"}}, "Delivery order"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screenTitle(c.boot, c.active.is_null() ? nullptr : &c.active), c.title) << c.boot.dump();
  // Zero gives an empty text, so no "0" is shown on the badge.
  EXPECT_EQ(inboxBadge(0), "");
  EXPECT_EQ(inboxBadge(3), "3");
}

TEST(HomeView, OpenOrdersAreQuickOrdersWithLinesThatAreNotPaid) {
  // Three of the five are left out, each for one reason: "b" has no lines, "d" is paid and "e" is
  // a table's order. A billed order is still waiting for payment, so "c" stays and has its flag
  // set.
  DocMap orders;
  for (Json o : {order("a", "takeaway", "open", nullptr, true), order("b", "counter", "open", nullptr, false),
                 order("c", "delivery", "billed", nullptr, true), order("d", "takeaway", "paid", nullptr, true),
                 order("e", "dine_in", "open", "t1", true)})
    orders.put(str(o, "id"), o);
  auto chips = openOrders(orders, totals({{"a", 12000}, {"c", 45050}}));
  ASSERT_EQ(chips.size(), 2u);
  // The expected text is built with formatINR, so this checks which amount is shown and not how
  // money is formatted.
  EXPECT_EQ(chips[0], (OpenOrderChip{"a", "Takeaway \u00B7 " + formatINR(12000), false}));
  EXPECT_EQ(chips[1], (OpenOrderChip{"c", "Delivery \u00B7 " + formatINR(45050), true}));
}

TEST(HomeView, TablesBySectionWithTheirStates) {
  // T3 has no seat count, T4 has no floor and T5 names a floor that isn't in the list.
  Json tables = Json::array({
      Json{{"id", "t1"}, {"name", "T1"}, {"seats", 4}, {"floor_id", "f1"}},
      Json{{"id", "t2"}, {"name", "T2"}, {"seats", 2}, {"floor_id", "f2"}},
      Json{{"id", "t3"}, {"name", "T3"}, {"floor_id", "f1"}},
      Json{{"id", "t4"}, {"name", "T4"}, {"seats", 6}},
      Json{{"id", "t5"}, {"name", "T5"}, {"seats", 8}, {"floor_id", "gone"}},
  });
  std::map<std::string, Json> byTable = {
      {"t1", order("o1", "dine_in", "open", "t1", true)},
      {"t2", order("o2", "dine_in", "billed", "t2", true)},
      {"t3", order("o3", "dine_in", "open", "t3", false)},
  };
  // The pointer leads into byTable, so the map has to outlive every use of this function. Null
  // means that the table has no order.
  TableOrder orderOf = [&](const std::string& id) -> const Json* {
    auto it = byTable.find(id);
    return it == byTable.end() ? nullptr : &it->second;
  };
  // Only o1 needs a total: the billed table shows "Bill printed" in place of an amount, and the
  // free one shows nothing.
  BillTotal total = totals({{"o1", 52500}});

  // With floors: one section per floor, in the floors' order; tables on no known floor are shown nowhere.
  Json boot{{"tables", tables}, {"floors", Json::array({Json{{"id", "f1"}, {"name", "Ground"}}, Json{{"id", "f2"}}})}};
  auto sections = tableSections(boot, orderOf, total);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].title, "Ground");
  // The second floor has no name and gets the general heading.
  EXPECT_EQ(sections[1].title, "Tables");
  ASSERT_EQ(sections[0].tables.size(), 2u);
  EXPECT_EQ(sections[0].tables[0], (TableTileView{"t1", "T1", "4 seats", formatINR(52500), TableState::occupied}));
  // An order without lines doesn't occupy its table. The missing seat count leaves the text as "
  // seats", with its leading blank.
  EXPECT_EQ(sections[0].tables[1], (TableTileView{"t3", "T3", " seats", "", TableState::free}));  // an empty order
  ASSERT_EQ(sections[1].tables.size(), 1u);
  EXPECT_EQ(sections[1].tables[0], (TableTileView{"t2", "T2", "2 seats", "Bill printed", TableState::billed}));

  // Without floors (missing or empty): every table under one "Tables" heading.
  for (Json floors : {Json(), Json::array()}) {
    Json flat{{"tables", tables}};
    // A null here leaves the key out altogether, so the first round tests missing floors and the
    // second an empty list.
    if (!floors.is_null()) flat["floors"] = floors;
    auto one = tableSections(flat, orderOf, total);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].title, "Tables");
    // T4 and T5 appear here although they were dropped above, because without floors a table's
    // floor_id is not looked at.
    EXPECT_EQ(one[0].tables.size(), 5u);
  }
}
