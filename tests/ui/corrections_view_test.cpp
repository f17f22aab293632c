// What the corrections during service offer, without a display: the void dialog, the move list,
// the split picker, the kitchen notes and the titles of a split bill.
#include <gtest/gtest.h>

#include <map>

#include "pos_core/data/doc_map.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/ui/sale/corrections_view.hpp"

using namespace pos;
using namespace pos::ui;

namespace {

// Quantity is a Json so that a test can give a whole count or a weight such as 1.5. The default
// item, dal, is not marked as sold by weight in kItems; a test that needs a weighed item passes
// "paneer". Prices are in paise.
Json line(const char* id, const char* status, Json qty = 1, const char* item = "dal") {
  return Json{{"id", id},         {"name", std::string("Item ") + id}, {"qty", qty}, {"unit_price", 10000},
              {"status", status}, {"item_id", item},                   {"addons", Json::array()}};
}

// Passing nullptr as the table makes both table_id and table_name null, which is how the takeaway
// orders here are built. Any other table gets the name T2, and the id is o1 each time, so a test
// that needs a second order has to overwrite the id itself.
Json order(const char* status, Json lines, const char* type = "dine_in", Json table = "t2") {
  return Json{{"id", "o1"}, {"order_type", type}, {"status", status}, {"table_id", table},
              {"table_name", table.is_null() ? Json() : Json("T2")}, {"lines", lines}};
}

// Paneer is the one item marked as sold by weight, which lets a whole quantity such as 2 be told
// apart from a count of 2.
const Json kItems = Json::parse(R"([{"id": "dal"}, {"id": "paneer", "sold_by_weight": true}])");

}  // namespace

// Both the order and the line decide. Voiding needs an open order and a fired line; the note and
// the minus need an open order and a pending line. Once the order is billed or paid, none of them
// is offered, whatever the line's status.
TEST(CorrectionsView, VoidIsOfferedOnSentLinesOfAnOpenOrderAndNotesOnPendingOnes) {
  struct Case {
    const char* orderStatus;
    const char* lineStatus;
    bool voidable, noted, minus;
  } cases[] = {
      {"open", "pending", false, true, true},    {"open", "fired", true, false, false},
      {"open", "served", false, false, false},   {"open", "cancelled", false, false, false},
      {"billed", "fired", false, false, false},  {"billed", "pending", false, false, false},
      {"paid", "fired", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.orderStatus) + "/" + c.lineStatus);
    Json o = order(c.orderStatus, Json::array({line("a", c.lineStatus, 2)}));
    o["lines"][0]["notes"] = "No onion";
    EXPECT_EQ(canVoid(o, o["lines"][0]), c.voidable);
    EXPECT_EQ(canNote(o, o["lines"][0]), c.noted);
    // The bill is left blank because the checks below look at the line's flags and note, not at
    // amounts.
    CartView v = cartView(o, TaxBillResult{}, 0);
    // A cancelled line is left out of the cart altogether, so there is no first line to look at
    // and the rest of the checks are skipped.
    if (std::string(c.lineStatus) == "cancelled") {
      EXPECT_TRUE(v.lines.empty());
      continue;
    }
    // This has to be an ASSERT: the next checks index the first line, which would be undefined
    // behaviour on an empty cart.
    ASSERT_EQ(v.lines.size(), 1u);
    EXPECT_EQ(v.lines[0].canVoid, c.voidable);
    EXPECT_EQ(v.lines[0].canNote, c.noted);
    EXPECT_EQ(v.lines[0].canChange, c.minus);
    EXPECT_EQ(v.lines[0].note, "No onion");
  }
}

