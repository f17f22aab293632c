/*
 * Turns typed text into either a normalized GSTIN with its state, or a message saying what is
 * wrong. checkGstin trims and capitalizes a copy, then tests length, alphabet, state code, PAN
 * shape, thirteenth character and check character, and stops at the first failure. The order
 * matters: later tests index fixed positions and look characters up in the base-36 alphabet, so
 * they rely on the length and alphabet tests before them. Bad input comes back as a result with an
 * error, not as an exception.
 */
#include "pos_core/domain/gstin.hpp"

#include <array>
#include <utility>

namespace pos {

namespace {

constexpr std::string_view kBase36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The size 40 must follow the rows: an extra row does not compile, and a missing one leaves a pair
// of empty texts that gstStateName would match to an empty code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kStates{{
    {"01", "Jammu and Kashmir"},
    {"02", "Himachal Pradesh"},
    {"03", "Punjab"},
    {"04", "Chandigarh"},
    {"05", "Uttarakhand"},
    {"06", "Haryana"},
    {"07", "Delhi"},
    {"08", "Rajasthan"},
    {"09", "Uttar Pradesh"},
    {"10", "Bihar"},
    {"11", "Sikkim"},
    {"12", "Arunachal Pradesh"},
    {"13", "Nagaland"},
    {"14", "Manipur"},
    {"15", "Mizoram"},
    {"16", "Tripura"},
    {"17", "Meghalaya"},
    {"18", "Assam"},
    {"19", "West Bengal"},
    {"20", "Jharkhand"},
    {"21", "Odisha"},
    {"22", "Chhattisgarh"},
    {"23", "Madhya Pradesh"},
    {"24", "Gujarat"},
    {"25", "Daman and Diu"},
    {"26", "Dadra and Nagar Haveli and Daman and Diu"},
    {"27", "Maharashtra"},
    {"28", "Andhra Pradesh (before division)"},
    {"29", "Karnataka"},
    {"30", "Goa"},
    {"31", "Lakshadweep"},
    {"32", "Kerala"},
    {"33", "Tamil Nadu"},
    {"34", "Puducherry"},
    {"35", "Andaman and Nicobar Islands"},
    {"36", "Telangana"},
    {"37", "Andhra Pradesh"},
    {"38", "Ladakh"},
    {"97", "Other Territory"},
    {"99", "Centre Jurisdiction"},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }

// The check character: each of the first fourteen characters' base-36 value, weighted 1 and 2 in
// turn, its product's base-36 digits added up; the check is what brings the sum to a multiple of 36.
char checkCharacter(std::string_view first14) {
  int sum = 0;
  for (size_t i = 0; i < first14.size(); ++i) {
    int value = static_cast<int>(kBase36.find(first14[i]));
    int product = value * (i % 2 == 0 ? 1 : 2);
    // Quotient and remainder are the product's two base-36 digits: Z at an odd index gives 35 × 2
    // = 70 = 1 × 36 + 34, which adds 35.
    sum += product / 36 + product % 36;
  }
  // A sum of 100 leaves 28, so the check is 8. The outer remainder turns 36 into 0 when the sum is
  // already a multiple of 36; without it the index would run past the alphabet.
  return kBase36[static_cast<size_t>((36 - sum % 36) % 36)];
}

GstinCheck refused(std::string error) {
  GstinCheck c;
  c.error = std::move(error);
  return c;
}

}  // namespace

std::optional<std::string_view> gstStateName(std::string_view code) {
  for (const auto& [c, name] : kStates)
    if (c == code) return name;
  return std::nullopt;
}

GstinCheck checkGstin(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return refused("Enter the GSTIN.");
  std::string g;
  for (char c : text) g.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (g.size() != 15)
    return refused("A GSTIN has 15 characters; this one has " + std::to_string(g.size()) + ".");
  for (char c : g)
    if (!isDigit(c) && !isLetter(c)) return refused("A GSTIN has only letters and digits.");
  const std::string code = g.substr(0, 2);
  auto state = gstStateName(code);
  if (!isDigit(g[0]) || !isDigit(g[1]) || !state)
    return refused("The GSTIN starts with " + code + ", which is not a GST state code.");
  // Characters 3–12 are the holder's PAN: five letters, four digits, a letter.
  for (size_t i = 2; i < 12; ++i) {
    // Groups as (i < 7 || i == 11) ? letter : digit, so indexes 2–6 and 11 need letters and 7–10
    // need digits.
    const bool ok = i < 7 || i == 11 ? isLetter(g[i]) : isDigit(g[i]);
    if (!ok) return refused("Characters 3 to 12 of a GSTIN are a PAN (five letters, four digits, a letter).");
  }
  if (g[12] == '0') return refused("Character 13 of a GSTIN is never 0.");
  if (checkCharacter(std::string_view(g).substr(0, 14)) != g[14])
    return refused("The GSTIN's last character does not match: check it for a typing mistake.");
  GstinCheck ok;
  ok.valid = true;
  ok.gstin = std::move(g);
  ok.stateCode = code;
  ok.stateName = std::string(*state);
  return ok;
}

}  // namespace pos
