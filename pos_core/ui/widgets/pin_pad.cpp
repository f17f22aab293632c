#include "pos_core/ui/widgets/pin_pad.hpp"

#include <gdk/gdkkeysyms.h>
#include <glib.h>

#include <exception>
#include <utility>

namespace pos::ui {

namespace {

// Row by row, as on a phone: 1 2 3 / 4 5 6 / 7 8 9 / ⌫ 0 OK.
const char* const kKeyLabels[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", kPinBackspace, "0", kPinOk};

// The pad key a keyboard key stands for, or nullptr. Shortcuts with Ctrl, Alt or Super are left
// to the window.
const char* keyFor(const GdkEventKey* e) {
  if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) return nullptr;
  static const char* const digits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  guint k = e->keyval;
  if (k >= GDK_KEY_0 && k <= GDK_KEY_9) return digits[k - GDK_KEY_0];
  if (k >= GDK_KEY_KP_0 && k <= GDK_KEY_KP_9) return digits[k - GDK_KEY_KP_0];
  switch (k) {
    case GDK_KEY_BackSpace:
      return kPinBackspace;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return kPinOk;
    default:
      return nullptr;
  }
}

}  // namespace

PinPad::PinPad(Submit submit, std::function<void()> back)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), _onSubmit(std::move(submit)), _onBack(std::move(back)) {
  get_style_context()->add_class("quillo-pad");
  // The pad, not its keys, holds the focus: Enter then means "OK" instead of pressing whichever
  // key was clicked last, and the keys stay one tap each for touch screens.
  set_can_focus(true);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);

  _title.get_style_context()->add_class("quillo-heading");
  _title.set_justify(Gtk::JUSTIFY_CENTER);
  _title.set_line_wrap(true);
  _title.set_max_width_chars(28);
  pack_start(_title, false, false);

  _mask.get_style_context()->add_class("quillo-pin-mask");
  pack_start(_mask, false, false);

  _wait.get_style_context()->add_class("quillo-pad-wait");
  _wait.set_justify(Gtk::JUSTIFY_CENTER);
  _wait.set_line_wrap(true);
  _wait.set_max_width_chars(28);
  _wait.set_no_show_all(true);
  pack_start(_wait, false, false);

  _keys.set_row_spacing(10);
  _keys.set_column_spacing(10);
  _keys.set_row_homogeneous(true);
  _keys.set_column_homogeneous(true);
  _keys.set_halign(Gtk::ALIGN_CENTER);
  for (int i = 0; i < 12; ++i) {
    Gtk::Button& key = _key[i];
    std::string label = kKeyLabels[i];
    key.set_label(label);
    key.get_accessible()->set_name(label);
    key.get_style_context()->add_class("quillo-key");
    if (label == kPinOk) key.get_style_context()->add_class("suggested-action");
    key.set_can_focus(false);
    key.set_focus_on_click(false);
    key.set_size_request(72, 56);
    key.signal_clicked().connect([this, label] {
      grab_focus();
      press(label);
    });
    _keys.attach(key, i % 3, i / 3);
  }
  pack_start(_keys, false, false);

  _back.set_label("Back");
  _back.get_accessible()->set_name("Back");
  _back.set_halign(Gtk::ALIGN_CENTER);
  _back.signal_clicked().connect([this] {
    if (_onBack) _onBack();
  });
  pack_start(_back, false, false);

  _render();
  show_all_children();
}

PinPad::~PinPad() = default;

void PinPad::set_title(const std::string& text) {
  if (_title.get_text() != text) _title.set_text(text);
  get_accessible()->set_name(text);
}

void PinPad::reset() {
  _session.renew();
  const bool waiting = _state.waiting;
  _state = PinPadState{};
  _state.waiting = waiting;
  _render();
}

void PinPad::setWait(const std::string& text) {
  _state.waiting = !text.empty();
  if (_state.waiting) _state.digits.clear();
  if (_wait.get_text() != text) _wait.set_text(text);
  _wait.set_visible(_state.waiting);
  _render();
}

void PinPad::press(const std::string& key) {
  PinEffect effect = pressKey(_state, key);
  _render();
  if (effect == PinEffect::submit) _submit();
}

bool PinPad::on_key_press_event(GdkEventKey* event) {
  if (const char* key = keyFor(event)) {
    press(key);
    return true;
  }
  return Gtk::Box::on_key_press_event(event);
}

bool PinPad::on_focus(Gtk::DirectionType direction) {
  const bool forward = direction == Gtk::DIR_TAB_FORWARD || direction == Gtk::DIR_DOWN || direction == Gtk::DIR_RIGHT;
  const bool canBack = _back.is_visible() && _back.is_sensitive();
  if (has_focus()) return forward && canBack && _back.child_focus(direction);
  if (_back.has_focus()) {
    if (forward) return false;
    grab_focus();
    return true;
  }
  // Coming in from outside: backwards meets "Back" first, as it comes last in the pad.
  if (!forward && canBack && _back.child_focus(direction)) return true;
  grab_focus();
  return true;
}

bool PinPad::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  bool done = Gtk::Box::on_draw(cr);
  if (has_visible_focus())
    get_style_context()->render_focus(cr, 0, 0, get_allocated_width(), get_allocated_height());
  return done;
}

void PinPad::_submit() {
  Task<bool> answer;
  try {
    if (_onSubmit) answer = _onSubmit(_state.digits);
  } catch (const std::exception& e) {
    g_warning("PIN check could not start: %s", e.what());
  }
  if (!answer.valid()) {
    _finish(false);
    return;
  }
  _await(this, _session.token(), std::move(answer)).detach();
}

Task<void> PinPad::_await(PinPad* pad, std::weak_ptr<void> session, Task<bool> answer) {
  bool accepted = false;
  try {
    accepted = co_await std::move(answer);
  } catch (const std::exception& e) {
    // The submit action reports its own failures; one that escapes it counts as a refusal.
    g_warning("PIN check failed: %s", e.what());
  } catch (...) {
    g_warning("PIN check failed");
  }
  // The pad was reset or destroyed meanwhile (its screen was left, the dialog closed).
  if (session.expired()) co_return;
  pad->_finish(accepted);
}

void PinPad::_finish(bool accepted) {
  finishSubmit(_state, accepted);
  _render();
}

void PinPad::_render() {
  std::string mask = pinMask(_state.digits);
  if (_mask.get_text() != mask) _mask.set_text(mask);
  // Greyed keys while a PIN is checked show that the pad is waiting; the pad keeps the focus.
  const bool keys = !_state.busy && !_state.waiting;
  if (_keys.get_sensitive() != keys) _keys.set_sensitive(keys);
}

}  // namespace pos::ui
