// The storage under the back office's rules: units of work and savepoints.
#include "tests/backoffice/server_fixture.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace bo_test {
namespace {

using backoffice::store::Records;
using backoffice::store::Storage;

std::vector<std::string> loggedIds(Storage& storage, const std::string& outletId) {
  std::vector<std::string> ids;
  for (const auto& c : storage.read([&](Records& r) { return r.changesAfter(outletId, 0, 100); }))
    ids.push_back(c.entityId);
  return ids;
}

TEST(BackofficeStore, AUnitOfWorkIsKeptWholeOrNotAtAll) {
  TempDir dir;
  auto storage = Storage::open(dir.path() + "/store.db");
  struct Refused {};

  // A unit that throws leaves nothing behind, and its exception reaches the caller.
  EXPECT_THROW(storage->write([](Records& r) {
    r.logChange("outlet-1", "item", "lost");
    throw Refused{};
  }),
               Refused);
  EXPECT_EQ(loggedIds(*storage, "outlet-1"), std::vector<std::string>{});

  // The storage goes on working after it, and what a unit returns is the call's result.
  int64_t cursor = storage->write([](Records& r) {
    r.logChange("outlet-1", "item", "kept");
    return r.cursorOf("outlet-1");
  });
  EXPECT_GT(cursor, 0);
  EXPECT_EQ(storage->read([](Records& r) { return r.cursorOf("outlet-1"); }), cursor);

  // A savepoint rolled back takes back its own rows only.
  storage->write([](Records& r) {
    r.logChange("outlet-1", "item", "before");
    r.savepoint("step");
    r.logChange("outlet-1", "item", "undone");
    r.rollbackToSavepoint("step");
    r.releaseSavepoint("step");
    r.logChange("outlet-1", "item", "after");
  });
  EXPECT_EQ(loggedIds(*storage, "outlet-1"), (std::vector<std::string>{"kept", "before", "after"}));
}

}  // namespace
}  // namespace bo_test
