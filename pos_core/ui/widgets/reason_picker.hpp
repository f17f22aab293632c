// "Reason (required)", a row of preset reasons and a field for a reason of one's own: what every
// correction (a cancelled bill, a credit note, a voided item) asks before it is made.
#pragma once
#include <gtkmm.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "pos_core/domain/text.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

class ReasonPicker : public Gtk::Box {
 public:
  // `maxChars` bounds the typed reason; 0 leaves it open.
  explicit ReasonPicker(std::initializer_list<const char*> presets, int maxChars = 0)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
    _label.set_xalign(0);
    _label.get_style_context()->add_class("quillo-field-label");
    for (const char* r : presets) {
      auto b = std::make_unique<Gtk::Button>(r);
      name(*b, r);
      b->get_style_context()->add_class("quillo-filter-chip");
      b->signal_clicked().connect([this, r] { _entry.set_text(r); });
      _presets.add(*b);
      _buttons.push_back(std::move(b));
    }
    _presets.set_selection_mode(Gtk::SELECTION_NONE);
    _presets.set_max_children_per_line(2);
    // Two a row at the least: asked for its height at its narrowest, the box would otherwise
    // keep room for one a row and leave a gap under the field.
    _presets.set_min_children_per_line(2);
    name(_entry, "Reason");
    if (maxChars > 0) _entry.set_max_length(maxChars);
    pack_start(_label, false, false);
    pack_start(_presets, false, false);
    pack_start(_entry, false, false);
  }

  // The reason as typed or picked, without surrounding blanks; empty when none was given.
  std::string reason() const {
    const std::string typed = _entry.get_text();
    return std::string(trimText(typed));
  }
  Gtk::Entry& entry() { return _entry; }

 private:
  Gtk::Label _label{"Reason (required)"};
  Gtk::FlowBox _presets;
  std::vector<std::unique_ptr<Gtk::Button>> _buttons;
  Gtk::Entry _entry;
};

}  // namespace pos::ui
