/*
 * Runs named callbacks once or repeatedly, either from GLib timeouts or, in the manual variant,
 * when fire() is called. A GLib timer is a heap entry that its source frees through the destroy
 * notify; _live only points at entries so they can be cancelled. In both variants a one-shot timer
 * leaves its table before its callback runs. Exceptions stop in runGuarded, so they reach neither
 * the main loop nor the caller of fire().
 */
#include "pos_core/core/timers.hpp"

#include <glib.h>

#include <exception>
#include <vector>

namespace pos {

namespace {
void runGuarded(const std::string& name, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    g_warning("timer %s failed: %s", name.c_str(), e.what());
  } catch (...) {
    g_warning("timer %s failed", name.c_str());
  }
}
}  // namespace

struct GlibTimers::Entry {
  GlibTimers* owner;
  Id id;
  std::string name;
  std::function<void()> fn;
  bool repeat;
  guint source = 0;
};

GlibTimers::~GlibTimers() {
  // Removing a source frees its entry through the destroy notify.
  auto live = std::move(_live);
  for (auto& [id, e] : live) g_source_remove(e->source);
}

Timers::Id GlibTimers::add(std::string name, unsigned ms, std::function<void()> fn, bool repeat) {
  Id id = _next++;
  auto* e = new Entry{this, id, std::move(name), std::move(fn), repeat};
  e->source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer p) -> gboolean {
        auto* e = static_cast<Entry*>(p);
        // Leaving _live first also means that cancelling its own id from the callback finds
        // nothing, so the running source is not removed twice.
        if (!e->repeat) e->owner->_live.erase(e->id);  // the callback may arm a new timer
        runGuarded(e->name, e->fn);
        return e->repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      e, [](gpointer p) { delete static_cast<Entry*>(p); });
  _live[id] = e;
  return id;
}

Timers::Id GlibTimers::once(std::string name, unsigned ms, std::function<void()> fn) {
  return add(std::move(name), ms, std::move(fn), false);
}
Timers::Id GlibTimers::every(std::string name, unsigned ms, std::function<void()> fn) {
  return add(std::move(name), ms, std::move(fn), true);
}
void GlibTimers::cancel(Id id) {
  auto it = _live.find(id);
  if (it == _live.end()) return;
  guint source = it->second->source;
  _live.erase(it);
  g_source_remove(source);  // frees the entry
}

Timers::Id ManualTimers::once(std::string name, unsigned ms, std::function<void()> fn) {
  Id id = _next++;
  _pending[id] = {std::move(name), ms, false, std::move(fn)};
  return id;
}
Timers::Id ManualTimers::every(std::string name, unsigned ms, std::function<void()> fn) {
  Id id = _next++;
  _pending[id] = {std::move(name), ms, true, std::move(fn)};
  return id;
}
void ManualTimers::cancel(Id id) { _pending.erase(id); }

int ManualTimers::fire(const std::string& name) {
  // Ids are gathered first, so a timer armed by a callback waits for the next fire(). With ids 1
  // and 2 under one name, if 1 cancels 2, the lookup skips 2 and the result is 1.
  std::vector<Id> ids;
  for (auto& [id, p] : _pending)
    if (p.name == name) ids.push_back(id);
  int ran = 0;
  for (Id id : ids) {
    auto it = _pending.find(id);
    if (it == _pending.end()) continue;
    // A copy, since the stored function goes away with its entry, either in the erase below or
    // when the callback cancels itself.
    auto fn = it->second.fn;
    if (!it->second.repeat) _pending.erase(it);
    runGuarded(name, fn);
    ++ran;
  }
  return ran;
}
bool ManualTimers::armed(const std::string& name) const { return count(name) > 0; }
int ManualTimers::count(const std::string& name) const {
  int n = 0;
  for (auto& [id, p] : _pending) n += p.name == name;
  return n;
}

}  // namespace pos
