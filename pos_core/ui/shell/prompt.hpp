// A question with one line of text for its answer: a weight, a phone number, a reason.
#pragma once
#include <gtkmm.h>

#include <optional>
#include <string>

#include "pos_core/core/task.hpp"

namespace pos::ui {

struct TextQuestion {
  std::string title;    // the window's title, repeated inside and naming the field
  std::string initial;  // the field's text at opening, selected so that typing replaces it
  std::string button = "OK";
  Gtk::InputPurpose purpose = Gtk::INPUT_PURPOSE_FREE_FORM;
};

// The field's text when the button (or Enter) answers; nothing when the dialog was closed another
// way (Escape, the window's close).
Task<std::optional<std::string>> askText(Gtk::Widget& context, TextQuestion question);

}  // namespace pos::ui
