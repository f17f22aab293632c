// What widget tests do as a person would: type keys into a window, find what is on screen by its
// accessible name or its text, and find the dialog that is open.
#pragma once
#include <gtkmm.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pos_core/ui/widgets/qr_view.hpp"
#include "support/keys.hpp"
#include "support/main_loop.hpp"

namespace pos::test {

// A key typed on the keyboard, delivered to the window as the display server would.
inline void typeKey(Gtk::Window& window, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  pressKey(GTK_WIDGET(window.gobj()), keyval, state);
}

// The window becomes the one the keyboard types into, as when the display server gives it the
// input focus. Tab moves on from a button only in such a window: elsewhere GTK gives the focus
// back to the button it was on.
inline void activate(Gtk::Window& window) {
  GdkEvent* ev = gdk_event_new(GDK_FOCUS_CHANGE);
  ev->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  ev->focus_change.send_event = TRUE;
  ev->focus_change.in = TRUE;
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

// Calls `f` for `w` and everything inside it.
template <class F>
void walk(Gtk::Widget& w, const F& f) {
  f(w);
  if (auto* box = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : box->get_children()) walk(*child, f);
}

// The button (plain, radio or check) a person sees under `root` with this accessible name, or nullptr.
template <class B = Gtk::Button>
B* find(Gtk::Widget& root, const std::string& name) {
  B* found = nullptr;
  walk(root, [&](Gtk::Widget& w) {
    auto* b = dynamic_cast<B*>(&w);
    if (b && !found && b->get_mapped() && b->get_accessible()->get_name() == name) found = b;
  });
  return found;
}

template <class B = Gtk::Button>
B& need(Gtk::Widget& root, const std::string& name) {
  B* b = find<B>(root, name);
  if (!b) throw std::runtime_error("nothing named \"" + name + "\" on screen");
  return *b;
}

// Whether a person sees this text under `root`.
inline bool showsText(Gtk::Widget& root, const std::string& text) {
  bool seen = false;
  walk(root, [&](Gtk::Widget& w) {
    auto* l = dynamic_cast<Gtk::Label*>(&w);
    if (l && l->get_mapped() && l->get_text() == text) seen = true;
  });
  return seen;
}

// The open dialog with this title, or that shows this text; nullptr when none is open.
inline Gtk::Window* dialogShowing(const std::string& text) {
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (dynamic_cast<Gtk::Dialog*>(w) && w->get_visible() && (w->get_title() == text || showsText(*w, text)))
      return w;
  return nullptr;
}

inline Gtk::Window& waitForDialog(const std::string& text) {
  pumpUntil([&] { return dialogShowing(text) != nullptr; });
  return *dialogShowing(text);
}

// The QR codes shown under `root`, by accessible name (the link each one encodes).
inline std::vector<std::string> qrCodes(Gtk::Widget& root) {
  std::vector<std::string> names;
  walk(root, [&](Gtk::Widget& w) {
    auto* qr = dynamic_cast<ui::QrView*>(&w);
    if (qr && qr->get_mapped()) names.push_back(qr->get_accessible()->get_name());
  });
  return names;
}

}  // namespace pos::test
