// What the corrections made during service offer: voiding a sent item, moving an order to
// another table, splitting its bill and the notes for the kitchen. Pure: the order, the outlet's
// tables and what the store says; rows, texts and enabled states out.
#pragma once
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"
#include "pos_core/ui/sale/cart_view.hpp"
#include "pos_core/ui/sale/home_view.hpp"
#include "pos_core/ui/widgets/sync_chip_view.hpp"

namespace pos::ui {

inline double qtyOfLine(const Json& line) {
  const Json& q = field(line, "qty");
  return q.is_number() ? q.get<double>() : 0.0;
}

// Whether the line's item is sold by weight, as the menu `items` says; a quantity that is not
// whole is a weight whatever the menu says now.
inline bool weighedLine(const Json& line, const Json& items) {
  const double qty = qtyOfLine(line);
  if (qty != std::trunc(qty)) return true;
  const Json& itemId = field(line, "item_id");
  if (itemId.is_null() || !items.is_array()) return false;
  for (const Json& i : items)
    if (i.is_object() && field(i, "id") == itemId) return isTrue(i, "sold_by_weight");
  return false;
}

// ---- what the cart offers ----

struct OrderActions {
  bool move = false;         // "Move table": open dine-in orders
  bool split = false;        // "Split bill": an open order with something to leave behind
  bool kitchenNote = false;  // "Kitchen note": any open order
  bool operator==(const OrderActions&) const = default;
};

inline OrderActions orderActions(const Json& order) {
  OrderActions a;
  const bool open = str(order, "status") == order_status::open;
  const std::vector<const Json*> lines = billableLines(order);
  a.move = open && str(order, "order_type") == order_type::dineIn && !str(order, "table_id").empty();
  bool moreThanOne = lines.size() >= 2;
  for (const Json* l : lines)
    if (qtyOfLine(*l) > 1) moreThanOne = true;
  a.split = open && moreThanOne;
  a.kitchenNote = open;
  return a;
}

// ---- the void dialog ----

inline const std::vector<std::string>& voidReasons() {
  static const std::vector<std::string> reasons = {"Customer changed mind", "Wrong item", "Out of stock",
                                                   "Long wait"};
  return reasons;
}

inline constexpr std::string_view kVoidReasonMissing = "Give a reason for the void.";

struct VoidView {
  std::string heading;             // "Void Dal Makhani"
  std::vector<double> quantities;  // what may be voided, smallest first; one value: no choice
  bool askQuantity = false;        // the quantity spin: only when there is a choice
  bool needsApproval = false;      // a manager's PIN before the void is made
  bool operator==(const VoidView&) const = default;
};

// 1 up to the line's quantity for a counted item; a weighed line goes whole.
inline VoidView voidView(const Json& line, bool weighed, bool needsApproval) {
  VoidView v;
  v.heading = "Void " + lineLabel(line);
  const double qty = qtyOfLine(line);
  if (weighed || qty != std::trunc(qty)) {
    if (qty > 0) v.quantities.push_back(qty);
  } else {
    for (double q = 1; q <= qty; ++q) v.quantities.push_back(q);
  }
  v.askQuantity = v.quantities.size() > 1;
  v.needsApproval = needsApproval;
  return v;
}

// ---- the move dialog ----

enum class MoveState { free, occupied, billed };

struct MoveRow {
  std::string tableId;
  std::string name;  // the button's accessible name: the table's
  std::string text;  // what the button shows: "T5 · Free", "T6 · Occupied · ₹450.00", "T7 · Has a bill"
  MoveState state = MoveState::free;
  bool selectable = true;
  bool operator==(const MoveRow&) const = default;
};

// Every table of the outlet but the order's own, in the outlet's order.
inline std::vector<MoveRow> moveRows(const Json& boot, const Json& order, const TableOrder& orderOf,
                                     const BillTotal& total) {
  std::vector<MoveRow> out;
  const Json& tables = field(boot, "tables");
  if (!tables.is_array()) return out;
  const std::string own = str(order, "table_id");
  for (const Json& t : tables) {
    if (!t.is_object()) continue;
    MoveRow r;
    r.tableId = str(t, "id");
    r.name = str(t, "name");
    if (r.tableId.empty() || r.tableId == own) continue;
    const Json* there = orderOf(r.tableId);
    if (there && str(*there, "id") == str(order, "id")) continue;
    if (there && hasLines(*there)) {
      const bool billed = str(*there, "status") == order_status::billed;
      r.state = billed ? MoveState::billed : MoveState::occupied;
      r.selectable = !billed;
    }
    switch (r.state) {
      case MoveState::free: r.text = r.name + " \u00B7 Free"; break;
      case MoveState::occupied: r.text = r.name + " \u00B7 Occupied \u00B7 " + formatINR(total(*there)); break;
      case MoveState::billed: r.text = r.name + " \u00B7 Has a bill"; break;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The question before two orders become one.
inline std::string mergeQuestion(const std::string& from, const std::string& to) {
  return "Merge " + from + " into " + to + "? Both orders become one bill at " + to + ".";
}

// ---- the split dialog ----

struct SplitRow {
  std::string lineId;
  std::string name;
  double max = 0;        // how much of the line may move: all of it
  bool partial = false;  // a counted line moves 1 up to all; a weighed one all or nothing
  bool operator==(const SplitRow&) const = default;
};

// The order's billable lines, in order. `weighed` tells a weighed line.
template <class Weighed>
std::vector<SplitRow> splitRows(const Json& order, const Weighed& weighed) {
  std::vector<SplitRow> out;
  for (const Json* l : billableLines(order)) {
    const double qty = qtyOfLine(*l);
    if (qty <= 0) continue;
    out.push_back({str(*l, "id"), lineLabel(*l), qty, !weighed(*l) && qty == std::trunc(qty) && qty > 1});
  }
  return out;
}

// `picked[i]` is how much of row i moves (0: none). Something must move and something stay.
inline bool splitEnabled(const std::vector<SplitRow>& rows, const std::vector<double>& picked) {
  if (picked.size() != rows.size()) return false;
  bool some = false, allOf = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double p = picked[i];
    if (p < 0 || p > rows[i].max + 1e-9) return false;
    if (p > 1e-9) some = true;
    if (p < rows[i].max - 1e-9) allOf = false;
  }
  return some && !allOf;
}

// A table's (or a quick order's) short name: "T2", "Takeaway".
inline std::string orderShortName(const Json& order) {
  std::string name = str(order, "table_name");
  if (name.empty()) name = orderTypeLabel(str(order, "order_type"));
  if (const std::string part = splitPart(order); !part.empty()) name += " \u00B7 " + part;
  return name;
}

// "Split into T2 and T2 · 2".
inline std::string splitDoneText(const Json& from, const Json& part) {
  return "Split into " + orderShortName(from) + " and " + orderShortName(part);
}

// ---- notes for the kitchen ----

inline const std::vector<std::string>& notePresets() {
  static const std::vector<std::string> presets = {"Less spicy", "No onion", "Jain", "Extra hot"};
  return presets;
}

// A preset chip adds its words to what is written ("No onion, Jain"); a preset already there, or
// one that would make the note too long, changes nothing.
inline std::string withPreset(const std::string& text, const std::string& preset, size_t limit) {
  const std::string_view now = trimText(text);
  if (now.empty()) return preset;
  if (now.find(preset) != std::string_view::npos) return std::string(now);
  std::string joined = std::string(now) + ", " + preset;
  return utf16Length(joined) <= limit ? joined : std::string(now);
}

// Whether the note, without surrounding blanks, is short enough to keep: characters counted as
// the store and the back office count them (UTF-16 units, so an emoji counts two).
inline bool noteFits(const std::string& text, size_t limit) { return utf16Length(trimText(text)) <= limit; }

// What "Save" stores: the note without surrounding blanks, or nothing (which clears it) for a
// blank one.
inline std::optional<std::string> noteToSave(const std::string& text) {
  const std::string_view t = trimText(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// ---- printing a KOT again ----

// The ids of the KOTs sent for the order, in the order they were sent.
inline std::vector<std::string> kotIdsOf(const Json& order) {
  std::vector<std::string> ids;
  const Json& kots = field(order, "kot_ids");
  if (kots.is_array())
    for (const Json& k : kots)
      if (k.is_string() && !k.get<std::string>().empty()) ids.push_back(k.get<std::string>());
  return ids;
}

struct KotRow {
  std::string id;
  std::string number;  // "A-K0001"; empty when the ticket itself is not at hand
  std::string text;    // what the row shows: "A-K0001 · Kitchen · 05/03 18:40"
  bool operator==(const KotRow&) const = default;
};

// One row for each KOT of the order, in the order they were sent. `kots` are the tickets as
// stored; one that is missing there still gets its row, from the station of its lines.
inline std::vector<KotRow> kotRows(const Json& order, const std::vector<Json>& kots, GTimeZone* zone = nullptr) {
  std::vector<KotRow> out;
  for (const std::string& id : kotIdsOf(order)) {
    const Json* kot = nullptr;
    for (const Json& k : kots)
      if (str(k, "id") == id) kot = &k;
    KotRow r;
    r.id = id;
    std::string station, at;
    if (kot) {
      r.number = str(*kot, "number");
      station = str(*kot, "station");
      at = str(*kot, "fired_at");
    } else if (const Json& lines = field(order, "lines"); lines.is_array()) {
      for (const Json& l : lines)
        if (str(l, "kot_id") == id) station = str(l, "station");
    }
    if (!station.empty() && station[0] >= 'a' && station[0] <= 'z') station[0] = static_cast<char>(station[0] - 'a' + 'A');
    for (const std::string& part : {r.number.empty() ? std::string("KOT") : r.number, station,
                                    at.empty() ? std::string() : timeText(at, zone)}) {
      if (part.empty()) continue;
      if (!r.text.empty()) r.text += " \u00B7 ";
      r.text += part;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The toast once a KOT is on its way to print again.
inline std::string reprintSentText(const std::string& number) {
  return number.empty() ? "KOT sent to print again." : "KOT " + number + " sent to print again.";
}

}  // namespace pos::ui
