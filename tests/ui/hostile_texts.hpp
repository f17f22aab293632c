// Texts a person might type or a peer might send where a number or a name belongs: no numbers,
// numbers beyond any amount, emoji, right-to-left text, very long texts, format and path tricks.
#pragma once
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"

namespace pos::test {

inline const std::vector<std::string>& hostileTexts() {
  static const std::vector<std::string> texts = {
      "", " ", "nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e999", "-1e999", "1e-999", "1e308", "0x1p3",
      "-0.5", "-0", "+5", "--5", "5-", "1,2,3", ",5", "5..5", ".", "₹", "₹₹5", "\u0661\u0662\u0663" /* Arabic-Indic digits */,
      "\U0001F35B\U0001F525", "\u0645\u0631\u062D\u0628\u0627 \u05E2\u05D1\u05E8\u05D9\u05EA", "\u202E12.50",
      "9223372036854775807", "99999999999999999999999", "0.000000000000000000001", "' OR 1=1 --", "%s%n%x",
      "../../etc/passwd", std::string(10000, '9'), std::string(10000, 'A'), "12\t", "\xff\xfe", "1\n2",
  };
  return texts;
}

// Text that JSON can carry: the library refuses to write anything that is not UTF-8.
inline bool isUtf8(const std::string& t) {
  try {
    (void)Json(t).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// The ones a keyboard can put into a text field: a field holds UTF-8 text only.
inline std::vector<std::string> typeableHostileTexts() {
  std::vector<std::string> out;
  for (const std::string& t : hostileTexts())
    if (isUtf8(t)) out.push_back(t);
  return out;
}

}  // namespace pos::test
