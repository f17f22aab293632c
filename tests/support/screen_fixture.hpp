// A screen of the program in a real window over a store that is ready to sell (the sample outlet,
// staff and a numbering series), with the printer settings of the same database and, when a
// test asks for it, the print queue. Dialogs left
// open by a test are answered before the window goes.
#pragma once
#include <gtkmm.h>

#include <memory>

#include "data/store_fixture.hpp"
#include "pos_core/data/print_queue.hpp"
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
    if (queue) {
      store->setPrintQueue(nullptr);
      queue.reset();
    }
    SaleTest::TearDown();
  }

  // Gives the store the print queue the program runs with: its notices are the store's, a bill
  // printed counts its copy, and its waits between tries run when the test fires the "print"
  // timers.
  PrintQueue& useQueue() {
    if (!queue) {
      queue = std::make_unique<PrintQueue>(db, *printers, timers, clock);
      queue->setNotice([this](std::string text) { store->toast(std::move(text)); });
      queue->setOnPrinted([this](const PrintJob& job) {
        if (job.kind == "bill") store->markPrinted(job.ref).detach();
      });
      store->setPrintQueue(queue.get());
    }
    return *queue;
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
  std::unique_ptr<PrintQueue> queue;
  Gtk::Window window;
};

}  // namespace pos::test
