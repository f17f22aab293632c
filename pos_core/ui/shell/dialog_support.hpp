// What every modal dialog of the screens shares: how it sits over the asking screen, and how its
// owner waits for the answer and then deletes it.
#pragma once
#include <gtkmm.h>

#include <memory>

#include "pos_core/core/task.hpp"
#include "pos_core/ui/shell/answer.hpp"

namespace pos::ui {

// Modal over the asking screen's window, themed like it, and never destroyed by GTK itself:
// closing the window (or Escape) becomes a response, and the dialog's owner deletes it once the
// answer has been taken.
inline void prepareDialog(Gtk::Dialog& dialog, Gtk::Widget& context) {
  dialog.set_modal(true);
  dialog.set_resizable(false);
  dialog.get_style_context()->add_class("quillo-root");
  dialog.get_style_context()->add_class("quillo-dialog");
  Gtk::Widget* top = context.get_toplevel();
  if (auto* window = dynamic_cast<Gtk::Window*>(top); window && top->get_is_toplevel()) {
    dialog.set_transient_for(*window);
    dialog.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  }
  dialog.signal_delete_event().connect([](GdkEventAny*) { return true; });
}

// Waits for the dialog's answer, then deletes the dialog. The answer arrives from an idle of the
// main loop, never from inside one of the dialog's own signal handlers.
template <class D, class T>
Task<T> closeWhenAnswered(std::unique_ptr<D> dialog, Answer<T> answer) {
  T result = co_await answer;
  dialog.reset();
  co_return result;
}

}  // namespace pos::ui
