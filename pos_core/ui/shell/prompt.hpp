// A question with one line of text for its answer: a weight, a phone number, a reason.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "pos_core/core/task.hpp"

namespace pos::ui {

struct TextQuestion {
  std::string title;    // the window's title, repeated inside and naming the field
  std::string initial;  // the field's text at opening, selected so that typing replaces it
  std::string button = "OK";
  Gtk::InputPurpose purpose = Gtk::INPUT_PURPOSE_FREE_FORM;
  // What is wrong with an answer, shown under the field while the dialog stays open; empty when
  // the text will do. Without it every text is an answer.
  std::function<std::string(const std::string& text)> problem = {};
  // Whether `typed` may go into the field after `current`; what it refuses never enters, and
  // `typingHint` says what the field takes.
  std::function<bool(const std::string& current, const std::string& typed)> allowed = {};
  std::string typingHint = {};
};

// The field's text when the button (or Enter) answers; nothing when the dialog was closed another
// way ("Cancel", Escape, the window's close).
Task<std::optional<std::string>> askText(Gtk::Widget& context, TextQuestion question);

}  // namespace pos::ui
