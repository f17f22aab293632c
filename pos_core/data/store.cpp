#include <exception>
#include <stdexcept>
#include <unordered_set>

#include "pos_core/core/clock.hpp"
#include "pos_core/data/store.hpp"

namespace pos {

PosStore::PosStore(LocalDb& db, Api& api) : PosStore(db, api, *new GlibTimers()) {
  _ownTimers.reset(_timers);
}

PosStore::PosStore(LocalDb& db, Api& api, Timers& timers) : db(db), api(api), _timers(&timers) {}

PosStore::~PosStore() {
  _timers->cancel(kickTimer);
  _timers->cancel(syncTimer);
}

// ---- start-up ----

Task<void> PosStore::init() {
  try {
    Json server = db.kvJson("server");
    if (server.is_string()) api.baseUrl = server.get<std::string>();

    Json token = db.kvJson("token");
    if (!token.is_string() || token.get_ref<const std::string&>().empty()) {
      _go(Screen::setup);
      co_return;
    }
    api.token = token.get<std::string>();

    // A stored bootstrap that is not an object cannot be read; fetching a new one heals it.
    Json stored = db.kvJson("boot");
    boot = stored.is_object() ? std::move(stored) : Json();

    Json s = db.kvJson("series");
    series = s.is_null() ? std::nullopt : std::optional<DeviceSeries>(deviceSeriesFromJson(s));

    _loadDocuments();
    // The sync chip shows the queue from the first frame, not only after the first push.
    co_await _refreshCounts();
    _go(boot.is_null() ? Screen::loading : Screen::lock);
  } catch (const std::exception& e) {
    // The screen stays as it was; the user sees why.
    toast(e.what());
    throw;
  }
  // The sync loop and the bootstrap refresh start here once the server exchanges exist.
}

void PosStore::_loadDocuments() {
  auto keep = [](DocMap& map, std::vector<Json> docs) {
    for (auto& d : docs) {
      auto it = d.find("id");
      if (it != d.end() && it->is_string()) {
        std::string id = it->get<std::string>();
        map.put(id, std::move(d));
      }
    }
  };
  keep(orders, db.recent("orders"));
  keep(invoices, db.recent("invoices"));
  keep(payments, db.recent("payments"));

  // A bill left unpaid longer than the recent window must still be payable: load the invoice
  // every loaded order names and the payments already taken for loaded orders.
  std::vector<std::string> orderIds, invoiceIds;
  orderIds.reserve(orders.size());
  for (auto& [id, order] : orders) {
    orderIds.push_back(id);
    std::string inv = str(order, "invoice_id");
    if (!inv.empty() && !invoices.contains(inv)) invoiceIds.push_back(inv);
  }
  keep(invoices, db.docsWithIds("invoices", invoiceIds));
  std::vector<Json> extra;
  for (auto& p : db.docsOfOrders("payments", orderIds))
    if (!payments.contains(str(p, "id"))) extra.push_back(std::move(p));
  keep(payments, std::move(extra));
}

void PosStore::_go(Screen s) {
  screen = s;
  notifyListeners();
}

// ---- change pipeline ----

Task<void> PosStore::_mutate(Change change) {
  auto action = [this, change = std::move(change)]() { return _mutateNow(change); };
  return _serial(std::move(action));
}

Task<void> PosStore::_mutateNow(Change change) {
  if (!activeOrderId) co_return;
  const std::string id = *activeOrderId;
  const Json* current = orders.find(id);
  if (!current) co_return;
  if (str(*current, "status") != "open") {
    toast("This order is already billed.");
    co_return;
  }
  Json copy = _deepCopy(*current);
  if (!change(copy)) co_return;
  copy["updated_at"] = nowIso();

  // An order without lines that the server has never seen stays on this device. One whose
  // earlier change is still queued must follow it, or the server would keep the removed lines.
  auto lines = copy.find("lines");
  bool hasLines = lines != copy.end() && lines->is_array() && !lines->empty();
  bool queue = hasLines || int64(copy, "server_version", 0) > 0 || db.outboxCount(id) > 0;

  // The saved order and its queued upsert commit together: a crash leaves both or neither.
  {
    auto tx = db.transaction();
    db.put("orders", copy);
    if (queue) _enqueueOrder(copy);
    tx.commit();
  }
  orders.put(id, std::move(copy));
  notifyListeners();
  if (queue) _kick();
}

Task<void> PosStore::_saveOrder(Json order) {
  db.put("orders", order);
  std::string id = str(order, "id");
  orders.put(id, std::move(order));
  notifyListeners();
  co_return;
}

Json PosStore::_orderMutation(const Json& order) {
  auto version = order.find("server_version");
  return Json{{"id", uuidv7()},
              {"type", "order.upsert"},
              {"entityId", order.at("id")},
              {"baseVersion", version != order.end() ? *version : Json()},
              {"payload", _wire(order)},
              {"createdAt", nowIso()},
              {"attempts", 0}};
}

Json PosStore::_mutation(std::string type, std::string entityId, Json payload) {
  return Json{{"id", uuidv7()},          {"type", std::move(type)}, {"entityId", std::move(entityId)},
              {"payload", std::move(payload)}, {"baseVersion", nullptr},  {"createdAt", nowIso()},
              {"attempts", 0}};
}

void PosStore::_enqueueOrder(const Json& order) {
  Json m = _orderMutation(order);
  if (!db.coalesce(m)) db.enqueue(m);
}

Task<void> PosStore::_queueOrder(Json order) {
  _enqueueOrder(order);
  _kick();
  co_return;
}

Task<void> PosStore::_queue(std::string type, std::string entityId, Json payload) {
  db.enqueue(_mutation(std::move(type), std::move(entityId), std::move(payload)));
  _kick();
  co_return;
}

Json PosStore::_wire(const Json& order) {
  Json wire = order;
  for (const char* key : {"server_version", "invoice_id", "staff_name", "table_name", "kot_ids"}) wire.erase(key);
  return wire;
}

void PosStore::_kick() {
  _refreshCounts().detach();
  _timers->cancel(kickTimer);
  kickTimer = _timers->once("push", kPushDelayMs, [this] {
    kickTimer = 0;
    flush().detach();  // a failure is reported by the task runtime
  });
}

Task<void> PosStore::_refreshCounts() {
  pendingCount = db.outboxCount();
  deadCount = db.deadCount();
  notifyListeners();
  co_return;
}

Task<void> PosStore::flush() {
  // Sending needs the server client's requests; until then the outbox simply waits, and
  // everything queued stays on disk for the first push.
  co_return;
}

// ---- outlet data ----

const Json& PosStore::_bootList(const char* key) const {
  static const Json empty = Json::array();
  if (!boot.is_object()) return empty;
  auto it = boot.find(key);
  return it != boot.end() && it->is_array() ? *it : empty;
}

const Json& PosStore::outlet() const {
  if (boot.is_object()) {
    auto it = boot.find("outlet");
    if (it != boot.end() && it->is_object()) return *it;
  }
  throw std::logic_error("The outlet settings have not been loaded yet");
}

const Json& PosStore::items() const { return _bootList("items"); }
const Json& PosStore::categories() const { return _bootList("categories"); }
const Json& PosStore::tables() const { return _bootList("tables"); }
const Json& PosStore::staffList() const { return _bootList("staff"); }

const Json* PosStore::active() const { return activeOrderId ? orders.find(*activeOrderId) : nullptr; }

}  // namespace pos
