// The menu's pure parts: which items show, what a tile says, and the choices of the options and
// weight dialogs.
#include "pos_core/ui/sale/menu_view.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace pos;
using namespace pos::ui;

namespace {

// Checks the pure functions behind the menu screen: small JSON documents and typed texts go in,
// and what comes back is compared with tables of expected results, with no window or store
// involved. Most tests keep their cases in an array of a local struct and loop over it, tracing
// the input so that a failure names its row. The filter tests share one menu, which holds an entry
// that is no object and an item without a category, and read the positions the filter returns back
// as names. For weights, one function judges what is being typed, one words the problem with the
// whole text, and one turns it into a number.
Json menu() {
  return Json::parse(R"([
    {"id": "pt", "name": "Paneer Tikka", "price": 24000, "category_id": "veg"},
    {"id": "cpr", "name": "Chicken Pan Roast", "price": 32000, "category_id": "non-veg"},
    {"id": "dal", "name": "Dal Makhani", "price": 18000, "category_id": "veg"},
    "not an item",
    {"id": "water", "name": "Water", "price": 2000}
  ])");
}

// The filter gives positions in the menu array, not items, so the same array must be passed here.
// The order of the positions is kept, which lets a plain vector comparison check the order as well
// as the choice.
std::vector<std::string> namesOf(const Json& items, const std::vector<size_t>& at) {
  std::vector<std::string> names;
  for (size_t i : at) names.push_back(items[i]["name"]);
  return names;
}

}  // namespace

// Category and search must both match: "veg" with "pan" drops Chicken Pan Roast, which has the
// text but sits in "non-veg". The string entry in the menu is passed over even when nothing is
// filtered.
TEST(MenuItems, FilterByCategoryAndNameInTheMenusOrder) {
  using Names = std::vector<std::string>;
  struct Case {
    // No value means every category. That differs from an id no item has: "gone" shows nothing
    // instead of falling back to the whole menu.
    std::optional<std::string> category;
    // Matched anywhere in the name and in either case. A trailing blank counts: "pan " is found in
    // "Chicken Pan Roast" but not in "Paneer", where an "e" follows.
    std::string search;
    Names shown;
  };
  const Case cases[] = {
      {std::nullopt, "", {"Paneer Tikka", "Chicken Pan Roast", "Dal Makhani", "Water"}},
      {std::nullopt, "pan", {"Paneer Tikka", "Chicken Pan Roast"}},
      {std::nullopt, "PAN", {"Paneer Tikka", "Chicken Pan Roast"}},
      {"veg", "pan", {"Paneer Tikka"}},
      {"non-veg", "pan", {"Chicken Pan Roast"}},
      // An item without a category shows only under "All".
      {"veg", "", {"Paneer Tikka", "Dal Makhani"}},
      {std::nullopt, "water", {"Water"}},
      {"veg", "water", {}},
      // The search is taken as typed, blanks included, and only names are searched.
      {std::nullopt, "pan ", {"Chicken Pan Roast"}},
      {std::nullopt, " tikka", {"Paneer Tikka"}},
      {std::nullopt, "veg", {}},
      {"gone", "", {}},
  };
  const Json items = menu();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category.value_or("(all)") + " / \"" + c.search + "\"");
    EXPECT_EQ(namesOf(items, menuItems(items, c.category, c.search)), c.shown);
  }
}

// É and é differ in their UTF-8 bytes, so lowering ASCII letters alone would not match them.
// Brownie is there to show that the search still leaves something out.
TEST(MenuItems, NonAsciiNamesMatchWhateverTheirCase) {
  Json items = Json::parse(R"([{"id": "e", "name": "ÉCLAIR", "price": 100}, {"id": "b", "name": "Brownie", "price": 100}])");
  EXPECT_EQ(namesOf(items, menuItems(items, std::nullopt, "éclair")), std::vector<std::string>{"ÉCLAIR"});
}

