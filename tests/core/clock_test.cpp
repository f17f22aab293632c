/*
 * Checks the text forms of time stamps and version 7 UUIDs. Fixed instants go through isoAt and
 * are compared exactly, while values taken from the live clock can only be checked by shape,
 * through fitsShape, or by bounds and order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "pos_core/core/clock.hpp"

using namespace pos;
using namespace std::chrono;

namespace {
// True when `text` has the shape of `pattern`: 'd' stands for a digit, 'h' for a lower-case hex
// digit, 'v' for an RFC 9562 variant digit (8, 9, a, b); every other character stands for itself.
bool fitsShape(const std::string& text, std::string_view pattern) {
  // Equal lengths keep pattern[i] in range below and rule out trailing text.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = pattern[i] == 'd'   ? (c >= '0' && c <= '9')
              : pattern[i] == 'h' ? std::string_view("0123456789abcdef").find(c) != std::string_view::npos
              : pattern[i] == 'v' ? std::string_view("89ab").find(c) != std::string_view::npos
                                  : c == pattern[i];
    if (!ok) return false;
  }
  return true;
}
constexpr std::string_view kUuidv7 = "hhhhhhhh-hhhh-7hhh-vhhh-hhhhhhhhhhhh";
}  // namespace

TEST(NowIso, FractionHasThreeOrSixDigits) {
  struct Case {
    int64_t micros;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'781'000'000'123'000, "2026-06-09T10:13:20.123Z"},
      {1'781'000'000'123'456, "2026-06-09T10:13:20.123456Z"},
      {1'781'000'000'000'001, "2026-06-09T10:13:20.000001Z"},
      {1'781'000'000'999'000, "2026-06-09T10:13:20.999Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {951'782'400'000'000, "2000-02-29T00:00:00.000Z"},
      {-6'000'000'000'000'000, "1779-11-13T13:20:00.000Z"},
      {9'000'000'000'000'000, "2255-03-14T16:00:00.000Z"},
  };
  for (const auto& c : cases) {
    // Where the clock ticks in nanoseconds, 9'000'000'000'000'000 becomes 9e18, just inside a
    // signed 64-bit count.
    system_clock::time_point t{duration_cast<system_clock::duration>(microseconds(c.micros))};
    EXPECT_EQ(isoAt(t), c.text) << c.micros;
  }
}

TEST(NowIso, CurrentTimeHasTheStampShape) {
  std::string now = nowIso();
  EXPECT_TRUE(fitsShape(now, "dddd-dd-ddTdd:dd:dd.dddZ") || fitsShape(now, "dddd-dd-ddTdd:dd:dd.ddddddZ"))
      << now;
}

TEST(Uuidv7, VersionVariantAndTime) {
  auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::string id = uuidv7();
  auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(fitsShape(id, kUuidv7)) << id;
  // Skipping the hyphen at index 8 joins the first 12 hex digits, the 48-bit millisecond time.
  std::string hexMs = id.substr(0, 8) + id.substr(9, 4);
  long long ms = std::stoll(hexMs, nullptr, 16);
  EXPECT_GE(ms, before);
  // The identifier's time may run one millisecond ahead of the clock.
  EXPECT_LE(ms, after + 1);
}

TEST(Uuidv7, SortsInCreationOrderWithinOneMillisecond) {
  // Thousands of identifiers come out of one millisecond on any machine.
  std::string prev = uuidv7();
  std::set<std::string> seen{prev};
  for (int i = 0; i < 20000; ++i) {
    std::string id = uuidv7();
    // Text order matches numeric order because length, hyphens and lower-case digits are fixed.
    ASSERT_LT(prev, id) << "at " << i;
    ASSERT_TRUE(fitsShape(id, kUuidv7)) << id;
    seen.insert(id);
    prev = id;
  }
  // The first identifier plus 20000 from the loop.
  EXPECT_EQ(seen.size(), 20001u);
}
