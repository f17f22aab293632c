// Amounts and percentages as people type them.
#include <gtest/gtest.h>

#include "pos_core/ui/widgets/amount_input.hpp"

using namespace pos::ui;

// An amount is read to whole paise, with half a paisa rounded up: "12.345" is 1234.5 paise and
// gives 1235, while "12.344" gives 1234. Commas may stand in either grouping, but not in front.
// "0" is an amount, whereas blank text is none, which is why the expected value is optional.
TEST(AmountInput, ReadsTheFormsPeopleTypeAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<int64_t> paise;
  } cases[] = {
      {"450", 45000},         {" 450 ", 45000},          {"1,250.50", 125050},   {"\u20B9450", 45000},
      {"\u20B9 1,00,000", 10000000}, {"0.5", 50},        {".75", 75},            {"12.345", 1235},
      {"12.344", 1234},       {"0", 0},                  {"", std::nullopt},     {"   ", std::nullopt},
      {"abc", std::nullopt},  {"-5", std::nullopt},      {"1e3", std::nullopt},  {"inf", std::nullopt},
      {"nan", std::nullopt},  {"1.2.3", std::nullopt},   {",5", std::nullopt},   {"4 50", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readRupees(c.text), c.paise) << '"' << c.text << '"';
}

TEST(AmountInput, PercentagesAreDecimals) {
  EXPECT_EQ(readDecimal("12.5"), 12.5);
  EXPECT_EQ(readDecimal(" 10 "), 10.0);
  EXPECT_EQ(readDecimal("12.5%"), std::nullopt);
  EXPECT_EQ(readDecimal(""), std::nullopt);
}

TEST(AmountInput, AnAmountBelowZeroShowsTheMinusSign) {
  // 12345678 paise are 1,23,456.78 rupees, grouped as three digits and then pairs. The minus is
  // U+2212, not a hyphen, and stands before the rupee sign.
  const std::pair<int64_t, const char*> cases[] = {
      {31, "\u20B90.31"}, {0, "\u20B90.00"}, {-31, "\u2212\u20B90.31"}, {-12345678, "\u2212\u20B91,23,456.78"}};
  for (const auto& [paise, text] : cases) EXPECT_EQ(signedINR(paise), text) << paise;
}
