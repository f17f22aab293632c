// Task<T>: an eager C++20 coroutine on the GLib main loop.
//  - starts at once and runs until its first real suspension;
//  - `co_await task` yields the value or rethrows the task's exception;
//  - dropping an unfinished Task detaches it: it runs on and frees itself when done;
//  - completion resumes the awaiter on the default main context;
//  - a failure nobody observed is reported once (g_warning, or the installed hook).
// Coroutine bodies only ever run on the main-context thread.
#pragma once
#include <glib.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace pos {

template <class T = void> class Task;

namespace detail {

inline gboolean resumeCb(gpointer p) {
  std::coroutine_handle<>::from_address(p).resume();
  return G_SOURCE_REMOVE;
}

// Resume `h` on the default main context: directly when this thread already owns it,
// otherwise through an idle source.
inline std::coroutine_handle<> onMainContext(std::coroutine_handle<> h) {
  if (g_main_context_is_owner(g_main_context_default())) return h;
  g_idle_add_full(G_PRIORITY_DEFAULT, resumeCb, h.address(), nullptr);
  return std::noop_coroutine();
}

void reportUnobserved(std::exception_ptr) noexcept;

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool detached = false;
  bool observed = false;

  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.detached) {
        if (p.error) reportUnobserved(p.error);
        h.destroy();
        return std::noop_coroutine();
      }
      if (p.continuation) return onMainContext(p.continuation);
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U> void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
  T take() {
    observed = true;
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    observed = true;
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// Replaces the default report (a g_warning) of failures that no awaiter observed.
using UnobservedHook = void (*)(std::exception_ptr) noexcept;
UnobservedHook setUnobservedHook(UnobservedHook hook) noexcept;

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) noexcept : _h(h) {}
  Task(Task&& o) noexcept : _h(std::exchange(o._h, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      release();
      _h = std::exchange(o._h, {});
    }
    return *this;
  }
  ~Task() { release(); }

  bool valid() const noexcept { return bool(_h); }
  bool done() const noexcept { return _h && _h.done(); }
  void detach() noexcept { release(); }
  // The result of a finished task (rethrows its failure). Precondition: done().
  T get() { return _h.promise().take(); }

  auto operator co_await() && noexcept { return Awaiter{_h}; }
  auto operator co_await() & noexcept { return Awaiter{_h}; }

 private:
  struct Awaiter {
    Handle h;
    bool await_ready() const noexcept { return h.done(); }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept {
      g_assert(!h.promise().continuation);  // one awaiter per task
      h.promise().continuation = awaiting;
    }
    T await_resume() { return h.promise().take(); }
  };

  void release() noexcept {
    if (!_h) return;
    auto& p = _h.promise();
    if (_h.done()) {
      if (p.error && !p.observed) detail::reportUnobserved(p.error);
      _h.destroy();
    } else {
      p.detached = true;
    }
    _h = {};
  }
  Handle _h;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}
}  // namespace detail

}  // namespace pos
