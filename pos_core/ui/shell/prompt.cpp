#include "pos_core/ui/shell/prompt.hpp"

#include <memory>

#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"

namespace pos::ui {

namespace {

struct TextDialog {
  explicit TextDialog(const TextQuestion& q) : problem(q.problem) {
    dialog.set_title(q.title);
    // The window title is not shown everywhere (a kiosk session may run without a window
    // manager), so the question is repeated inside.
    heading.set_text(q.title);
    heading.set_halign(Gtk::ALIGN_START);
    heading.set_line_wrap(true);
    heading.set_max_width_chars(30);
    heading.get_style_context()->add_class("quillo-title");
    entry.set_text(q.initial);
    entry.set_input_purpose(q.purpose);
    entry.set_activates_default(true);
    entry.get_accessible()->set_name(q.title);
    message.set_halign(Gtk::ALIGN_START);
    message.set_xalign(0);
    message.set_line_wrap(true);
    message.set_max_width_chars(36);
    message.get_style_context()->add_class("quillo-error");
    message.set_no_show_all(true);
    if (q.allowed) {
      entry.signal_insert_text().connect(
          [this, allowed = q.allowed, hint = q.typingHint](const Glib::ustring& text, int*) {
            if (allowed(entry.get_text().raw(), text.raw())) return;
            entry.signal_insert_text().emission_stop();
            say(hint);
          },
          false);
    }
    // A corrected text takes the complaint away (a refused paste leaves the text as it was).
    entry.signal_changed().connect([this] {
      if (entry.get_text().raw() != said) message.hide();
    });
    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(12);
    content->pack_start(heading, false, false);
    content->pack_start(entry, false, false);
    content->pack_start(message, false, false);

    // A way out by touch, beside the answer.
    Gtk::Button* cancel = dialog.add_button("Cancel", Gtk::RESPONSE_CANCEL);
    cancel->get_accessible()->set_name("Cancel");
    Gtk::Button* button = dialog.add_button(q.button, Gtk::RESPONSE_OK);
    button->get_accessible()->set_name(q.button);
    button->get_style_context()->add_class("suggested-action");
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.signal_response().connect([this](int response) {
      if (response != Gtk::RESPONSE_OK) {
        answer.give(std::nullopt);
        dialog.hide();
        return;
      }
      std::string text = entry.get_text().raw();
      if (problem) {
        if (std::string why = problem(text); !why.empty()) {
          // The dialog stays: the cashier corrects the text or cancels.
          say(why);
          entry.grab_focus();
          return;
        }
      }
      answer.give(std::move(text));
      dialog.hide();
    });
  }

  void say(const std::string& text) {
    if (text.empty()) return;
    said = entry.get_text().raw();
    message.set_text(text);
    message.get_accessible()->set_name(text);
    message.show();
  }

  Gtk::Dialog dialog;
  Gtk::Label heading;
  Gtk::Entry entry;
  Gtk::Label message;
  std::string said;  // the field's text when the message was shown
  const std::function<std::string(const std::string&)> problem;
  Answer<std::optional<std::string>> answer;
};

}  // namespace

Task<std::optional<std::string>> askText(Gtk::Widget& context, TextQuestion question) {
  auto d = std::make_unique<TextDialog>(question);
  prepareDialog(d->dialog, context);
  d->dialog.show_all();
  d->entry.grab_focus();
  d->entry.select_region(0, -1);
  Answer<std::optional<std::string>> answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}

}  // namespace pos::ui
