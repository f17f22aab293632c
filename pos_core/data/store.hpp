// PosStore: the one in-memory model of the device. Every screen reads it and every change goes
// through it; screens keep no copies and rebuild when `changed` fires.
//
// Definitions are split by area: store.cpp (start-up, pipeline, outlet data), store_orders.cpp
// (orders and lines).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/core/timers.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/observe.hpp"
#include "pos_core/domain/invoice.hpp"

namespace pos {

enum class Screen { loading = 0, setup = 1, lock = 2, pos = 3 };

namespace detail {
template <class T> struct TaskValue;
template <class T> struct TaskValue<Task<T>> { using type = T; };
}  // namespace detail

class PosStore {
 public:
  // Edits an order document in place; returns false when it found nothing to change, and then
  // nothing is saved or queued.
  using Change = std::function<bool(Json& order)>;
  // Prints the KOT documents just made for the order; runs on its own, nobody waits for it.
  using KotHook = std::function<void(std::vector<Json> kots, Json order)>;

  // The push debounce: a burst of changes leads to one push this long after the last.
  static constexpr unsigned kPushDelayMs = 300;

  // `db` must be open; both outlive the store. Timers run on the GLib main loop unless a
  // test supplies its own.
  PosStore(LocalDb& db, Api& api);
  PosStore(LocalDb& db, Api& api, Timers& timers);
  ~PosStore();
  PosStore(const PosStore&) = delete;
  PosStore& operator=(const PosStore&) = delete;

  // ---- state ----
  LocalDb& db;
  Api& api;
  Screen screen = Screen::loading;
  Json boot;                           // the bootstrap document; null before the first one
  std::optional<DeviceSeries> series;  // invoice and KOT numbering; none before the first bootstrap
  Json staff;                          // the signed-in staff member; null when locked
  DocMap orders;
  DocMap invoices;
  DocMap payments;
  std::optional<std::string> activeOrderId;  // the order in the cart; none: the home view
  bool online = true;
  int pendingCount = 0;
  int deadCount = 0;
  std::optional<std::string> lastSyncAt;
  std::vector<Json> inbox;
  bool inboxEnabled = false;
  Notices toasts;
  Timers::Id syncTimer = 0;
  int syncTick = 0;
  SerialQueue chain;
  KotHook onKot;
  Timers::Id kickTimer = 0;
  bool flushing = false;

  // Fires after every change of the state above.
  Signal changed;
  void notifyListeners() { changed.emit(); }

  // ---- start-up ----
  // Restores the server URL, the token, the bootstrap, the series and the recent documents,
  // and moves to the first real screen. Called once, not awaited.
  Task<void> init();
  void _go(Screen s);
  void toast(std::string text) { toasts.add(std::move(text)); }

  // ---- change pipeline ----
  static Json _deepCopy(const Json& map) { return map; }  // JSON values copy deeply

  // Runs `action` (a callable returning Task<T>) after every action queued before it; its
  // result or failure goes to this caller only.
  template <class F>
  Task<typename detail::TaskValue<std::invoke_result_t<F&>>::type> _serial(F action) {
    co_await chain.turn();
    SerialQueue::Hold hold{chain};
    co_return co_await action();
  }

  // Applies `change` to a copy of the active order, then saves and queues the copy.
  Task<void> _mutate(Change change);
  Task<void> _saveOrder(Json order);
  Task<void> _queueOrder(Json order);
  Task<void> _queue(std::string type, std::string entityId, Json payload);
  static Json _wire(const Json& order);
  void _kick();
  Task<void> _refreshCounts();
  // Pushes the outbox to the server.
  Task<void> flush();

  // Building blocks for changes that commit several rows in one transaction: they write
  // rows only, leaving memory, notification and the push kick to the caller after commit.
  void _enqueueOrder(const Json& order);  // coalesced into the newest upsert, or queued
  static Json _orderMutation(const Json& order);
  static Json _mutation(std::string type, std::string entityId, Json payload);

  // ---- outlet data (read-only views into `boot`; empty when absent) ----
  const Json& outlet() const;  // throws std::logic_error before a bootstrap with an outlet
  const Json& items() const;
  const Json& categories() const;
  const Json& tables() const;
  const Json& staffList() const;
  const Json* active() const;  // the active order, or nullptr

  // ---- orders and lines ----
  Json _newOrder(const std::string& type, const Json* table = nullptr) const;
  std::string _defaultQuickType() const;
  void startQuick(const std::string& type);
  void openTable(const Json& table);
  void openOrder(std::optional<std::string> orderId);
  const Json* tableOrder(const std::string& tableId) const;
  static int64_t linePrice(const Json& item, const std::string& orderType, const Json* variant = nullptr,
                           int64_t addonTotal = 0);
  Task<void> addItem(Json item, Json addons, double qty, Json variant = nullptr);
  static bool _sameAddons(const Json& lineAddons, const Json& entries);
  Task<void> changeQty(std::string lineId, double change);
  Task<void> setOrderType(std::string type);
  Task<void> setCustomer(std::optional<std::string> name, std::optional<std::string> phone);
  Task<void> setDiscount(int64_t bps, std::optional<std::string> approvedBy, std::optional<std::string> reason);

 private:
  Task<void> _mutateNow(Change change);
  void _loadDocuments();
  const Json& _bootList(const char* key) const;

  std::unique_ptr<Timers> _ownTimers;
  Timers* _timers;
};

}  // namespace pos
