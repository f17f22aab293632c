// Awaitables over GLib and GIO for pos::Task: a timer, any GIO async call, and a worker thread.
#pragma once
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "pos_core/core/task.hpp"

namespace pos {

struct GObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const noexcept {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A GIO failure, carrying the operating system's or library's own text as what().
struct GioError : std::runtime_error {
  GQuark domain;
  int code;
  explicit GioError(const GError* e) : std::runtime_error(e->message), domain(e->domain), code(e->code) {}
  bool is(GQuark d, int c) const { return domain == d && code == c; }
};

struct SleepAwaiter {
  guint ms;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept { g_timeout_add(ms, detail::resumeCb, h.address()); }
  void await_resume() const noexcept {}
};
inline SleepAwaiter sleep(guint ms) { return {ms}; }

// Resumes after the main loop has dispatched what is already pending; at an idle priority,
// after it has also done everything of higher priority that is ready (I/O under way, say).
struct YieldAwaiter {
  int priority = G_PRIORITY_DEFAULT;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept {
    g_idle_add_full(priority, detail::resumeCb, h.address(), nullptr);
  }
  void await_resume() const noexcept {}
};
inline YieldAwaiter yieldNow(int priority = G_PRIORITY_DEFAULT) { return {priority}; }

// Any GIO-style call that takes (callback, user_data) and finishes with a GAsyncResult:
//   auto r = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) { g_foo_async(..., cb, ud); });
//   g_foo_finish(obj, r.get(), &error);
template <class Start>
struct GioAsyncAwaiter {
  Start start;
  std::coroutine_handle<> h{};
  GAsyncResult* res = nullptr;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> hh) {
    h = hh;
    start(&GioAsyncAwaiter::ready, this);
  }
  GPtr<GAsyncResult> await_resume() noexcept { return GPtr<GAsyncResult>(res); }
  static void ready(GObject*, GAsyncResult* r, gpointer self) {
    auto* a = static_cast<GioAsyncAwaiter*>(self);
    a->res = G_ASYNC_RESULT(g_object_ref(r));
    a->h.resume();
  }
};
template <class Start>
GioAsyncAwaiter<std::decay_t<Start>> gio_async(Start&& s) {
  return {std::forward<Start>(s)};
}

// Runs `fn` on a GLib worker thread and resumes on the main context with its result.
// `fn` must touch no state of the main thread.
template <class F>
struct WorkerAwaiter {
  using R = std::invoke_result_t<F&>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  F fn;
  Slot result{};
  std::exception_ptr error{};
  std::coroutine_handle<> h{};

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> hh) {
    h = hh;
    GTask* t = g_task_new(nullptr, nullptr, &WorkerAwaiter::done, this);
    g_task_set_task_data(t, this, nullptr);
    g_task_run_in_thread(t, &WorkerAwaiter::work);
    g_object_unref(t);
  }
  R await_resume() {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) return std::move(*result);
  }
  static void work(GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* self = static_cast<WorkerAwaiter*>(data);
    try {
      if constexpr (std::is_void_v<R>)
        self->fn();
      else
        self->result.emplace(self->fn());
    } catch (...) {
      self->error = std::current_exception();
    }
    g_task_return_boolean(t, TRUE);
  }
  static void done(GObject*, GAsyncResult*, gpointer self) { static_cast<WorkerAwaiter*>(self)->h.resume(); }
};
template <class F>
WorkerAwaiter<std::decay_t<F>> runOnWorker(F&& f) {
  return {std::forward<F>(f)};
}

}  // namespace pos