// The number 0 and the text "false" are not the JSON boolean false, so such an item stays on sale,
// as it does when the field is null or absent.
TEST(MenuTile, OnlyAPlainFalseMakesAnItemUnavailable) {
  struct Case {
    const char* item;
    bool available;
  };
  const Case cases[] = {
      {R"({"name": "A", "price": 100})", true},
      {R"({"name": "A", "price": 100, "is_available": null})", true},
      {R"({"name": "A", "price": 100, "is_available": true})", true},
      {R"({"name": "A", "price": 100, "is_available": "false"})", true},
      {R"({"name": "A", "price": 100, "is_available": 0})", true},
      {R"({"name": "A", "price": 100, "is_available": false})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Json item = Json::parse(c.item);
    EXPECT_EQ(isAvailable(item), c.available);
    // The items carry no prices by order type, so the order type passed here has no effect and the
    // plain price of 100 paise is shown. An unavailable item gets the word in place of its price.
    ItemTileView tile = itemTile(item, Json::array(), "dine_in");
    EXPECT_EQ(tile.available, c.available);
    EXPECT_EQ(tile.priceText, c.available ? formatINR(100) : "Unavailable");
  }
}

// The text must be a hash and exactly six hex digits, in either case: "#0f9a3c" gives 0x0F9A3C.
// Eight digits are refused, not cut to six, and a bad last digit as in "#12345G" spoils the whole
// value.
TEST(MenuTile, ColoursComeOnlyFromSixHexDigitsAfterAHash) {
  struct Case {
    // Kept as JSON because the field may hold something other than text: the number 0xAABBCC is
    // refused although it equals the colour that "#AABBCC" gives.
    Json value;
    std::optional<uint32_t> colour;
  };
  const Case cases[] = {
      {"#AABBCC", 0xAABBCC},
      {"#0f9a3c", 0x0F9A3C},
      {"AABBCC", std::nullopt},
      {"#AABBCCDD", std::nullopt},
      {"#ABC", std::nullopt},
      {0xAABBCC, std::nullopt},
      {"#GGHHII", std::nullopt},
      {"#12345G", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(parseColor(c.value), c.colour);
    // The tile takes the category's colour, or the brand's when the category has none usable.
    Json categories = Json::array({Json{{"id", "c"}, {"name", "C"}, {"color", c.value}}});
    Json item{{"name", "Idli"}, {"price", 5000}, {"category_id", "c"}};
    // The fallback is spelled out as a number here, so a change of the brand colour has to be made
    // in this line too.
    EXPECT_EQ(itemTile(item, categories, "dine_in").colour, c.colour.value_or(0x6C3BEA));
  }
}

// An entry in "prices" for the order type replaces the plain price: takeaway costs 11000, while
// delivery, dine-in and an empty type fall back to 10000. The default variant's 20000 is never
// shown.
TEST(MenuTile, ShowsTheNameItsFirstCharacterThePictureAndThePriceForTheOrderType) {
  Json item = Json::parse(R"({"id": "p", "name": "Éclair", "price": 10000, "prices": {"takeaway": 11000},
                              "image_url": "https://img.example/e.jpg",
                              "variants": [{"id": "v", "name": "Big", "price": 20000, "is_default": true}]})");
  struct Case {
    std::string type;
    int64_t price;
  };
  // The plain item's price: the variant is chosen only after the tap.
  for (const Case& c : {Case{"takeaway", 11000}, Case{"delivery", 10000}, Case{"dine_in", 10000}, Case{"", 10000}}) {
    SCOPED_TRACE(c.type);
    ItemTileView tile = itemTile(item, Json::array(), c.type);
    EXPECT_EQ(tile.name, "Éclair");
    // A whole character, not a byte: É takes two bytes in UTF-8, and the first alone would be
    // invalid text.
    EXPECT_EQ(tile.initial, "É");
    EXPECT_EQ(tile.imageUrl, "https://img.example/e.jpg");
    EXPECT_EQ(tile.priceText, formatINR(c.price));
    EXPECT_EQ(tile.colour, kBrandRgb);  // no category
  }
  // A category is found by the item's category_id; an item without one has none, even beside a
  // category that lacks an id.
  Json categories = Json::parse(R"([{"name": "No id", "color": "#111111"}, {"id": "c", "name": "C", "color": "#222222"}])");
  EXPECT_EQ(itemTile(Json{{"name", "A"}, {"price", 1}}, categories, "").colour, kBrandRgb);
  EXPECT_EQ(itemTile(Json{{"name", "A"}, {"price", 1}, {"category_id", "c"}}, categories, "").colour, 0x222222u);
}

// The "All" chip carries no id, the same value that stands for no selection, so one chip is on in
// both cases. The categories keep the order they have in the document.
TEST(MenuChips, AllComesFirstAndTheChosenCategoryIsOn) {
  Json categories = Json::parse(R"([{"id": "b", "name": "Beverages"}, {"id": "m", "name": "Mains"}])");
  struct Case {
    std::optional<std::string> selected;
    std::vector<MenuChip> chips;
  };
  const Case cases[] = {
      {std::nullopt, {{std::nullopt, "All", true}, {"b", "Beverages", false}, {"m", "Mains", false}}},
      {"m", {{std::nullopt, "All", false}, {"b", "Beverages", false}, {"m", "Mains", true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(chipLabels(categories, c.selected), c.chips);
  // With null in place of the category list the row still has its "All" chip.
  EXPECT_EQ(chipLabels(nullptr, std::nullopt), (std::vector<MenuChip>{{std::nullopt, "All", true}}));
}

// The result is a position in the list. When two variants are marked, the first of them wins, so
// "m" at 1 is taken before "l". The text "yes" is no boolean true and marks nothing, which leaves
// position 0; an empty or null list has nothing to select.
TEST(MenuOptions, TheDefaultVariantIsPreselectedElseTheFirst) {
  struct Case {
    const char* variants;
    std::optional<size_t> selected;
  };
  const Case cases[] = {
      {R"([{"id": "s"}, {"id": "m", "is_default": true}, {"id": "l", "is_default": true}])", 1},
      {R"([{"id": "s"}, {"id": "l"}])", 0},
      {R"([{"id": "s", "is_default": "yes"}, {"id": "l", "is_default": false}])", 0},
      {R"([])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variants);
    EXPECT_EQ(optionsPreselection(Json::parse(c.variants)), c.selected);
  }
}

TEST(MenuOptions, ChosenAddOnsFollowTheMenuNotTheOrderOfTicking) {
  Json groups = Json::parse(R"([
    {"name": "Toppings", "addons": [{"id": "a1", "name": "Cheese", "price": 2000},
                                     {"id": "a2", "name": "Olives", "price": 1500}]},
    {"addons": [{"id": "b1", "name": "Dip", "price": 500}]}
  ])");
  struct Case {
    // A set has no memory of the order of ticking, so the result takes its order from the groups
    // and the add-ons within them. An id the menu lacks, such as "zz", adds nothing.
    std::set<std::string> ids;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{"b1", "a2"}, {"Olives", "Dip"}},
      {{"a2", "a1", "b1"}, {"Cheese", "Olives", "Dip"}},
      {{"zz"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    Json chosen = chosenAddons(groups, c.ids);
    std::vector<std::string> names;
    for (const Json& a : chosen) names.push_back(a["name"]);
    EXPECT_EQ(names, c.names);
  }
  // The add-ons go to the order whole, as the menu has them.
  EXPECT_EQ(chosenAddons(groups, {"a2"}), Json::array({groups[0]["addons"][1]}));
  EXPECT_EQ(addonGroupTitle(groups[0]), "Toppings");
  // A group without a name still needs a heading, so it gets a general one.
  EXPECT_EQ(addonGroupTitle(groups[1]), "Add-ons");
}

// Blanks around the number are dropped, but the rest must be a number to its end: "1.5kg" is
// refused, not read as 1.5. "1e999" is too large for a double, and "inf", "nan" and "0x10" are
// refused although C's strtod would read them.
TEST(MenuWeight, OnlyAFiniteNumberAboveZeroIsAQuantity) {
  struct Case {
    const char* text;
    // The accepted values, such as 0.75 and 1.5, are exact in binary, so comparing them for
    // equality is sound.
    std::optional<double> qty;
  };
  const Case cases[] = {
      {" 0.75 ", 0.75}, {"0.75", 0.75}, {"2", 2.0},     {"\t1.5\n", 1.5},   {".5", 0.5},
      {"0", std::nullopt},     {"-1", std::nullopt},   {"abc", std::nullopt},  {"", std::nullopt},
      {"   ", std::nullopt},   {"1e999", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
      {"1.5kg", std::nullopt}, {"1,5", std::nullopt},  {"0x10", std::nullopt}, {"0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(readQuantity(c.text), c.qty);
  }
}

// The limits themselves pass: 1000 is accepted and 1000.001 is not, 1.125 has its three decimals
// and 1.2345 one too many. "-1" gets the message about digits, not the one about zero, because the
// sign is already refused. The long row of nines exceeds a 64-bit integer and must still be
// reported as too heavy.
TEST(MenuWeight, ThePromptSaysWhatIsWrongWithAWeight) {
  const std::string digitsOnly = kWeightDigitsOnly;
  struct Case {
    const char* text;
    // Empty when the weight is accepted.
    std::string problem;
  };
  const Case cases[] = {
      {"0.75", ""},
      {" 2 ", ""},
      {".5", ""},
      {"50", ""},
      {"1000", ""},
      {"1.125", ""},
      {"0", "The weight must be more than 0 kg."},
      {"0.000", "The weight must be more than 0 kg."},
      {"", "Enter the weight in kilograms."},
      {"  ", "Enter the weight in kilograms."},
      {"abc", digitsOnly},
      {"1e999", digitsOnly},
      {"-1", digitsOnly},
      {"1,5", digitsOnly},
      {"1.2.3", digitsOnly},
      {".", digitsOnly},
      {"1.2345", "Give the weight to the gram: at most three decimals."},
      {"1000.001", "That is more than 1000 kg. Check the weight."},
      {"99999999999999999999999999", "That is more than 1000 kg. Check the weight."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(weightProblem(c.text), c.problem);
    // Whatever the prompt lets through is a weight the order can take.
    if (c.problem.empty()) {
      EXPECT_TRUE(readQuantity(c.text).has_value());
    }
  }
}

// The second text is judged whole, whether one key or a paste: "0.75" goes into an empty field,
// "1.2." does not. A point is refused if the field already has one, so "7.5" takes no other.
TEST(MenuWeight, TheFieldTakesDigitsAndOneDecimalPoint) {
  struct Case {
    const char* current;
    const char* typed;
    bool taken;
  };
  const Case cases[] = {
      {"", "7", true},      {"7", ".", true},    {"7.", "5", true},   {"7.5", ".", false}, {"", "0.75", true},
      {"1", "a", false},    {"", "1e999", false}, {"", "-", false},    {"", " ", false},    {"", "1.2.", false},
      {"", "\u0967", false},  // a Devanagari one is a digit, but not one the field reads
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.current + "\" + \"" + c.typed + "\"");
    EXPECT_EQ(weightInput(c.current, c.typed), c.taken);
  }
}
