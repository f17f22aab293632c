/*
 * Covers two timer sets: the manual one, whose callbacks run when fire is called with their name,
 * and the GLib one, which needs the main loop pumped.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pos_core/core/timers.hpp"
#include "support/main_loop.hpp"

using namespace pos;

TEST(ManualTimers, FireRunsOnlyTheNamedTimersAndOneShotsOnce) {
  ManualTimers t;
  int push = 0, sync = 0;
  t.once("push", 300, [&] { ++push; });
  auto tick = t.every("sync", 5000, [&] { ++sync; });
  // fire returns how many callbacks it ran: a spent one-shot gives 0, while the repeating timer
  // gives 1 until it is cancelled.
  EXPECT_EQ(t.fire("push"), 1);
  EXPECT_EQ(t.fire("push"), 0);
  EXPECT_EQ(t.fire("sync"), 1);
  EXPECT_EQ(t.fire("sync"), 1);
  t.cancel(tick);
  EXPECT_FALSE(t.armed("sync"));
  EXPECT_EQ(push, 1);
  EXPECT_EQ(sync, 2);
}

TEST(ManualTimers, ACallbackThatThrowsDoesNotEscape) {
  ManualTimers t;
  t.once("push", 1, [] { throw std::runtime_error("bad"); });
  EXPECT_NO_THROW(t.fire("push"));
}

TEST(GlibTimers, OneShotRunsOnceAndCancelStopsIt) {
  GlibTimers t;
  int a = 0, b = 0, c = 0;
  t.once("a", 5, [&] { ++a; });
  auto id = t.once("b", 5, [&] { ++b; });
  t.cancel(id);
  auto rep = t.every("c", 2, [&] { ++c; });
  test::pumpUntil([&] { return a == 1 && c >= 3; });
  t.cancel(rep);
  int seen = c;
  // Twenty milliseconds cover several 2 ms periods, so a repeat that survived its cancel would
  // raise c above seen.
  test::pumpFor(20);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, seen);
}

TEST(GlibTimers, ACallbackMayRearmItsOwnName) {
  GlibTimers t;
  int runs = 0;
  // A named std::function lets the callback arm itself again: runs 1 and 2 rearm, run 3 does not.
  std::function<void()> again = [&] {
    if (++runs < 3) t.once("push", 1, again);
  };
  t.once("push", 1, again);
  test::pumpUntil([&] { return runs == 3; });
  test::pumpFor(10);
  EXPECT_EQ(runs, 3);
}

TEST(GlibTimers, DestroyingThemCancelsWhatIsStillArmed) {
  int runs = 0;
  {
    GlibTimers t;
    t.once("push", 5, [&] { ++runs; });
    t.every("sync", 5, [&] { ++runs; });
  }
  test::pumpFor(30);
  EXPECT_EQ(runs, 0);
}
