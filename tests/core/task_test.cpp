/*
 * Runs small coroutines on the test's main loop to check when a task starts, where its value or
 * exception surfaces, and what becomes of it once its Task object is dropped. The helpers suspend
 * on a short sleep, so a test can look at the state before and after the loop turns.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pos_core/core/async.hpp"
#include "support/main_loop.hpp"

using namespace pos;
using pos::test::drive;
using pos::test::pumpFor;
using pos::test::pumpUntil;

namespace {

Task<int> addLater(int a, int b, std::vector<std::string>* log) {
  log->push_back("start");
  co_await pos::sleep(5);
  log->push_back("resumed");
  co_return a + b;
}

// The text is taken by value so that the coroutine frame owns it: the throw comes after a
// suspension, when a caller's temporary would be gone.
Task<int> failLater(std::string text) {
  co_await pos::sleep(1);
  throw std::runtime_error(text);
}

Task<std::string> awaitFailure() {
  try {
    co_await failLater("boom");
  } catch (const std::runtime_error& e) {
    co_return std::string("caught ") + e.what();
  }
  co_return "not thrown";
}

int gReported = 0;
std::string gReportedText;
// Rethrowing is how the text is read out of the exception_ptr. The function is noexcept, so
// anything not derived from std::exception would end the process here.
void countReport(std::exception_ptr e) noexcept {
  ++gReported;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    gReportedText = ex.what();
  }
}

}  // namespace

TEST(Task, StartsEagerlyAndYieldsItsValue) {
  std::vector<std::string> log;
  auto t = addLater(2, 3, &log);
  EXPECT_EQ(log, std::vector<std::string>{"start"});
  EXPECT_FALSE(t.done());
  EXPECT_EQ(drive(t), 5);
  EXPECT_EQ(log.back(), "resumed");
}

TEST(Task, FailureRethrowsAtItsAwaiter) {
  EXPECT_EQ(drive(awaitFailure()), "caught boom");
  auto direct = failLater("direct");
  EXPECT_THROW(drive(direct), std::runtime_error);
}

TEST(Task, DetachedFailureIsReportedOnceNotLost) {
  gReported = 0;
  auto old = setUnobservedHook(countReport);
  { auto t = failLater("detached"); }  // dropped while suspended
  pumpUntil([] { return gReported > 0; });
  pumpFor(20);  // and not a second time
  EXPECT_EQ(gReported, 1);
  EXPECT_EQ(gReportedText, "detached");

  // Observed failures are not reported a second time.
  auto seen = failLater("seen");
  EXPECT_THROW(drive(seen), std::runtime_error);
  seen = Task<int>();
  EXPECT_EQ(gReported, 1);
  setUnobservedHook(old);
}

TEST(Task, DetachedTaskRunsToTheEnd) {
  int finished = 0;
  {
    // The counter is passed as a parameter, not captured: parameters are copied into the coroutine
    // frame, while the lambda object dies at the end of this statement, before the sleep is over.
    auto t = [](int* f) -> Task<> {
      co_await pos::sleep(5);
      ++*f;
    }(&finished);
  }
  EXPECT_EQ(finished, 0);
  pumpUntil([&] { return finished > 0; });
  pumpFor(10);
  EXPECT_EQ(finished, 1);
}

TEST(Worker, RunsOffTheMainThreadAndResumesOnIt) {
  auto mainId = std::this_thread::get_id();
  auto t = [](std::thread::id mainId) -> Task<bool> {
    auto job = [] { return std::this_thread::get_id(); };
    std::thread::id worker = co_await runOnWorker(std::move(job));
    co_return worker != mainId && std::this_thread::get_id() == mainId;
  }(mainId);
  EXPECT_TRUE(drive(t));
}

TEST(Worker, FailureComesBackToTheAwaiter) {
  auto t = []() -> Task<int> {
    auto job = []() -> int { throw std::invalid_argument("bad input"); };
    co_return co_await runOnWorker(std::move(job));
  }();
  EXPECT_THROW(drive(t), std::invalid_argument);
}
