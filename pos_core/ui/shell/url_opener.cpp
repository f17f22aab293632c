/*
 * Asks the host to open a link and reports failure as text.
 */
#include "pos_core/ui/shell/url_opener.hpp"

#include "pos_core/ui/shell/host.h"

namespace pos::ui {

std::string openUrl(const std::string& url) {
  GError* error = nullptr;
  if (quillo_host_invoke("url_opener", "open", url.c_str(), &error)) return {};
  std::string text = error ? error->message : "Could not open the link";
  // Frees the message, hence the copy above.
  g_clear_error(&error);
  return text;
}

}  // namespace pos::ui
