/*
 * Passes detached-task failures to one process-wide hook, or logs a warning when none is set.
 */
#include "pos_core/core/async.hpp"

#include <atomic>

namespace pos {

namespace {
std::atomic<UnobservedHook> gHook{nullptr};
}

UnobservedHook setUnobservedHook(UnobservedHook hook) noexcept { return gHook.exchange(hook); }

void detail::reportUnobserved(std::exception_ptr e) noexcept {
  // Loaded once, so swapping the hook meanwhile cannot null the pointer being called.
  if (auto hook = gHook.load()) return hook(e);
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    g_warning("unhandled failure in a detached task: %s", ex.what());
  } catch (...) {
    g_warning("unhandled failure in a detached task");
  }
}

}  // namespace pos
