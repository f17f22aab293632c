// A category chip above the menu grid: a radio button drawn as a button, so that its group
// keeps exactly one chip on.
#pragma once
#include <gtkmm.h>

#include <optional>
#include <string>

#include "pos_core/ui/sale/menu_view.hpp"

namespace pos::ui {

class FilterChip {
 public:
  FilterChip(Gtk::RadioButton::Group& group, MenuChip view)
      : id(std::move(view.id)), label(std::move(view.label)), button(group) {
    button.set_mode(false);
    button.set_label(label);
    button.get_accessible()->set_name(label);
    button.set_focus_on_click(false);
    button.get_style_context()->add_class("quillo-filter-chip");
  }

  const std::optional<std::string> id;
  const std::string label;
  Gtk::RadioButton button;
};

}  // namespace pos::ui
