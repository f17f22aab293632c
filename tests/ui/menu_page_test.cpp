// The menu in a real window: tiles with the open order's prices, search and chips that only
// show and hide tiles, taps that add lines, the options and weight dialogs, and the pictures.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/store_fixture.hpp"
#include "data/temp_dir.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/ui/shell/theme.hpp"
#include "pos_core/ui/shell/image_loader.hpp"
#include "pos_core/ui/sale/item_add.hpp"
#include "pos_core/ui/sale/menu_page.hpp"
#include "support/fake_server.hpp"
#include "support/main_loop.hpp"
#include "support/store_peer.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::find;
using pos::test::need;
using pos::test::showsText;
using pos::test::typeKey;
using pos::test::waitForDialog;
using pos::test::walk;

namespace {

using Names = std::vector<std::string>;

// Every tile widget of the grid, shown or not, in order.
std::vector<Gtk::Widget*> tiles(Gtk::Widget& menu) {
  // The tests compare these pointers to see whether a refresh kept the same widgets. A pointer to
  // a tile that has since been removed may be compared but not followed.
  std::vector<Gtk::Widget*> found;
  walk(menu, [&](Gtk::Widget& w) {
    if (dynamic_cast<Gtk::FlowBoxChild*>(&w)) found.push_back(&w);
  });
  return found;
}

// Puts a MenuPage in a real window over a store with a temporary database and an open takeaway
// order. Tests change the store's data through in() and then hand the page the change with
// refresh(). Work started by a tap ends later in the main loop, so results are read after pumping
// it.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.open(dir.path);
    store = std::make_unique<PosStore>(db, api, timers);
    Json boot = test::sampleBoot();
    boot["items"][1]["variants"][1]["is_default"] = true;  // the large pizza is the usual one
    in().boot() = boot;
    in().staff() = Json{{"id", "s1"}, {"name", "Asha"}};
    // The order type decides the prices on the tiles: Pizza is 11000 for takeaway and 10000 for
    // counter, and Soup cannot be had for takeaway.
    store->startQuick("takeaway");
    toasts = store->listenToasts([this](const std::string& t) { notices.push_back(t); });
    menu = std::make_unique<ui::MenuPage>(*store);
    window.set_default_size(1000, 700);
    window.add(*menu);
    window.show_all();
    test::drain();
  }
  void TearDown() override {
    // The page leaves the window before it is destroyed, and work still queued in the main loop
    // runs while the store exists. The store goes before the database it was built on is closed.
    window.remove();
    menu.reset();
    test::drain();
    store.reset();
    db.close();
  }

  // The peer is a temporary, but it works on the fixture's store, so what is assigned through it
  // stays. The assignment itself does not tell the page anything.
  PosStoreTestPeer in() { return PosStoreTestPeer{*store}; }
  const Json& item(const std::string& id) {
    for (const Json& i : store->items())
      if (i["id"] == id) return i;
    throw std::runtime_error("no item " + id);
  }
  // Gives a copy, so a test has to call it again to see a later change. With no open order, or one
  // without a list of lines, it is an empty array and size() is 0.
  Json lines() {
    const Json* order = store->activeOrder();
    const Json& l = order ? field(*order, "lines") : Json();
    return l.is_array() ? l : Json::array();
  }
  // A key pressed somewhere on the screen that owns the menu, handed to it first.
  bool forward(guint keyval) {
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free() drops a reference on the event's window, so the event needs one of its own;
    // without it the real window would lose a reference with each forwarded key.
    ev->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    ev->key.keyval = keyval;
    bool used = menu->typeIntoSearch(&ev->key);
    gdk_event_free(ev);
    return used;
  }
  std::string searchText() { return menu->search().get_text(); }

  // Members are destroyed in reverse order, so the folder outlives the database kept in it, and
  // the store's database, API and timers outlive the store.
  test::TempDir dir;
  LocalDb db;
  Api api{"http://127.0.0.1:9"};
  ManualTimers timers;
  std::unique_ptr<PosStore> store;
  Subscription toasts;
  std::vector<std::string> notices;
  Gtk::Window window;
  std::unique_ptr<ui::MenuPage> menu;
};

}  // namespace

