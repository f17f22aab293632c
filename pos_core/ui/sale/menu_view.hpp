// What the menu shows, from the bootstrap's items and categories and the menu's own inputs (the
// chosen category and the search text): which items pass, what each tile says, the category
// chips, and the choices of the options and weight dialogs. No widgets here.
#pragma once
#include <glib.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/domain/money.hpp"

namespace pos::ui {

// The brand colour, for tiles whose category has no usable colour.
inline constexpr uint32_t kBrandRgb = 0x6C3BEA;

// "#RRGGBB" as 0xRRGGBB. Anything else (no "#", another length, a character that is not a
// hexadecimal digit, a value that is not text) is no colour.
inline std::optional<uint32_t> parseColor(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint32_t rgb = 0;
  for (size_t i = 1; i < 7; ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    rgb = rgb << 4 | digit;
  }
  return rgb;
}

// Older menus carry no "is_available" at all, and a null is no answer either: only a plain false
// takes an item off the menu.
inline bool isAvailable(const Json& item) { return !isFalse(item, "is_available"); }

// The first category whose id is the item's category_id, or nullptr. An item without a
// category_id belongs to no category, even one that lacks an id itself.
inline const Json* categoryOf(const Json& item, const Json& categories) {
  const Json& id = field(item, "category_id");
  if (id.is_null() || !categories.is_array()) return nullptr;
  for (const Json& c : categories)
    if (c.is_object() && field(c, "id") == id) return &c;
  return nullptr;
}

// Lower case for searching: whole Unicode case mapping for valid UTF-8, ASCII letters otherwise.
inline std::string searchFold(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string folded(down);
    g_free(down);
    return folded;
  }
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// The positions in `items` of the entries the menu shows, in the list's order: those of the
// chosen category (all when none is chosen) whose name contains the search text, case aside.
// The search text is taken as typed, blanks included; only names are searched.
// `folded` holds the items' names as searchFold leaves them, one per item (see foldedNames): a
// menu folds them once, not on every keystroke.
inline std::vector<size_t> menuItems(const Json& items, const std::vector<std::string>& folded,
                                     const std::optional<std::string>& category, const std::string& search) {
  std::vector<size_t> shown;
  if (!items.is_array()) return shown;
  const std::string needle = searchFold(search);
  for (size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    if (!item.is_object()) continue;
    if (category) {
      const Json& id = field(item, "category_id");
      if (!id.is_string() || id.get_ref<const std::string&>() != *category) continue;
    }
    if (!needle.empty() && (i >= folded.size() || folded[i].find(needle) == std::string::npos)) continue;
    shown.push_back(i);
  }
  return shown;
}

// The names of `items` as the search compares them, in the list's order.
inline std::vector<std::string> foldedNames(const Json& items) {
  std::vector<std::string> folded;
  if (!items.is_array()) return folded;
  folded.reserve(items.size());
  for (const Json& item : items) folded.push_back(item.is_object() ? searchFold(str(item, "name")) : std::string());
  return folded;
}

inline std::vector<size_t> menuItems(const Json& items, const std::optional<std::string>& category,
                                     const std::string& search) {
  return menuItems(items, foldedNames(items), category, search);
}

// The name's first character, a whole UTF-8 sequence; empty for an empty name.
inline std::string firstCharacter(const std::string& name) {
  if (name.empty()) return {};
  const char* end = g_utf8_find_next_char(name.c_str(), name.c_str() + name.size());
  size_t len = end ? static_cast<size_t>(end - name.c_str()) : name.size();
  if (!g_utf8_validate(name.c_str(), static_cast<gssize>(len), nullptr)) return name.substr(0, 1);
  return name.substr(0, len);
}

// What one item tile shows.
struct ItemTileView {
  std::string name;
  std::string initial;    // the placeholder's letter
  std::string priceText;  // "Unavailable", or the price for the order's type
  uint32_t colour = kBrandRgb;  // 0xRRGGBB: the category's, or the brand colour
  bool available = true;
  std::string imageUrl;  // empty: the placeholder
  bool operator==(const ItemTileView&) const = default;
};

// The tile of an item for an order of `orderType` (empty when no order is open: the base
// price). The price is the plain item's: variants and add-ons are chosen after the tap.
inline ItemTileView itemTile(const Json& item, const Json& categories, const std::string& orderType) {
  ItemTileView v;
  v.name = str(item, "name");
  v.initial = firstCharacter(v.name);
  v.available = isAvailable(item);
  if (const Json* category = categoryOf(item, categories))
    if (auto rgb = parseColor(field(*category, "color"))) v.colour = *rgb;
  v.imageUrl = str(item, "image_url");
  if (!v.available) {
    v.priceText = "Unavailable";
  } else {
    // A price the menu cannot read leaves the line empty; adding the item then says why.
    try {
      v.priceText = formatINR(PosStore::linePrice(item, orderType));
    } catch (const std::exception&) {
      v.priceText.clear();
    }
  }
  return v;
}

// One category chip: "All" (no id) first, then the categories in their order.
struct MenuChip {
  std::optional<std::string> id;
  std::string label;
  bool selected = false;
  bool operator==(const MenuChip&) const = default;
};

inline std::vector<MenuChip> chipLabels(const Json& categories, const std::optional<std::string>& selected) {
  std::vector<MenuChip> chips;
  chips.push_back(MenuChip{std::nullopt, "All", !selected.has_value()});
  if (!categories.is_array()) return chips;
  for (const Json& c : categories) {
    if (!c.is_object()) continue;
    std::string id = str(c, "id");
    bool chosen = selected && *selected == id;
    chips.push_back(MenuChip{std::move(id), str(c, "name"), chosen});
  }
  return chips;
}

// The variant chosen when the options dialog opens: the first marked as the default, else the
// first; none without variants.
inline std::optional<size_t> optionsPreselection(const Json& variants) {
  if (!variants.is_array() || variants.empty()) return std::nullopt;
  for (size_t i = 0; i < variants.size(); ++i)
    if (isTrue(variants[i], "is_default")) return i;
  return size_t{0};
}

// The key the dialog remembers a ticked add-on by: its id as text.
inline std::string addonKey(const Json& addon) {
  const Json& id = field(addon, "id");
  return id.is_string() ? id.get<std::string>() : id.dump();
}

// The add-ons whose ids are chosen, as the lines take them: group by group, each group in its
// own order.
inline Json chosenAddons(const Json& groups, const std::set<std::string>& ids) {
  Json chosen = Json::array();
  if (!groups.is_array()) return chosen;
  for (const Json& group : groups) {
    const Json& addons = field(group, "addons");
    if (!addons.is_array()) continue;
    for (const Json& addon : addons)
      if (addon.is_object() && ids.count(addonKey(addon))) chosen.push_back(addon);
  }
  return chosen;
}

// The heading of an add-on group.
inline std::string addonGroupTitle(const Json& group) {
  std::string name = str(group, "name");
  return name.empty() ? "Add-ons" : name;
}

// A list under `key`, or an empty list when the item has none.
inline const Json& listOf(const Json& item, const char* key) {
  static const Json empty = Json::array();
  const Json& v = field(item, key);
  return v.is_array() ? v : empty;
}

// A price as the dialog shows it; an entry without a readable price shows none.
inline std::string optionPrice(const Json& entry, const char* prefix = "") {
  auto paise = paiseOf(field(entry, "price"));
  return paise ? prefix + formatINR(*paise) : std::string();
}

// The weight typed into the prompt: a decimal number above 0, blanks around it ignored. Text
// that is not a number, zero, a negative number and a value too large to hold give nothing.
inline std::optional<double> readQuantity(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // Plain decimal notation only: no "inf", "nan" or hexadecimal.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
  return value;
}

// ---- the weight prompt ----

// A weight above this many kilograms is confirmed before it is added: a slip of a finger (75
// for 7.5) would bill ten times over.
inline constexpr double kWeightConfirmAboveKg = 50;
// No counter sells more in one line: a larger number is a mistake.
inline constexpr double kWeightMaxKg = 1000;
inline constexpr const char* kWeightDigitsOnly = "The weight takes digits and one decimal point only, as in 0.75.";

// Whether `typed` may go into the weight field after `current`: digits, and a decimal point while
// the field has none.
inline bool weightInput(std::string_view current, std::string_view typed) {
  bool point = current.find('.') != std::string_view::npos;
  for (char c : typed) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// What is wrong with a typed weight, in the words the prompt shows; empty when it is a weight.
inline std::string weightProblem(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return "Enter the weight in kilograms.";
  size_t points = 0, digits = 0;
  for (char c : text) {
    if (c == '.') ++points;
    else if (c >= '0' && c <= '9') ++digits;
    else return kWeightDigitsOnly;
  }
  if (points > 1 || digits == 0) return kWeightDigitsOnly;
  if (size_t dot = text.find('.'); dot != std::string_view::npos && text.size() - dot - 1 > 3)
    return "Give the weight to the gram: at most three decimals.";
  std::optional<double> kg = readQuantity(text);
  if (!kg) return "The weight must be more than 0 kg.";
  if (*kg > kWeightMaxKg) return "That is more than 1000 kg. Check the weight.";
  return {};
}

}  // namespace pos::ui
