#include "my_application.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "pos_core/ui/shell/host.h"
#include "url_opener/url_opener_plugin.h"

struct _MyApplication {
  GtkApplication parent_instance;
  char** entrypoint_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void first_frame_cb(MyApplication* self, QuilloView* view) {
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static void register_plugins(QuilloView* registry) {
  QuilloPluginRegistrar* url_opener = quillo_plugin_registry_get_registrar_for_plugin(registry, "url_opener");
  url_opener_plugin_register_with_registrar(url_opener);
  g_object_unref(url_opener);
}

/* The size the window opens with where there is room for it. */
#define WINDOW_WIDTH 1280
#define WINDOW_HEIGHT 720

/* The monitor a new window opens on: the one under the pointer, as window managers place new
 * windows, else the primary one, else the first. */
static GdkMonitor* opening_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : NULL;
  GdkMonitor* monitor = NULL;
  if (pointer) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, NULL, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

/* 1280 x 720 where the monitor's work area has room for it; on a smaller screen (800 x 600) the
 * window takes the work area and asks to be maximised, so the window manager's frame fits too:
 * nothing of the staff cards or the PIN pad is cut off at the screen's edge. */
static void fit_to_monitor(GtkWindow* window) {
  int width = WINDOW_WIDTH, height = WINDOW_HEIGHT;
  GdkMonitor* monitor = opening_monitor(window);
  if (monitor) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width > 0 && area.width < width) width = area.width;
    if (area.height > 0 && area.height < height) height = area.height;
  }
  gtk_window_set_default_size(window, width, height);
  if (width < WINDOW_WIDTH || height < WINDOW_HEIGHT) gtk_window_maximize(window);
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  /* A header bar under GNOME Shell and on non-X11 displays; elsewhere the window manager's own
   * title bar, since a client-side header bar may not fit that desktop. */
  gboolean use_header_bar = TRUE;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    if (g_strcmp0(wm_name, "GNOME Shell") != 0) use_header_bar = FALSE;
  }
#endif
  if (use_header_bar) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "tarvel_app");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "tarvel_app");
  }

  fit_to_monitor(window);

  QuilloProject* project = quillo_project_new();
  quillo_project_set_entrypoint_arguments(project, self->entrypoint_arguments);

  QuilloView* view = quillo_view_new(project);
  GdkRGBA background_color;
  gdk_rgba_parse(&background_color, "#000000");
  quillo_view_set_background_color(view, &background_color);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  /* The window stays hidden until the view has its first frame, so it never opens empty. */
  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));

  register_plugins(view);

  g_object_unref(project);
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  /* Everything after the program path goes to the application entry. */
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = NULL;
  if (!g_application_register(application, NULL, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {}

MyApplication* my_application_new(void) {
  g_set_prgname(QUILLO_APP_ID);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", QUILLO_APP_ID, "flags",
                                     G_APPLICATION_NON_UNIQUE, NULL));
}
