// A screen shown over the point-of-sale screen (the inbox, the settings): a title bar with a
// back button, Escape as back, and a token that actions ending after the screen is gone find
// expired.
#pragma once
#include <gdk/gdkkeysyms.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

class OverScreen : public Gtk::Box {
 protected:
  // The title bar is packed first; the screen packs its body below it and may add buttons to
  // the bar's end.
  OverScreen(const std::string& title, std::function<void()> onClose)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _onClose(std::move(onClose)) {
    set_can_focus(true);
    titleBar(_bar, _back, _title, title, _onClose);
    pack_start(_bar, false, false);
  }

  void close() const {
    if (_onClose) _onClose();
  }

  bool on_key_press_event(GdkEventKey* event) override {
    if (event->keyval == GDK_KEY_Escape) {
      close();
      return true;
    }
    return Gtk::Box::on_key_press_event(event);
  }

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  // Gone with the screen: an action that ends later shows nothing.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);

 private:
  std::function<void()> _onClose;
  Gtk::Button _back;
  Gtk::Label _title;
};

}  // namespace pos::ui
