#include "pos_core/ui/shell/theme.hpp"

#include <gtkmm.h>

// The stylesheet is compiled in from theme.css (see theme.gresource.xml); it registers with
// GIO on first use, so a program or test that never shows a window pays nothing for it.
extern "C" void quillo_theme_register_resource(void);

namespace pos::ui {

namespace {

constexpr const char* kThemePath = "/in/quillo/pos/theme.css";

}  // namespace

void installTheme() {
  static bool installed = false;
  if (installed) return;
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;
  quillo_theme_register_resource();
  auto provider = Gtk::CssProvider::create();
  provider->load_from_resource(kThemePath);
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed = true;
}

}  // namespace pos::ui
