#include "pos_core/ui/app.hpp"

#include "pos_core/ui/theme.hpp"

namespace pos::ui {

LoadingScreen::LoadingScreen() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  _spinner.set_halign(Gtk::ALIGN_CENTER);
  _spinner.set_valign(Gtk::ALIGN_CENTER);
  _spinner.set_size_request(48, 48);
  _spinner.get_accessible()->set_name("Loading");
  _spinner.start();
  pack_start(_spinner, true, true);
  show_all_children();
}

PosApp::PosApp() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  installTheme();
  get_style_context()->add_class("quillo-root");
  pack_start(_loading, true, true);
  show_all_children();
}

}  // namespace pos::ui
