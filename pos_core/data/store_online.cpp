// Online orders: the server's inbox of web-store, table-QR and aggregator orders, and turning
// an accepted one into a local order with its kitchen ticket, bill and aggregator payment.
#include <glib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include <stdexcept>

#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/data/wire.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

namespace {

constexpr std::chrono::milliseconds kInboxTimeout{8000};

// "pos/online-orders/<id>/<action>" with the id as one path segment, whatever it holds.
std::string actionPath(const Json& order, const char* action) {
  std::string id = textOf(field(order, "id"));
  if (id.empty()) throw ApiError(0, "This online order has no id.");
  std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(id.c_str(), nullptr, FALSE), &g_free);
  return std::string("pos/online-orders/") + escaped.get() + "/" + action;
}

std::string billedTableText(const Json& online) {
  return "Table " + textOf(field(online, "table_name")) + "'s bill is already printed.";
}

// The online line as a line of the local order, waiting for the kitchen.
Json localLine(const Json& online, const std::string& now) {
  Json line = online;
  const Json& addons = field(online, "addons");
  line["addons"] = addons.is_array() ? addons : Json::array();
  line["notes"] = field(online, "notes");
  line["status"] = line_status::pending;
  line["kot_id"] = nullptr;
  std::string station = str(online, "station");
  line["station"] = station.empty() ? "kitchen" : station;
  line["updated_at"] = now;
  return line;
}

// "Swiggy #1001": how the inbox names the order.
std::string orderLabel(const Json& online) {
  return PosStore::channelLabel(field(online, "channel")) + " #" + textOf(field(online, "number"));
}

const Json* byId(const Json& list, const Json& id) {
  if (!list.is_array() || id.is_null()) return nullptr;
  for (const Json& e : list)
    if (e.is_object() && field(e, "id") == id) return &e;
  return nullptr;
}

// The customer's lines whose price is not what this terminal's menu asks now for the same item,
// variant and add-ons, as "Butter Naan ₹60.00 (menu ₹65.00)". A line of an item the menu no
// longer has is named too.
std::vector<std::string> menuDifferences(const Json& online, const Json& menu, const std::string& type) {
  std::vector<std::string> out;
  const Json& lines = field(online, "lines");
  if (!lines.is_array()) return out;
  for (const Json& l : lines) {
    if (!l.is_object() || field(l, "item_id").is_null()) continue;
    const std::string name = textOf(field(l, "name"));
    const std::optional<int64_t> paid = paiseOf(field(l, "unit_price"));
    const Json* item = byId(menu, field(l, "item_id"));
    if (!item) {
      out.push_back(name + " (not on this terminal's menu)");
      continue;
    }
    try {
      const Json* variant = byId(field(*item, "variants"), field(l, "variant_id"));
      int64_t addonTotal = 0;
      if (const Json& addons = field(l, "addons"); addons.is_array())
        // Bounded at every step: a server could send any number of add-ons.
        for (const Json& a : addons)
          addonTotal = std::clamp(addonTotal + paiseOf(field(a, "price")).value_or(0), -kMaxPaise, kMaxPaise);
      const int64_t asked = PosStore::linePrice(*item, type, variant, addonTotal);
      if (paid && *paid != asked) out.push_back(name + " " + formatINR(*paid) + " (menu " + formatINR(asked) + ")");
    } catch (const std::exception&) {
      // A menu entry without a usable price has nothing to compare with.
    }
  }
  return out;
}

bool hasLine(const Json& lines, const Json& id) {
  if (!lines.is_array()) return false;
  for (const Json& l : lines)
    if (l.is_object() && field(l, "id") == id) return true;
  return false;
}

}  // namespace

std::string PosStore::channelLabel(const Json& channel) {
  std::string c = textOf(channel);
  if (c == "qr") return "Table QR";
  if (c == "store") return "Online";
  if (c == "swiggy") return "Swiggy";
  if (c == "zomato") return "Zomato";
  return channel.is_string() || channel.is_number() ? c : channel.dump();
}

bool PosStore::isAggregator(const Json& order) {
  std::string c = str(order, "channel");
  return c == "swiggy" || c == "zomato";
}

int PosStore::inboxNeedsAction() const {
  int n = 0;
  for (const Json& o : _inbox)
    if (str(o, "status") == "pending") ++n;
  return n;
}

std::string PosStore::_aggregatorNotes(const Json& order) {
  // What the rider and the kitchen need first: whose order it is and the pick-up code.
  std::string notes = channelLabel(field(order, "channel")) + " #" + textOf(field(order, "external_ref"));
  if (const Json& otp = field(field(order, "aggregator"), "otp"); !otp.is_null())
    notes += " | OTP " + (otp.is_string() ? otp.get<std::string>() : otp.dump());
  if (const Json& n = field(order, "notes"); n.is_string()) notes += " | " + n.get<std::string>();
  return notes;
}

