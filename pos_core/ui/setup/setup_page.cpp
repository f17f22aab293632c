/*
 * Builds the device setup form and turns a press of the connect button, or Enter in a field, into
 * one connection attempt at a time. _go() marks the page busy and starts _connectNow(), which runs
 * _attempt() under guard() and touches the page again only if it still exists. _render() derives
 * the counter, the button and the visible half of the form from the fields and _busy, so code that
 * changes _busy calls it afterwards. onLeft() supplies the starting state, both at construction
 * and after a visit.
 */
#include "pos_core/ui/widgets/label_util.hpp"
#include "pos_core/ui/setup/setup_page.hpp"

#include <cmath>

#include "pos_core/domain/text.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/setup/setup_view.hpp"
#include "pos_core/ui/shell/theme.hpp"

namespace pos::ui {

namespace {

// A point-of-sale terminal in the brand colour: a screen on a stand over a drawer.
bool drawTerminal(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
  // The drawing is laid out on a 56 by 56 grid, scaled to the shorter side and centred. In a 112
  // by 56 area s is 1 and the picture starts 28 pixels in. The translation comes before the
  // scaling, so its offsets are in widget pixels.
  const double s = std::min(w, h) / 56.0;
  cr->translate((w - 56 * s) / 2, (h - 56 * s) / 2);
  cr->scale(s, s);
  cr->set_source_rgb(0x6C / 255.0, 0x3B / 255.0, 0xEA / 255.0);
  // Cairo joins the four corner arcs with straight edges. The new sub-path keeps it from also
  // drawing a line from the previous shape to the first arc.
  auto rounded = [&](double x, double y, double rw, double rh, double r) {
    cr->begin_new_sub_path();
    cr->arc(x + rw - r, y + r, r, -M_PI / 2, 0);
    cr->arc(x + rw - r, y + rh - r, r, 0, M_PI / 2);
    cr->arc(x + r, y + rh - r, r, M_PI / 2, M_PI);
    cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
  };
  rounded(8, 6, 40, 24, 4);     // screen
  cr->rectangle(25, 30, 6, 8);  // stand
  rounded(4, 38, 48, 14, 4);    // drawer
  cr->fill();
  cr->set_source_rgb(1, 1, 1);
  cr->rectangle(12, 10, 32, 16);  // the screen's glass
  cr->fill();
  cr->set_source_rgb(0x6C / 255.0, 0x3B / 255.0, 0xEA / 255.0);
  cr->rectangle(16, 14, 14, 3);
  cr->rectangle(16, 20, 22, 3);
  cr->fill();
  cr->set_source_rgb(1, 1, 1);
  cr->rectangle(20, 44, 16, 2);  // the drawer's handle
  cr->fill();
  return true;
}

}  // namespace

// The page owns the caption and box through the two vectors. The returned reference stays good as
// they grow, because only the pointers move, not the widgets.
Gtk::Box& SetupPage::_field(const char* label, Gtk::Entry& entry) {
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  auto caption = std::make_unique<Gtk::Label>(label);
  caption->set_xalign(0);
  caption->get_style_context()->add_class("quillo-field-label");
  caption->set_mnemonic_widget(entry);
  name(entry, label);
  entry.set_activates_default(false);
  entry.signal_activate().connect([this] { _go(); });
  box->pack_start(*caption, false, false);
  box->pack_start(entry, false, false);
  Gtk::Box& out = *box;
  _fieldLabels.push_back(std::move(caption));
  _fieldBoxes.push_back(std::move(box));
  return out;
}

SetupPage::SetupPage(PosStore& store) : _store(store) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);

  _column.set_halign(Gtk::ALIGN_CENTER);
  _column.set_valign(Gtk::ALIGN_CENTER);
  _column.set_size_request(420, -1);
  _column.set_margin_top(32);
  _column.set_margin_bottom(32);
  _column.set_margin_start(24);
  _column.set_margin_end(24);

  _icon.set_size_request(56, 56);
  _icon.set_halign(Gtk::ALIGN_CENTER);
  _icon.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    return drawTerminal(cr, _icon.get_allocated_width(), _icon.get_allocated_height());
  });
  _name.set_text("Quillo");
  _name.get_style_context()->add_class("quillo-headline");
  _subtitle.set_text("Set up this device");
  _subtitle.get_style_context()->add_class("quillo-muted");
  _column.pack_start(_icon, false, false);
  _column.pack_start(_name, false, false);
  _column.pack_start(_subtitle, false, false, 4);

  _server.set_input_purpose(Gtk::INPUT_PURPOSE_URL);
  _column.pack_start(_field("Server URL", _server), false, false);

  // Two toggles of one group, drawn as a two-part selector.
  _codeMode.set_label("Pairing code");
  _ownerMode.set_label("Owner login");
  // In one group, switching either way toggles _ownerMode, so its handler alone is enough to
  // redraw for both choices.
  _ownerMode.join_group(_codeMode);
  for (Gtk::RadioButton* b : {&_codeMode, &_ownerMode}) {
    b->set_mode(false);
    name(*b, b->get_label());
    _segments.pack_start(*b, true, true);
  }
  _segments.get_style_context()->add_class("quillo-segments");
  _codeMode.set_active(true);
  _ownerMode.signal_toggled().connect([this] { _render(); });
  _column.pack_start(_segments, false, false);

  _code.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  _code.set_max_length(kPairingCodeLength);
  // Connected to run before the entry's own handler (the false below), since stopping the emission
  // must prevent the default insertion.
  _code.signal_insert_text().connect(
      [this](const Glib::ustring& text, int* position) {
        std::string allowed = acceptCodeInput(_code.get_text().raw(), text.raw());
        if (allowed == text.raw()) return;
        // Put in what may go in, in place of what was typed.
        _code.signal_insert_text().emission_stop();
        // This emits the signal again, but the filtered text now passes unchanged, so it goes no
        // deeper. With "12" in the field, pasting "3a4567" inserts "3456". The position is passed
        // by reference, so the caller's cursor ends up after the inserted text.
        if (!allowed.empty()) _code.insert_text(allowed, static_cast<int>(allowed.size()), *position);
      },
      false);
  _code.signal_changed().connect([this] { _render(); });
  _codeBox.pack_start(_field("6-digit code from Admin \u2192 Devices", _code), false, false);
  _count.set_xalign(1);
  _count.get_style_context()->add_class("quillo-version");
  _codeBox.pack_start(_count, false, false);
  _column.pack_start(_codeBox, false, false);

  _email.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  _password.set_visibility(false);
  _password.set_invisible_char(U'\u2022');
  _password.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  _ownerBox.pack_start(_field("Owner email", _email), false, false);
  _ownerBox.pack_start(_field("Password", _password), false, false);
  _ownerBox.pack_start(_field("Device name", _device), false, false);
  _column.pack_start(_ownerBox, false, false);

  _connect.get_style_context()->add_class("suggested-action");
  _connect.set_size_request(-1, 44);
  _connect.signal_clicked().connect([this] { _go(); });
  _column.pack_start(_connect, false, false, 4);

  _version.set_text(kAppVersionLabel);
  _version.get_style_context()->add_class("quillo-version");
  _column.pack_start(_version, false, false);

  add(_column);
  show_all_children();
  // Set after the children have been shown once: from here a show-all on a parent skips these two
  // boxes, and _render() alone decides which is visible.
  _ownerBox.set_no_show_all(true);
  _codeBox.set_no_show_all(true);
  onLeft();
}

