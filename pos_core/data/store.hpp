// PosStore: the one in-memory model of the device. Every screen reads it and every change goes
// through it; screens keep no copies and rebuild when `changed` fires.
//
// Definitions are split by area: store.cpp (start-up, pipeline, outlet data), store_orders.cpp
// (orders and lines), store_kots.cpp (kitchen tickets), store_billing.cpp (bill preview and
// issue), store_payments.cpp (payments and settlement).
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
#include "pos_core/domain/bill.hpp"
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

  // ---- kitchen order tickets ----
  // Sends the order's pending lines to the kitchen (the active order when none is named), as
  // one step of the serial chain. Returns the tickets made, in order; possibly none.
  Task<std::vector<Json>> sendKot(std::optional<std::string> orderId = std::nullopt);
  // The send itself, for callers already inside a serial step (billing, online orders).
  Task<std::vector<Json>> _sendKotNow(std::optional<std::string> orderId);
  // Draws the next KOT number; the advanced series is saved before the number is returned.
  std::string _nextKot();
  // Makes `next` the device's series: on disk first, so that a number drawn from it is never
  // given out again after a crash.
  void _advanceSeries(DeviceSeries next);

  // ---- bills ----
  // The bill preview of an order under the outlet's settings (throws std::logic_error before
  // the first bootstrap). Screens, billing and quillo-cli share the domain's one calculation.
  BillPreview computeBill(const Json& order) const;
  Json billLines(const Json& order) const;
  // Issues the order's bill as one step of the serial chain: the invoice, or none when the
  // order is unknown or has nothing to bill. Issuing again returns the same invoice.
  Task<std::optional<Json>> issueBill(std::string orderId);
  Task<std::optional<Json>> _issueBillNow(std::string orderId);
  // The invoice the order names, or nullptr. Valid until the next change of `invoices`.
  const Json* invoiceFor(const std::string& orderId) const;
  // 16 characters from A–Z a–z 0–9, each uniform, from the operating system's secure source.
  static std::string _publicToken();

  // ---- payments ----
  struct PaymentExtras {
    std::optional<int64_t> tendered;         // cash handed over, in paise
    std::optional<std::string> tender;       // the online channel of a marketplace order
    std::optional<std::string> customerPhone;  // credit only
    std::optional<std::string> customerName;   // credit only
  };
  // Records one payment towards the order's bill, capped at what is still due, and settles the
  // bill when it is covered. Fails with ApiError "Bill the order first" when there is no bill;
  // stores nothing when nothing is due or nothing was given.
  Task<void> recordPayment(std::string orderId, int64_t amount, std::string method,
                           std::optional<std::string> reference, PaymentExtras extras = {});
  // The sum of the order's successful payments, in paise.
  int64_t paidFor(const std::string& orderId) const;
  // Marks the invoice and the order paid when the payments cover the bill.
  Task<void> _settleIfPaid(std::string orderId);

  // The paid copies of an invoice and its order, when `paid` covers the bill and either is not
  // marked paid yet. Writes nothing: the caller commits them with the rows they depend on.
  struct Settlement {
    Json invoice;
    Json order;
  };
  static std::optional<Settlement> _settlement(const Json& invoice, const Json& order, int64_t paid);
  // Writes the settlement's two rows; the caller holds the transaction.
  void _putSettlement(const Settlement& s);
  // Puts committed settlement copies into memory and returns home when the order was open.
  void _applySettlement(Settlement s);

 private:
  Task<void> _mutateNow(Change change);
  void _loadDocuments();
  const Json& _bootList(const char* key) const;

  std::unique_ptr<Timers> _ownTimers;
  Timers* _timers;
};

}  // namespace pos