Task<void> PosStore::refreshInbox() {
  const uint64_t pairing = _pairing;
  const uint64_t asked = ++_inboxAsked;
  Json reply;
  try {
    ApiCall how;
    how.method = "GET";
    how.timeout = kInboxTimeout;
    reply = co_await _api.call("pos/online-orders", std::move(how));
  } catch (const ApiError&) {
    co_return;  // the last list stays on screen
  }
  // A reply of an older request, or of a pairing that is gone, must not replace a newer list.
  if (pairing != _pairing || asked < _inboxShown) co_return;
  if (!reply.is_object()) co_return;  // unreadable: treated like a failed fetch
  _inboxShown = asked;
  _inboxEnabled = isTrue(reply, "enabled");
  Json orders = Json::array();
  if (const Json& list = field(reply, "orders"); list.is_array())
    for (const Json& o : list)
      if (o.is_object()) orders.push_back(o);
  _inbox = std::move(orders);
  _notify(Change::inbox);
}

Task<void> PosStore::acceptOnline(Json order) {
  const std::string channel = str(order, "channel");
  if (channel == "qr") {
    Json table;
    const std::string tableId = textOf(field(order, "table_id"));
    for (const Json& t : tables())
      if (!tableId.empty() && textOf(field(t, "id")) == tableId) table = t;
    const Json* current = tableId.empty() ? nullptr : tableOrder(tableId);
    if (current && str(*current, "status") != order_status::open) throw ApiError(0, billedTableText(order));
    const bool fresh = current == nullptr;
    const std::string localId = fresh ? uuidv7() : str(*current, "id");

    ApiCall how;
    how.body = Json{{"order_id", localId}};
    std::string path = actionPath(order, "accept");
    co_await _api.call(std::move(path), std::move(how));
    // GCC 12 mishandles temporaries in co_await operands: every argument is a named value.
    std::optional<std::string> source;
    if (fresh) source = "qr";
    std::string type(order_type::dineIn);
    co_await _addOnlineLines(localId, std::move(type), std::move(table), order, std::move(source));
    co_await refreshInbox();
    co_return;
  }

  // The local order takes the server's id; without one the order could never be matched up,
  // so nothing is accepted.
  const std::string localId = textOf(field(order, "order_id"));
  if (localId.empty()) throw ApiError(0, "This online order has no order id.");
  ApiCall how;
  how.body = Json::object();
  if (order.is_object() && order.contains("prep_minutes")) how.body["prep_minutes"] = order["prep_minutes"];
  std::string path = actionPath(order, "accept");
  co_await _api.call(std::move(path), std::move(how));

  const bool aggregator = isAggregator(order);
  const std::string type(str(order, "fulfilment") == "delivery" ? order_type::delivery : order_type::takeaway);
  // The order is billed at the prices the customer was shown, whatever the menu here says now;
  // where the two differ, the staff are told.
  if (std::vector<std::string> differ = menuDifferences(order, items(), type); !differ.empty()) {
    std::string text = orderLabel(order) + " is billed at the prices the customer ordered at, not this terminal's menu: ";
    for (size_t i = 0; i < differ.size() && i < 3; ++i) text += (i ? "; " : "") + differ[i];
    if (differ.size() > 3) text += "; and " + std::to_string(differ.size() - 3) + " more";
    toast(text + ".");
  }
  Json local = order;
  if (aggregator) local["notes"] = _aggregatorNotes(order);
  std::optional<std::string> source = aggregator ? "aggregator" : "online";
  Json noTable;
  co_await _addOnlineLines(localId, type, std::move(noTable), std::move(local), std::move(source));

  std::optional<Json> invoice = co_await issueBill(localId);
  const bool paid = aggregator && str(order, "payment_status") == "paid";
  // What the customer's order came to (and, when paid, what the channel collected).
  const std::optional<int64_t> ordered = paiseOf(field(order, "total"));
  const bool told = ordered && *ordered > 0;
  const int64_t billed = invoice ? int64(field(*invoice, "totals"), "total") : 0;
  // An order summary leaves out the GST that the aggregator charges the customer and pays itself:
  // the customer's total is compared with the order as it would be taxed, and what falls short of
  // that falls short of the summary too.
  const bool byOperator = invoice && isTrue(*invoice, "tax_by_operator");
  int64_t comparable = billed;
  if (const Json* billedOrder = _orders.find(localId); byOperator && billedOrder) {
    Json taxed = *billedOrder;
    taxed.erase("source");
    comparable = computeBill(taxed).calc.total;
  }
  const int64_t shortfall = told ? std::max<int64_t>(0, comparable - *ordered) : 0;
  if (invoice && told && comparable != *ordered) {
    std::string text = orderLabel(order) + (byOperator ? ": with the GST the operator pays, the order comes to "
                                                       : ": the bill comes to ") +
                       formatINR(comparable) + " but the customer's order was " + formatINR(*ordered) + ".";
    if (paid && shortfall > 0)
      text += " " + formatINR(shortfall) + " stays due on the bill; check it before handing the order over.";
    else
      text += " Check the bill before handing the order over.";
    toast(text);
  }
  if (paid && invoice) {
    // The payment is what the channel collected for the bill, never more than the bill.
    int64_t total = std::max<int64_t>(0, billed - shortfall);
    PaymentExtras extras;
    extras.tender = channel;
    std::string ref = textOf(field(order, "external_ref"));
    std::optional<std::string> reference;
    if (!ref.empty()) reference = ref;
    std::string method = "other";
    if (total > 0) co_await recordPayment(localId, total, std::move(method), std::move(reference), std::move(extras));
  }
  co_await refreshInbox();
}

