// A one-time answer that a coroutine can wait for: a dialog is opened, the caller awaits its
// answer, and the dialog's buttons give it.
#pragma once
#include <glib.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "pos_core/core/task.hpp"

namespace pos::ui {

template <class T>
class Answer {
 public:
  Answer() : _s(std::make_shared<State>()) {}

  // The first answer counts; later ones are ignored. The waiter resumes from the main loop,
  // after the signal handler that answered has returned.
  void give(T value) const {
    if (_s->value) return;
    _s->value.emplace(std::move(value));
    if (_s->waiter) g_idle_add_full(G_PRIORITY_DEFAULT, detail::resumeCb, _s->waiter.address(), nullptr);
  }
  bool given() const { return _s->value.has_value(); }

  struct Awaiter {
    std::shared_ptr<typename Answer::State> s;
    bool await_ready() const noexcept { return s->value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { s->waiter = h; }
    T await_resume() { return std::move(*s->value); }
  };
  Awaiter operator co_await() const { return Awaiter{_s}; }

 private:
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> _s;
};

}  // namespace pos::ui
