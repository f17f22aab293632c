#include "pos_core/ui/pos_page.hpp"

namespace pos::ui {

namespace {
void setText(Gtk::Label& l, const std::string& text) {
  if (l.get_text() != text) l.set_text(text);
}
}  // namespace

PosScreen::PosScreen(PosStore& store, Printers& printers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _store(store), _printers(printers), _chip(store) {
  _bar.get_style_context()->add_class("quillo-title-bar");
  _outlet.get_style_context()->add_class("quillo-title");
  _outlet.set_ellipsize(Pango::ELLIPSIZE_END);
  _who.get_style_context()->add_class("quillo-muted");
  _lock.set_label("Lock");
  _lock.get_accessible()->set_name("Lock");
  _lock.set_image_from_icon_name("system-lock-screen-symbolic");
  _lock.set_always_show_image(true);
  _lock.get_style_context()->add_class("flat");
  _lock.signal_clicked().connect([this] { _store.lock(); });
  _bar.pack_start(_outlet, false, false);
  _bar.pack_end(_lock, false, false);
  _bar.pack_end(_chip, false, false);
  _bar.pack_end(_who, false, false);
  pack_start(_bar, false, false);
  _body.get_style_context()->add_class("quillo-muted");
  pack_start(_body, true, true);
  show_all_children();
}

void PosScreen::refresh(Changes what) {
  if (what.has(Change::outlet)) setText(_outlet, str(field(_store.boot(), "outlet"), "name"));
  if (what.has(Change::staff)) {
    std::string name = str(_store.staff(), "name");
    setText(_who, name);
    setText(_body, name.empty() ? std::string() : "Signed in as " + name);
  }
  if (what.has(Change::counts)) _chip.refresh();
}

void PosScreen::shown() { _lock.grab_focus(); }

}  // namespace pos::ui
