// The application entry: run by the UI host inside the launcher's window.
#include <gtkmm.h>

#include <memory>

#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/core/timers.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/shell/app.hpp"
#include "pos_core/ui/shell/host.h"

namespace {

// The objects that live for the whole run, created in start-up order.
struct App {
  pos::LocalDb db;
  std::unique_ptr<pos::Api> api;
  std::unique_ptr<pos::PosStore> store;
  std::unique_ptr<pos::Printers> printers;
  pos::GlibTimers timers;
  std::unique_ptr<pos::PrintQueue> printQueue;
};

}  // namespace

extern "C" void quillo_app_entry(const char* const* arguments, GtkContainer* root) {
  (void)arguments;  // no option is interpreted
  // The launcher is a C program: bring up the C++ bindings before the first gtkmm object.
  Gtk::Main::init_gtkmm_internals();

  auto* container = Glib::wrap(root);
  static App app;
  try {
    app.db.open();
  } catch (const std::exception& e) {
    // Without its database the terminal can do nothing safely: say why instead of starting.
    auto* label = Gtk::manage(new Gtk::Label(std::string("Could not open the local database: ") + e.what()));
    label->set_line_wrap(true);
    container->add(*label);
    label->show();
    return;
  }
  app.api = std::make_unique<pos::Api>(QUILLO_DEFAULT_SERVER_URL);
  app.store = std::make_unique<pos::PosStore>(app.db, *app.api);
  app.printers = std::make_unique<pos::Printers>(app.db);
  app.printers->load();

  app.printQueue = std::make_unique<pos::PrintQueue>(app.db, *app.printers, app.timers);

  pos::PosStore* store = app.store.get();
  pos::PrintQueue* queue = app.printQueue.get();
  queue->setNotice([store](std::string text) { store->toast(std::move(text)); });
  // A bill's copy counts once it is on paper: a copy that never printed is no copy.
  queue->setOnPrinted([store](const pos::PrintJob& job) {
    if (job.kind == "bill") store->markPrinted(job.ref).detach();
  });
  store->setPrintQueue(queue);
  // The tickets' jobs were stored with them; these only wake the queue.
  store->setKotHook([queue](std::vector<pos::Json>, pos::Json) { queue->kick(); });
  store->setTicketHook([queue](std::vector<pos::Json>, pos::Json) { queue->kick(); });

  auto* posApp = Gtk::manage(new pos::ui::PosApp(*store, *app.printers));
  container->add(*posApp);
  posApp->show();

  store->init().detach();
  // What waited when the program last stopped prints now.
  queue->start();
}
