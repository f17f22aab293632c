#pragma once
#include <string>

namespace pos::ui {

// Hands `url` to the desktop's default handler through the URL-opener plug-in.
// Returns the failure's text, or an empty string on success.
std::string openUrl(const std::string& url);

}  // namespace pos::ui
