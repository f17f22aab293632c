// A store on a real database file in a temporary folder, with timers the test fires itself.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pos_core/core/clock.hpp"
#include "pos_core/core/timers.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "support/main_loop.hpp"
#include "support/store_peer.hpp"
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

// The real time, moved by a test that needs another day (the recent window, a new financial year).
class ShiftedClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::system_clock::now() + _offset; }
  void shift(std::chrono::system_clock::duration by) { _offset += by; }

 private:
  std::chrono::system_clock::duration _offset{};
};

// A clock that stands still until the test moves it: what waits on it is checked to the second.
class ManualClock final : public Clock {
 public:
  Instant now() const override { return _at; }
  void shift(std::chrono::system_clock::duration by) { _at += by; }

 private:
  Instant _at = std::chrono::system_clock::now();
};

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  LocalDb db;
  Api api{"http://127.0.0.1:9"};
  ManualTimers timers;
  ShiftedClock clock;
  std::unique_ptr<PosStore> store;
  std::vector<std::string> notices;
  int changes = 0;      // emissions of the change signal
  Changes changedWhat;  // what they named, together
  Subscription noticeSub, changeSub;

  void SetUp() override {
    db.open(dir.path);
    makeStore();
  }
  void TearDown() override { drain(); }

  void makeStore() {
    store = std::make_unique<PosStore>(db, api, timers, clock);
    noticeSub = store->listenToasts([this](const std::string& t) { notices.push_back(t); });
    changeSub = store->subscribe([this](Changes what) {
      ++changes;
      changedWhat |= what;
    });
  }
  PosStoreTestPeer in() { return {*store}; }
  // The rows start-up would load now.
  std::vector<Json> recentRows(const char* table) {
    return db.recent(table, isoAt(clock.now() - std::chrono::hours(36)));
  }
  std::string fy() { return financialYear(clock.now()); }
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
    const Json* o = store->activeOrder();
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

// A line document as the cart makes it; `extra` replaces or adds keys.
inline Json saleLine(const std::string& name, int64_t unitPrice, int rateBps, Json extra = Json::object()) {
  Json l{{"id", uuidv7()},
         {"item_id", "item-" + name},
         {"variant_id", nullptr},
         {"name", name},
         {"hsn_sac", "996331"},
         {"qty", 1},
         {"unit_price", unitPrice},
         {"rate_bps", rateBps},
         {"price_includes_tax", false},
         {"addons", Json::array()},
         {"notes", nullptr},
         {"status", "pending"},
         {"kot_id", nullptr},
         {"station", "kitchen"},
         {"updated_at", nowIso()},
         {"kind", "item"},
         {"packaging", 0}};
  for (auto& [k, v] : extra.items()) l[k] = v;
  return l;
}

// A store with the sample outlet and a signed-in member of staff.
class OutletTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    in().boot() = sampleBoot();
    in().staff() = Json{{"id", "s1"}, {"name", "Asha"}};
  }
};

// A store ready to sell: the sample outlet and staff, a numbering series of this financial year,
// and orders built line by line.
class SaleTest : public OutletTest {
 protected:
  void SetUp() override {
    OutletTest::SetUp();
    setSeries(DeviceSeries{"A", fy(), 0, 0});
  }
  void setSeries(DeviceSeries s) {
    db.setKvJson("series", toJson(s));
    in().series() = std::move(s);
  }
  Json& outletDoc() { return in().boot()["outlet"]; }

  // Saves a new order with these lines (and `extra` keys) and makes it the active one.
  std::string saveOrder(const std::string& type, Json lines, Json extra = Json::object()) {
    Json order = in().newOrder(type);
    order["lines"] = std::move(lines);
    for (auto& [k, v] : extra.items()) order[k] = v;
    std::string id = order["id"];
    drive(in().saveOrder(order));
    in().activeOrderId() = id;
    return id;
  }
  const Json& order(const std::string& id) {
    const Json* o = in().orders().find(id);
    if (!o) throw std::runtime_error("no order " + id);
    return *o;
  }
  Json issue(const std::string& id) {
    auto inv = drive(store->issueBill(id));
    if (!inv) throw std::runtime_error("no invoice for " + id);
    return *inv;
  }
  std::vector<Json> outboxOf(const std::string& type) {
    std::vector<Json> out;
    for (auto& m : db.outboxBatch())
      if (m["type"] == type) out.push_back(m);
    return out;
  }
  std::vector<std::string> outboxTypes() {
    std::vector<std::string> out;
    for (auto& m : db.outboxBatch()) out.push_back(m["type"]);
    return out;
  }
  DeviceSeries storedSeries() { return deviceSeriesFromJson(db.kvJson("series")); }
};

inline std::string keysOf(const Json& doc) {
  std::string s;
  for (auto& [k, v] : doc.items()) s += k + " ";
  return s;
}

}  // namespace pos::test
