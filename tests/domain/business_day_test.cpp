/*
 * Checks in which business day a moment falls and at which moment a business day begins, with
 * outlets that open their day at different hours in Indian time.
 */
#include <gtest/gtest.h>

#include "pos_core/domain/business_day.hpp"

using namespace pos;

TEST(BusinessDay, ASaleAfterMidnightCountsToTheEveningBefore) {
  // Indian time is UTC plus 5:30, so the default start of 04:00 is 22:30 UTC on the date before.
  // Pairs of rows sit a minute apart around the boundary. A start that is not text in the form
  // HH:MM with a real hour falls back to 04:00.
  struct Case {
    const char* at;          // UTC
    Json startsAt;           // the outlet's day_starts_at
    const char* day;
  } cases[] = {
      {"2026-12-15T20:00:00Z", nullptr, "2026-12-15"},   // 01:30 IST on the 16th: the 15th's evening
      {"2026-12-15T22:29:00Z", nullptr, "2026-12-15"},   // 03:59 IST: still the 15th's day
      {"2026-12-15T22:30:00Z", nullptr, "2026-12-16"},   // 04:00 IST: the 16th's day begins
      {"2026-12-15T18:29:00Z", "00:00", "2026-12-15"},   // 23:59 IST with a midnight start
      {"2026-12-15T18:30:00Z", "00:00", "2026-12-16"},
      {"2026-12-16T00:29:00Z", "06:00", "2026-12-15"},   // 05:59 IST with a 06:00 start
      {"2026-12-16T00:30:00Z", "06:00", "2026-12-16"},
      {"2026-12-15T22:29:00Z", "25:00", "2026-12-15"},   // unreadable: 04:00
      {"2026-12-15T22:29:00Z", "4:00", "2026-12-15"},
      {"2026-12-15T22:29:00Z", 400, "2026-12-15"},
      {"2027-03-31T22:00:00Z", nullptr, "2027-03-31"},   // 03:30 IST on 1 April: still March's day
      {"2028-02-29T10:00:00Z", nullptr, "2028-02-29"},
  };
  for (const Case& c : cases) {
    Json outlet = Json::object();
    if (!c.startsAt.is_null()) outlet["day_starts_at"] = c.startsAt;
    EXPECT_EQ(businessDay(*parseInstant(c.at), outlet), c.day) << c.at << " " << c.startsAt.dump();
  }
}

TEST(BusinessDay, ADayStartsAtTheOutletsHourAndBadDatesHaveNoStart) {
  for (const char* startsAt : {"04:00", "00:00", "23:30"}) {
    const Json outlet{{"day_starts_at", startsAt}};
    for (const char* day : {"2026-12-15", "2027-04-01", "2028-02-29"}) {
      const std::optional<Instant> start = businessDayStart(day, outlet);
      // An unparsable day gives no value, so this must hold before start is read.
      ASSERT_TRUE(start) << day;
      EXPECT_EQ(businessDay(*start, outlet), day) << startsAt;
      // One second earlier must belong to another day, which proves that the start is the very
      // first second and not merely some time within the day.
      EXPECT_NE(businessDay(*start - std::chrono::seconds(1), outlet), day) << startsAt;
    }
  }
  EXPECT_EQ(*businessDayStart("2026-12-15", Json::object()), *parseInstant("2026-12-14T22:30:00Z"));
  // Shape alone is not enough: 2026-02-30 is well formed but no such date exists.
  for (const char* bad : {"", "2026-13-01", "2026-02-30", "2026-12-1", "2026-12-15x", "15-12-2026"})
    EXPECT_FALSE(businessDayStart(bad, Json::object())) << bad;
}
