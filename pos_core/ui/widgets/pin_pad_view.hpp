// The PIN pad's rules, apart from its widgets: what a key press does to the digits typed, when
// the PIN goes off to be checked, and what the mask shows.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pos::ui {

// A PIN has 4 to 8 digits.
inline constexpr size_t kPinMinDigits = 4;
inline constexpr size_t kPinMaxDigits = 8;

// The keys, as they are labelled on the pad.
inline constexpr const char* kPinBackspace = "\u232B";  // ⌫
inline constexpr const char* kPinOk = "OK";

struct PinPadState {
  std::string digits;  // never shown; only their count is
  bool busy = false;   // a PIN is being checked
  bool waiting = false;  // too many wrong PINs: no key counts until the wait is over
};

// What the pad has to do after a key press.
enum class PinEffect {
  none,    // nothing beyond showing the state
  submit,  // check `digits` now; the pad is busy until the answer comes
};

// Four middle dots while nothing is typed, so the field's place and length are clear; then one
// bullet per digit.
inline std::string pinMask(const std::string& digits) {
  if (digits.empty()) return "\u00B7\u00B7\u00B7\u00B7";
  std::string mask;
  for (size_t i = 0; i < digits.size(); ++i) mask += "\u2022";
  return mask;
}

// Applies one key ("0".."9", "⌫", "OK") to the state. While a PIN is being checked every key is
// ignored, so a second "OK" cannot send it twice; so is every key while the pad waits. Unknown
// keys do nothing.
inline PinEffect pressKey(PinPadState& state, std::string_view key) {
  if (state.busy || state.waiting) return PinEffect::none;
  if (key == kPinBackspace) {
    if (!state.digits.empty()) state.digits.pop_back();
    return PinEffect::none;
  }
  if (key == kPinOk) {
    if (state.digits.size() < kPinMinDigits) return PinEffect::none;
    state.busy = true;
    return PinEffect::submit;
  }
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9' && state.digits.size() < kPinMaxDigits)
    state.digits += key[0];
  return PinEffect::none;
}

// The check's answer arrived: the pad takes keys again, and a refused PIN is cleared so the next
// attempt starts at once.
inline void finishSubmit(PinPadState& state, bool accepted) {
  state.busy = false;
  if (!accepted) state.digits.clear();
}

}  // namespace pos::ui
