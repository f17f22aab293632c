// The change signal and its subscriptions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pos_core/core/signal.hpp"

using namespace pos;

namespace {

void drain() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace

TEST(ChangeSignal, ManyNotificationsOfOneTurnAreOneEmission) {
  ChangeSignal sig;
  std::vector<Changes> heard;
  auto sub = sig.subscribe([&](Changes c) { heard.push_back(c); });
  sig.notify(Change::orders);
  sig.notify(Change::counts);
  sig.notify(Change::orders);
  EXPECT_TRUE(heard.empty());
  drain();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], Change::orders | Change::counts);
  EXPECT_FALSE(heard[0].has(Change::screen));

  sig.notify(Change::screen);  // a later turn is a new emission
  drain();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1], Changes(Change::screen));
  drain();
  EXPECT_EQ(heard.size(), 2u);  // nothing pending, nothing emitted
}

TEST(ChangeSignal, ADestroyedSubscriptionIsNeverCalled) {
  ChangeSignal sig;
  int kept = 0, gone = 0;
  auto keep = sig.subscribe([&](Changes) { ++kept; });
  {
    auto shortLived = sig.subscribe([&](Changes) { ++gone; });
    sig.notify(Change::orders);  // scheduled while it listened
  }
  drain();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(gone, 0);

  // A listener that ends another one's subscription during the emission: the other is skipped.
  Subscription later;
  auto first = sig.subscribe([&](Changes) { later.disconnect(); });
  later = sig.subscribe([&](Changes) { ++gone; });
  sig.notify(Change::screen);
  drain();
  EXPECT_EQ(gone, 0);
  EXPECT_EQ(sig.listeners(), 2u);

  // Moving a subscription keeps one connection; the moved-from one disconnects nothing.
  Subscription moved = std::move(keep);
  EXPECT_TRUE(moved.connected());
  EXPECT_FALSE(keep.connected());
  sig.notify(Change::counts);
  drain();
  EXPECT_EQ(kept, 3);  // it heard every emission: orders, screen, counts
}

TEST(ChangeSignal, ASignalGoneWithAnEmissionPendingCallsNobody) {
  int heard = 0;
  Subscription outlives;
  {
    ChangeSignal sig;
    outlives = sig.subscribe([&](Changes) { ++heard; });
    sig.notify(Change::orders);
  }
  drain();
  EXPECT_EQ(heard, 0);
  EXPECT_FALSE(outlives.connected());
  outlives.disconnect();  // harmless after the signal is gone
}

TEST(ChangeSignal, AThrowingListenerDoesNotStopTheOthers) {
  ChangeSignal sig;
  int heard = 0;
  auto bad = sig.subscribe([](Changes) { throw std::runtime_error("listener broke"); });
  auto good = sig.subscribe([&](Changes) { ++heard; });
  std::vector<std::string> warnings;
  guint handler = g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer out) {
        static_cast<std::vector<std::string>*>(out)->push_back(message);
      },
      &warnings);
  sig.notify(Change::inbox);
  drain();
  g_log_remove_handler(nullptr, handler);
  EXPECT_EQ(heard, 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("listener broke"), std::string::npos);
}
