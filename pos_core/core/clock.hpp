#pragma once
#include <chrono>
#include <string>

namespace pos {

using Instant = std::chrono::system_clock::time_point;

// UTC ISO 8601 with "T" and "Z"; the fraction has 3 digits when the microseconds are a whole
// number of milliseconds, else 6.
std::string nowIso();
std::string isoAt(Instant t);

// Where the time comes from. Everything that reads the time (time stamps, numbering and its
// financial year, the window of recent documents) asks a Clock, so tests can set the date.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  std::string iso() const { return isoAt(now()); }
};

// The system's real time.
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::system_clock::now(); }
};
Clock& systemClock();

// A UUID version 7 (48-bit Unix milliseconds, version 7, variant 10, 74 random bits). Identifiers
// made within one millisecond keep creation order: the random part then counts upward.
std::string uuidv7();

}  // namespace pos
