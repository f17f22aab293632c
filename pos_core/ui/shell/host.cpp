/*
 * Hosts the application in a GTK widget and routes calls to native plug-ins. Realising the view
 * runs the entry point once with the project's arguments, then queues an idle that lays out and
 * paints the content offscreen and emits "first-frame". Plug-in handlers live in a process-wide
 * map keyed by name, which registrars write to and quillo_host_invoke reads from. The entry point
 * is process-wide too, so a replacement must be set before the view is realised.
 */
#include "pos_core/ui/shell/host.h"

#include <map>
#include <string>

// Defined by the program's library. Weak, so the screens link into tests and benchmarks that run
// no program: there the view simply starts nothing.
extern "C" __attribute__((weak)) void quillo_app_entry(const char* const* arguments, GtkContainer* root);

namespace {

// A plug-in's handler with its data. `destroy`, when set, releases `data` once another handler
// takes its place.
struct Channel {
  QuilloMethodHandler handler = nullptr;
  gpointer data = nullptr;
  GDestroyNotify destroy = nullptr;
};

// One view per process, so the channels are process-wide.
std::map<std::string, Channel>& channels() {
  static std::map<std::string, Channel> c;
  return c;
}

// Null when the weak symbol is undefined, which is why realize tests it before the call.
QuilloEntryPoint gEntry = quillo_app_entry;

}  // namespace

struct _QuilloProject {
  GObject parent_instance;
  char** arguments;
};
G_DEFINE_TYPE(QuilloProject, quillo_project, G_TYPE_OBJECT)

static void quillo_project_finalize(GObject* object) {
  g_strfreev(QUILLO_PROJECT(object)->arguments);
  G_OBJECT_CLASS(quillo_project_parent_class)->finalize(object);
}
static void quillo_project_class_init(QuilloProjectClass* klass) { G_OBJECT_CLASS(klass)->finalize = quillo_project_finalize; }
// One zeroed pointer is an empty NULL-terminated vector, so the getter has a valid list to return
// even if no arguments were ever set.
static void quillo_project_init(QuilloProject* self) { self->arguments = g_new0(char*, 1); }

QuilloProject* quillo_project_new(void) { return QUILLO_PROJECT(g_object_new(QUILLO_TYPE_PROJECT, nullptr)); }

void quillo_project_set_entrypoint_arguments(QuilloProject* project, char** arguments) {
  g_return_if_fail(QUILLO_IS_PROJECT(project));
  g_strfreev(project->arguments);
  project->arguments = arguments ? g_strdupv(arguments) : g_new0(char*, 1);
}

const char* const* quillo_project_get_entrypoint_arguments(QuilloProject* project) {
  return const_cast<const char* const*>(project->arguments);
}

struct _QuilloPluginRegistrar {
  GObject parent_instance;
  char* name;
};
G_DEFINE_TYPE(QuilloPluginRegistrar, quillo_plugin_registrar, G_TYPE_OBJECT)

static void quillo_plugin_registrar_finalize(GObject* object) {
  g_free(QUILLO_PLUGIN_REGISTRAR(object)->name);
  G_OBJECT_CLASS(quillo_plugin_registrar_parent_class)->finalize(object);
}
static void quillo_plugin_registrar_class_init(QuilloPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = quillo_plugin_registrar_finalize;
}
static void quillo_plugin_registrar_init(QuilloPluginRegistrar*) {}

const gchar* quillo_plugin_registrar_get_name(QuilloPluginRegistrar* registrar) { return registrar->name; }

// Installs the handler under the registrar's name. The map entry doesn't refer to the registrar,
// so the handler stays in place after the registrar is released.
void quillo_plugin_registrar_set_method_handler(QuilloPluginRegistrar* registrar, QuilloMethodHandler handler,
                                                gpointer user_data, GDestroyNotify destroy) {
  g_return_if_fail(QUILLO_IS_PLUGIN_REGISTRAR(registrar));
  auto& ch = channels()[registrar->name];
  // A first registration finds a fresh entry with a null `destroy` and skips this; a later one
  // releases the earlier data before overwriting it.
  if (ch.destroy) ch.destroy(ch.data);
  ch = {handler, user_data, destroy};
}

gboolean quillo_host_invoke(const gchar* plugin, const gchar* method, const gchar* argument, GError** error) {
  auto it = channels().find(plugin ? plugin : "");
  // A name registered with a null handler is reported like an unknown one. A null plug-in name is
  // looked up as the empty string.
  if (it == channels().end() || !it->second.handler) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "No plug-in named %s", plugin ? plugin : "(null)");
    return FALSE;
  }
  return it->second.handler(method, argument, error, it->second.data);
}

// Returns the previous entry so that a caller can put it back; null selects the default again.
QuilloEntryPoint quillo_host_set_entrypoint(QuilloEntryPoint entry) {
  QuilloEntryPoint old = gEntry;
  gEntry = entry ? entry : quillo_app_entry;
  return old;
}

// `started` and `first_frame_sent` go from false to true once and stay there. `first_frame_idle`
// is nonzero only while the idle is queued.
struct _QuilloView {
  GtkBin parent_instance;
  QuilloProject* project;
  GdkRGBA background;
  gboolean started;
  gboolean first_frame_sent;
  guint first_frame_idle;
};
G_DEFINE_TYPE(QuilloView, quillo_view, GTK_TYPE_BIN)

