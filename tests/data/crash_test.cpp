// Crash safety of a KOT send, a bill issue and a payment: a child process runs the operation
// and dies (_exit, no clean-up, no rollback) right after its Nth write statement, for every N
// until the operation completes. After each crash the database is reopened and must hold every
// ticket, bill and payment whole with its mutation, or not at all, and no number twice. Then
// the operation is run again on the reopened store and must complete.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

constexpr int kCompleted = 0;
constexpr int kCrashed = 86;
constexpr int kChildFailed = 3;

// Everything a restart finds, read over a connection of its own.
struct Disk {
  std::vector<Json> orders, invoices, payments, kots, outbox;
  DeviceSeries series;

  explicit Disk(const std::filesystem::path& file) {
    RawDb raw(file);
    orders = raw.docs("SELECT doc FROM orders ORDER BY rowid");
    invoices = raw.docs("SELECT doc FROM invoices ORDER BY rowid");
    payments = raw.docs("SELECT doc FROM payments ORDER BY rowid");
    kots = raw.docs("SELECT doc FROM kots ORDER BY rowid");
    // An upsert's payload may live in a column of its own.
    outbox = raw.docs(
        "SELECT CASE WHEN payload IS NULL THEN doc ELSE json_set(doc, '$.payload', json(payload)) END "
        "FROM outbox ORDER BY seq");
    series = deviceSeriesFromJson(raw.docs("SELECT v FROM kv WHERE k = 'series'").at(0));
  }
  std::set<std::string> payloadIds(const std::string& type) const {
    std::set<std::string> ids;
    for (auto& m : outbox)
      if (m["type"] == type) ids.insert(m["payload"]["id"].get<std::string>());
    return ids;
  }
  static std::set<std::string> ids(const std::vector<Json>& docs) {
    std::set<std::string> out;
    for (auto& d : docs) out.insert(d["id"].get<std::string>());
    return out;
  }
};

int64_t seqOf(const std::string& number, char sep) { return std::stoll(number.substr(number.rfind(sep) + 1)); }

// What must hold after any crash: each document with its mutation, the order agreeing with
// its tickets, bill and payments, and every number used once and covered by the saved series.
void expectWholeOrAbsent(const Disk& d) {
  EXPECT_EQ(Disk::ids(d.kots), d.payloadIds("kot.create"));
  EXPECT_EQ(Disk::ids(d.invoices), d.payloadIds("invoice.issue"));
  EXPECT_EQ(Disk::ids(d.payments), d.payloadIds("payment.record"));

  std::map<std::string, const Json*> invoiceById;
  for (auto& inv : d.invoices) invoiceById[inv["id"]] = &inv;
  for (auto& order : d.orders) {
    const std::string id = order["id"];
    SCOPED_TRACE("order " + id);
    std::set<std::string> kotIds, ticketsOfOrder;
    for (auto& k : order["kot_ids"]) kotIds.insert(k.get<std::string>());
    for (auto& k : d.kots)
      if (k["order_id"] == id) ticketsOfOrder.insert(k["id"].get<std::string>());
    EXPECT_EQ(kotIds, ticketsOfOrder);
    for (auto& l : order["lines"]) {
      bool onTicket = !l["kot_id"].is_null();
      if (onTicket) {
        EXPECT_TRUE(ticketsOfOrder.count(l["kot_id"].get<std::string>())) << l["name"];
      }
      if (l["station"] != "none") {
        EXPECT_EQ(l["status"] == "fired", onTicket) << l["name"];
      }
    }
    // The server's copy of the order (the newest queued upsert) has the same lines.
    const Json* upsert = nullptr;
    for (auto& m : d.outbox)
      if (m["type"] == "order.upsert" && m["entityId"] == id) upsert = &m;
    ASSERT_NE(upsert, nullptr);
    EXPECT_EQ((*upsert)["payload"]["lines"].dump(), order["lines"].dump());

    // Billed exactly when its invoice exists; paid exactly when the payments cover it.
    const Json* inv = order["invoice_id"].is_null() ? nullptr : invoiceById[order["invoice_id"]];
    EXPECT_EQ(order["status"] != "open", inv != nullptr);
    if (!inv) continue;
    int64_t paid = 0;
    for (auto& p : d.payments)
      if (p["order_id"] == id) paid += p["amount"].get<int64_t>();
    bool covered = paid >= (*inv)["totals"]["total"].get<int64_t>();
    EXPECT_EQ((*inv)["status"] == "paid", covered);
    EXPECT_EQ(order["status"] == "paid", covered);
  }

  std::set<std::string> numbers;
  for (auto& inv : d.invoices) {
    EXPECT_TRUE(numbers.insert(inv["number"]).second) << "invoice number used twice: " << inv["number"];
    EXPECT_LE(seqOf(inv["number"], '/'), d.series.lastSeq);
  }
  for (auto& k : d.kots) {
    EXPECT_TRUE(numbers.insert(k["number"]).second) << "KOT number used twice: " << k["number"];
    EXPECT_LE(seqOf(k["number"], 'K'), d.series.kotSeq);
  }
}

