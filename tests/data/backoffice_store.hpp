// Fixtures of the tests that speak to the outlet's real back office.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "backoffice/server_fixture.hpp"
#include "store_fixture.hpp"

namespace pos::test {

// A terminal store and the outlet's real back office on a free loopback port.
class WithBackoffice : public StoreTest {
 protected:
  bo_test::TestServer server;

  void SetUp() override {
    StoreTest::SetUp();
    drive(store->setServer("  " + base() + "//  "));
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port); }
  void TearDown() override {
    // Our idle connections would outlive the server they belong to: close them with it.
    api.closeConnections();
    StoreTest::TearDown();
  }
  void pairNow() { drive(store->pair(" " + server.bo->newPairingCode() + " "), 20000); }
  // Everything queued reaches the server.
  void pushAll() {
    drive(store->flush(), 20000);
    ASSERT_EQ(db.outboxCount(), 0);
  }
  const Json& firstItem(const char* name) {
    for (const Json& i : store->items())
      if (i["name"] == name) return i;
    throw std::runtime_error(std::string("no item ") + name);
  }
};

// Another terminal of the same outlet: its own folder, database, client and store.
struct Terminal {
  TempDir dir;
  LocalDb db;
  Api api;
  ManualTimers timers;
  std::unique_ptr<PosStore> store;
  Terminal(const std::string& server, Clock& clock) : api(server) {
    db.open(dir.path);
    store = std::make_unique<PosStore>(db, api, timers, clock);
  }
  ~Terminal() { api.closeConnections(); }
};

}  // namespace pos::test
