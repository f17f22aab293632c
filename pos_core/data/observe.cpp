/*
 * Runs the listeners of signals and notices, and passes the serial queue's turn on. Both loops
 * copy the ids first and look each one up again before calling it, so a listener removed by an
 * earlier one is skipped and one added meanwhile waits for the next round. A signal calls its
 * listeners before emit() returns, while notices and waiting coroutines go through an idle of the
 * main loop.
 */
#include "pos_core/data/observe.hpp"

#include <exception>

#include "pos_core/core/task.hpp"

namespace pos {

namespace {

void reportListenerFailure(const char* what) { g_warning("a store listener failed: %s", what); }

}  // namespace

void Signal::emit() {
  std::vector<Id> ids;
  ids.reserve(_slots.size());
  for (auto& [id, fn] : _slots) ids.push_back(id);
  for (Id id : ids) {
    auto it = _slots.find(id);
    if (it == _slots.end()) continue;
    auto fn = it->second;  // the listener may disconnect itself
    try {
      fn();
    } catch (const std::exception& e) {
      reportListenerFailure(e.what());
    } catch (...) {
      reportListenerFailure("unknown error");
    }
  }
}

void Notices::add(std::string text) {
  if (_hub->listeners.empty()) return;
  struct Pending {
    std::shared_ptr<Hub> hub;
    std::vector<Id> ids;
    std::string text;
  };
  // The job shares the hub, so the idle can still run after the Notices object is gone.
  auto* p = new Pending{_hub, {}, std::move(text)};
  for (auto& [id, fn] : _hub->listeners) p->ids.push_back(id);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        for (Id id : p->ids) {
          // Tested before each call, since a listener may destroy the Notices object.
          if (p->hub->closed) break;
          auto it = p->hub->listeners.find(id);
          if (it == p->hub->listeners.end()) continue;
          auto fn = it->second;
          try {
            fn(p->text);
          } catch (const std::exception& e) {
            reportListenerFailure(e.what());
          } catch (...) {
            reportListenerFailure("unknown error");
          }
        }
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer data) { delete static_cast<Pending*>(data); });
}

void SerialQueue::release() noexcept {
  if (_waiters.empty()) {
    // The flag falls only when nobody waits; otherwise it stays true through the handover.
    _busy = false;
    return;
  }
  // The turn passes straight to the next waiter; nobody can slip in before it.
  auto next = _waiters.front();
  _waiters.pop_front();
  g_idle_add_full(G_PRIORITY_DEFAULT, detail::resumeCb, next.address(), nullptr);
}

}  // namespace pos