// A device as a restart brings it up: the stored token, bootstrap, series and documents.
struct Device {
  LocalDb db;
  Api api{"http://127.0.0.1:9"};
  ManualTimers timers;
  std::unique_ptr<PosStore> store;

  explicit Device(const std::filesystem::path& dir) {
    db.open(dir);
    store = std::make_unique<PosStore>(db, api, timers);
    // A forked child must not start the server link (GLib's worker threads do not survive a fork).
    PosStoreTestPeer{*store}.restore();
    PosStoreTestPeer{*store}.staff() = Json{{"id", "s1"}, {"name", "Asha"}};
  }
};

using Operation = std::function<void(PosStore&, const std::string& orderId)>;

struct Scenario {
  const char* name;
  // Brings a fresh device to the state before the operation; returns the order's id.
  std::function<std::string(PosStore&)> prepare;
  Operation run;
  // What the completed operation leaves.
  std::function<void(const Disk&)> expectDone;
};

std::string saveSale(PosStore& store, Json lines, Json extra = Json::object()) {
  Json order = PosStoreTestPeer{store}.newOrder("dine_in");
  order["lines"] = std::move(lines);
  for (auto& [k, v] : extra.items()) order[k] = v;
  drive(PosStoreTestPeer{store}.saveOrder(order));
  drive(PosStoreTestPeer{store}.queueOrder(order));
  PosStoreTestPeer{store}.activeOrderId() = order["id"];
  return order["id"];
}

Json twoStations() {
  return Json::array({saleLine("Dal", 15000, 500), saleLine("Tea", 2000, 500, {{"station", "bar"}}),
                      saleLine("Water", 2000, 0, {{"station", "none"}})});
}

// The same lines, already served: nothing is left for the kitchen.
Json servedLines() {
  Json lines = twoStations();
  for (auto& l : lines) {
    l["status"] = "fired";
    l["station"] = "none";
  }
  return lines;
}

// Runs `run` in a child that dies after its Nth write. True when it died there, false when the
// operation completed with fewer writes.
bool crashAfter(int n, const std::filesystem::path& dir, const std::string& orderId, const Operation& run) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    try {
      Device dev(dir);
      int writes = 0;
      dev.db.setAfterWriteHook([&](std::string_view) {
        if (++writes == n) _exit(kCrashed);
      });
      run(*dev.store, orderId);
      _exit(kCompleted);
    } catch (...) {
      _exit(kChildFailed);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != kCrashed && WEXITSTATUS(status) != kCompleted))
    throw std::runtime_error("the operation failed in the child at write " + std::to_string(n));
  return WEXITSTATUS(status) == kCrashed;
}

