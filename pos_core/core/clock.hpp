#pragma once
#include <chrono>
#include <string>

namespace pos {

// UTC ISO 8601 with "T" and "Z"; the fraction has 3 digits when the microseconds are a whole
// number of milliseconds, else 6.
std::string nowIso();
std::string isoAt(std::chrono::system_clock::time_point t);

// A UUID version 7 (48-bit Unix milliseconds, version 7, variant 10, 74 random bits). Identifiers
// made within one millisecond keep creation order: the random part then counts upward.
std::string uuidv7();

}  // namespace pos
