#include <chrono>
#include <exception>
#include <stdexcept>

#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/data/wire.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

namespace {

// The recent window of start-up: documents older than this load only when still open or billed.
constexpr auto kRecentWindow = std::chrono::hours(36);

}  // namespace

PosStore::PosStore(LocalDb& db, Api& api) : PosStore(db, api, *new GlibTimers()) {
  _ownTimers.reset(_timers);
}

PosStore::PosStore(LocalDb& db, Api& api, Timers& timers, Clock& clock)
    : _db(db), _api(api), _timers(&timers), _clock(clock) {}

PosStore::~PosStore() {
  _timers->cancel(_kickTimer);
  _timers->cancel(_syncTimer);
}

// ---- start-up ----

Task<void> PosStore::init() {
  try {
    if (!_restore()) co_return;
  } catch (const std::exception& e) {
    // The screen stays as it was; the user sees why.
    toast(e.what());
    throw;
  }

  _startSync();
  std::optional<ApiError> failure;
  std::exception_ptr other;
  try {
    co_await refreshBootstrap();
  } catch (const ApiError& e) {
    failure.emplace(e);
  } catch (const std::exception& e) {
    other = std::current_exception();
    toast(e.what());
  }
  if (other) std::rethrow_exception(other);
  if (!failure) {
    if (_screen == Screen::loading) _go(Screen::lock);
  } else if (failure->status == 401) {
    co_await unpair();
  } else if (_boot.is_null()) {
    _go(Screen::setup);
    toast("Could not reach the server: " + failure->first());
  }
  // Any other failure with a bootstrap stored: the device works from what it has.
}

bool PosStore::_restore() {
  Json server = _db.kvJson("server");
  if (server.is_string()) _api.baseUrl = server.get<std::string>();

  Json token = _db.kvJson("token");
  if (!token.is_string() || token.get_ref<const std::string&>().empty()) {
    _go(Screen::setup);
    return false;
  }
  _api.token = token.get<std::string>();
  // A push marks its rows sent without waiting for the disk, so a power cut may have taken back
  // the mark of a request the server applied. Each row queued before this start may have been
  // sent, then, and takes no further changes: later ones are queued anew.
  _db.markAllSent();

  // A stored bootstrap that is not an object cannot be read; fetching a new one heals it.
  Json stored = _db.kvJson("boot");
  _boot = stored.is_object() ? std::move(stored) : Json();

  Json s = _db.kvJson("series");
  _series = s.is_null() ? std::nullopt : std::optional<DeviceSeries>(deviceSeriesFromJson(s));

  _loadDocuments();
  if (Json at = _db.kvJson("last_sync_at"); at.is_string()) _lastSyncAt = at.get<std::string>();
  // The sync chip shows the queue from the first frame, not only after the first push.
  _pendingCount = _db.outboxCount();
  _deadCount = _db.deadCount();
  _notify(Change::outlet | Change::orders | Change::staff | Change::counts);
  _go(_boot.is_null() ? Screen::loading : Screen::lock);
  return true;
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
  const std::string since = isoAt(_clock.now() - kRecentWindow);
  keep(_orders, _db.recent("orders", since));
  keep(_invoices, _db.recent("invoices", since));
  keep(_payments, _db.recent("payments", since));

  // A bill left unpaid longer than the recent window must still be payable: load the invoice
  // every loaded order names and the payments already taken for loaded orders.
  std::vector<std::string> orderIds, invoiceIds;
  orderIds.reserve(_orders.size());
  for (auto& [id, order] : _orders) {
    orderIds.push_back(id);
    std::string inv = str(order, "invoice_id");
    if (!inv.empty() && !_invoices.contains(inv)) invoiceIds.push_back(inv);
  }
  keep(_invoices, _db.docsWithIds("invoices", invoiceIds));
  std::vector<Json> extra;
  for (auto& p : _db.docsOfOrders("payments", orderIds))
    if (!_payments.contains(str(p, "id"))) extra.push_back(std::move(p));
  keep(_payments, std::move(extra));
}

void PosStore::_go(Screen s) {
  _screen = s;
  _notify(Change::screen);
}

// ---- change pipeline ----

Task<void> PosStore::_mutate(std::string orderId, Edit edit) {
  auto action = [this, id = std::move(orderId), edit = std::move(edit)]() mutable {
    return _mutateNow(std::move(id), std::move(edit));
  };
  return _serial(std::move(action));
}

const Json* PosStore::_reloadIfMovedOn(const std::string& id) {
  const Json* current = _orders.find(id);
  if (!current) return nullptr;
  if (!_db.changedElsewhere()) return current;
  // Only the status column is read; the row itself only when it moved on.
  auto status = _db.statusOf("orders", id);
  if (!status || *status == str(*current, "status")) return current;
  auto rows = _db.docsWithIds("orders", {id});
  if (rows.empty()) return current;
  Json stored = std::move(rows.front());
  if (std::string invoiceId = str(stored, "invoice_id"); !invoiceId.empty())
    for (auto& inv : _db.docsWithIds("invoices", {invoiceId})) _invoices.put(invoiceId, std::move(inv));
  _orders.put(id, std::move(stored));
  _notify(Change::orders);
  return _orders.find(id);
}