Task<void> PosStore::rejectOnline(Json order, std::string reason) {
  ApiCall how;
  how.body = Json{{"reason", std::move(reason)}};
  std::string path = actionPath(order, "reject");
  co_await _api.call(std::move(path), std::move(how));
  co_await refreshInbox();
}

Task<void> PosStore::advanceOnline(Json order, std::string status) {
  ApiCall how;
  how.body = Json{{"status", std::move(status)}};
  std::string path = actionPath(order, "status");
  co_await _api.call(std::move(path), std::move(how));
  co_await refreshInbox();
}

Task<void> PosStore::_addOnlineLines(std::string orderId, std::string type, Json table, Json online,
                                     std::optional<std::string> source) {
  auto action = [this, orderId = std::move(orderId), type = std::move(type), table = std::move(table),
                 online = std::move(online), source = std::move(source)]() mutable {
    return _addOnlineLinesNow(std::move(orderId), std::move(type), std::move(table), std::move(online),
                              std::move(source));
  };
  return _serial(std::move(action));
}

Task<void> PosStore::_addOnlineLinesNow(std::string orderId, std::string type, Json table, Json online,
                                        std::optional<std::string> source) {
  const bool qr = str(online, "channel") == "qr";
  {
    auto tx = _db.transaction();
    // Another copy of the program on this device may have billed the order since it was looked at.
    const Json* current = _reloadIfMovedOn(orderId);
    Json copy;
    if (current) {
      copy = _deepCopy(*current);
    } else {
      copy = _newOrder(type, table.is_object() ? &table : nullptr);
      copy["id"] = orderId;
      if (source) copy["source"] = *source;
      // Which online channel it came by, for the day's figures by channel.
      copy["channel"] = field(online, "channel");
      copy["customer_name"] = field(online, "customer_name");
      copy["customer_phone"] = field(online, "customer_phone");
      copy["notes"] = field(online, "notes");
      // A delivery or takeaway order arrives priced: the customer paid for its lines, their
      // packaging and tax. The outlet's automatic charges (a delivery charge) were never part of
      // it, so its bill takes none. A table's order is the table's, with the table's charges.
      if (!qr) copy["charge_ids"] = Json::array();
    }

    const std::string now = _now();
    Json& lines = copy["lines"];
    if (!lines.is_array()) lines = Json::array();
    size_t added = 0;
    if (const Json& incoming = field(online, "lines"); incoming.is_array())
      for (const Json& l : incoming) {
        if (!l.is_object() || hasLine(lines, field(l, "id"))) continue;
        lines.push_back(localLine(l, now));
        ++added;
      }

    // Lines never join a bill that is already issued: the guest's table is told so, and a
    // repeated acceptance of a billed delivery order changes nothing.
    if (current && str(*current, "status") != order_status::open) {
      if (qr) throw ApiError(0, billedTableText(online));
      if (added > 0) throw ApiError(0, "This order is already billed.");
      co_return;
    }

    copy["updated_at"] = now;
    wire::OrderTexts texts = wire::texts(copy);
    _db.put("orders", copy, std::nullopt, &texts.row);
    bool queued = _enqueueOrder(copy, texts.wire);
    tx.commit();
    _orders.put(orderId, std::move(copy));
    _notify(Change::orders);
    _committed(queued ? 1 : 0);
    _kick();
  }
  co_await _sendKotNow(orderId);
}

}  // namespace pos
