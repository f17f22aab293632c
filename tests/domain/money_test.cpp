/*
 * Checks the money arithmetic: amounts are whole paise in 64-bit integers, and tables fix how they
 * are printed, rounded, taken as a percentage and split. Two random tests add what tables cannot
 * cover: that integer division rounds like the floating-point version, and that the shares of a
 * split add up to the amount. Their generators have fixed seeds, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

#include "pos_core/domain/money.hpp"

using namespace pos;

// The last three rupee digits form a group, those before them go in pairs: 123456789 paise are
// 12,34,567 rupees and 89 paise. INT64_MIN is there because its positive value does not fit
// int64_t, so simply negating it would overflow.
TEST(Money, FormatINRGroupsTheIndianWay) {
  struct Case {
    int64_t paise;
    const char* text;
  } cases[] = {
      {0, "₹0.00"},
      {5, "₹0.05"},
      {99, "₹0.99"},
      {-1, "-₹0.01"},
      {99999, "₹999.99"},
      {100000, "₹1,000.00"},
      {-100000, "-₹1,000.00"},
      {1234500, "₹12,345.00"},
      {10000000, "₹1,00,000.00"},
      {123456789, "₹12,34,567.89"},
      {12345678900, "₹12,34,56,789.00"},
      {INT64_MIN, "-₹92,23,37,20,36,85,47,758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatINR(c.paise), c.text) << c.paise;
}

TEST(Money, PaiseToRupeesNeverGroups) {
  struct Case {
    int64_t paise;
    const char* text;
  } cases[] = {
      {0, "0.00"},          {-5, "-0.05"},         {45000, "450.00"},
      {10000000, "100000.00"}, {123456789, "1234567.89"}, {INT64_MIN, "-92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(paiseToRupees(c.paise), c.text) << c.paise;
}

// A value less than half a millionth below a half counts as that half: 2.4999996 gives 3,
// 2.4999994 stays 2. This matters for products such as 1.005 * 100, which a double holds as
// slightly less than 100.5. Negative halves go away from zero.
TEST(Money, RoundHalfUpSnapsNoiseAndGoesAwayFromZero) {
  struct Case {
    double x;
    int64_t r;
  } cases[] = {
      {2.5, 3},        {-2.5, -3},       {0.5, 1},         {-0.5, -1},        {0.0, 0},  {-0.0, 0},
      {2.4999996, 3},  {2.4999994, 2},   {-2.4999996, -3}, {1.005 * 100, 101}, {2.4, 2},  {-2.6, -3},
      {18517.5, 18518}, {49.975, 50},
  };
  for (const auto& c : cases) EXPECT_EQ(roundHalfUp(c.x), c.r) << c.x;
}

// The rule of JavaScript's Math.round: a half goes towards plus infinity, so -2.5 gives -2 where
// roundHalfUp gives -3.
TEST(Money, RoundJsHasNoSnapAndHalvesGoUp) {
  struct Case {
    double x;
    int64_t r;
  } cases[] = {
      {2.5, 3}, {-2.5, -2}, {2.4999996, 2}, {0.333 * 1000, 333}, {1.005 * 1000, 1005}, {-0.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(roundJs(c.x), c.r) << c.x;
}

// Casting a double outside the int64_t range, about 9.2e18 either way, or a NaN is undefined in
// C++, so the functions must throw before they cast.
TEST(Money, RoundingRefusesNonFiniteAndHugeNumbers) {
  for (double x : std::initializer_list<double>{std::nan(""), INFINITY, -INFINITY, 1e19, -1e19}) {
    EXPECT_THROW(roundHalfUp(x), std::out_of_range) << x;
    EXPECT_THROW(roundJs(x), std::out_of_range) << x;
  }
}

// The integer rounding must agree with roundHalfUp of the real quotient for the divisors the
// bill uses (and for negative amounts), so exact arithmetic changes no paisa.
TEST(Money, RoundDivAgreesWithRoundHalfUpOfTheQuotient) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int64_t> num(-2'000'000'000, 2'000'000'000);
  for (int64_t den : {1000, 10000, 10500, 11200, 11800, 12800, 20000}) {
    for (int i = 0; i < 20000; ++i) {
      // The divisors are all even, so each odd step is an exact half: i = 1001 with 1000 gives
      // 500/1000, which rounds to 1. Other quotients lie at least 1/20000 from a half, too far for
      // the snap to move them.
      int64_t n = i < 2000 ? (i - 1000) * den / 2 : num(rng);  // many exact halves, then noise
      ASSERT_EQ(roundDiv(n, den), roundHalfUp(static_cast<double>(n) / static_cast<double>(den))) << n << "/" << den;
    }
  }
  // The numerator is 128 bits wide, so only the quotient has to fit: twice INT64_MAX must throw,
  // while INT64_MIN over 1 is still allowed.
  EXPECT_THROW(roundDiv(static_cast<__int128>(INT64_MAX) * 4, 2), std::out_of_range);
  EXPECT_EQ(roundDiv(static_cast<__int128>(INT64_MIN), 1), INT64_MIN);
}

// Rates are in hundredths of a percent, so 10000 is the whole: 1999 at 250 is 49.975 and gives 50.
// The kMaxPaise row must come back unchanged.
TEST(Money, PctTakesTheProductExactly) {
  struct Case {
    int64_t amount, bps, r;
  } cases[] = {
      {10000, 500, 500}, {1999, 250, 50}, {1, 500, 0},  {-1999, 250, -50},
      {39000, 1000, 3900}, {0, 1800, 0},  {kMaxPaise, 10000, kMaxPaise},
  };
  for (const auto& c : cases) EXPECT_EQ(pct(c.amount, c.bps), c.r) << c.amount << " " << c.bps;
}

TEST(Money, RoundOffToRupee) {
  struct Case {
    int64_t amount, roundOff, total;
  } cases[] = {
      {12345, -45, 12300}, {12349, -49, 12300}, {12350, 50, 12400}, {-12350, -50, -12400},
      {12300, 0, 12300},   {0, 0, 0},           {46440, -40, 46400}, {1, -1, 0},
  };
  for (const auto& c : cases) {
    auto r = roundOffToRupee(c.amount);
    EXPECT_EQ(r.roundOff, c.roundOff) << c.amount;
    EXPECT_EQ(r.total, c.total) << c.amount;
  }
}

// Shares are cut to whole paise, then the paise left over go to the largest remainders, ties to
// the lower index. 2 over 1, 2, 4 is 0.29, 0.57, 1.14: cut to 0, 0, 1, and the spare paisa goes to
// the second. If the weights do not sum to more than zero, the first position takes everything.
TEST(Money, AllocateLargestRemainder) {
  struct Case {
    int64_t amount;
    std::vector<int64_t> weights, shares;
  } cases[] = {
      {100, {1, 1, 1}, {34, 33, 33}},
      {10, {1, 1, 1}, {4, 3, 3}},
      {2, {1, 2, 4}, {0, 1, 1}},
      {-10, {1, 1, 1}, {-4, -3, -3}},
      {5, {0, 0}, {5, 0}},
      {-5, {0, 0}, {-5, 0}},
      {7, {-3, 1}, {7, 0}},  // negative weight sum: all on the first position
      {1000, {333, 333, 334}, {333, 333, 334}},
      {0, {1, 2, 3}, {0, 0, 0}},
      {1, {5, 5}, {1, 0}},
      {3, {2, 1}, {2, 1}},
      {1000, {29250, 9750}, {750, 250}},
      {1000, {31500, 10000}, {759, 241}},
      {5, {3, -1}, {8, -3}},  // mixed signs: shares floor, the paisa goes to the tie's lower index
      {2, {0, 1, 0, 1}, {0, 1, 0, 1}},
      {kMaxPaise, {1, 1, 1}, {kMaxPaise / 3 + 1, kMaxPaise / 3 + 1, kMaxPaise / 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(allocate(c.amount, c.weights), c.shares) << c.amount;
  EXPECT_TRUE(allocate(100, std::vector<int64_t>{}).empty());
}

TEST(Money, AllocateAlwaysAddsUpAndReusesScratch) {
  std::mt19937_64 rng(7);
  AllocateScratch scratch;
  for (int i = 0; i < 2000; ++i) {
    size_t n = 1 + rng() % 40;
    std::vector<int64_t> w(n);
    for (auto& x : w) x = static_cast<int64_t>(rng() % 100000);
    int64_t amount = static_cast<int64_t>(rng() % 2000001) - 1000000;
    std::vector<int64_t> out(n);
    allocateInto(amount, w, out, scratch);
    ASSERT_EQ(std::accumulate(out.begin(), out.end(), int64_t{0}), amount);
    // The scratch is shared by runs of 1 to 40 weights, so anything left from a longer run would
    // show up as a difference from allocate, which is called without it.
    ASSERT_EQ(out, allocate(amount, w));
    int64_t total = std::accumulate(w.begin(), w.end(), int64_t{0});
    // If all weights are zero there is no exact share, and dividing by the total would be
    // meaningless.
    for (size_t k = 0; k < n && total > 0; ++k) {
      // Every share is within one paisa of its exact value.
      double exact = static_cast<double>(amount) * static_cast<double>(w[k]) / static_cast<double>(total);
      ASSERT_LT(std::fabs(static_cast<double>(out[k]) - exact), 1.0);
    }
  }
}
