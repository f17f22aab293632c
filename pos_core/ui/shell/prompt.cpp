#include "pos_core/ui/shell/prompt.hpp"

#include <memory>

#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"

namespace pos::ui {

namespace {

struct TextDialog {
  explicit TextDialog(const TextQuestion& q) {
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
    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(12);
    content->pack_start(heading, false, false);
    content->pack_start(entry, false, false);

    Gtk::Button* button = dialog.add_button(q.button, Gtk::RESPONSE_OK);
    button->get_accessible()->set_name(q.button);
    button->get_style_context()->add_class("suggested-action");
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.signal_response().connect([this](int response) {
      if (response == Gtk::RESPONSE_OK)
        answer.give(std::string(entry.get_text()));
      else
        answer.give(std::nullopt);
      dialog.hide();
    });
  }

  Gtk::Dialog dialog;
  Gtk::Label heading;
  Gtk::Entry entry;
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