TEST_F(MenuTest, TilesShowThePriceForTheOrderTypeAndAreKeptAcrossRefreshes) {
  EXPECT_EQ(menu->visibleNames(), (Names{"Tea", "Pizza", "Paneer", "Soup", "Bread"}));
  struct Case {
    const char* name;
    std::string price;
  };
  const Case takeaway[] = {{"Tea", formatINR(2000)},     {"Pizza", formatINR(11000)}, {"Paneer", formatINR(40000)},
                           {"Soup", "Unavailable"},      {"Bread", formatINR(3000)}};
  for (const Case& c : takeaway) EXPECT_TRUE(showsText(need(*menu, c.name), c.price)) << c.name;
  Gtk::Button& soup = need(*menu, "Soup");
  EXPECT_FALSE(soup.get_sensitive());
  // 0.45 of 255 is 114.75, which is stored as 114 or 115, that is 0.447 or 0.451; both lie within
  // one step of 0.45.
  EXPECT_NEAR(soup.get_opacity(), 0.45, 1.0 / 255);  // kept in 8 bits
  EXPECT_DOUBLE_EQ(need(*menu, "Tea").get_opacity(), 1.0);
  const std::vector<Gtk::Widget*> before = tiles(*menu);
  // An assertion that stops the test, because before[4] is read further down.
  ASSERT_EQ(before.size(), 5u);

  // Another order type: the prices change in place.
  test::drive(store->setOrderType("counter"));
  menu->refresh(Change::orders);
  EXPECT_TRUE(showsText(need(*menu, "Pizza"), formatINR(10000)));
  // Equal vectors mean the very same widgets in the same order: the price was changed inside the
  // tile and no tile was built anew.
  EXPECT_EQ(tiles(*menu), before);

  // A new menu: a changed item is updated in its tile, a removed item's tile goes, the rest stay.
  in().boot()["items"][0]["price"] = 2500;
  in().boot()["items"].erase(3);  // Soup
  menu->refresh(Change::outlet);
  EXPECT_TRUE(showsText(need(*menu, "Tea"), formatINR(2500)));
  EXPECT_EQ(menu->visibleNames(), (Names{"Tea", "Pizza", "Paneer", "Bread"}));
  // Bread moves from index 4 to 3 in the list yet keeps its widget, so tiles follow their items
  // and not their positions. Soup's old pointer, before[3], is left out and not touched.
  EXPECT_EQ(tiles(*menu), (std::vector<Gtk::Widget*>{before[0], before[1], before[2], before[4]}));
}

TEST_F(MenuTest, ADishNamedInDevanagariIsDrawnInItsScriptNotAsBoxes) {
  const std::string name = "पनीर कुलचा (Paneer Kulcha)";
  in().boot()["items"][2]["name"] = name;
  menu->refresh(Change::outlet);
  test::drain();
  Gtk::Label* label = nullptr;
  walk(need(*menu, name), [&](Gtk::Widget& w) {
    auto* l = dynamic_cast<Gtk::Label*>(&w);
    if (l && l->get_text() == name) label = l;
  });
  // The label is matched by its whole text, since the tile holds other labels, such as the price.
  ASSERT_NE(label, nullptr);
  ASSERT_TRUE(label->get_mapped());
  // Every character has a glyph of an installed face (fonts-noto-core): none is drawn as a box.
  PangoLayout* layout = label->get_layout()->gobj();
  // An empty layout would have no unknown glyphs either, so the text is checked before the count
  // means anything.
  EXPECT_EQ(std::string(pango_layout_get_text(layout)), name);
  EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
  // The same check finds the box of a character no face has (one of the private use).
  label->set_text("\U000F0000 Kulcha");
  // The layout is fetched again because set_text() can make the label drop the one that the
  // earlier pointer refers to.
  EXPECT_GT(pango_layout_get_unknown_glyphs_count(label->get_layout()->gobj()), 0);
}

