/*
 * Converts between instants and business days by shifting the clock so that the day's start falls
 * on midnight. businessDay() and businessDayStart() apply opposite shifts and must stay in step.
 */
#include "pos_core/domain/business_day.hpp"

#include <chrono>
#include <cstdio>

namespace pos {

namespace {

constexpr int kDefaultStart = 4 * 60;

}  // namespace

int dayStartMinutes(const Json& outlet) {
  const std::string text = str(outlet, "day_starts_at");
  if (text.size() != 5 || text[2] != ':') return kDefaultStart;
  for (size_t i : {0u, 1u, 3u, 4u})
    if (text[i] < '0' || text[i] > '9') return kDefaultStart;
  const int h = (text[0] - '0') * 10 + (text[1] - '0');
  const int m = (text[3] - '0') * 10 + (text[4] - '0');
  if (h > 23 || m > 59) return kDefaultStart;
  return h * 60 + m;
}

std::string businessDay(Instant at, const Json& outlet) {
  using namespace std::chrono;
  // Indian Standard Time is UTC+5:30 all year; the machine's own zone plays no part.
  const auto local = time_point_cast<minutes>(at) + minutes(5 * 60 + 30) - minutes(dayStartMinutes(outlet));
  // With a 04:00 start, 20:00 UTC (01:30 in India) shifts to 21:30 of the same UTC date, which is
  // the evening before in India.
  const year_month_day day{floor<days>(local)};
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return out;
}

std::optional<Instant> businessDayStart(const std::string& day, const Json& outlet) {
  using namespace std::chrono;
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  // The %c must find nothing: "2026-1-155" has ten characters but fills a fourth field and is
  // refused.
  if (day.size() != 10 || std::sscanf(day.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  const year_month_day date{year(y), month(m), std::chrono::day(d)};
  if (!date.ok()) return std::nullopt;
  // A 04:00 start on the 15th is 22:30 UTC on the 14th.
  return sys_days(date) + minutes(dayStartMinutes(outlet)) - minutes(5 * 60 + 30);
}

}  // namespace pos
