/*
 * Puts a page with a spinner into the root overlay and lays a bar of short notices over its bottom
 * edge. The store drives both: a change of screen updates the screen remembered as shown, and a
 * toast joins the bar's queue. Notices appear one at a time in the order they came, and a timer
 * moves from one to the next.
 */
#include "pos_core/ui/app.hpp"

#include "pos_core/ui/theme.hpp"

namespace pos::ui {

LoadingScreen::LoadingScreen() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  _spinner.set_halign(Gtk::ALIGN_CENTER);
  _spinner.set_valign(Gtk::ALIGN_CENTER);
  _spinner.set_size_request(48, 48);
  _spinner.get_accessible()->set_name("Loading");
  _spinner.start();
  pack_start(_spinner, true, true);
  show_all_children();
}

NoticeBar::NoticeBar(unsigned showMs) : _showMs(showMs) {
  set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_END);
  set_margin_bottom(16);
  _label.set_line_wrap(true);
  _label.set_max_width_chars(80);
  _label.get_style_context()->add_class("quillo-notice");
  add(_label);
  _label.show();
  set_reveal_child(false);
}

void NoticeBar::push(std::string text) {
  _queue.push_back(std::move(text));
  // A revealed bar has a timer running that will reach the new text; moving on here would cut the
  // present notice short. Three texts pushed together at 4000 ms each keep the bar up for about 12
  // seconds.
  if (!get_reveal_child()) _next();
}

void NoticeBar::_next() {
  _timer.disconnect();
  if (_queue.empty()) {
    set_reveal_child(false);
    return;
  }
  _label.set_text(_queue.front());
  _label.get_accessible()->set_name(_queue.front());
  _queue.pop_front();
  set_reveal_child(true);
  _timer = Glib::signal_timeout().connect(
      [this] {
        _next();
        return false;
      },
      _showMs);
}

PosApp::PosApp(PosStore& store, Printers& printers, unsigned noticeMs)
    : _store(store), _printers(printers), _notices(noticeMs) {
  installTheme();
  get_style_context()->add_class("quillo-root");
  add(_page);
  add_overlay(_notices);
  _page.pack_start(_loading, true, true);
  _page.show_all();
  _notices.show();
  _changed = _store.subscribe([this](Changes what) {
    if (what.has(Change::screen)) _follow();
  });
  _toasts = _store.listenToasts([this](const std::string& text) { _notices.push(text); });
  _follow();
}

PosApp::~PosApp() = default;

// The screen switch has no memory of its own: it always shows what the store names. Until a
// screen has its own page the loading page stands in for it.
void PosApp::_follow() { _shown = _store.screen(); }

}  // namespace pos::ui
