// Orders and lines: opening orders, the active order, adding and changing lines, order type,
// customer and discount.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "pos_core/core/clock.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/domain/gstin.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

using namespace std::string_view_literals;

namespace {

// Only these four types pass. startQuick and setOrderType reject any other text before an order is
// created or changed.
bool isOrderType(const std::string& t) {
  return t == order_type::dineIn || t == order_type::takeaway || t == order_type::delivery || t == order_type::counter;
}

void requireOrderType(const std::string& t) {
  if (!isOrderType(t)) throw std::invalid_argument("Unknown order type \"" + t + "\"");
}

// Turns paiseOf's empty result into an exception that names the amount, so a malformed price stops
// the operation instead of counting as 0. Callers that accept a missing price test for null first.
int64_t requirePaise(const Json& v, const std::string& what) {
  auto p = paiseOf(v);
  if (!p) throw std::invalid_argument(what + " is not an amount in paise");
  return *p;
}

// The limit is checked after each addition, so a result can be passed in again as an operand. The
// add-on loops rely on this to keep a running total in range for any number of add-ons.
int64_t addPaise(int64_t a, int64_t b) {
  int64_t r = a + b;  // both within ±2^53: cannot overflow
  if (r > kMaxPaise || r < -kMaxPaise) throw std::invalid_argument("The price is too large");
  return r;
}

// A missing or non-numeric quantity counts as 0: adding 2 to such a line gives 2, and reducing it
// removes the line.
double qtyOf(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// The trimmed text, or null when it is absent or blank.
Json trimmedOrNull(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  auto t = trimText(*s);
  return t.empty() ? Json() : Json(std::string(t));
}

// A string id is used without quotes and anything else as its JSON text, so the number 7 and the
// string "7" both give 7.
std::string idText(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Ids are compared as JSON values, so the number 7 does not match the string "7", unlike in
// idText. The result points into the list and is valid only while that list is unchanged.
const Json* findById(const Json& list, const Json& id) {
  if (!list.is_array()) return nullptr;
  for (auto& e : list)
    if (e.is_object() && field(e, "id") == id) return &e;
  return nullptr;
}

}  // namespace

// ---- opening orders ----

Json PosStore::_newOrder(const std::string& type, const Json* table) const {
  // The order is only built here. The caller stores it, and may first overwrite members such as
  // the id, as _addOnlineLinesNow does.
  const Json& outletDoc = field(_boot, "outlet");
  const Json& device = field(_boot, "device");
  // Without a table object both table_id and table_name become null, which is how quick orders are
  // made.
  bool hasTable = table && table->is_object();
  // The clock is read once so that opened_at and updated_at start out equal.
  std::string now = _now();
  return Json{
      {"id", uuidv7()},
      {"outlet_id", field(outletDoc, "id")},
      {"device_id", field(device, "id")},
      {"order_type", type},
      {"table_id", hasTable ? field(*table, "id") : Json()},
      {"covers", 0},
      {"status", order_status::open},
      {"customer_name", nullptr},
      {"customer_phone", nullptr},
      {"customer_gstin", nullptr},
      {"notes", nullptr},
      {"discount", 0},
      {"version", 1},
      {"opened_at", now},
      {"updated_at", now},
      {"lines", Json::array()},
      {"server_version", 0},
      {"invoice_id", nullptr},
      {"staff_id", field(_staff, "id")},
      {"staff_name", field(_staff, "name")},
      {"table_name", hasTable ? field(*table, "name") : Json()},
      {"kot_ids", Json::array()},
  };
}

// Only takeaway and delivery are taken from the outlet's setting. Dine-in, an unknown word or no
// setting gives counter, since a quick order has no table.
std::string PosStore::_defaultQuickType() const {
  std::string t = str(field(_boot, "outlet"), "default_order_type");
  return t == order_type::takeaway || t == order_type::delivery ? t : std::string(order_type::counter);
}

void PosStore::startQuick(const std::string& type) {
  requireOrderType(type);
  Json order = _newOrder(type);
  // The id is copied out before the order is moved into _orders; it is needed again to make the
  // order active.
  std::string id = order["id"];
  _orders.put(id, std::move(order));
  _activeOrderId = id;
  _notify(Change::orders | Change::activeOrder);
}

// A billed order still occupies its table, so it is returned as well as an open one; acceptOnline
// depends on this to refuse new lines for a billed table. The first match in _orders wins, and
// null means no order holds the table.
const Json* PosStore::tableOrder(const std::string& tableId) const {
  for (auto& [id, order] : _orders) {
    auto t = order.find("table_id");
    if (t == order.end() || !t->is_string() || t->get_ref<const std::string&>() != tableId) continue;
    auto s = order.find("status");
    if (s != order.end() && s->is_string()) {
      auto& status = s->get_ref<const std::string&>();
      if (status == order_status::open || status == order_status::billed) return &order;
    }
  }
  return nullptr;
}

void PosStore::openTable(const Json& table) {
  std::string tableId = str(table, "id");
  if (tableId.empty()) throw std::invalid_argument("The table has no id");
  // An existing open or billed order is selected again, so tapping an occupied table does not
  // start a second order for it.
  if (const Json* existing = tableOrder(tableId)) {
    _activeOrderId = str(*existing, "id");
  } else {
    Json order = _newOrder(std::string(order_type::dineIn), &table);
    std::string id = order["id"];
    _orders.put(id, std::move(order));
    _activeOrderId = id;
  }
  _notify(Change::orders | Change::activeOrder);
}

// An empty value leaves no order active. The id is not looked up here.
void PosStore::openOrder(std::optional<std::string> orderId) {
  _activeOrderId = std::move(orderId);
  _notify(Change::activeOrder);
}

// ---- prices ----

int64_t PosStore::linePrice(const Json& item, const std::string& orderType, const Json* variant,
                            int64_t addonTotal) {
  // Prices are tried from the most specific down: the takeaway or delivery price of the variant
  // (of the item when there is no variant), then the variant's plain price, then the item's. With
  // an item at 10000, a variant at 12000 with a takeaway price of 13000, and add-ons of 500,
  // takeaway gives 13500 and dine-in 12500.
  bool hasVariant = variant && variant->is_object();
  std::string name = "The price of \"" + str(item, "name") + "\"";
  // With a variant, only its own special prices count; the item's takeaway or delivery price is
  // not consulted.
  const Json& own = hasVariant ? *variant : item;
  const Json& prices = field(own, "prices");
  if ((orderType == order_type::takeaway || orderType == order_type::delivery) && prices.is_object()) {
    const Json& special = field(prices, orderType.c_str());
    if (!special.is_null()) return addPaise(requirePaise(special, name), addonTotal);
  }
  // The conditional produces a temporary Json, which this reference keeps alive until the method
  // returns, so base may refer to it.
  const Json& variantPrice = hasVariant ? field(*variant, "price") : Json();
  const Json& base = variantPrice.is_null() ? field(item, "price") : variantPrice;
  return addPaise(requirePaise(base, name), addonTotal);
}

// Only the ids and their order are compared: add-ons 3 and 7 give "3,7", which differs from "7,3".
// A value that is not a list equals an empty one.
bool PosStore::_sameAddons(const Json& lineAddons, const Json& entries) {
  auto joined = [](const Json& list) {
    std::string s;
    if (!list.is_array()) return s;
    bool first = true;
    for (auto& a : list) {
      if (!first) s += ',';
      first = false;
      s += idText(field(a, "id"));
    }
    return s;
  };
  return joined(lineAddons) == joined(entries);
}

// ---- changes of the active order ----

Task<void> PosStore::addItem(Json item, Json addons, double qty, Json variant) {
  // These checks come before startQuick, so an item that fails them does not open a new order.
  if (!item.is_object()) throw std::invalid_argument("The menu item is not an object");
  const std::string itemName = str(item, "name");
  if (str(item, "id").empty() || itemName.empty()) throw std::invalid_argument("The menu item has no id or name");
  if (!std::isfinite(qty) || qty <= 0) throw std::invalid_argument("The quantity must be a number above 0");
  if (!addons.is_null() && !addons.is_array()) throw std::invalid_argument("The add-ons are not a list");
  if (!variant.is_null() && !variant.is_object()) throw std::invalid_argument("The variant is not an object");

  // Nothing is awaited between here and the _mutate call, so the order ensured here can be
  // dereferenced below without another check.
  if (!activeOrder()) startQuick(_defaultQuickType());
  // Only an explicit false blocks the item; a missing flag counts as available.
  if (field(item, "is_available") == false) {
    toast(itemName + " is marked unavailable");
    co_return;
  }

  // The station is copied onto the line, where _sendKotNow groups by it. A line whose station is
  // "none" is later marked fired without a ticket.
  const Json* category = findById(categories(), field(item, "category_id"));
  std::string station = category ? str(*category, "station", "kitchen") : "kitchen";

  std::string lineName = itemName;
  if (variant.is_object()) lineName += " (" + str(variant, "name") + ")";

  Json entries = Json::array();
  int64_t addonTotal = 0;
  if (addons.is_array())
    for (auto& a : addons) {
      if (!a.is_object()) throw std::invalid_argument("An add-on is not an object");
      const Json& price = field(a, "price");
      // A missing add-on price becomes 0, and that number is stored in the entry, so setOrderType
      // can total the line's add-ons again without the menu.
      int64_t p = price.is_null() ? 0 : requirePaise(price, "The price of add-on \"" + str(a, "name") + "\"");
      addonTotal = addPaise(addonTotal, p);
      entries.push_back(Json{{"id", field(a, "id")}, {"name", field(a, "name")}, {"price", p}});
    }

  // Packaging is stored in its own member and is not part of unit_price.
  const Json& packagingCharge = field(item, "packaging_charge");
  int64_t packaging = packagingCharge.is_null() ? 0 : requirePaise(packagingCharge, "The packaging charge of \"" + itemName + "\"");
  // The variant may be a null Json here; linePrice treats anything but an object as no variant.
  int64_t unitPrice = linePrice(item, str(*activeOrder(), "order_type"), &variant, addonTotal);

  // Copied before the capture below moves the item away.
  Json itemId = item["id"];
  Json variantId = variant.is_object() ? field(variant, "id") : Json();
  // Items sold by weight skip the merge, so each weighing keeps its own line.
  bool byWeight = field(item, "sold_by_weight") == true;

  // Most taps add to a pending line of the same item; the new line is only built when none is.
  auto change = [this, item = std::move(item), itemId = std::move(itemId), variantId = std::move(variantId),
                 entries = std::move(entries), lineName = std::move(lineName), station = std::move(station),
                 unitPrice, packaging, qty, byWeight](Json& order) mutable {
    Json& lines = order["lines"];
    if (!lines.is_array()) lines = Json::array();
    if (!byWeight) {
      for (auto& l : lines) {
        if (!l.is_object()) continue;
        // One pass over the line's members finds what the comparison needs.
        Json *status = nullptr, *item = nullptr, *variant = nullptr, *notes = nullptr, *addons = nullptr,
             *lineQty = nullptr, *updated = nullptr;
        // Views compare lengths first, so most keys are passed over without reading them.
        for (auto& [key, value] : l.get_ref<Json::object_t&>()) {
          const std::string_view k = key;
          if (k == "status"sv) status = &value;
          else if (k == "item_id"sv) item = &value;
          else if (k == "variant_id"sv) variant = &value;
          else if (k == "notes"sv) notes = &value;
          else if (k == "addons"sv) addons = &value;
          else if (k == "qty"sv) lineQty = &value;
          else if (k == "updated_at"sv) updated = &value;
        }
        // Stands in for members the line does not have, so a line without variant_id matches an
        // item added without a variant.
        static const Json none;
        // A line is added to only while it is pending, has no notes and has the same item, variant
        // and add-ons. A fired line is already on a ticket, and a note belongs to the quantity it
        // was written for.
        if (!status || *status != line_status::pending || (item ? *item : none) != itemId ||
            (variant ? *variant : none) != variantId || (notes && !notes->is_null()) ||
            !_sameAddons(addons ? *addons : none, entries))
          continue;
        Json total = quantityJson(qtyOf(lineQty ? *lineQty : none) + qty);
        if (lineQty) *lineQty = std::move(total); else l["qty"] = std::move(total);
        if (updated) *updated = _now(); else l["updated_at"] = _now();
        return true;
      }
    }
    // The captured values are moved into the new line, so this change cannot be run a second time.
    lines.push_back(Json{
        {"id", uuidv7()},
        {"item_id", std::move(itemId)},
        {"variant_id", std::move(variantId)},
        {"name", std::move(lineName)},
        {"hsn_sac", field(item, "hsn_sac")},
        {"qty", quantityJson(qty)},
        {"unit_price", unitPrice},
        {"rate_bps", field(item, "rate_bps")},
        {"price_includes_tax", field(item, "price_includes_tax") == true},
        {"addons", std::move(entries)},
        {"notes", nullptr},
        {"status", line_status::pending},
        {"kot_id", nullptr},
        {"station", std::move(station)},
        {"updated_at", _now()},
        {"kind", "item"},
        {"packaging", packaging},
    });
    return true;
  };
  co_await _mutate(*_activeOrderId, std::move(change));
}

// The change is a difference, not the new quantity: -1 takes one off.
Task<void> PosStore::changeQty(std::string lineId, double change) {
  if (!std::isfinite(change)) throw std::invalid_argument("The quantity change is not a number");
  auto edit = [this, lineId = std::move(lineId), change](Json& order) {
    Json& lines = order["lines"];
    if (!lines.is_array()) return false;
    Json* line = nullptr;
    for (auto& l : lines)
      if (str(l, "id") == lineId) {
        line = &l;
        break;
      }
    // Once a line is fired its quantity is left alone here, and false reports that the order was
    // not touched.
    if (!line || str(*line, "status") != line_status::pending) return false;

    // Working in whole thousandths removes floating-point residue: 0.1 + 0.2 becomes 300 and is
    // stored as 0.3. Whole quantities are stored as integers, so 2000 becomes 2.
    int64_t milli = roundJs((qtyOf(field(*line, "qty")) + change) * 1000);
    // A result that rounds to 0 or falls below it removes the line, so no line is left with a zero
    // or negative quantity.
    if (milli <= 0) {
      Json kept = Json::array();
      for (auto& l : lines)
        if (str(l, "id") != lineId) kept.push_back(std::move(l));
      // This replaces the array that line points into, so line must not be used afterwards.
      lines = std::move(kept);
      return true;
    }
    (*line)["qty"] = milli % 1000 == 0 ? Json(milli / 1000) : Json(static_cast<double>(milli) / 1000);
    (*line)["updated_at"] = _now();
    return true;
  };
  co_await _mutate(_activeOrderId.value_or(""), std::move(edit));
}

Task<void> PosStore::setOrderType(std::string type) {
  requireOrderType(type);
  const Json* order = activeOrder();
  if (!order) co_return;
  // Only a dine-in order with a table is fixed; one without a table may still change type.
  if (str(*order, "order_type") == order_type::dineIn && !field(*order, "table_id").is_null()) {
    toast("Table orders stay dine-in");
    co_return;
  }
  auto change = [this, type = std::move(type)](Json& o) {
    o["order_type"] = type;
    Json& lines = o["lines"];
    if (!lines.is_array()) return true;
    const Json& menu = items();
    for (auto& l : lines) {
      // Cancelled lines, lines without a menu item and open-price lines keep their price. Fired
      // lines are repriced along with pending ones.
      if (!l.is_object() || str(l, "status") == line_status::cancelled || field(l, "item_id").is_null() ||
          field(l, "open_price") == true)
        continue;
      const Json* item = findById(menu, l["item_id"]);
      // An item no longer on the menu leaves the line at its old price.
      if (!item) continue;
      const Json& variantId = field(l, "variant_id");
      const Json* variant = variantId.is_null() ? nullptr : findById(field(*item, "variants"), variantId);
      int64_t addonTotal = 0;
      const Json& addons = field(l, "addons");
      if (addons.is_array())
        for (auto& a : addons) {
          // Add-on prices come from the line itself, as they were when it was added, not from the
          // menu.
          const Json& price = field(a, "price");
          if (!price.is_null()) addonTotal = addPaise(addonTotal, requirePaise(price, "An add-on price"));
        }
      // The price is worked out afresh rather than adjusted, so switching back and forth does not
      // accumulate. With an item at 10000, a takeaway price of 11000 and add-ons of 500, takeaway
      // gives 11500 and counter 10500 again.
      l["unit_price"] = linePrice(*item, type, variant, addonTotal);
    }
    return true;
  };
  co_await _mutate(_activeOrderId.value_or(""), std::move(change));
}

// Name and phone are written on each call, so an absent or blank one clears what was stored. The
// tax details change only when a buyer is given, and a blank detail is then cleared.
Task<void> PosStore::setCustomer(std::optional<std::string> name, std::optional<std::string> phone,
                                 std::optional<Buyer> buyer) {
  Json n = trimmedOrNull(name), p = trimmedOrNull(phone);
  Json g, legal, address;
  if (buyer) {
    if (Json code = trimmedOrNull(buyer->gstin); !code.is_null()) {
      // Checked before _mutate, so an invalid number throws with no customer field changed. The
      // form returned by the check is stored, not the text as typed.
      GstinCheck check = checkGstin(code.get<std::string>());
      if (!check.valid) throw std::invalid_argument(check.error);
      g = check.gstin;
    }
    legal = trimmedOrNull(buyer->legalName);
    address = trimmedOrNull(buyer->address);
  }
  // The flag b is needed because a null g alone cannot tell a missing buyer from one with a blank
  // GSTIN.
  auto change = [n = std::move(n), p = std::move(p), b = buyer.has_value(), g = std::move(g),
                 legal = std::move(legal), address = std::move(address)](Json& order) {
    order["customer_name"] = n;
    order["customer_phone"] = p;
    if (b) {
      order["customer_gstin"] = g;
      order["customer_legal_name"] = legal;
      order["customer_address"] = address;
    }
    return true;
  };
  co_await _mutate(_activeOrderId.value_or(""), std::move(change));
}

Task<void> PosStore::setServiceCharge(bool accepted) {
  auto change = [accepted](Json& order) {
    // Choosing the value already set returns false and leaves the order as it was.
    if (isTrue(order, "service_charge_accepted") == accepted) return false;
    order["service_charge_accepted"] = accepted;
    return true;
  };
  co_await _mutate(_activeOrderId.value_or(""), std::move(change));
}

// The discount is in hundredths of a percent: 1250 is 12.5% and 10000 the whole amount. Passing 0
// removes it.
Task<void> PosStore::setDiscount(int64_t bps, std::optional<std::string> approvedBy, std::optional<std::string> reason) {
  if (bps < 0 || bps > 10000) throw std::invalid_argument("A discount must be between 0% and 100%");
  Json by = approvedBy ? Json(*approvedBy) : Json();
  Json why = reason ? Json(*reason) : Json();
  auto change = [bps, by = std::move(by), why = std::move(why)](Json& order) {
    // The fixed amount and the discount id are cleared so that only the percentage remains. Reason
    // and approver are replaced too, becoming null when not given, so those of an earlier discount
    // do not linger.
    order["discount_bps"] = bps;
    order["discount"] = 0;
    order["discount_id"] = nullptr;
    order["discount_reason"] = why;
    order["discount_approved_by"] = by;
    return true;
  };
  co_await _mutate(_activeOrderId.value_or(""), std::move(change));
}

}  // namespace pos
