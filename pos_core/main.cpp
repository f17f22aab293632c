// The application entry: run by the UI host inside the launcher's window.
#include <gtkmm.h>

#include "pos_core/ui/app.hpp"
#include "pos_core/ui/host.h"

namespace {

// Objects that live for the whole run. The view owns the root widget; the rest is ours.
struct App {
  pos::ui::PosApp* root = nullptr;
};

App& app() {
  static App a;
  return a;
}

}  // namespace

extern "C" void quillo_app_entry(const char* const* arguments, GtkContainer* root) {
  (void)arguments;  // no option is interpreted
  // The launcher is a C program: bring up the C++ bindings before the first gtkmm object.
  Gtk::Main::init_gtkmm_internals();

  auto* container = Glib::wrap(root);
  app().root = Gtk::manage(new pos::ui::PosApp());
  container->add(*app().root);
  app().root->show();
}
