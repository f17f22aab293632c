// Small things every screen does to its widgets.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <string>

namespace pos::ui {

// Sets a label's text only when it differs: an unchanged text costs no new layout.
inline void setText(Gtk::Label& l, const std::string& text) {
  if (l.get_text() != text) l.set_text(text);
}

// A button's text, which is also the name assistive technology knows it by.
inline void setButton(Gtk::Button& b, const std::string& text) {
  if (b.get_label() != text) b.set_label(text);
  if (b.get_accessible()->get_name() != text) b.get_accessible()->set_name(text);
}

// Bold text for a label that stands out in its row.
inline Pango::AttrList boldText() {
  Pango::AttrList attrs;
  Pango::Attribute weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
  attrs.insert(weight);
  return attrs;
}

// The name assistive technology (and the end-to-end tests) find the widget by.
inline void name(Gtk::Widget& w, const std::string& text) { w.get_accessible()->set_name(text); }

// A flat symbol button whose tooltip is also its accessible name.
inline void iconButton(Gtk::Button& b, const char* icon, const std::string& tip) {
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  b.set_tooltip_text(tip);
  name(b, tip);
  b.get_style_context()->add_class("flat");
}

// A screen's title bar: a back button, then the title taking the rest of the width.
inline void titleBar(Gtk::Box& bar, Gtk::Button& back, Gtk::Label& title, const std::string& text,
                     std::function<void()> onBack) {
  bar.get_style_context()->add_class("quillo-title-bar");
  iconButton(back, "go-previous-symbolic", "Back");
  back.set_valign(Gtk::ALIGN_CENTER);
  back.signal_clicked().connect([onBack = std::move(onBack)] {
    if (onBack) onBack();
  });
  title.set_text(text);
  title.get_style_context()->add_class("quillo-title");
  title.set_xalign(0);
  title.set_ellipsize(Pango::ELLIPSIZE_END);
  bar.pack_start(back, false, false);
  bar.pack_start(title, true, true);
}

}  // namespace pos::ui