TEST_F(MenuTest, TypingAndChipsFilterTheSameTilesAndTheSearchKeepsTheFocus) {
  const std::vector<Gtk::Widget*> before = tiles(*menu);
  need(*menu, "Tea").grab_focus();

  // A letter typed while a tile has the focus starts the search; the field then takes the rest.
  EXPECT_TRUE(forward(GDK_KEY_p));
  EXPECT_TRUE(menu->search().is_focus());
  // The match ignores case and may fall anywhere in the name: "p" finds Soup by its last letter.
  EXPECT_EQ(menu->visibleNames(), (Names{"Pizza", "Paneer", "Soup"}));
  // These keys go through the window to whatever has the focus. They give "piz" only if the field
  // took the focus with the caret after the "p" and nothing selected; a selected "p" would be
  // replaced by the "i".
  typeKey(window, GDK_KEY_i);
  typeKey(window, GDK_KEY_z);
  EXPECT_EQ(searchText(), "piz");
  EXPECT_EQ(menu->searchText(), "piz");
  EXPECT_EQ(menu->visibleNames(), Names{"Pizza"});
  EXPECT_TRUE(menu->search().is_focus());

  // Chip and search apply together: Tea is in the category but lacks "piz", and Pizza matches the
  // text but is not in the category, so nothing is left.
  need(*menu, "Beverages").clicked();
  EXPECT_EQ(menu->selectedCategory(), std::optional<std::string>("c-bev"));
  EXPECT_TRUE(menu->visibleNames().empty());
  typeKey(window, GDK_KEY_Escape);  // clears the search, keeps the category
  EXPECT_EQ(searchText(), "");
  EXPECT_EQ(menu->visibleNames(), Names{"Tea"});
  EXPECT_FALSE(forward(GDK_KEY_Escape));  // nothing left to clear: the key goes on

  need(*menu, "Beverages").clicked();  // pressing the chosen chip keeps it chosen
  EXPECT_EQ(menu->selectedCategory(), std::optional<std::string>("c-bev"));
  EXPECT_TRUE(need<Gtk::RadioButton>(*menu, "Beverages").get_active());
  need(*menu, "All").clicked();
  EXPECT_EQ(menu->selectedCategory(), std::nullopt);
  EXPECT_FALSE(need<Gtk::RadioButton>(*menu, "Beverages").get_active());
  EXPECT_EQ(menu->visibleNames().size(), 5u);
  // Filtering hides tiles without removing or reordering them, so the full list is the one taken
  // at the start.
  EXPECT_EQ(tiles(*menu), before);
  EXPECT_TRUE(menu->search().is_focus());
}

// With a search typed, a space on a focused tile is no more of the search: the tile takes it.
TEST_F(MenuTest, SpaceOnAFocusedTileIsLeftToTheTileWhileASearchIsTyped) {
  // Text is already in the search while the tile has the focus. That is the case where a space
  // could belong to either, since it may separate words in a search but also presses a focused
  // button.
  menu->search().set_text("te");
  need(*menu, "Tea").grab_focus();
  EXPECT_FALSE(forward(GDK_KEY_space));
  EXPECT_EQ(searchText(), "te");
  // A letter still goes on with the search.
  EXPECT_TRUE(forward(GDK_KEY_a));
  EXPECT_EQ(searchText(), "tea");
}

