#pragma once

namespace pos::ui {

// The brand colour from which the whole palette is derived.
inline constexpr const char* kBrandColour = "#6C3BEA";

// Installs the application's one CSS provider on the default screen (once).
void installTheme();

}  // namespace pos::ui
