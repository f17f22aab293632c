// A FIFO of asynchronous actions that run one at a time, in call order.
#pragma once
#include <coroutine>
#include <cstddef>
#include <deque>
#include <type_traits>
#include <utility>

#include "pos_core/core/task.hpp"

namespace pos {

namespace detail {
template <class T> struct TaskValue;
template <class T> struct TaskValue<Task<T>> { using type = T; };
}  // namespace detail

// run(action) starts `action` (a callable returning Task<T>) once every action queued before it
// has finished, and yields its result or failure to this caller only: a failing action never
// stops the ones behind it. The next action is resumed from an idle of the main context, so a
// long queue never grows the stack, and nobody can slip in between two turns.
class SerialQueue {
 public:
  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  template <class F>
  Task<typename detail::TaskValue<std::invoke_result_t<F&>>::type> run(F action) {
    co_await Turn{*this};
    Hold hold{*this};
    co_return co_await action();
  }

  bool busy() const noexcept { return _busy; }
  size_t waiting() const noexcept { return _waiters.size(); }

 private:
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

  void release() noexcept {
    if (_waiters.empty()) {
      _busy = false;
      return;
    }
    // The turn passes straight to the next waiter.
    auto next = _waiters.front();
    _waiters.pop_front();
    g_idle_add_full(G_PRIORITY_DEFAULT, detail::resumeCb, next.address(), nullptr);
  }

  bool _busy = false;
  std::deque<std::coroutine_handle<>> _waiters;
};

}  // namespace pos