TEST_F(MenuTest, TapsAndEnterOnTheOnlyMatchAddLinesAndAnUnavailableTileDoesNothing) {
  // clicked() emits the signal even on an insensitive button, so this reaches past the greyed-out
  // look to what a tap would do.
  need(*menu, "Soup").clicked();
  test::drain();
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(notices.empty());

  need(*menu, "Tea").clicked();
  test::pumpUntil([&] { return lines().size() == 1; });
  EXPECT_EQ(lines()[0]["name"], "Tea");
  EXPECT_EQ(lines()[0]["qty"], 1);
  EXPECT_EQ(lines()[0]["unit_price"], 2000);

  // Enter in the search field adds an item only when the search leaves exactly one available.
  menu->search().grab_focus();
  // "a" leaves Tea, Pizza, Paneer and Bread, which is too many; "so" leaves Soup alone, which is
  // unavailable. Neither may add a line, and one added late would show in the count below.
  for (const char* text : {"a", "so"}) {
    menu->search().set_text(text);
    typeKey(window, GDK_KEY_Return);
  }
  menu->search().set_text("tea");
  typeKey(window, GDK_KEY_Return);
  // The same plain item again raises the quantity of its line from 1 to 2 instead of adding a
  // second line. The drain that follows gives an unwanted extra add time to appear.
  test::pumpUntil([&] { return lines()[0]["qty"] == 2; });
  test::drain();
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0]["qty"], 2);
  EXPECT_TRUE(notices.empty());
}

