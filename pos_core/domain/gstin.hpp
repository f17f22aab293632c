// The buyer's GST identification number on a business-to-business bill: its shape, its state and
// its check character, checked before it is stored, since a wrong one makes the buyer's input tax
// credit fail and the place of supply (and so CGST+SGST against IGST) come out wrong.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pos {

struct GstinCheck {
  bool valid = false;
  std::string gstin;      // upper case, without the blanks around it; empty when not valid
  std::string stateCode;  // "29"
  std::string stateName;  // "Karnataka"
  std::string error;      // a text for the cashier when not valid
};

// 15 characters: a state code (01–38, 97, 99), a PAN (five letters, four digits, a letter), the
// registration's entity character, one more character, and the base-36 check character. Blanks
// around it are dropped and small letters read as capitals.
GstinCheck checkGstin(std::string_view text);

// The state or territory of a GST state code ("07" → "Delhi"), none for a code not in use.
std::optional<std::string_view> gstStateName(std::string_view code);

}  // namespace pos
