// The business day a sale belongs to. A restaurant's day does not end at midnight: a bill at
// 01:30 belongs to the evening before, up to the outlet's "day_starts_at" ("HH:MM" in Indian
// Standard Time; "04:00" when the outlet data has none or an unreadable one).
#pragma once
#include <optional>
#include <string>

#include "pos_core/core/json.hpp"
#include "pos_core/domain/invoice.hpp"

namespace pos {

// Minutes after midnight at which the outlet's business day starts.
int dayStartMinutes(const Json& outlet);

// "2026-12-15" for the business day that holds `at`.
std::string businessDay(Instant at, const Json& outlet);

// The instant business day `day` ("2026-12-15") begins; nullopt for a text that is no date.
std::optional<Instant> businessDayStart(const std::string& day, const Json& outlet);

}  // namespace pos