TEST_F(MenuTest, TheOptionsDialogPreselectsTheDefaultAndAddsTheChosenVariantAndAddOns) {
  struct Case {
    const char* what;
    std::function<void(Gtk::Window&)> answer;
    // The number of lines in the order after the case, not the number it adds. The order is shared
    // by the whole loop, so the cases that add nothing come first.
    size_t lines;
  };
  const Case cases[] = {
      {"Cancel", [](Gtk::Window& d) { need(d, "Cancel").clicked(); }, 0},
      {"Escape", [](Gtk::Window& d) { typeKey(d, GDK_KEY_Escape); }, 0},
      {"closing the window", [](Gtk::Window& d) { gtk_window_close(d.gobj()); }, 0},
      {"Add",
       [](Gtk::Window& d) {
         need(d, "Olives").clicked();
         need(d, "Add").clicked();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Task<void> adding = ui::addToOrder(*menu, *store, item("pizza"), menu->alive());
    Gtk::Window& dialog = waitForDialog("Pizza");
    EXPECT_EQ(dialog.get_transient_for(), &window);
    // Large is preselected because SetUp() marks it as the default. The check runs again for each
    // case, so a dialog that was closed leaves no choice behind for the next one.
    EXPECT_TRUE(need<Gtk::RadioButton>(dialog, "Large").get_active());
    EXPECT_FALSE(need<Gtk::RadioButton>(dialog, "Small").get_active());
    EXPECT_FALSE(need<Gtk::CheckButton>(dialog, "Olives").get_active());
    EXPECT_TRUE(showsText(dialog, "Toppings"));
    EXPECT_TRUE(showsText(dialog, formatINR(15000)));
    EXPECT_TRUE(showsText(dialog, "+" + formatINR(1500)));
    c.answer(dialog);
    // Runs the main loop until the whole add has ended; only then are the order's lines final,
    // both for an answer and for a cancel.
    test::drive(adding);
    EXPECT_EQ(pos::test::dialogShowing("Pizza"), nullptr);
    EXPECT_EQ(lines().size(), c.lines);
  }
  const Json line = lines()[0];
  EXPECT_EQ(line["name"], "Pizza (Large)");
  EXPECT_EQ(line["variant_id"], "v-l");
  EXPECT_EQ(line["addons"], Json::parse(R"([{"id": "a2", "name": "Olives", "price": 1500}])"));
  // The large pizza's 16000 and the Olives' 1500 make 17500 for one piece: add-ons are part of the
  // unit price, besides being listed on the line.
  EXPECT_EQ(line["unit_price"], 16000 + 1500);

  // The tile opens the same dialog.
  need(*menu, "Pizza").clicked();
  typeKey(waitForDialog("Pizza"), GDK_KEY_Escape);
  test::pumpUntil([&] { return pos::test::dialogShowing("Pizza") == nullptr; });
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(MenuTest, TheWeightPromptAddsOnlyANumberAboveZero) {
  struct Case {
    const char* what;
    std::function<void(Gtk::Window&, Gtk::Entry&)> answer;
    // The quantity the new line must have, or nothing when the order has to stay as it was.
    std::optional<double> added;
  };
  const Case cases[] = {
      {"0.75 typed over the 1, then Enter",
       [](Gtk::Window& d, Gtk::Entry&) {
         for (guint k : {GDK_KEY_0, GDK_KEY_period, GDK_KEY_7, GDK_KEY_5, GDK_KEY_Return}) typeKey(d, k);
       },
       0.75},
      {"Escape", [](Gtk::Window& d, Gtk::Entry&) { typeKey(d, GDK_KEY_Escape); }, std::nullopt},
      {"Cancel", [](Gtk::Window& d, Gtk::Entry&) { need(d, "Cancel").clicked(); }, std::nullopt},
  };
  const std::string title = "Quantity (kg) for Paneer";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lines from earlier cases stay in the order, so each case is measured against the count
    // before it.
    const size_t had = lines().size();
    Task<void> adding = ui::addToOrder(*menu, *store, item("paneer"), menu->alive());
    Gtk::Window& dialog = waitForDialog(title);
    Gtk::Entry* entry = nullptr;
    walk(dialog, [&](Gtk::Widget& w) {
      if (!entry) entry = dynamic_cast<Gtk::Entry*>(&w);
    });
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->get_text(), "1");
    EXPECT_TRUE(entry->is_focus());
    EXPECT_EQ(entry->get_input_purpose(), Gtk::INPUT_PURPOSE_NUMBER);
    int start = 0, end = 0;
    // True only when something is selected, and a length of 1 is the whole of "1". The selection
    // lets the first key replace the default; without it, typing 0.75 would leave the 1 in the
    // number.
    EXPECT_TRUE(entry->get_selection_bounds(start, end));
    EXPECT_EQ(end - start, 1);
    c.answer(dialog, *entry);
    test::drive(adding);
    EXPECT_EQ(pos::test::dialogShowing(title), nullptr);
    ASSERT_EQ(lines().size(), had + (c.added ? 1 : 0));
    if (c.added) {
      EXPECT_DOUBLE_EQ(lines().back()["qty"].get<double>(), *c.added);
    }
  }
  EXPECT_TRUE(notices.empty());
}

// What the cashier typed, and what the prompt says about it while it stays open.
TEST_F(MenuTest, TheWeightPromptSaysWhatIsWrongAndStaysOpenUntilCancelled) {
  struct Case {
    const char* what;
    std::function<void(Gtk::Window&, Gtk::Entry&)> enter;
    std::string field;    // what the field holds then
    std::string message;  // what the prompt says under it
  };
  // Makes a step that types the given keys. The list is captured by copy because the step runs
  // long after this call has returned.
  auto keys = [](std::vector<guint> typed) {
    return [typed](Gtk::Window& d, Gtk::Entry&) {
      for (guint k : typed) typeKey(d, k);
    };
  };
  const std::string digitsOnly = "The weight takes digits and one decimal point only, as in 0.75.";
  // Some input is refused as it goes in: a letter replaces the selected 1 with nothing, and a
  // second point leaves "1.5". The rest is accepted into the field and judged on Enter or OK:
  // "1.2345" has four decimals and 2000 is above 1000, so both stay there to be corrected.
  const Case cases[] = {
      {"0, then Enter", keys({GDK_KEY_0, GDK_KEY_Return}), "0", "The weight must be more than 0 kg."},
      {"0.000 with OK",
       [keys](Gtk::Window& d, Gtk::Entry& e) {
         keys({GDK_KEY_0, GDK_KEY_period, GDK_KEY_0, GDK_KEY_0, GDK_KEY_0})(d, e);
         need(d, "OK").clicked();
       },
       "0.000", "The weight must be more than 0 kg."},
      {"letters typed: none goes in", keys({GDK_KEY_a, GDK_KEY_b, GDK_KEY_c}), "", digitsOnly},
      {"1e999 pasted: refused whole", [](Gtk::Window&, Gtk::Entry& e) { e.set_text("1e999"); }, "", digitsOnly},
      {"a second decimal point", keys({GDK_KEY_1, GDK_KEY_period, GDK_KEY_5, GDK_KEY_period}), "1.5", digitsOnly},
      {"empty, then Enter", keys({GDK_KEY_BackSpace, GDK_KEY_Return}), "", "Enter the weight in kilograms."},
      {"to a tenth of a gram",
       keys({GDK_KEY_1, GDK_KEY_period, GDK_KEY_2, GDK_KEY_3, GDK_KEY_4, GDK_KEY_5, GDK_KEY_Return}), "1.2345",
       "Give the weight to the gram: at most three decimals."},
      {"more than a tonne", keys({GDK_KEY_2, GDK_KEY_0, GDK_KEY_0, GDK_KEY_0, GDK_KEY_Return}), "2000",
       "That is more than 1000 kg. Check the weight."},
  };
  const std::string title = "Quantity (kg) for Paneer";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Task<void> adding = ui::addToOrder(*menu, *store, item("paneer"), menu->alive());
    Gtk::Window& dialog = waitForDialog(title);
    Gtk::Entry& entry = need<Gtk::Entry>(dialog, title);
    c.enter(dialog, entry);
    // Enter presses "OK" as a key on the button would: a moment later.
    EXPECT_NO_THROW(test::pumpUntil([&] { return showsText(dialog, c.message); }, 2000));
    EXPECT_EQ(entry.get_text(), c.field);
    // The same dialog as before, not a new one opened with the message.
    EXPECT_EQ(pos::test::dialogShowing(title), &dialog);
    // A way out by touch; nothing is added.
    need(dialog, "Cancel").clicked();
    test::drive(adding);
    EXPECT_EQ(pos::test::dialogShowing(title), nullptr);
    EXPECT_TRUE(lines().empty());
  }
  EXPECT_TRUE(notices.empty());
}

