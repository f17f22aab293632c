// The one place where a failed user action becomes user text. Screens run store operations
// through guard: the action's result comes back, or nothing, and the failure's text is shown
// once, as a notice, unless the screen that asked is gone by then.
//
// Expected refusals (an unavailable item, an order already billed) never reach here: the store
// shows them as notices itself and returns normally.
#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pos_core/core/task.hpp"

namespace pos::ui {

// Shows a notice (the store's toast, in the program).
using NoticeSink = std::function<void(std::string)>;

// The text a failure shows: an ApiError's first field error or message, any other exception's
// own text, and a plain sentence for anything else.
std::string failureText(std::exception_ptr failure);

namespace detail {
// True for a token taken from a screen's shared_ptr (also once it expired), false for none.
inline bool hasOwner(const std::weak_ptr<void>& token) {
  std::weak_ptr<void> none;
  return token.owner_before(none) || none.owner_before(token);
}
}  // namespace detail

// Awaits `task`; on failure shows failureText once through `show` and gives nothing. `alive`,
// when given, is the asking screen's token: once it has expired nothing is shown.
template <class T>
Task<std::optional<T>> guard(NoticeSink show, Task<T> task, std::weak_ptr<void> alive = {}) {
  std::exception_ptr failure;
  try {
    co_return co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (show && (!detail::hasOwner(alive) || !alive.expired())) show(failureText(failure));
  co_return std::nullopt;
}

// For actions without a result: true when the action succeeded.
Task<bool> guard(NoticeSink show, Task<void> task, std::weak_ptr<void> alive = {});

// The store's notice stream as a sink: a failure shows in the notice bar.
template <class Store>
NoticeSink noticesOf(Store& store) {
  return [s = &store](std::string text) { s->toast(std::move(text)); };
}

}  // namespace pos::ui
