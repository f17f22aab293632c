// What the terminal accepts of the outlet data a server sends (the bootstrap and each pull):
// the menu, its categories, the tables, printers, staff, discounts and the outlet itself.
// An entry that fails is not kept; the terminal goes on with its own copy, if it has one.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pos_core/core/json.hpp"

namespace pos {

// Names are shown on tiles, tickets and bills: a few hundred bytes is already more than any
// of them can show.
inline constexpr size_t kMaxNameBytes = 256;
// Any other text of an entry (an address, a bill footer, an image address).
inline constexpr size_t kMaxTextBytes = 16 * 1024;
// All the texts of one entry together, its keys included.
inline constexpr size_t kMaxEntryBytes = 256 * 1024;

// Why the terminal cannot keep `entry` of the bootstrap list `list` ("items", "categories",
// "tables", "printers", "floors", "staff", "discounts"), or nullopt when it can. Lists of other
// names are checked for their texts only.
//
// Every entry: an object with an "id" that is a non-empty text (of at most kMaxNameBytes) or
// an integer; its "name", when present, a text of at most kMaxNameBytes; every text within
// kMaxTextBytes, all of them within kMaxEntryBytes.
// Items also: "price", "packaging_charge" and every value of "prices" (of the item and of
// each variant), every variant's "price" and every add-on's "price" are, when present and
// not null, whole paise from 0 to kMaxPaise; "rate_bps", when present and not null, an
// integer from 0 to 10000; "variants" and "addon_groups" (with their "addons") are lists of
// objects when present and not null, and their names follow the rule for names.
// Discounts also: "value", when present and not null, a number from 0 up.
std::optional<std::string> catalogEntryProblem(std::string_view list, const Json& entry);

// The same for the outlet document: an object, "name" within kMaxNameBytes, texts as above.
std::optional<std::string> outletProblem(const Json& outlet);

}  // namespace pos