Task<void> PosStore::_mutateNow(std::string id, Edit edit) {
  if (!_orders.contains(id)) co_return;
  // The check and the write share one transaction: another copy of the program on this device
  // that billed the order meanwhile holds the write lock until its bill is stored.
  // An edit issues no document, so its commit does not wait for the disk: waiting would cost
  // the cashier's tap about as much again as the rest of it. The edit survives the program's
  // crash; only a power cut can take it back, and that takes the screen that showed it too.
  // Every commit that prints, bills, pays or pushes waits for the disk, and in WAL that makes
  // every edit before it durable as well: nothing issued ever rests on a lazy commit.
  auto tx = _db.lazyTransaction();
  const Json* current = _reloadIfMovedOn(id);
  if (str(*current, "status") != order_status::open) {
    toast("This order is already billed.");
    co_return;
  }
  Json& copy = _editCopy;
  _deepCopyInto(copy, *current);
  if (!edit(copy)) co_return;
  copy["updated_at"] = _now();

  // An order without lines that the server has never seen stays on this device. One whose
  // earlier change is still queued must follow it, or the server would keep the removed lines.
  auto lines = copy.find("lines");
  bool hasLines = lines != copy.end() && lines->is_array() && !lines->empty();
  bool queue = hasLines || int64(copy, "server_version", 0) > 0 || _db.outboxCount(id) > 0;

  // The saved order and its queued upsert commit together: a crash leaves both or neither.
  wire::OrderTexts texts = wire::texts(copy);
  _db.put("orders", copy, std::nullopt, &texts.row);
  bool added = queue && _enqueueOrder(copy, texts.wire);
  tx.commit();

  _orders.exchange(id, copy);
  _notify(Change::orders);
  if (queue) {
    _committed(added ? 1 : 0);
    _kick();
  }
}

void PosStore::_deepCopyInto(Json& into, const Json& from, int depth) {
  if (depth == 0 || into.type() != from.type()) {
    into = from;
    return;
  }
  switch (from.type()) {
    case Json::value_t::object: {
      auto& to = into.get_ref<Json::object_t&>();
      const auto& source = from.get_ref<const Json::object_t&>();
      bool sameKeys = to.size() == source.size();
      auto t = to.begin();
      for (auto f = source.begin(); sameKeys && f != source.end(); ++t, ++f) sameKeys = t->first == f->first;
      if (!sameKeys) {
        into = from;
        return;
      }
      t = to.begin();
      for (auto f = source.begin(); f != source.end(); ++t, ++f) _deepCopyInto(t->second, f->second, depth - 1);
      return;
    }
    case Json::value_t::array: {
      auto& to = into.get_ref<Json::array_t&>();
      const auto& source = from.get_ref<const Json::array_t&>();
      to.resize(source.size());
      for (size_t i = 0; i < source.size(); ++i) _deepCopyInto(to[i], source[i], depth - 1);
      return;
    }
    case Json::value_t::string:
      into.get_ref<std::string&>() = from.get_ref<const std::string&>();
      return;
    default:
      into = from;
      return;
  }
}

Task<void> PosStore::_saveOrder(Json order) {
  _db.put("orders", order);
  std::string id = str(order, "id");
  _orders.put(id, std::move(order));
  _notify(Change::orders);
  co_return;
}

bool PosStore::_enqueueOrder(const Json& order, const std::string& wireText) {
  const std::string& id = order.at("id").get_ref<const std::string&>();
  if (_db.coalesce(id, wireText)) return false;
  // The payload lives beside the envelope, so later changes fold in without re-encoding it.
  _db.enqueue(wire::upsertEnvelope(order, uuidv7(), _now()), wireText);
  return true;
}

void PosStore::_enqueue(const Json& mutation) { _db.enqueue(mutation); }

void PosStore::_committed(int queued) {
  if (queued <= 0) return;
  _pendingCount += queued;
  _notify(Change::counts);
}

Task<void> PosStore::_queueOrder(Json order) {
  wire::OrderTexts texts = wire::texts(order);
  bool added = _enqueueOrder(order, texts.wire);
  _committed(added ? 1 : 0);
  _kick();
  co_return;
}

Task<void> PosStore::_queue(std::string type, std::string entityId, Json payload) {
  _enqueue(wire::mutation(type, std::move(entityId), std::move(payload), uuidv7(), _now()));
  _committed(1);
  _kick();
  co_return;
}

void PosStore::_kick() {
  _timers->cancel(_kickTimer);
  _kickTimer = _timers->once("push", kPushDelayMs, [this] {
    _kickTimer = 0;
    flush().detach();  // a failure is reported by the task runtime
  });
}

Task<void> PosStore::_refreshCounts() {
  _pendingCount = _db.outboxCount();
  _deadCount = _db.deadCount();
  _notify(Change::counts);
  co_return;
}

// ---- outlet data ----

const Json& PosStore::_bootList(const char* key) const {
  static const Json empty = Json::array();
  if (!_boot.is_object()) return empty;
  auto it = _boot.find(key);
  return it != _boot.end() && it->is_array() ? *it : empty;
}

const Json& PosStore::outlet() const {
  if (_boot.is_object()) {
    auto it = _boot.find("outlet");
    if (it != _boot.end() && it->is_object()) return *it;
  }
  throw std::logic_error("The outlet settings have not been loaded yet");
}

const Json& PosStore::items() const { return _bootList("items"); }
const Json& PosStore::categories() const { return _bootList("categories"); }
const Json& PosStore::tables() const { return _bootList("tables"); }
const Json& PosStore::staffList() const { return _bootList("staff"); }

const Json* PosStore::activeOrder() const { return _activeOrderId ? _orders.find(*_activeOrderId) : nullptr; }

}  // namespace pos
