// Numbers typed by a person into amount and percent fields, in the forms people type them:
// "1,250.50", "₹450", "₹ 1,00,000", blanks around. Pure; the screens share it.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pos_core/domain/money.hpp"

namespace pos::ui {

// An amount that may be below zero, as a screen shows it: "₹0.31", or "−₹0.31" with the minus
// sign (U+2212) that the discount line uses too.
inline std::string signedINR(int64_t paise) {
  return paise < 0 ? "\u2212" + formatINR(-paise) : formatINR(paise);
}

// The decimal number in `text`, or nothing when it is not one. A leading "₹" and the grouping
// commas are dropped; a sign, an exponent, "inf" or "nan" are not numbers here.
inline std::optional<double> readDecimal(std::string_view text) {
  std::string digits;
  bool seenDigit = false, seenPoint = false;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size() && blank(text[i])) ++i;
  static constexpr std::string_view kRupee = "\u20B9";
  if (text.substr(i, kRupee.size()) == kRupee) {
    i += kRupee.size();
    while (i < text.size() && blank(text[i])) ++i;
  }
  size_t end = text.size();
  while (end > i && blank(text[end - 1])) --end;
  for (; i < end; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      seenDigit = true;
    } else if (c == ',' && seenDigit && !seenPoint) {
      continue;  // grouping, Indian or western alike
    } else if (c == '.' && !seenPoint) {
      digits += c;
      seenPoint = true;
    } else {
      return std::nullopt;
    }
  }
  if (!seenDigit) return std::nullopt;
  double v = std::strtod(digits.c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Rupees typed into an amount field, in paise (halves away from zero); nothing when the text
// is not an amount or is beyond what money can hold.
inline std::optional<int64_t> readRupees(std::string_view text) {
  auto v = readDecimal(text);
  if (!v) return std::nullopt;
  double paise = *v * 100.0;
  if (paise > static_cast<double>(kMaxPaise)) return std::nullopt;
  return roundHalfUp(paise);
}

}  // namespace pos::ui
