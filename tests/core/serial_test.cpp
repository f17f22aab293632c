// The serial queue: one action at a time, in call order, failures to their own caller.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pos_core/core/async.hpp"
#include "pos_core/core/serial.hpp"
#include "support/main_loop.hpp"

using namespace pos;
using namespace pos::test;

TEST(SerialQueue, RunsActionsOneAtATimeInCallOrder) {
  SerialQueue q;
  std::vector<std::string> log;
  auto slow = [&log]() -> Task<int> {
    log.push_back("a start");
    co_await yieldNow();
    co_await yieldNow();
    log.push_back("a end");
    co_return 1;
  };
  auto failing = [&log]() -> Task<int> {
    log.push_back("b");
    throw std::runtime_error("b failed");
    co_return 0;
  };
  auto fast = [&log]() -> Task<int> {
    log.push_back("c");
    co_return 3;
  };
  auto a = q.run(slow);
  auto b = q.run(failing);
  auto c = q.run(fast);
  EXPECT_EQ(log, (std::vector<std::string>{"a start"}));  // b and c wait their turn
  EXPECT_EQ(q.waiting(), 2u);
  EXPECT_EQ(drive(a), 1);
  EXPECT_THROW(drive(b), std::runtime_error);  // the failure goes to its own caller
  EXPECT_EQ(drive(c), 3);                      // and does not stop the queue
  EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b", "c"}));
  EXPECT_FALSE(q.busy());
}

TEST(SerialQueue, HandsTheTurnOverWithoutGrowingTheStack) {
  SerialQueue q;
  auto hold = []() -> Task<void> { co_await yieldNow(); };
  std::vector<Task<void>> tasks;
  tasks.push_back(q.run(hold));
  int ran = 0;
  for (int i = 0; i < 5000; ++i) {
    auto count = [&ran]() -> Task<void> {
      ++ran;
      co_return;
    };
    tasks.push_back(q.run(count));
  }
  drive(tasks.back(), 20000);
  EXPECT_EQ(ran, 5000);
  EXPECT_FALSE(q.busy());
}
