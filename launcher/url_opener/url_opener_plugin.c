/*
 * Refuses unknown methods and missing or empty links with a GError, and leaves the rest to GIO.
 */
#include "url_opener_plugin.h"

#include <gio/gio.h>

static gboolean handle(const gchar* method, const gchar* argument, GError** error, gpointer user_data) {
  if (g_strcmp0(method, "open") != 0) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Unknown method %s", method);
    return FALSE;
  }
  if (argument == NULL || *argument == '\0') {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "No link to open");
    return FALSE;
  }
  /* GIO fills error itself when the launch fails, so FALSE comes with a reason here too. */
  return g_app_info_launch_default_for_uri(argument, NULL, error);
}

void url_opener_plugin_register_with_registrar(QuilloPluginRegistrar* registrar) {
  quillo_plugin_registrar_set_method_handler(registrar, handle, NULL, NULL);
}
