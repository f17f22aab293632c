/*
 * Delivers change flags and notice texts to subscribed listeners from idles of the GLib main loop.
 * Both channels keep their listeners in a hub held by shared pointer, while subscriptions hold it
 * weakly, so either side may go first. Change flags gather in one pending set that a single idle,
 * or an explicit flush, hands out; each notice text gets an idle of its own. A delivery walks
 * copied ids and looks each one up again just before calling it.
 */
#include "pos_core/core/signal.hpp"

#include <exception>

namespace pos {

namespace {

void reportListenerFailure(const char* what) { g_warning("a listener failed: %s", what); }

template <class Fn>
void callGuarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    reportListenerFailure(e.what());
  } catch (...) {
    reportListenerFailure("unknown error");
  }
}

// Listener tables keyed by connection order; iteration copies the ids first so a listener may
// connect or disconnect others (or itself) while it runs.
template <class Fn>
struct Table : detail::SlotTable {
  std::map<unsigned, Fn> slots;
  // Counts from 1, because a Subscription takes id 0 as not connected.
  unsigned next = 1;
  void erase(unsigned id) override { slots.erase(id); }
  unsigned add(Fn fn) {
    slots.emplace(next, std::move(fn));
    return next++;
  }
  std::vector<unsigned> ids() const {
    std::vector<unsigned> out;
    out.reserve(slots.size());
    for (auto& [id, fn] : slots) out.push_back(id);
    return out;
  }
};

}  // namespace

// ---- ChangeSignal ----

struct ChangeSignal::Hub : Table<Listener> {
  Changes pending;
  guint idle = 0;

  void emit() {
    Changes what = pending;
    // Emptied before the calls, so flags raised by a listener form a new set for a later emission
    // instead of being wiped here.
    pending = Changes();
    if (what.empty()) return;
    for (unsigned id : ids()) {
      auto it = slots.find(id);
      if (it == slots.end()) continue;
      auto fn = it->second;  // the listener may disconnect itself
      callGuarded([&] { fn(what); });
    }
  }
};

ChangeSignal::ChangeSignal() : _hub(std::make_shared<Hub>()) {}

ChangeSignal::~ChangeSignal() {
  if (_hub->idle) g_source_remove(_hub->idle);
  _hub->idle = 0;
}

Subscription ChangeSignal::subscribe(Listener fn) {
  unsigned id = _hub->add(std::move(fn));
  return Subscription(std::weak_ptr<detail::SlotTable>(_hub), id);
}

void ChangeSignal::notify(Changes what) {
  _hub->pending |= what;
  // One scheduled idle serves all notifies until it runs: orders (2) then counts (8) leave the
  // pending bits at 10, and a listener gets both in one call.
  if (_hub->idle || _hub->pending.empty()) return;
  // The idle holds the hub alive; the signal's destructor removes the idle first.
  auto* keep = new std::shared_ptr<Hub>(_hub);
  _hub->idle = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto& hub = *static_cast<std::shared_ptr<Hub>*>(data);
        // Zeroed before emitting, so a listener's notify can schedule the next idle and the
        // destructor does not remove the source that is running.
        hub->idle = 0;
        hub->emit();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<Hub>*>(data); });
}

void ChangeSignal::flush() {
  if (_hub->idle) g_source_remove(_hub->idle);
  _hub->idle = 0;
  _hub->emit();
}

Changes ChangeSignal::pending() const { return _hub->pending; }
size_t ChangeSignal::listeners() const { return _hub->slots.size(); }

// ---- Notices ----

struct Notices::Hub : Table<Listener> {
  // A scheduled text keeps the hub alive past its Notices; this flag, checked before each
  // listener, ends such a delivery.
  bool closed = false;
};

Notices::Notices() : _hub(std::make_shared<Hub>()) {}
Notices::~Notices() { _hub->closed = true; }  // deliveries still pending go nowhere

Subscription Notices::listen(Listener fn) {
  unsigned id = _hub->add(std::move(fn));
  return Subscription(std::weak_ptr<detail::SlotTable>(_hub), id);
}

void Notices::add(std::string text) {
  if (_hub->slots.empty()) return;
  struct Pending {
    std::shared_ptr<Hub> hub;
    std::vector<unsigned> ids;
    std::string text;
  };
  auto* p = new Pending{_hub, _hub->ids(), std::move(text)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        for (unsigned id : p->ids) {
          if (p->hub->closed) break;
          auto it = p->hub->slots.find(id);
          if (it == p->hub->slots.end()) continue;
          auto fn = it->second;
          callGuarded([&] { fn(p->text); });
        }
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer data) { delete static_cast<Pending*>(data); });
}

}  // namespace pos