// A counted line offers 1 up to its quantity, so 3 gives 1, 2 and 3. A weight is offered as one
// whole amount, and a quantity of 0 offers nothing. The dialog asks for a quantity just when there
// is more than one to choose from.
TEST(CorrectionsView, TheVoidDialogOffersWholeQuantitiesAndAWeighedLineWhole) {
  struct Case {
    Json line;
    std::vector<double> quantities;
    bool ask;
  } cases[] = {
      {line("a", "fired", 1), {1}, false},
      {line("a", "fired", 3), {1, 2, 3}, true},
      {line("a", "fired", 1.5), {1.5}, false},                // a weight, whatever the menu says
      {line("a", "fired", 2, "paneer"), {2}, false},          // 2 kg entered whole
      {line("a", "fired", 0), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.dump());
    // The menu is consulted here and the answer handed on as a flag. Paneer at 2 must give {2} and
    // not {1, 2}, while dal at 1.5 must come out as a weight although kItems does not mark it.
    VoidView v = voidView(c.line, weighedLine(c.line, kItems), false);
    EXPECT_EQ(v.quantities, c.quantities);
    EXPECT_EQ(v.askQuantity, c.ask);
    EXPECT_EQ(v.heading, "Void Item a");
  }
  // Whether a manager approves is the store's answer, passed through.
  EXPECT_TRUE(voidView(line("a", "fired"), false, true).needsApproval);
  EXPECT_FALSE(voidView(line("a", "fired"), false, false).needsApproval);
  EXPECT_EQ(voidReasons(), (std::vector<std::string>{"Customer changed mind", "Wrong item", "Out of stock", "Long wait"}));
}

// The order sits at t2, so that table is missing from the expected rows. A billed table is still
// listed, with its state in the label, but its last flag is false where the others have true.
TEST(CorrectionsView, TheMoveListHasEveryOtherTableFreeOccupiedOrBilled) {
  Json boot = Json::parse(R"({"tables": [{"id": "t1", "name": "T1"}, {"id": "t2", "name": "T2"},
    {"id": "t5", "name": "T5"}, {"id": "t6", "name": "T6"}, {"id": "t7", "name": "T7"}, {"id": "t8", "name": "T8"}]})");
  Json mine = order("open", Json::array({line("a", "fired")}));
  // Tables t1 and t5 have no entry here, so the lookup below gives null for them and they count as
  // free.
  std::map<std::string, Json> at = {
      {"t2", mine},
      {"t6", Json{{"id", "o6"}, {"status", "open"}, {"lines", Json::array({line("b", "fired")})}}},
      {"t7", Json{{"id", "o7"}, {"status", "billed"}, {"lines", Json::array({line("c", "fired")})}}},
      // An order opened at a table without a line yet leaves it free.
      {"t8", Json{{"id", "o8"}, {"status", "open"}, {"lines", Json::array()}}},
  };
  // The result points into the map, so the map must outlive the moveRows call. The count check
  // comes first because at() throws on an unknown id.
  TableOrder orderOf = [&](const std::string& id) -> const Json* { return at.count(id) ? &at.at(id) : nullptr; };
  // Just o6 has an amount, 45000 paise, and the occupied row shows it; the billed row's label
  // carries none.
  BillTotal total = [](const Json& o) { return str(o, "id") == "o6" ? int64_t{45000} : int64_t{0}; };
  std::vector<MoveRow> rows = moveRows(boot, mine, orderOf, total);
  std::vector<MoveRow> want = {
      {"t1", "T1", "T1 \u00B7 Free", MoveState::free, true},
      {"t5", "T5", "T5 \u00B7 Free", MoveState::free, true},
      {"t6", "T6", "T6 \u00B7 Occupied \u00B7 " + formatINR(45000), MoveState::occupied, true},
      {"t7", "T7", "T7 \u00B7 Has a bill", MoveState::billed, false},
      {"t8", "T8", "T8 \u00B7 Free", MoveState::free, true},
  };
  EXPECT_EQ(rows, want);
  EXPECT_EQ(mergeQuestion("T2", "T5"), "Merge T2 into T5? Both orders become one bill at T5.");
}

