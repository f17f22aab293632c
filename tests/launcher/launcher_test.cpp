#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "my_application.h"
#include "pos_core/ui/shell/host.h"
#include "support/keys.hpp"

namespace {

struct Seen {
  bool entryRan = false;
  bool argumentsNull = true;
  std::vector<std::string> arguments;
  bool frameEmitted = false;
  bool mappedBeforeFrame = false;
  bool mappedAfterFrame = false;
  int width = 0, height = 0;
  int shownWidth = 0, shownHeight = 0;
  GdkRectangle area{};  // the work area of the monitor the window opened on
  std::string title;
};
Seen gSeen;

gboolean onFirstFrameHook(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  // Emission hooks run before any handler, so this sees the window as it was before showing.
  GtkWidget* view = GTK_WIDGET(g_value_get_object(&params[0]));
  gSeen.mappedBeforeFrame = gtk_widget_get_mapped(gtk_widget_get_toplevel(view));
  gSeen.frameEmitted = true;
  return FALSE;
}

void onMap(GtkWidget* window, gpointer) {
  gSeen.mappedAfterFrame = gSeen.frameEmitted;
  gtk_window_get_default_size(GTK_WINDOW(window), &gSeen.width, &gSeen.height);
  gtk_window_get_size(GTK_WINDOW(window), &gSeen.shownWidth, &gSeen.shownHeight);
  GdkDisplay* display = gtk_widget_get_display(window);
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window)))
    gdk_monitor_get_workarea(monitor, &gSeen.area);
  const char* t = gtk_window_get_title(GTK_WINDOW(window));
  GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(window));
  if (bar && GTK_IS_HEADER_BAR(bar)) t = gtk_header_bar_get_title(GTK_HEADER_BAR(bar));
  gSeen.title = t ? t : "";
  g_application_quit(G_APPLICATION(gtk_window_get_application(GTK_WINDOW(window))));
}

void recordingEntry(const char* const* arguments, GtkContainer* root) {
  gSeen.entryRan = true;
  gSeen.argumentsNull = arguments == nullptr;
  for (auto p = arguments; p && *p; ++p) gSeen.arguments.emplace_back(*p);
  gtk_container_add(root, gtk_label_new("test"));
  g_signal_add_emission_hook(g_signal_lookup("first-frame", QUILLO_TYPE_VIEW), 0, onFirstFrameHook, nullptr, nullptr);
  g_signal_connect(gtk_widget_get_toplevel(GTK_WIDGET(root)), "map", G_CALLBACK(onMap), nullptr);
}

int runLauncher(std::vector<std::string> args) {
  gSeen = {};
  quillo_host_set_entrypoint(recordingEntry);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  MyApplication* app = my_application_new();
  int status = g_application_run(G_APPLICATION(app), static_cast<int>(args.size()), argv.data());
  while (GList* windows = gtk_application_get_windows(GTK_APPLICATION(app)))
    gtk_widget_destroy(GTK_WIDGET(windows->data));
  // Dispose twice: the second run must find nothing left to free.
  g_object_run_dispose(G_OBJECT(app));
  g_object_unref(app);
  quillo_host_set_entrypoint(nullptr);
  return status;
}

// The keyboard in the launcher's window: the entry fills the view with two buttons, and Tab is
// pressed as a person would. Each press must move between the buttons, never onto the view.
struct Keys {
  GtkWidget* first = nullptr;
  GtkWidget* second = nullptr;
  std::vector<std::string> focused;  // after each Tab: "first", "second", "view" or "other"
};
Keys gKeys;

