// What the setup screen shows for its fields and its one action.
#pragma once
#include <cctype>
#include <string>
#include <string_view>

namespace pos::ui {

inline constexpr size_t kPairingCodeLength = 6;
inline constexpr const char* kAppVersionLabel = "v0.1.0";
inline constexpr const char* kDefaultDeviceName = "Counter 1";

struct SetupView {
  std::string codeCount;  // "n/6"
  std::string button;     // "Connect", or "Connecting…" while an attempt runs
  bool buttonEnabled;
  bool ownerMode;  // the owner-login fields are shown, not the code field
};

inline SetupView setupView(bool ownerMode, std::string_view code, bool busy) {
  return SetupView{std::to_string(code.size()) + "/" + std::to_string(kPairingCodeLength),
                   busy ? "Connecting\u2026" : "Connect", !busy, ownerMode};
}

// What may be typed into the code field: digits only, never more than six in all. `current` is
// the field's text, `typed` the text being inserted.
inline std::string acceptCodeInput(std::string_view current, std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (current.size() + out.size() >= kPairingCodeLength) break;
    if (std::isdigit(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

}  // namespace pos::ui
