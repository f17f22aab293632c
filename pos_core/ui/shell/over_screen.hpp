// A screen shown over the point-of-sale screen (the receipt, the inbox, the settings): a title
// bar, with a back button and Escape as back unless the screen has its own way out, and a
// lifetime that actions ending after the screen is gone find expired. The point-of-sale screen
// opens one with PosPage::_open<Screen>(its arguments…), appending how it closes.
#pragma once
#include <gdk/gdkkeysyms.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "pos_core/core/signal.hpp"
#include "pos_core/ui/shell/lifetime.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

class OverScreen : public Gtk::Box {
 public:
  // The store changed while the screen is shown: it refreshes for the changes it shows.
  virtual void follow(Changes what) {}
  // Puts the keyboard on the screen's first control (the back button when it has one), so that
  // Escape and Tab work from the moment it shows.
  virtual void focusFirst() { child_focus(Gtk::DIR_TAB_FORWARD); }

 protected:
  // The title bar is packed first; the screen packs its body below it and may add buttons to
  // the bar's end. Without `back` the bar holds only the title and Escape is left alone: the
  // screen offers its own way on (the receipt's "New order").
  OverScreen(const std::string& title, std::function<void()> onClose, bool back = true)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _onClose(std::move(onClose)), _hasBack(back) {
    if (back) {
      titleBar(_bar, _back, _title, title, _onClose);
    } else {
      _bar.get_style_context()->add_class("quillo-title-bar");
      _title.set_text(title);
      _title.get_style_context()->add_class("quillo-title");
      _title.set_xalign(0);
      _title.set_ellipsize(Pango::ELLIPSIZE_END);
      _bar.pack_start(_title, true, true);
    }
    pack_start(_bar, false, false);
  }

  void close() const {
    if (_onClose) _onClose();
  }
  void setTitle(const std::string& text) { setText(_title, text); }
  // The token that guard and continuations check: expired once the screen is gone.
  std::weak_ptr<void> alive() const { return _lifetime.token(); }

  bool on_key_press_event(GdkEventKey* event) override {
    if (_hasBack && event->keyval == GDK_KEY_Escape) {
      close();
      return true;
    }
    return Gtk::Box::on_key_press_event(event);
  }

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};

 private:
  std::function<void()> _onClose;
  const bool _hasBack;
  Gtk::Button _back;
  Gtk::Label _title;
  // Gone with the screen: an action that ends later shows nothing.
  Lifetime _lifetime;
};

}  // namespace pos::ui
