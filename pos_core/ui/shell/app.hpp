// The root screen: follows the store's screen and shows one page at a time, with the store's
// notices in a bar at the bottom of the window, one after another.
#pragma once
#include <gtkmm.h>

#include <deque>
#include <string>

#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/lock/lock_page.hpp"
#include "pos_core/ui/shell/page.hpp"
#include "pos_core/ui/sale/pos_page.hpp"
#include "pos_core/ui/setup/setup_page.hpp"

namespace pos::ui {

// The page shown while the device decides where to start: an empty page with a centred spinner.
class LoadingScreen : public Gtk::Box, public Page {
 public:
  LoadingScreen();
  void refresh(Changes) override {}

 private:
  Gtk::Spinner _spinner;
};

// A queued bottom bar of notices: one text at a time, each for a few seconds.
class NoticeBar : public Gtk::Revealer {
 public:
  explicit NoticeBar(unsigned showMs = 4000);
  // The pending switch to the next notice must not outlive the bar.
  ~NoticeBar() override { _timer.disconnect(); }
  void push(std::string text);
  const std::deque<std::string>& waiting() const { return _queue; }
  std::string showing() const { return get_reveal_child() ? std::string(_label.get_text()) : std::string(); }

 private:
  void _next();
  Gtk::Label _label;
  unsigned _showMs;
  std::deque<std::string> _queue;
  sigc::connection _timer;
};

class PosApp : public Gtk::Overlay {
 public:
  PosApp(PosStore& store, Printers& printers, unsigned noticeMs = 4000);
  ~PosApp() override;

  Screen shown() const { return _shown; }
  NoticeBar& notices() { return _notices; }
  Page& page(Screen s);

 protected:
  // The view that hosts the root paints black; the root paints its own page behind everything.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  // Shows the page the store names, and brings the visible page up to date with what changed.
  void _follow(Changes what);

  PosStore& _store;
  Printers& _printers;
  Screen _shown = Screen::loading;
  Gtk::Stack _stack;
  LoadingScreen _loading;
  SetupPage _setup;
  LockPage _lock;
  PosPage _pos;
  NoticeBar _notices;
  Subscription _changed;
  Subscription _toasts;
};

}  // namespace pos::ui