enum { SIGNAL_FIRST_FRAME, N_SIGNALS };
static guint view_signals[N_SIGNALS];

// The first frame is painted into an offscreen surface at the size the window will open with,
// so that the window can be shown with its content already laid out (no empty flash).
static gboolean quillo_view_first_frame(gpointer data) {
  QuilloView* self = QUILLO_VIEW(data);
  // This source ends with the current call, so its id is forgotten first; otherwise dispose could
  // try to remove a source that no longer exists.
  self->first_frame_idle = 0;
  if (self->first_frame_sent) return G_SOURCE_REMOVE;
  GtkWidget* widget = GTK_WIDGET(self);
  int width = 0, height = 0;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (GTK_IS_WINDOW(top)) gtk_window_get_default_size(GTK_WINDOW(top), &width, &height);
  // If either side has no default, both are replaced by the natural size: a default of 1280 by -1
  // does not keep the 1280. The minimum of 1 below keeps the surface from being empty.
  if (width <= 0 || height <= 0) {
    gtk_widget_get_preferred_width(widget, nullptr, &width);
    gtk_widget_get_preferred_height(widget, nullptr, &height);
  }
  width = MAX(width, 1);
  height = MAX(height, 1);
  // A mapped view already has its real allocation, which must not be overwritten by this estimate.
  if (!gtk_widget_get_mapped(widget)) {
    GtkAllocation alloc = {0, 0, width, height};
    gtk_widget_size_allocate(widget, &alloc);
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // Set before the signal goes out, so a handler that causes the view to be realised again can't
  // queue a second first frame.
  self->first_frame_sent = TRUE;
  g_signal_emit(self, view_signals[SIGNAL_FIRST_FRAME], 0);
  return G_SOURCE_REMOVE;
}

static void quillo_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(quillo_view_parent_class)->realize(widget);
  QuilloView* self = QUILLO_VIEW(widget);
  // A widget can be unrealised and realised again, for example when it is moved to another window;
  // the flag keeps the application from being started twice in the same view.
  if (!self->started) {
    self->started = TRUE;
    if (gEntry) gEntry(quillo_project_get_entrypoint_arguments(self->project), GTK_CONTAINER(self));
  }
  if (!self->first_frame_sent && !self->first_frame_idle)
    self->first_frame_idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, quillo_view_first_frame, self, nullptr);
}

static gboolean quillo_view_draw(GtkWidget* widget, cairo_t* cr) {
  QuilloView* self = QUILLO_VIEW(widget);
  // The background goes down first, because the parent's draw then paints the child over it.
  gdk_cairo_set_source_rgba(cr, &self->background);
  cairo_paint(cr);
  return GTK_WIDGET_CLASS(quillo_view_parent_class)->draw(widget, cr);
}

static void quillo_view_dispose(GObject* object) {
  QuilloView* self = QUILLO_VIEW(object);
  // The idle holds a plain pointer to the view, so it must not remain queued past this point.
  // Dispose may run more than once, hence the id is zeroed and the project pointer cleared.
  if (self->first_frame_idle) g_source_remove(self->first_frame_idle);
  self->first_frame_idle = 0;
  g_clear_object(&self->project);
  G_OBJECT_CLASS(quillo_view_parent_class)->dispose(object);
}

static void quillo_view_class_init(QuilloViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = quillo_view_dispose;
  GTK_WIDGET_CLASS(klass)->realize = quillo_view_realize;
  GTK_WIDGET_CLASS(klass)->draw = quillo_view_draw;
  view_signals[SIGNAL_FIRST_FRAME] =
      g_signal_new("first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void quillo_view_init(QuilloView* self) {
  self->background = {0, 0, 0, 1};
  // The view only hosts the screens: the keyboard focus belongs to their controls, so Tab walks
  // through them instead of stopping on the view itself.
  gtk_widget_set_can_focus(GTK_WIDGET(self), FALSE);
  gtk_widget_set_app_paintable(GTK_WIDGET(self), TRUE);
}

QuilloView* quillo_view_new(QuilloProject* project) {
  QuilloView* view = QUILLO_VIEW(g_object_new(QUILLO_TYPE_VIEW, nullptr));
  // The view takes its own reference, so the caller still has to release the one it holds.
  view->project = QUILLO_PROJECT(g_object_ref(project));
  return view;
}

void quillo_view_set_background_color(QuilloView* view, const GdkRGBA* color) {
  g_return_if_fail(QUILLO_IS_VIEW(view));
  view->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

// Each call makes a new registrar, but two with the same name share one channel, so the handler
// set last is the one that answers.
QuilloPluginRegistrar* quillo_plugin_registry_get_registrar_for_plugin(QuilloView* registry, const gchar* name) {
  g_return_val_if_fail(QUILLO_IS_VIEW(registry), nullptr);
  auto* r = QUILLO_PLUGIN_REGISTRAR(g_object_new(QUILLO_TYPE_PLUGIN_REGISTRAR, nullptr));
  r->name = g_strdup(name);
  return r;
}
