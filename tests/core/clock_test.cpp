#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "pos_core/core/clock.hpp"

using namespace pos;
using namespace std::chrono;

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
  };
  for (const auto& c : cases) {
    system_clock::time_point t{duration_cast<system_clock::duration>(microseconds(c.micros))};
    EXPECT_EQ(isoAt(t), c.text) << c.micros;
  }
}

TEST(NowIso, CurrentTimeHasTheStampShape) {
  std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.(\d{3}|\d{6})Z)");
  EXPECT_TRUE(std::regex_match(nowIso(), shape)) << nowIso();
}

TEST(Uuidv7, VersionVariantAndTime) {
  std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::string id = uuidv7();
  auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(std::regex_match(id, shape)) << id;
  std::string hexMs = id.substr(0, 8) + id.substr(9, 4);
  long long ms = std::stoll(hexMs, nullptr, 16);
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after + 1);
}

TEST(Uuidv7, SortsInCreationOrderWithinOneMillisecond) {
  // Thousands of identifiers come out of one millisecond on any machine.
  std::string prev = uuidv7();
  std::set<std::string> seen{prev};
  for (int i = 0; i < 20000; ++i) {
    std::string id = uuidv7();
    ASSERT_LT(prev, id) << "at " << i;
    ASSERT_EQ(id[14], '7');
    ASSERT_TRUE(std::string("89ab").find(id[19]) != std::string::npos);
    seen.insert(id);
    prev = id;
  }
  EXPECT_EQ(seen.size(), 20001u);
}
