#include "pos_core/ui/theme.hpp"

#include <gtkmm.h>

namespace pos::ui {

namespace {
// A light surface tinted by the brand colour, the brand colour for primary actions and
// progress, and comfortable spacing.
constexpr const char* kCss = R"css(
.quillo-root { background-color: #fdf7ff; color: #1d1b20; }
.quillo-root spinner { color: #6C3BEA; }
.quillo-root button.suggested-action { background-image: none; background-color: #6C3BEA; color: #ffffff; }
.quillo-root entry { min-height: 36px; }
)css";
}  // namespace

void installTheme() {
  static bool installed = false;
  if (installed) return;
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kCss);
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed = true;
}

}  // namespace pos::ui
