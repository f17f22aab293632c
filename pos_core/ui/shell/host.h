/* The UI host: the GTK embedding through which the launcher runs the application.
 *
 * A project carries the entry-point arguments; a view made from it is a GTK widget that runs the
 * application entry with those arguments when it is realised, renders the root screen, emits
 * "first-frame" once after its first frame has been painted, and is the registry on which native
 * plug-ins are registered. This header is plain C so the launcher stays a C program. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define QUILLO_TYPE_PROJECT (quillo_project_get_type())
G_DECLARE_FINAL_TYPE(QuilloProject, quillo_project, QUILLO, PROJECT, GObject)

#define QUILLO_TYPE_VIEW (quillo_view_get_type())
G_DECLARE_FINAL_TYPE(QuilloView, quillo_view, QUILLO, VIEW, GtkBin)

#define QUILLO_TYPE_PLUGIN_REGISTRAR (quillo_plugin_registrar_get_type())
G_DECLARE_FINAL_TYPE(QuilloPluginRegistrar, quillo_plugin_registrar, QUILLO, PLUGIN_REGISTRAR, GObject)

QuilloProject* quillo_project_new(void);
/* Copies the NULL-terminated vector (NULL counts as empty). */
void quillo_project_set_entrypoint_arguments(QuilloProject* project, char** arguments);
/* The arguments as set, NULL-terminated; owned by the project. */
const char* const* quillo_project_get_entrypoint_arguments(QuilloProject* project);

QuilloView* quillo_view_new(QuilloProject* project);
void quillo_view_set_background_color(QuilloView* view, const GdkRGBA* color);

/* A new reference to the registrar of the named plug-in; release it with g_object_unref. */
QuilloPluginRegistrar* quillo_plugin_registry_get_registrar_for_plugin(QuilloView* registry, const gchar* name);
const gchar* quillo_plugin_registrar_get_name(QuilloPluginRegistrar* registrar);

/* A plug-in answers calls on its channel (named after the plug-in): a method name and one text
 * argument in, TRUE on success. On failure it sets `error`. */
typedef gboolean (*QuilloMethodHandler)(const gchar* method, const gchar* argument, GError** error, gpointer user_data);
void quillo_plugin_registrar_set_method_handler(QuilloPluginRegistrar* registrar, QuilloMethodHandler handler,
                                                gpointer user_data, GDestroyNotify destroy);

/* Calls a registered plug-in. FALSE with `error` set when none is registered under that name. */
gboolean quillo_host_invoke(const gchar* plugin, const gchar* method, const gchar* argument, GError** error);

/* The application entry the view runs. The default is the Quillo application; tests replace it.
 * `root` is the container the entry fills; `arguments` is NULL-terminated and never NULL. */
typedef void (*QuilloEntryPoint)(const char* const* arguments, GtkContainer* root);
QuilloEntryPoint quillo_host_set_entrypoint(QuilloEntryPoint entry);

G_END_DECLS