gboolean walkWithTab(gpointer data) {
  GtkWidget* window = GTK_WIDGET(data);
  auto focusName = [window] {
    GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(window));
    if (f == gKeys.first) return "first";
    if (f == gKeys.second) return "second";
    if (f && QUILLO_IS_VIEW(f)) return "view";
    return "other";
  };
  // The window gets the keyboard, as the display server gives it to the window a person uses.
  GdkEvent* in = gdk_event_new(GDK_FOCUS_CHANGE);
  in->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  in->focus_change.send_event = TRUE;
  in->focus_change.in = TRUE;
  gdk_event_set_device(in, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(in);
  gdk_event_free(in);
  gtk_widget_grab_focus(gKeys.first);
  for (int i = 0; i < 3; ++i) {
    pos::test::pressKey(window, GDK_KEY_Tab, static_cast<GdkModifierType>(0));
    gKeys.focused.emplace_back(focusName());
  }
  pos::test::pressKey(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  gKeys.focused.emplace_back(focusName());
  g_application_quit(G_APPLICATION(gtk_window_get_application(GTK_WINDOW(window))));
  return G_SOURCE_REMOVE;
}

void onMapWalk(GtkWidget* window, gpointer) { g_idle_add(walkWithTab, window); }

void twoButtonsEntry(const char* const*, GtkContainer* root) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gKeys.first = gtk_button_new_with_label("first");
  gKeys.second = gtk_button_new_with_label("second");
  gtk_container_add(GTK_CONTAINER(box), gKeys.first);
  gtk_container_add(GTK_CONTAINER(box), gKeys.second);
  gtk_widget_show_all(box);
  gtk_container_add(root, box);
  g_signal_connect(gtk_widget_get_toplevel(GTK_WIDGET(root)), "map", G_CALLBACK(onMapWalk), nullptr);
}

}  // namespace

TEST(Launcher, TabMovesBetweenTheScreensControlsAndNeverOntoTheView) {
  gKeys = {};
  quillo_host_set_entrypoint(twoButtonsEntry);
  char program[] = "tarvel_app";
  char* argv[] = {program, nullptr};
  MyApplication* app = my_application_new();
  EXPECT_EQ(g_application_run(G_APPLICATION(app), 1, argv), 0);
  while (GList* windows = gtk_application_get_windows(GTK_APPLICATION(app)))
    gtk_widget_destroy(GTK_WIDGET(windows->data));
  g_object_unref(app);
  quillo_host_set_entrypoint(nullptr);
  // Tab from the first button: the second, then round to the first and on; Shift-Tab back.
  EXPECT_EQ(gKeys.focused, (std::vector<std::string>{"second", "first", "second", "first"}));
}

TEST(Launcher, HandsArgumentsAfterTheProgramPathToTheEntry) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> expected;
  } cases[] = {
      {{"tarvel_app", "a", "b"}, {"a", "b"}},
      {{"tarvel_app"}, {}},
      {{"tarvel_app", "--server", "x y"}, {"--server", "x y"}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(runLauncher(c.argv), 0);
    EXPECT_TRUE(gSeen.entryRan);
    EXPECT_FALSE(gSeen.argumentsNull);
    EXPECT_EQ(gSeen.arguments, c.expected);
  }
}

TEST(Launcher, WindowIsShownOnlyAfterTheFirstFrame) {
  ASSERT_EQ(runLauncher({"tarvel_app"}), 0);
  EXPECT_TRUE(gSeen.frameEmitted);
  EXPECT_FALSE(gSeen.mappedBeforeFrame);
  EXPECT_TRUE(gSeen.mappedAfterFrame);
  EXPECT_EQ(gSeen.width, 1280);
  EXPECT_EQ(gSeen.height, 720);
  EXPECT_EQ(gSeen.title, "tarvel_app");
}

// The window opens at 1280 x 720 where there is room, and never larger than the work area of its
// monitor: the suite runs this on its usual 1280 x 1024 display and on an 800 x 600 one.
TEST(Launcher, WindowFitsTheMonitorItOpensOn) {
  ASSERT_EQ(runLauncher({"tarvel_app"}), 0);
  ASSERT_GT(gSeen.area.width, 0);
  ASSERT_GT(gSeen.area.height, 0);
  EXPECT_EQ(gSeen.width, std::min(1280, gSeen.area.width));
  EXPECT_EQ(gSeen.height, std::min(720, gSeen.area.height));
  EXPECT_LE(gSeen.shownWidth, gSeen.area.width);
  EXPECT_LE(gSeen.shownHeight, gSeen.area.height);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