// Above 50 kg the weight is said back: "Cancel" returns to it, "Add" adds it.
TEST_F(MenuTest, AWeightAboveFiftyKilogramsIsConfirmedBeforeItIsAdded) {
  const std::string title = "Quantity (kg) for Paneer";
  const std::string question = "75 kg of Paneer is more than 50 kg. Add it?";
  Task<void> adding = ui::addToOrder(*menu, *store, item("paneer"), menu->alive());
  for (guint k : {GDK_KEY_7, GDK_KEY_5, GDK_KEY_Return}) typeKey(waitForDialog(title), k);
  Gtk::Window& sure = waitForDialog(question);
  // The button names what it does, "Add", so a quick second OK out of habit has nothing to hit.
  EXPECT_EQ(find(sure, "OK"), nullptr);
  need(sure, "Cancel").clicked();
  Gtk::Window& again = waitForDialog(title);
  Gtk::Entry& entry = need<Gtk::Entry>(again, title);
  EXPECT_EQ(entry.get_text(), "75");
  EXPECT_TRUE(entry.is_focus());
  // The 75 has to be selected again when the prompt returns, or these keys would not give 7.5.
  // That is below 50, so no question follows and the add runs to its end.
  for (guint k : {GDK_KEY_7, GDK_KEY_period, GDK_KEY_5, GDK_KEY_Return}) typeKey(again, k);
  test::drive(adding);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_DOUBLE_EQ(lines()[0]["qty"].get<double>(), 7.5);

  Task<void> heavy = ui::addToOrder(*menu, *store, item("paneer"), menu->alive());
  for (guint k : {GDK_KEY_7, GDK_KEY_5, GDK_KEY_Return}) typeKey(waitForDialog(title), k);
  need(waitForDialog(question), "Add").clicked();
  test::drive(heavy);
  // 7.5 and 75 stay two lines: a second weighing of the same item is not merged into the first,
  // unlike a second Tea.
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_DOUBLE_EQ(lines()[1]["qty"].get<double>(), 75.0);
}

