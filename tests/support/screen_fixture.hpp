// A screen of the program in a real window over a store that is ready to sell (the sample outlet,
// staff and a numbering series), with the printer settings of the same database. Dialogs left
// open by a test are answered before the window goes.
#pragma once
#include <gtkmm.h>

#include <memory>

#include "data/store_fixture.hpp"
#include "pos_core/print/printers.hpp"
#include "support/main_loop.hpp"

namespace pos::test {

class ScreenTest : public SaleTest {
 protected:
  void SetUp() override {
    SaleTest::SetUp();
    printers = std::make_unique<Printers>(db);
    window.set_default_size(1000, 700);
    window.show_all();
  }
  void TearDown() override {
    closeDialogs();
    window.remove();
    SaleTest::TearDown();
  }

  // Answers every dialog still open, as Cancel would; a fixture that owns its screen calls it
  // before the screen goes.
  void closeDialogs() {
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
      if (auto* d = dynamic_cast<Gtk::Dialog*>(w); d && d->get_visible()) d->response(Gtk::RESPONSE_CANCEL);
    drain();
  }

  // Puts `screen` alone in the window and lets it draw.
  void show(Gtk::Widget& screen) {
    window.remove();
    window.add(screen);
    screen.show();
    drain();
  }

  std::unique_ptr<Printers> printers;
  Gtk::Window window;
};

}  // namespace pos::test
