// Subscriptions that end with their owner, a change signal that speaks once per main-loop turn,
// and the broadcast channel of notice texts.
#pragma once
#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pos {

namespace detail {
// A table of listeners that subscriptions can leave without knowing its type.
struct SlotTable {
  virtual ~SlotTable() = default;
  virtual void erase(unsigned id) = 0;
};
}  // namespace detail

// A connection to a signal or channel. Destroying it (or disconnect()) removes the listener;
// a listener whose subscription is gone is never called again, even for a delivery that was
// already scheduled. Outliving the signal is harmless.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::SlotTable> table, unsigned id) : _table(std::move(table)), _id(id) {}
  Subscription(Subscription&& o) noexcept : _table(std::move(o._table)), _id(std::exchange(o._id, 0)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      disconnect();
      _table = std::move(o._table);
      _id = std::exchange(o._id, 0);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { disconnect(); }

  void disconnect() noexcept {
    if (auto t = _table.lock(); t && _id) t->erase(_id);
    _table.reset();
    _id = 0;
  }
  bool connected() const noexcept { return _id != 0 && !_table.expired(); }

 private:
  std::weak_ptr<detail::SlotTable> _table;
  unsigned _id = 0;
};

// What a change notification is about. Listeners refresh only what the flags name.
enum class Change : uint32_t {
  screen = 1u << 0,       // the top-level screen
  orders = 1u << 1,       // any order, invoice or payment document
  activeOrder = 1u << 2,  // which order is open in the cart
  counts = 1u << 3,       // the outbox and dead-letter counts
  outlet = 1u << 4,       // the bootstrap (menu, tables, settings) or the numbering series
  staff = 1u << 5,        // who is signed in
  inbox = 1u << 6,        // the online-order inbox
  printing = 1u << 7,     // the print jobs waiting, or a printer's state
};

class Changes {
 public:
  constexpr Changes() = default;
  constexpr Changes(Change c) : _bits(static_cast<uint32_t>(c)) {}  // NOLINT: a flag is a set of one
  constexpr bool has(Change c) const { return (_bits & static_cast<uint32_t>(c)) != 0; }
  constexpr bool empty() const { return _bits == 0; }
  constexpr uint32_t bits() const { return _bits; }
  constexpr Changes& operator|=(Changes o) {
    _bits |= o._bits;
    return *this;
  }
  friend constexpr Changes operator|(Changes a, Changes b) { return a |= b; }
  friend constexpr bool operator==(Changes a, Changes b) { return a._bits == b._bits; }

 private:
  uint32_t _bits = 0;
};
constexpr Changes operator|(Change a, Change b) { return Changes(a) | Changes(b); }

// Collects the changes made during one main-loop turn and tells the listeners once, from a
// high-priority idle that runs before the next frame is drawn. A listener that throws is
// reported with g_warning and the others still run.
class ChangeSignal {
 public:
  using Listener = std::function<void(Changes)>;

  ChangeSignal();
  ~ChangeSignal();
  ChangeSignal(const ChangeSignal&) = delete;
  ChangeSignal& operator=(const ChangeSignal&) = delete;

  Subscription subscribe(Listener fn);
  // Adds to what the next emission reports, scheduling it when none is.
  void notify(Changes what);
  // Emits what is pending now instead of at the end of the turn (nothing when nothing is).
  void flush();
  Changes pending() const;
  size_t listeners() const;

 private:
  struct Hub;
  std::shared_ptr<Hub> _hub;
};

// A broadcast stream of notice texts. A text reaches the listeners subscribed when it was
// added, after the current step has finished (from an idle of the main context), and only
// those still subscribed then. With nobody listening the text is dropped.
class Notices {
 public:
  using Listener = std::function<void(const std::string&)>;

  Notices();
  ~Notices();
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  Subscription listen(Listener fn);
  void add(std::string text);

 private:
  struct Hub;
  std::shared_ptr<Hub> _hub;
};

}  // namespace pos
