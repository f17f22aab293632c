/*
 * Checks the text helpers on UTF-8 input, invalid bytes included: trimming, cutting to a length
 * and percent-encoding for links. Lengths count UTF-16 units, as JavaScript strings do, not bytes
 * or characters.
 */
#include <gtest/gtest.h>

#include "pos_core/domain/text.hpp"

using namespace pos;

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  shop@upi \t\n", "shop@upi"},
      {"\u00A0\u2003Cafe Blue\u3000\uFEFF", "Cafe Blue"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},  // invalid bytes are not space
  };
  for (const auto& c : cases) EXPECT_EQ(trimText(c.in), c.out) << c.in;
}

// With a limit of 3, a and b take two units and the emoji needs two more, so the cut ends after b.
// The length column measures the whole input, not the cut.
TEST(Text, CutCountsUtf16UnitsAndKeepsPairsWhole) {
  struct Case {
    const char* in;
    size_t units;
    const char* out;
    size_t length;  // of the input
  } cases[] = {
      {"abcdef", 4, "abcd", 6},
      {"abc", 10, "abc", 3},
      {"₹₹₹", 2, "₹₹", 3},             // BMP: one unit each though three bytes
      {"ab\U0001F600c", 3, "ab", 5},   // the emoji would straddle the limit: left out whole
      {"ab\U0001F600c", 4, "ab\U0001F600", 5},
      {"\U0001F600", 1, "", 2},
      {"", 5, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutUtf16(c.in, c.units), c.out) << c.in;
    EXPECT_EQ(utf16Length(c.in), c.length) << c.in;
  }
}

TEST(Text, EncodeUriComponentLikeTheBrowser) {
  // Invalid UTF-8 is replaced by U+FFFD, bytes EF BF BD, and not refused. Each bad byte counts by
  // itself, so the three-byte surrogate gives three replacements.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
      {"shop@upi", "shop%40upi"},
      {"Cafe Blue", "Cafe%20Blue"},
      {"A/24-25/000012", "A%2F24-25%2F000012"},
      {"a&b=c?d#e+f", "a%26b%3Dc%3Fd%23e%2Bf"},
      {"₹464.00", "%E2%82%B9464.00"},
      {"\U0001F600", "%F0%9F%98%80"},
      {"line\nbreak", "line%0Abreak"},
      {"bad\xFFtail", "bad%EF%BF%BDtail"},
      {"\xED\xA0\x80", "%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(encodeUriComponent(c.in), c.out) << c.in;
}
