// The application entry: run by the UI host inside the launcher's window.
#include <gtkmm.h>

#include <memory>

#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/print/kot_hook.hpp"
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

  pos::PosStore* store = app.store.get();
  pos::Printers* printers = app.printers.get();
  store->setKotHook([store, printers](std::vector<pos::Json> kots, pos::Json order) {
    auto toast = [store](std::string text) { store->toast(std::move(text)); };
    pos::printKots(*printers, std::move(kots), std::move(order), std::move(toast)).detach();
  });
  store->setTicketHook([store, printers](std::vector<pos::Json> tickets, pos::Json) {
    auto toast = [store](std::string text) { store->toast(std::move(text)); };
    pos::printKitchenTickets(*printers, std::move(tickets), std::move(toast)).detach();
  });

  auto* posApp = Gtk::manage(new pos::ui::PosApp(*store, *printers));
  container->add(*posApp);
  posApp->show();

  store->init().detach();
}
