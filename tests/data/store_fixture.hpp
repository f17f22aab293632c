// A store on a real database file in a temporary folder, with timers the test fires itself.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pos_core/core/timers.hpp"
#include "pos_core/data/store.hpp"
#include "support/main_loop.hpp"
#include "temp_dir.hpp"

namespace pos::test {

// A small outlet: a bar item, a pizza with a takeaway price, variants and add-ons, an item sold
// by weight in a category that has no station, an unavailable item, two tables.
inline Json sampleBoot() {
  return Json::parse(R"({
    "device": {"id": "dev-1", "name": "Till 1", "series_prefix": "A", "fy": "24-25",
               "next_invoice_seq": 1, "next_kot_seq": 1},
    "outlet": {"id": "out-1", "name": "Cafe Quillo", "default_order_type": "takeaway", "state_code": "29",
               "extra_setting": {"kept": true}},
    "categories": [{"id": "c-bev", "name": "Beverages", "station": "bar"},
                   {"id": "c-main", "name": "Mains"},
                   {"id": "c-deli", "name": "Deli"}],
    "items": [
      {"id": "tea", "name": "Tea", "price": 2000, "category_id": "c-bev", "rate_bps": 500, "hsn_sac": "0902",
       "price_includes_tax": true},
      {"id": "pizza", "name": "Pizza", "price": 10000, "prices": {"takeaway": 11000}, "category_id": "c-main",
       "rate_bps": 500, "packaging_charge": 1500,
       "variants": [{"id": "v-s", "name": "Small", "price": 9000},
                    {"id": "v-l", "name": "Large", "price": 15000, "prices": {"takeaway": 16000}}],
       "addon_groups": [{"name": "Toppings", "addons": [{"id": "a1", "name": "Cheese", "price": 2000},
                                                       {"id": "a2", "name": "Olives", "price": 1500}]}]},
      {"id": "paneer", "name": "Paneer", "price": 40000, "sold_by_weight": true, "category_id": "c-deli"},
      {"id": "soup", "name": "Soup", "price": 5000, "is_available": false},
      {"id": "bread", "name": "Bread", "price": 3000, "category_id": "c-gone", "is_available": null}
    ],
    "tables": [{"id": "t1", "name": "T1", "seats": 4, "floor_id": "f1"},
               {"id": "t2", "name": "T2", "seats": 2, "floor_id": "f1"}],
    "floors": [{"id": "f1", "name": "Ground"}],
    "staff": [{"id": "s1", "name": "Asha", "role_name": "Captain"}],
    "unread_key": [1, 2.5, "x"]
  })");
}

// Runs the main context until nothing is pending (idles such as notice deliveries).
inline void drain() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  LocalDb db;
  Api api{"http://127.0.0.1:9"};
  ManualTimers timers;
  std::unique_ptr<PosStore> store;
  std::vector<std::string> notices;
  int changes = 0;

  void SetUp() override {
    db.open(dir.path);
    makeStore();
  }
  void TearDown() override { drain(); }

  void makeStore() {
    store = std::make_unique<PosStore>(db, api, timers);
    store->toasts.listen([this](const std::string& t) { notices.push_back(t); });
    store->changed.connect([this] { ++changes; });
  }
  // The notices delivered so far (deliveries run after the current step).
  std::vector<std::string> delivered() {
    drain();
    return notices;
  }

  const Json& item(const std::string& id) {
    for (auto& i : store->items())
      if (i["id"] == id) return i;
    throw std::runtime_error("no item " + id);
  }
  const Json& menuAddon(const std::string& id) {
    for (auto& a : item("pizza")["addon_groups"][0]["addons"])
      if (a["id"] == id) return a;
    throw std::runtime_error("no add-on " + id);
  }
  const Json& variant(const std::string& id) {
    for (auto& v : item("pizza")["variants"])
      if (v["id"] == id) return v;
    throw std::runtime_error("no variant " + id);
  }
  void add(const std::string& id, double qty = 1, Json addons = Json::array(), Json v = nullptr) {
    drive(store->addItem(item(id), std::move(addons), qty, std::move(v)));
  }
  const Json& activeOrder() {
    const Json* o = store->active();
    if (!o) throw std::runtime_error("no active order");
    return *o;
  }
  const Json& lines() { return activeOrder()["lines"]; }
  // The stored row of an order, as the database holds it.
  Json storedOrder(const std::string& id) {
    for (auto& d : db.docsWithIds("orders", {id})) return d;
    return nullptr;
  }
};

}  // namespace pos::test
