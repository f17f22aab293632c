// A GLib critical in a widget test means a widget, or its accessible, was used after it went or
// misused: the test stops there (and fails) instead of logging it and passing.
#include <glib.h>

namespace {

[[maybe_unused]] const bool criticalsAreFatal = [] {
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));
  return true;
}();

}  // namespace
