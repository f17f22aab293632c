// The root screen: follows the store's screen and shows one page at a time.
#pragma once
#include <gtkmm.h>

namespace pos::ui {

// The page shown while the device decides where to start: an empty page with a centred spinner.
class LoadingScreen : public Gtk::Box {
 public:
  LoadingScreen();

 private:
  Gtk::Spinner _spinner;
};

class PosApp : public Gtk::Box {
 public:
  PosApp();

 private:
  LoadingScreen _loading;
};

}  // namespace pos::ui
