// The tests' one way into the store's internals: setting up state that pairing and sign-in
// would otherwise bring, and calling the pipeline's building blocks directly.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "pos_core/data/store.hpp"

namespace pos {

// Forwards each call to an underscored member of one PosStore, so renaming or retyping such a
// member breaks the build here. Accessors that return a reference expose the store's live state,
// and a write through them bypasses the store's own methods. Those that return a plain value give
// a snapshot. Calls that return a Task pass on the store's own task, and a test sees its result or
// failure by running it to the end, for instance with drive().
struct PosStoreTestPeer {
  PosStore& s;

  Json& boot() { return s._boot; }
  Json& staff() { return s._staff; }
  // Refers to the optional itself, so a test can empty it as well as replace its value.
  std::optional<DeviceSeries>& series() { return s._series; }
  DocMap& orders() { return s._orders; }
  DocMap& invoices() { return s._invoices; }
  DocMap& payments() { return s._payments; }
  LocalDb& db() { return s._db; }
  std::optional<std::string>& activeOrderId() { return s._activeOrderId; }
  // A copy of the id: read it again after anything that may set or cancel the timer.
  Timers::Id kickTimer() const { return s._kickTimer; }
  Timers::Id syncTimer() const { return s._syncTimer; }
  int syncTick() const { return s._syncTick; }
  bool& online() { return s._online; }
  void startSync() { s._startSync(); }
  // A restart's restore of what is stored, without the server exchanges that follow it.
  bool restore() { return s._restore(); }
  Task<void> mergeServerOrder(Json order) { return s._mergeServerOrder(std::move(order)); }
  Task<void> adoptToken(std::string token) { return s._adoptToken(std::move(token)); }
  SerialQueue& chain() { return s._chain; }
  ChangeSignal& changed() { return s._changed; }

  void go(Screen screen) { s._go(screen); }
  // The action is taken by value and moved on; plain auto returns by value whatever _serial yields
  // for it.
  template <class F>
  auto serial(F action) {
    return s._serial(std::move(action));
  }
  Task<void> mutate(std::string orderId, std::function<bool(Json&)> edit) {
    return s._mutate(std::move(orderId), std::move(edit));
  }
  Task<void> saveOrder(Json order) { return s._saveOrder(std::move(order)); }
  Task<void> queueOrder(Json order) { return s._queueOrder(std::move(order)); }
  Task<void> queue(std::string type, std::string entityId, Json payload) {
    return s._queue(std::move(type), std::move(entityId), std::move(payload));
  }
  Task<void> refreshCounts() { return s._refreshCounts(); }
  Task<void> settleIfPaid(std::string orderId) { return s._settleIfPaid(std::move(orderId)); }
  // A null table is passed on as it is.
  Json newOrder(const std::string& type, const Json* table = nullptr) { return s._newOrder(type, table); }
  std::string defaultQuickType() { return s._defaultQuickType(); }
  // The static helpers need neither a peer nor a store.
  static std::string publicToken() { return PosStore::_publicToken(); }
  static void deepCopyInto(Json& into, const Json& from) { PosStore::_deepCopyInto(into, from); }
  static std::string pbkdf2(const std::string& pin, const std::string& salt) { return PosStore::_pbkdf2(pin, salt); }
  static std::string aggregatorNotes(const Json& order) { return PosStore::_aggregatorNotes(order); }
  Task<void> addOnlineLines(std::string orderId, std::string type, Json table, Json online,
                            std::optional<std::string> source) {
    return s._addOnlineLines(std::move(orderId), std::move(type), std::move(table), std::move(online),
                             std::move(source));
  }
};

}  // namespace pos
