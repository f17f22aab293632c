// What the point-of-sale screen shows around and on its home view: titles, the open quick
// orders and the tables by floor. Pure: store documents in, plain rows out.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/words.hpp"

namespace pos::ui {

// The order types the screen offers, with their labels, in this order.
inline const std::vector<std::pair<std::string, std::string>>& orderTypes() {
  static const std::vector<std::pair<std::string, std::string>> types = {
      {std::string(order_type::dineIn), "Dine-in"},
      {std::string(order_type::takeaway), "Takeaway"},
      {std::string(order_type::delivery), "Delivery"},
      {std::string(order_type::counter), "Counter"}};
  return types;
}

inline std::string orderTypeLabel(std::string_view type) {
  for (const auto& [t, label] : orderTypes())
    if (t == type) return label;
  return std::string(type);
}

// The number of a bill split off another ("2" for the table's second bill), or empty.
inline std::string splitPart(const Json& order) {
  const Json& part = field(order, "split_no");
  return part.is_number_integer() ? std::to_string(part.get<int64_t>()) : std::string();
}

// "Table T3", "Table T3 · 2" for its second bill, or "Takeaway order" for an order without a
// table.
inline std::string orderTitle(const Json& order) {
  std::string table = str(order, "table_name");
  const std::string part = splitPart(order);
  if (!table.empty()) return "Table " + table + (part.empty() ? "" : " \u00B7 " + part);
  return orderTypeLabel(str(order, "order_type")) + " order" + (part.empty() ? "" : " \u00B7 " + part);
}

// The top bar's title: the active order's, or the outlet's name ("Quillo" without one).
inline std::string screenTitle(const Json& boot, const Json* activeOrder) {
  if (activeOrder) return orderTitle(*activeOrder);
  std::string name = str(field(boot, "outlet"), "name");
  return name.empty() ? "Quillo" : name;
}

// The inbox button's badge: the number of orders waiting, or nothing when none is.
inline std::string inboxBadge(int pending) { return pending > 0 ? std::to_string(pending) : std::string(); }

// The total of an order's bill as the preview computes it.
using BillTotal = std::function<int64_t(const Json& order)>;

inline bool hasLines(const Json& order) {
  const Json& lines = field(order, "lines");
  return lines.is_array() && !lines.empty();
}

struct OpenOrderChip {
  std::string id;
  std::string text;  // "Takeaway · ₹120.00"
  bool billed;
  bool operator==(const OpenOrderChip&) const = default;
};

// The open or billed orders that have at least one line and no table tile of their own, in
// `orders` order: the quick orders ("Takeaway · ₹120.00") and the bills split off a table's
// ("T2 · 2 · ₹80.00"), whose table opens its first bill.
template <class Orders>
std::vector<OpenOrderChip> openOrders(const Orders& orders, const BillTotal& total) {
  std::vector<OpenOrderChip> out;
  for (const auto& [id, order] : orders) {
    const std::string part = splitPart(order);
    const bool atTable = !field(order, "table_id").is_null() && !str(order, "table_id").empty();
    if (atTable && part.empty()) continue;
    std::string status = str(order, "status");
    if ((status != order_status::open && status != order_status::billed) || !hasLines(order)) continue;
    std::string name = atTable ? str(order, "table_name") : orderTypeLabel(str(order, "order_type"));
    if (!part.empty()) name += " \u00B7 " + part;
    out.push_back({id, name + " \u00B7 " + formatINR(total(order)), status == order_status::billed});
  }
  return out;
}

enum class TableState { free, occupied, billed };

struct TableTileView {
  std::string id;
  std::string name;
  std::string seats;     // "4 seats"
  std::string lastLine;  // the bill total, "Bill printed", or empty when free
  TableState state;
  bool operator==(const TableTileView&) const = default;
};

struct TableSection {
  std::string title;
  std::vector<TableTileView> tables;
  bool operator==(const TableSection&) const = default;
};

// The table's open or billed order, or nullptr.
using TableOrder = std::function<const Json*(const std::string& tableId)>;

inline TableTileView tableTile(const Json& table, const TableOrder& orderOf, const BillTotal& total) {
  TableTileView v;
  v.id = str(table, "id");
  v.name = str(table, "name");
  const Json& seats = field(table, "seats");
  v.seats = (seats.is_number_integer() ? std::to_string(seats.get<int64_t>())
             : seats.is_string()       ? seats.get<std::string>()
                                       : std::string()) +
            " seats";
  v.state = TableState::free;
  const Json* order = v.id.empty() ? nullptr : orderOf(v.id);
  if (order && hasLines(*order)) {
    bool billed = str(*order, "status") == order_status::billed;
    v.state = billed ? TableState::billed : TableState::occupied;
    v.lastLine = billed ? "Bill printed" : formatINR(total(*order));
  }
  return v;
}

// One section per floor in the floors' order, each with its tables in the tables' order; a
// table on no known floor is in none. Without floors, one "Tables" section holds them all.
inline std::vector<TableSection> tableSections(const Json& boot, const TableOrder& orderOf, const BillTotal& total) {
  std::vector<TableSection> out;
  const Json& tables = field(boot, "tables");
  const Json& floors = field(boot, "floors");
  auto tilesWhere = [&](const std::function<bool(const Json&)>& on) {
    std::vector<TableTileView> tiles;
    if (tables.is_array())
      for (const Json& t : tables)
        if (t.is_object() && on(t)) tiles.push_back(tableTile(t, orderOf, total));
    return tiles;
  };
  if (!floors.is_array() || floors.empty()) {
    out.push_back({"Tables", tilesWhere([](const Json&) { return true; })});
    return out;
  }
  for (const Json& floor : floors) {
    std::string name = str(floor, "name");
    const Json& id = field(floor, "id");
    out.push_back({name.empty() ? "Tables" : name,
                   tilesWhere([&id](const Json& t) { return !id.is_null() && field(t, "floor_id") == id; })});
  }
  return out;
}

}  // namespace pos::ui
