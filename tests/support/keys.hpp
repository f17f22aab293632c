// A key typed on the keyboard, delivered to a window as the display server would. Plain GTK, so
// that tests of the C launcher use it as well as the widget tests.
#pragma once
#include <gtk/gtk.h>

namespace pos::test {

inline void pressKey(GtkWidget* window, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
  ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  ev->key.send_event = TRUE;
  ev->key.time = GDK_CURRENT_TIME;
  ev->key.keyval = keyval;
  ev->key.state = state;
  // Key bindings (Escape closes a dialog) are looked up by the hardware key, as with a real key.
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
      n > 0) {
    ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    ev->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

}  // namespace pos::test
