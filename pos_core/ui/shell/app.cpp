/*
 * Builds the root overlay, a stack of four pages with a notice bar laid over it, and keeps it in
 * step with the store. Store changes go to _follow, which switches to the page the store names or
 * refreshes the visible one. Toasts go to the bar, whose queue is emptied by a timer. The stack's
 * child names must match what nameOf returns, or a switch would find no page.
 */
#include "pos_core/ui/shell/app.hpp"

#include "pos_core/ui/shell/theme.hpp"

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
  // While a notice is up, the running timer will reach the new text, so only an idle bar has to be
  // started here.
  if (!get_reveal_child()) _next();
}

void NoticeBar::_next() {
  // Runs from push or from the timer itself, so at most one timer is pending. With 4000 ms, texts
  // pushed at 0 and 1000 ms show from 0 and 4000, and the bar slides away at 8000.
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

namespace {
const char* nameOf(Screen s) {
  switch (s) {
    case Screen::setup: return "setup";
    case Screen::lock: return "lock";
    case Screen::pos: return "pos";
    case Screen::loading: break;
  }
  return "loading";
}
}  // namespace

PosApp::PosApp(PosStore& store, Printers& printers, unsigned noticeMs)
    : _store(store), _printers(printers), _setup(store), _lock(store), _pos(store, printers), _notices(noticeMs) {
  // The static makes this run once per process, even when several PosApp objects are built.
  static const bool named = (Glib::set_application_name("Quillo"), true);
  (void)named;
  installTheme();
  get_style_context()->add_class("quillo-root");
  _stack.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  _stack.set_transition_duration(200);
  _stack.add(_loading, "loading");
  _stack.add(_setup, "setup");
  _stack.add(_lock, "lock");
  _stack.add(_pos, "pos");
  add(_stack);
  add_overlay(_notices);
  _stack.show_all();
  _notices.show();
  _changed = _store.subscribe([this](Changes what) { _follow(what); });
  _toasts = _store.listenToasts([this](const std::string& text) { _notices.push(text); });
  _stack.set_visible_child("loading");
  _follow(Page::everything());
}

PosApp::~PosApp() = default;

bool PosApp::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  get_style_context()->render_background(cr, 0, 0, get_allocated_width(), get_allocated_height());
  return Gtk::Overlay::on_draw(cr);
}

Page& PosApp::page(Screen s) {
  switch (s) {
    case Screen::setup: return _setup;
    case Screen::lock: return _lock;
    case Screen::pos: return _pos;
    case Screen::loading: break;
  }
  return _loading;
}

// The screen switch has no memory of its own: it always shows what the store names. Only the
// visible page is refreshed; a page brought into view is refreshed whole.
void PosApp::_follow(Changes what) {
  Screen next = _store.screen();
  if (next != _shown) {
    page(_shown).left();
    _shown = next;
    Page& p = page(next);
    // The incoming page is filled while still hidden, so the crossfade doesn't reveal old content;
    // shown() follows once it is the visible child.
    p.refresh(Page::everything());
    _stack.set_visible_child(nameOf(next));
    p.shown();
    return;
  }
  page(_shown).refresh(what);
}

}  // namespace pos::ui