TEST_F(MenuTest, AnItemWithAddOnsSoldByWeightAsksForTheOptionsThenTheWeight) {
  // The item has no variants and its add-on group has no name, so the dialog shows no radio
  // buttons and heads the group "Add-ons". It is passed directly and need not be on the menu.
  Json fries = Json::parse(R"({"id": "fries", "name": "Fries", "price": 10000, "sold_by_weight": true,
                               "addon_groups": [{"addons": [{"id": "dip", "name": "Dip", "price": 500}]}]})");
  Task<void> adding = ui::addToOrder(*menu, *store, fries, menu->alive());
  Gtk::Window& options = waitForDialog("Fries");
  EXPECT_TRUE(showsText(options, "Add-ons"));
  int radios = 0;
  walk(options, [&](Gtk::Widget& w) { radios += dynamic_cast<Gtk::RadioButton*>(&w) ? 1 : 0; });
  EXPECT_EQ(radios, 0);
  need(options, "Add").clicked();  // nothing ticked: the plain item

  Gtk::Window& weight = waitForDialog("Quantity (kg) for Fries");
  for (guint k : {GDK_KEY_2, GDK_KEY_Return}) typeKey(weight, k);
  test::drive(adding);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0]["name"], "Fries");
  EXPECT_EQ(lines()[0]["qty"], 2);
  // With nothing ticked the line still carries an empty list of add-ons rather than none at all.
  EXPECT_EQ(lines()[0]["addons"], Json::array());
}

