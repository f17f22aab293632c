// Drives the GLib main context in tests, with a watchdog so a stuck test fails instead of hanging.
#pragma once
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "pos_core/core/task.hpp"

namespace pos::test {

struct Watchdog : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Iterates the default main context until `done()` holds; throws Watchdog after `timeoutMs`.
inline void pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw Watchdog("watchdog: gave up waiting");
    // Never block for good: wake at least every 10 ms to look at the clock.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

// Runs the main loop for `ms` milliseconds (to let timers and idles run).
inline void pumpFor(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 5000);
}

// Drives the loop until the task finishes and returns its result (rethrowing its failure).
template <class T>
T drive(Task<T>& task, int timeoutMs = 5000) {
  pumpUntil([&] { return task.done(); }, timeoutMs);
  return task.get();
}
template <class T>
T drive(Task<T>&& task, int timeoutMs = 5000) {
  return drive(task, timeoutMs);
}

}  // namespace pos::test