void SetupPage::_render() {
  SetupView v = setupView(_ownerMode.get_active(), _code.get_text().raw(), _busy);
  setText(_count, v.codeCount);
  if (_connect.get_label() != v.button) {
    _connect.set_label(v.button);
    name(_connect, v.button);
  }
  // Only a running attempt disables the button; an incomplete code does not.
  _connect.set_sensitive(v.buttonEnabled);
  _codeBox.set_visible(!v.ownerMode);
  _ownerBox.set_visible(v.ownerMode);
  if (v.ownerMode) _ownerBox.show_all_children();
  else _codeBox.show_all_children();
}

// Nothing the store notifies changes this screen while it is shown: the fields are the user's.
void SetupPage::refresh(Changes) {}

void SetupPage::onLeft() {
  // Each visit starts afresh; the server field takes the server in use when the page shows.
  _busy = false;
  _code.set_text("");
  _email.set_text("");
  _password.set_text("");
  _device.set_text(kDefaultDeviceName);
  _codeMode.set_active(true);
  // Needed even though the setters above may redraw: they signal nothing when the values were
  // already the defaults.
  _render();
}

void SetupPage::shown() {
  _server.set_text(_store.serverUrl());
  // Taking focus can select the whole address, so the cursor is moved to the end afterwards, which
  // drops the selection and keeps the first keystroke from replacing it.
  _server.grab_focus();
  _server.set_position(-1);
}

Task<void> SetupPage::_attempt() {
  std::string url = _server.get_text().raw();
  // The server is set before either way of registering, so a failure here ends the attempt before
  // any code or login is sent.
  co_await _store.setServer(std::move(url));
  if (_ownerMode.get_active()) {
    std::string email(trimText(_email.get_text().raw()));
    // Unlike the email and device name, the password is not trimmed, as spaces may belong to it.
    std::string password = _password.get_text().raw();
    std::string device(trimText(_device.get_text().raw()));
    co_await _store.registerWithOwner(std::move(email), std::move(password), std::move(device));
  } else {
    std::string code = _code.get_text().raw();
    co_await _store.pair(std::move(code));
  }
}

void SetupPage::_go() {
  // Enter in a field gets here even while the button is insensitive, so this check is what
  // prevents a second attempt.
  if (_busy) return;
  _busy = true;
  _render();
  _connectNow(alive()).detach();
}

// The weak pointer is taken by value so that it lives in the coroutine's own frame and can be
// checked after the page is gone.
Task<void> SetupPage::_connectNow(std::weak_ptr<void> alive) {
  NoticeSink show = noticesOf(_store);
  Task<void> attempt = _attempt();
  co_await guard(std::move(show), std::move(attempt), alive);
  if (alive.expired()) co_return;  // the screen was left: paired, or the program moved on
  _busy = false;
  _render();
}

}  // namespace pos::ui
