// guard: a failed action shows its user text once; a success shows nothing; a screen that is
// gone hears nothing.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pos_core/core/async.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "support/main_loop.hpp"

using namespace pos;
using namespace pos::ui;

namespace {

// The await comes first so that the exception leaves a task that has already been suspended, as
// with a real request, and not the call that created it. Taking an exception_ptr lets one helper
// throw any type, even one that is no std::exception.
Task<int> failsWith(std::exception_ptr e) {
  co_await yieldNow();
  std::rethrow_exception(e);
}

Task<int> gives(int v) {
  co_await yieldNow();
  co_return v;
}

Task<void> succeeds() { co_await yieldNow(); }

Task<void> fails() {
  co_await yieldNow();
  throw std::invalid_argument("The quantity must be a number above 0");
}

}  // namespace

TEST(Guard, AFailureShowsItsUserTextOnce) {
  struct Case {
    const char* what;
    std::exception_ptr failure;
    std::string shown;
  };
  // The first message of the field is expected, in place of both the general "Invalid" and the
  // second message, "Try again".
  Json errors{{"pin", Json::array({"Wrong PIN.", "Try again"})}};
  const Case cases[] = {
      {"server refusal with field errors", std::make_exception_ptr(ApiError(422, "Invalid", false, errors)),
       "Wrong PIN."},
      {"server refusal", std::make_exception_ptr(ApiError(0, "Bill the order first")), "Bill the order first"},
      {"offline", std::make_exception_ptr(ApiError(0, "You are offline", true)), "You are offline"},
      {"input refused", std::make_exception_ptr(std::invalid_argument("Unknown order type \"x\"")),
       "Unknown order type \"x\""},
      {"not an exception", std::make_exception_ptr(42), "Something went wrong"},
  };
  for (const auto& c : cases) {
    // A fresh list for each case, compared whole below, catches a text shown twice as well as a
    // wrong one.
    std::vector<std::string> shown;
    auto got = test::drive(guard([&](std::string t) { shown.push_back(std::move(t)); }, failsWith(c.failure)));
    EXPECT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(shown, std::vector<std::string>{c.shown}) << c.what;
  }
}

TEST(Guard, ASuccessGivesTheResultAndShowsNothing) {
  // All three runs share this list, so the single entry at the end proves that both successes
  // added nothing. For a task without a result, guard's answer only says whether it succeeded.
  std::vector<std::string> shown;
  auto show = [&](std::string t) { shown.push_back(std::move(t)); };
  EXPECT_EQ(test::drive(guard(show, gives(7))), std::optional<int>(7));
  EXPECT_TRUE(test::drive(guard(show, succeeds())));
  EXPECT_FALSE(test::drive(guard(show, fails())));
  EXPECT_EQ(shown, std::vector<std::string>{"The quantity must be a number above 0"});
}

TEST(Guard, AScreenGoneBeforeTheFailureHearsNothing) {
  std::vector<std::string> shown;
  auto show = [&](std::string t) { shown.push_back(std::move(t)); };
  auto screen = std::make_shared<int>(0);
  // The third argument ties the messages to the screen's lifetime. If guard held a strong
  // reference, the reset below would not end the screen and the text would still appear.
  auto pending = guard(show, fails(), screen);
  screen.reset();  // the page closed while the action ran
  EXPECT_FALSE(test::drive(pending));
  EXPECT_TRUE(shown.empty());

  // The counterpart: with the owner still alive the same failure is shown, so the silence above
  // comes from the lost screen.
  auto stays = std::make_shared<int>(0);
  EXPECT_FALSE(test::drive(guard(show, fails(), stays)));
  EXPECT_EQ(shown.size(), 1u);
}
