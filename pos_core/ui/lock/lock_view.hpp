// What the lock screen and the approval dialog show, from the bootstrap's staff list: the title,
// the staff cards and the list of possible approvers. No widgets here.
#pragma once
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"

namespace pos::ui {

// One card of "Who is working?".
struct StaffCard {
  std::string id;
  std::string initial;  // what the round badge shows
  std::string name;
  std::string role;  // the line under the name; may be empty
  bool operator==(const StaffCard&) const = default;
};

// One row of the approval dialog's list.
struct ApproverRow {
  std::string id;
  std::string name;
  std::string role;  // "role_name" only: approvers are told apart by title, not by permission key
  bool operator==(const ApproverRow&) const = default;
};

// A person counts as having a PIN unless the server says plainly that they have none: older
// bootstraps carry no "has_pin" at all, and those people can still sign in.
inline bool hasPin(const Json& entry) { return entry.is_object() && !isFalse(entry, "has_pin"); }

// "Quillo · <outlet name>"; the part after the dot stays empty while the outlet has no name.
inline std::string lockTitle(const Json& boot) {
  return "Quillo \u00B7 " + str(field(boot, "outlet"), "name");
}

// The badge letter: the name's first character (a whole UTF-8 sequence), upper case when it is
// a plain ASCII letter. "?" when there is nothing usable to show.
inline std::string badgeInitial(const std::string& name) {
  if (name.empty()) return "?";
  const auto lead = static_cast<unsigned char>(name[0]);
  size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || len > name.size()) return "?";
  for (size_t i = 1; i < len; ++i)
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) return "?";
  if (len == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) return "?";  // a blank or control character
    return std::string(1, c);
  }
  return name.substr(0, len);
}

// The role line of a card: the role's display name, else its key, else nothing. An empty text
// counts as missing, so a blank display name still shows the key.
inline std::string roleText(const Json& entry) {
  std::string shown = str(entry, "role_name");
  return shown.empty() ? str(entry, "role") : shown;
}

// One card per person with a PIN, in the list's order.
inline std::vector<StaffCard> lockCards(const Json& staffList) {
  std::vector<StaffCard> cards;
  if (!staffList.is_array()) return cards;
  for (const Json& entry : staffList) {
    if (!hasPin(entry)) continue;
    std::string name = str(entry, "name");
    cards.push_back(StaffCard{str(entry, "id"), badgeInitial(name), name, roleText(entry)});
  }
  return cards;
}

// Everyone with a PIN except the person signed in: nobody approves their own discount. The
// list is not narrowed by abilities; the server decides who may approve.
inline std::vector<ApproverRow> approverRows(const Json& staffList, const Json& signedIn) {
  std::vector<ApproverRow> rows;
  if (!staffList.is_array()) return rows;
  const Json& self = field(signedIn, "id");
  for (const Json& entry : staffList) {
    if (!hasPin(entry)) continue;
    if (!self.is_null() && field(entry, "id") == self) continue;
    rows.push_back(ApproverRow{str(entry, "id"), str(entry, "name"), str(entry, "role_name")});
  }
  return rows;
}

// The staff list entry with this id, or null.
inline const Json& staffEntry(const Json& staffList, const std::string& id) {
  static const Json none;
  if (!staffList.is_array()) return none;
  for (const Json& entry : staffList)
    if (entry.is_object() && str(entry, "id") == id) return entry;
  return none;
}

}  // namespace pos::ui
