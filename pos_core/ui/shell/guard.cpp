/*
 * Picks the text for a failure by rethrowing it and catching it by type, and wraps actions without
 * a result so that an exception ends as a notice and false.
 */
#include "pos_core/ui/shell/guard.hpp"

#include "pos_core/data/api.hpp"

namespace pos::ui {

std::string failureText(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ApiError& e) {
    return e.first();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Something went wrong";
}

Task<bool> guard(NoticeSink show, Task<void> task, std::weak_ptr<void> alive) {
  std::exception_ptr failure;
  try {
    co_await std::move(task);
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  // An empty token also counts as expired, so hasOwner is needed to tell "no screen given" from
  // "screen gone".
  if (show && (!detail::hasOwner(alive) || !alive.expired())) show(failureText(failure));
  co_return false;
}

}  // namespace pos::ui