// The pictures of the tiles, from a scripted server.
TEST(MenuPictures, AreFetchedOnceKeptOnDiskAndGivenOnlyToTilesStillThere) {
  Glib::RefPtr<Gdk::Pixbuf> source = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 400, 200);
  source->fill(0xCC3311FF);
  gchar* png = nullptr;
  gsize pngSize = 0;
  source->save_to_buffer(png, pngSize, "png");
  // The length is passed because PNG data contains zero bytes, at which a plain C string would
  // end. The copy is declared before the server, so it outlives the handler that sends it.
  const std::string pngBytes(png, pngSize);
  g_free(png);

  test::FakeServer fake;
  fake.server().Get("/pic.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(pngBytes, "image/png");
  });
  fake.reply("GET", "/missing.png", 404, "{}");
  fake.reply("GET", "/text", 200, "not a picture", "text/plain");
  const std::string url = fake.base() + "/pic.png";
  auto fetchesOfPicture = [&] {
    int n = 0;
    for (const auto& seen : fake.seen()) n += seen.path == "/pic.png" ? 1 : 0;
    return n;
  };
  test::TempDir cache;

  Glib::RefPtr<Gdk::Pixbuf> first;
  {
    ui::ImageLoader loader(cache.path.string());
    int calls = 0;
    // Stands for a tile. The loader must not keep it alive: once the last owner lets go, the first
    // request's callback is dropped, while the second request for the same address still gets the
    // picture.
    auto goneTile = std::make_shared<int>(0);
    loader.request(url, 100, 100, [&](Glib::RefPtr<Gdk::Pixbuf>) { ++calls; }, goneTile);
    goneTile.reset();
    loader.request(url, 100, 100, [&](Glib::RefPtr<Gdk::Pixbuf> p) { first = p; });
    for (std::string bad : {fake.base() + "/missing.png", fake.base() + "/text", std::string("file:///etc/hostname"),
                            std::string("ftp://127.0.0.1/pic.png"), std::string()})
      loader.request(bad, 100, 100, [&](Glib::RefPtr<Gdk::Pixbuf>) { ++calls; });
    // Both requests for the picture share one wait.
    EXPECT_EQ(loader.waiting(), 3u);  // the picture, the missing one and the text; no other address is asked
    test::pumpUntil([&] { return loader.waiting() == 0; }, 10000);
    ASSERT_TRUE(first);
    // Decoded just large enough to cover the tile, keeping its shape.
    EXPECT_EQ(first->get_width(), 200);
    // The source is 400 by 200. Covering 100 by 100 takes the larger of the scales 0.25 and 0.5,
    // so the result is 200 by 100.
    EXPECT_EQ(first->get_height(), 100);
    // Neither the tile that is gone nor a failed or refused address gets a call, not even one with
    // an empty picture.
    EXPECT_EQ(calls, 0);

    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, url.c_str(), -1);
    EXPECT_EQ(loader.cachePath(url), (cache.path / digest).string());
    g_free(digest);
    EXPECT_TRUE(std::filesystem::exists(loader.cachePath(url)));
    // The server answered this one with 200, but the bytes do not decode as a picture, so they are
    // not kept on disk.
    EXPECT_FALSE(std::filesystem::exists(loader.cachePath(fake.base() + "/text")));

    Glib::RefPtr<Gdk::Pixbuf> again;
    loader.request(url, 100, 100, [&](Glib::RefPtr<Gdk::Pixbuf> p) { again = p; });
    // There is no pumping between request and check, so the callback has to run inside request().
    EXPECT_EQ(again, first);  // from memory, at once
  }

  // The next start finds the picture on disk and asks the server nothing.
  ui::ImageLoader loader(cache.path.string());
  Glib::RefPtr<Gdk::Pixbuf> fromDisk;
  loader.request(url, 50, 50, [&](Glib::RefPtr<Gdk::Pixbuf> p) { fromDisk = p; });
  test::pumpUntil([&] { return loader.waiting() == 0; }, 10000);
  ASSERT_TRUE(fromDisk);
  // The smaller size is worked out anew: 400 by 200 at a scale of 0.25 covers 50 by 50 with 100 by
  // 50.
  EXPECT_EQ(fromDisk->get_width(), 100);
  EXPECT_EQ(fromDisk->get_height(), 50);
  // One fetch for four requests over two loaders.
  EXPECT_EQ(fetchesOfPicture(), 1);
}


// Every row of the options dialog, and its buttons, is at least 44 pixels high: a finger's size.
TEST_F(MenuTest, TheOptionsDialogsRowsAndButtonsAreAFingerHigh) {
  ui::installTheme();  // as in the program: the theme gives the buttons their size
  Task<void> adding = ui::addToOrder(*menu, *store, item("pizza"), menu->alive());
  Gtk::Window& dialog = waitForDialog("Pizza");
  // A widget that has not been laid out reports a height of 1, so measuring earlier would test
  // nothing.
  test::pumpUntil([&] { return need<Gtk::RadioButton>(dialog, "Small").get_allocated_height() > 1; });
  test::drain();
  for (const char* row : {"Small", "Large"}) EXPECT_GE(need<Gtk::RadioButton>(dialog, row).get_allocated_height(), 44) << row;
  for (const char* row : {"Cheese", "Olives"}) EXPECT_GE(need<Gtk::CheckButton>(dialog, row).get_allocated_height(), 44) << row;
  for (const char* button : {"Cancel", "Add"}) EXPECT_GE(need(dialog, button).get_allocated_height(), 44) << button;
  // Closes the dialog and lets the add end while the page and the store still exist.
  need(dialog, "Cancel").clicked();
  test::drive(adding);
}
