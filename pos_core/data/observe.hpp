// The store's small notification types: an ordered map of documents, a change signal, the
// notice channel and the serial queue of order changes.
#pragma once
#include <glib.h>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pos_core/core/json.hpp"

namespace pos {

// Documents by id, iterated in insertion order (a table's order is the first open one in that
// order). Replacing a document keeps its position. Pointers handed out stay valid until the
// next put or erase.
class DocMap {
 public:
  using Entry = std::pair<std::string, Json>;

  const Json* find(const std::string& id) const {
    auto it = _index.find(id);
    return it == _index.end() ? nullptr : &_entries[it->second].second;
  }
  bool contains(const std::string& id) const { return _index.count(id) != 0; }
  void put(const std::string& id, Json doc) {
    auto [it, added] = _index.try_emplace(id, _entries.size());
    if (added)
      _entries.emplace_back(id, std::move(doc));
    else
      _entries[it->second].second = std::move(doc);
  }
  bool erase(const std::string& id) {
    auto it = _index.find(id);
    if (it == _index.end()) return false;
    size_t at = it->second;
    _index.erase(it);
    _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(at));
    for (size_t i = at; i < _entries.size(); ++i) _index[_entries[i].first] = i;
    return true;
  }
  void clear() {
    _entries.clear();
    _index.clear();
  }
  size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  auto begin() const { return _entries.cbegin(); }
  auto end() const { return _entries.cend(); }

 private:
  std::vector<Entry> _entries;
  std::unordered_map<std::string, size_t> _index;
};

// Listeners called synchronously, in the order they connected. A listener may connect or
// disconnect listeners while it runs; one that throws is reported and the others still run.
class Signal {
 public:
  using Id = unsigned;
  Id connect(std::function<void()> fn) {
    _slots.emplace(_next, std::move(fn));
    return _next++;
  }
  void disconnect(Id id) { _slots.erase(id); }
  void emit();
  size_t size() const { return _slots.size(); }

 private:
  std::map<Id, std::function<void()>> _slots;
  Id _next = 1;
};

// A broadcast stream of notice texts. A text reaches the listeners subscribed when it was
// added, after the current step has finished (from an idle of the main context), and only
// those that are still subscribed then. With nobody listening the text is dropped.
class Notices {
 public:
  using Id = unsigned;
  using Listener = std::function<void(const std::string&)>;

  Notices() : _hub(std::make_shared<Hub>()) {}
  ~Notices() { _hub->closed = true; }  // deliveries still pending go nowhere
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  Id listen(Listener fn) {
    _hub->listeners.emplace(_hub->next, std::move(fn));
    return _hub->next++;
  }
  void cancel(Id id) { _hub->listeners.erase(id); }
  void add(std::string text);

 private:
  struct Hub {
    std::map<Id, Listener> listeners;
    Id next = 1;
    bool closed = false;
  };
  std::shared_ptr<Hub> _hub;
};

// A FIFO of actions that run one at a time, in call order. A coroutine takes its turn with
// `co_await queue.turn()` and gives it back with release() (see Hold). The next waiter is
// resumed from an idle of the main context, so a long queue never grows the stack.
class SerialQueue {
 public:
  struct Turn {
    SerialQueue& q;
    bool await_ready() noexcept {
      if (q._busy) return false;
      q._busy = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> h) { q._waiters.push_back(h); }
    void await_resume() noexcept {}
  };
  // Gives the turn back however the action ends.
  struct Hold {
    SerialQueue& q;
    ~Hold() { q.release(); }
  };

  Turn turn() noexcept { return {*this}; }
  void release() noexcept;
  bool busy() const noexcept { return _busy; }
  size_t waiting() const noexcept { return _waiters.size(); }

 private:
  bool _busy = false;
  std::deque<std::coroutine_handle<>> _waiters;
};

}  // namespace pos
