// The program's root in a real window over a fresh store and database: what the launcher
// shows, without a server behind it (the API points at a port nothing listens on).
#pragma once
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "data/temp_dir.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/shell/app.hpp"
#include "support/main_loop.hpp"

namespace pos::test {

class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.open(dir.path);
    store = std::make_unique<PosStore>(db, api, timers);
    printers = std::make_unique<Printers>(db);
    app = std::make_unique<ui::PosApp>(*store, *printers, 60);
    window.add(*app);
    window.show_all();
  }
  void TearDown() override {
    window.remove();
    app.reset();
    store.reset();
    db.close();
  }

  TempDir dir;
  LocalDb db;
  Api api{"http://127.0.0.1:9"};
  ManualTimers timers;
  std::unique_ptr<PosStore> store;
  std::unique_ptr<Printers> printers;
  Gtk::Window window;
  std::unique_ptr<ui::PosApp> app;
};

}  // namespace pos::test