// Reading the three flags across the cases: the first needs an open dine-in order, the second an
// open order with at least two units left to divide, the third just an open order. Two units may
// be two lines or one line of quantity 2; a cancelled line does not count.
TEST(CorrectionsView, TheOrderActionsFollowItsTypeStateAndLines) {
  struct Case {
    const char* what;
    Json order;
    OrderActions want;
  } cases[] = {
      {"dine-in, two lines", order("open", Json::array({line("a", "fired"), line("b", "pending")})), {true, true, true}},
      {"dine-in, one line of two", order("open", Json::array({line("a", "fired", 2)})), {true, true, true}},
      {"dine-in, one line of one", order("open", Json::array({line("a", "fired")})), {true, false, true}},
      {"one left beside a voided one",
       order("open", Json::array({line("a", "fired"), line("b", "cancelled")})), {true, false, true}},
      {"takeaway", order("open", Json::array({line("a", "fired"), line("b", "fired")}), "takeaway", nullptr),
       {false, true, true}},
      {"billed", order("billed", Json::array({line("a", "fired"), line("b", "fired")})), {false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(orderActions(c.order), c.want) << c.what;
}

// The picked quantities run parallel to the rows, not to the order's lines. Line b is cancelled
// and gets no row, so the second number belongs to c and the third to d.
TEST(CorrectionsView, TheSplitPickerMovesSomethingAndLeavesSomething) {
  Json o = order("open", Json::array({line("a", "fired", 3), line("b", "cancelled"), line("c", "pending", 1),
                                      line("d", "fired", 1.5, "paneer")}));
  auto weighed = [](const Json& l) { return weighedLine(l, kItems); };
  std::vector<SplitRow> rows = splitRows(o, weighed);
  // The last flag is true where part of a line can move: a has 3 units. Line c has a single unit
  // and d is a weight, so each of them moves whole or stays.
  std::vector<SplitRow> want = {{"a", "Item a", 3, true}, {"c", "Item c", 1, false}, {"d", "Item d", 1.5, false}};
  ASSERT_EQ(rows, want);
  struct Case {
    std::vector<double> picked;
    bool enabled;
  } cases[] = {
      {{0, 0, 0}, false},    // nothing picked
      {{3, 1, 1.5}, false},  // everything: nothing would stay
      {{1, 0, 0}, true},     {{3, 1, 0}, true}, {{2, 1, 1.5}, true}, {{0, 0, 1.5}, true},
      {{4, 0, 0}, false},  // more than the line has
      {{-1, 1, 0}, false}, {{1, 0}, false},
  };
  // {2, 1, 1.5} is allowed because one unit of a stays behind. {-1, 1, 0} is refused for its
  // negative entry, and {1, 0} because it is shorter than the rows.
  for (const auto& c : cases) EXPECT_EQ(splitEnabled(rows, c.picked), c.enabled) << ::testing::PrintToString(c.picked);
}

TEST(CorrectionsView, NotePresetsAddToTheNoteWithinItsLimit) {
  EXPECT_EQ(notePresets(), (std::vector<std::string>{"Less spicy", "No onion", "Jain", "Extra hot"}));
  struct Case {
    std::string text, preset, want;
  } cases[] = {
      {"", "No onion", "No onion"},
      {"  ", "Jain", "Jain"},
      {"No onion", "Jain", "No onion, Jain"},
      {"No onion, Jain ", "Jain", "No onion, Jain"},
      {std::string(135, 'x'), "Jain", std::string(135, 'x')},  // would pass 140
      {std::string(134, 'x'), "Jain", std::string(134, 'x') + ", Jain"},
  };
  // The separator counts towards the limit: 134 letters plus ", Jain" make exactly 140 and fit,
  // while 135 would make 141, so the note is left as it was. A preset already in the note is not
  // added twice.
  for (const auto& c : cases) EXPECT_EQ(withPreset(c.text, c.preset, PosStore::kNoteLimit), c.want) << c.text;

  // The limit counts characters, not bytes: 140 letters of Devanagari fit.
  std::string hindi;
  // This letter takes three bytes in UTF-8, so the text is 420 bytes long and would fail a limit
  // counted in bytes.
  for (int i = 0; i < 140; ++i) hindi += "\u092A";
  EXPECT_TRUE(noteFits(hindi, PosStore::kNoteLimit));
  EXPECT_FALSE(noteFits(hindi + "\u092A", PosStore::kNoteLimit));
  std::string emoji;
  // The emoji lies outside the basic plane and takes two UTF-16 units, so 70 of them reach 140 and
  // one more letter is too many.
  for (int i = 0; i < 70; ++i) emoji += "\U0001F336";
  EXPECT_TRUE(noteFits(emoji, PosStore::kNoteLimit)) << "an emoji counts two, as the store counts it";
  EXPECT_FALSE(noteFits(emoji + "x", PosStore::kNoteLimit));
  // Spaces at either end are not counted, so these 144 characters still fit.
  EXPECT_TRUE(noteFits("  " + std::string(140, 'x') + "  ", PosStore::kNoteLimit));
  EXPECT_EQ(noteToSave("  No onion "), std::optional<std::string>("No onion"));
  EXPECT_EQ(noteToSave("   "), std::nullopt);
}

// The split number tells the parts of one bill apart. An order without split_no keeps the plain
// table title; one with it gets the number after a dot. An order with no table puts the same
// number after its type.
TEST(CorrectionsView, ASplitBillIsNamedAfterItsTableAndListedForItsBill) {
  Json main = order("open", Json::array({line("a", "fired")}));
  Json part = main;
  part["id"] = "o2";
  part["split_no"] = 2;
  EXPECT_EQ(orderTitle(main), "Table T2");
  EXPECT_EQ(orderTitle(part), "Table T2 \u00B7 2");
  EXPECT_EQ(splitDoneText(main, part), "Split into T2 and T2 \u00B7 2");
  Json quick = order("open", Json::array({line("a", "fired")}), "takeaway", nullptr);
  quick["split_no"] = 3;
  EXPECT_EQ(orderTitle(quick), "Takeaway order \u00B7 3");

  // The table's first bill stays on its tile; the part it split off is listed with the quick orders.
  DocMap orders;
  orders.put("o1", main);
  orders.put("o2", part);
  // The copy keeps the split number and changes the id and status, so being paid is the reason it
  // is missing from the list below.
  Json paidPart = part;
  paidPart["id"] = "o3";
  paidPart["status"] = "paid";
  orders.put("o3", paidPart);
  auto chips = openOrders(orders, [](const Json&) { return int64_t{8000}; });
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0], (OpenOrderChip{"o2", "T2 \u00B7 2 \u00B7 " + formatINR(8000), false}));
}

// The reprint rows follow the order's kot_ids: a ticket found in the store shows its number,
// station and time; one that is not found still gets a row from its lines, so it can print again.
TEST(CorrectionsView, ReprintRowsNameEachKotOfTheOrderInTheOrderSent) {
  // The zone is passed in so that the expected times do not depend on the machine. India is five
  // and a half hours ahead of UTC, so 13:10Z shows as 18:40. The reference is released at the end
  // of the test.
  GTimeZone* india = g_time_zone_new_identifier("Asia/Kolkata");
  Json o = order("open", Json::array({line("l1", "fired"), line("l2", "fired")}));
  o["lines"][0]["kot_id"] = "k1";
  o["lines"][0]["station"] = "kitchen";
  o["lines"][1]["kot_id"] = "k2";
  o["lines"][1]["station"] = "bar";
  EXPECT_TRUE(kotRows(o, {}).empty()) << "no kot_ids: nothing was sent";

  // This is the reverse of the stored tickets and of the lines, so the rows can come out as k2, k1
  // just by following kot_ids. The two times below also differ in form, one with milliseconds and
  // one without.
  o["kot_ids"] = Json::array({"k2", "k1"});
  const std::vector<Json> stored = {
      Json{{"id", "k1"}, {"number", "A-K0001"}, {"station", "kitchen"}, {"fired_at", "2026-03-05T13:10:00Z"}},
      Json{{"id", "k2"}, {"number", "A-K0002"}, {"station", "bar"}, {"fired_at", "2026-03-05T13:12:00.000Z"}}};
  EXPECT_EQ(kotRows(o, stored, india),
            (std::vector<KotRow>{{"k2", "A-K0002", "A-K0002 \u00B7 Bar \u00B7 05/03 18:42"},
                                 {"k1", "A-K0001", "A-K0001 \u00B7 Kitchen \u00B7 05/03 18:40"}}));
  // With k2 not among the tickets, its row takes the station from the line that carries its kot_id
  // and shows no time.
  EXPECT_EQ(kotRows(o, {stored[0]}, india)[0], (KotRow{"k2", "", "KOT \u00B7 Bar"}));

  EXPECT_EQ(reprintSentText("A-K0001"), "KOT A-K0001 sent to print again.");
  EXPECT_EQ(reprintSentText(""), "KOT sent to print again.");
  g_time_zone_unref(india);
}
