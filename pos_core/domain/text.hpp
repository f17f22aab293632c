// Text helpers for UTF-8 strings whose lengths the rules count in UTF-16 code units (so a
// character outside the Basic Multilingual Plane, such as most emoji, counts twice).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pos {

// Removes leading and trailing white space: ASCII blanks and line breaks, next line, no-break space, the
// Unicode space separators, the line and paragraph separators and the byte-order mark.
std::string_view trimText(std::string_view s);

// Length in UTF-16 code units. A byte that is not part of valid UTF-8 counts as one unit.
size_t utf16Length(std::string_view s);

// The longest prefix of s that is at most `units` UTF-16 code units long. A character that
// needs two units and would straddle the limit is left out whole, so a surrogate pair is never
// split. Invalid UTF-8 bytes count as one unit each and are kept as they are.
std::string_view cutUtf16(std::string_view s, size_t units);

// encodeURIComponent: every byte of the UTF-8 text except A–Z a–z 0–9 - _ . ! ~ * ' ( ) is
// written as %XX (upper-case hex). Invalid UTF-8 sequences are encoded as U+FFFD.
std::string encodeUriComponent(std::string_view s);

// A quantity as people say it: 2 → "2", 0.5 → "0.5", 1.25 → "1.25" (at most three decimals).
std::string quantityText(double qty);

}  // namespace pos