void runScenario(const Scenario& s, int minWrites) {
  TempDir base;
  std::string orderId;
  {
    LocalDb db;
    db.open(base.path);
    db.setKvJson("token", "device-token");
    db.setKvJson("boot", sampleBoot());
    db.setKvJson("series", toJson(DeviceSeries{"A", financialYear(std::chrono::system_clock::now()), 6, 40}));
    Api api{"http://127.0.0.1:9"};
    ManualTimers timers;
    PosStore store(db, api, timers);
    PosStoreTestPeer{store}.restore();
    PosStoreTestPeer{store}.staff() = Json{{"id", "s1"}, {"name", "Asha"}};
    orderId = s.prepare(store);
  }
  expectWholeOrAbsent(Disk(base.path / "pos.db"));

  int crashes = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100) << "the operation never completed";
    SCOPED_TRACE(std::string(s.name) + ", stopped after write " + std::to_string(n));
    TempDir work;
    for (auto& f : std::filesystem::directory_iterator(base.path))
      std::filesystem::copy(f.path(), work.path / f.path().filename());

    bool crashed = crashAfter(n, work.path, orderId, s.run);
    Disk after(work.path / "pos.db");
    expectWholeOrAbsent(after);
    if (!crashed) {
      s.expectDone(after);
      break;
    }
    ++crashes;

    // The restarted device finishes the job, with numbers the crash did not use.
    Device dev(work.path);
    s.run(*dev.store, orderId);
    dev.store.reset();
    dev.db.close();
    Disk retried(work.path / "pos.db");
    expectWholeOrAbsent(retried);
    s.expectDone(retried);
    if (!retried.invoices.empty() && retried.invoices.size() == after.invoices.size() + 1) {
      EXPECT_EQ(seqOf(retried.invoices.back()["number"], '/'), after.series.lastSeq + 1);
    }
    if (::testing::Test::HasFailure()) break;  // one broken crash point is enough to show
  }
  EXPECT_GE(crashes, minWrites);
}

void sendKot(PosStore& store, const std::string& id) { drive(store.sendKot(id)); }
void bill(PosStore& store, const std::string& id) { ASSERT_TRUE(drive(store.issueBill(id))); }

}  // namespace

TEST(CrashSafety, KotSend) {
  Scenario s{"KOT send", [](PosStore& store) { return saveSale(store, twoStations()); }, sendKot,
             [](const Disk& d) {
               EXPECT_EQ(d.kots.size(), 2u);
               // A crash may have spent the two numbers it drew; never more.
               EXPECT_GE(d.series.kotSeq, 40 + 2);
               EXPECT_LE(d.series.kotSeq, 40 + 4);
             }};
  // Two numbers, the order, its upsert, two tickets and their two mutations.
  runScenario(s, 8);
}

TEST(CrashSafety, BillIssueWithPendingLines) {
  Scenario s{"bill issue", [](PosStore& store) { return saveSale(store, twoStations()); }, bill,
             [](const Disk& d) {
               ASSERT_EQ(d.invoices.size(), 1u);
               EXPECT_EQ(d.invoices[0]["status"], "issued");
               EXPECT_EQ(d.kots.size(), 2u);
             }};
  runScenario(s, 12);
}

TEST(CrashSafety, ZeroBillIssueAndItsSettlement) {
  Scenario s{"zero bill",
             [](PosStore& store) {
               Json lines = servedLines();
               return saveSale(store, lines, {{"discount_bps", 10000}});
             },
             bill,
             [](const Disk& d) {
               ASSERT_EQ(d.invoices.size(), 1u);
               EXPECT_EQ(d.invoices[0]["status"], "paid");
             }};
  runScenario(s, 4);
}

TEST(CrashSafety, PaymentAndItsSettlement) {
  Scenario s{"payment",
             [](PosStore& store) {
               Json lines = servedLines();
               std::string id = saveSale(store, lines);
               drive(store.issueBill(id));
               drive(store.recordPayment(id, 5000, "cash", std::nullopt));  // a first part, already paid
               return id;
             },
             [](PosStore& store, const std::string& id) {
               drive(store.recordPayment(id, 1000000, "card", std::nullopt));
             },
             [](const Disk& d) {
               ASSERT_EQ(d.payments.size(), 2u);
               EXPECT_EQ(d.invoices.at(0)["status"], "paid");
             }};
  runScenario(s, 4);
}
