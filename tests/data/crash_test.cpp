// Crash safety of a KOT send, a bill issue, a payment, a bill cancelled and a credit note: a child process runs the operation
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

#include "crash_check.hpp"
#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

constexpr int kCompleted = 0;
constexpr int kCrashed = 86;
constexpr int kChildFailed = 3;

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
    seedDevice(base.path);
    Device dev(base.path);
    orderId = s.prepare(*dev.store);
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

TEST(CrashSafety, BillCancelAndItsRefunds) {
  Scenario s{"bill cancel",
             [](PosStore& store) {
               std::string id = saveSale(store, servedLines());
               std::optional<Json> bill = drive(store.issueBill(id));
               const int64_t total = (*bill)["totals"]["total"];
               drive(store.recordPayment(id, 5000, "cash", std::nullopt));
               drive(store.recordPayment(id, total - 5000, "card", std::nullopt));
               return id;
             },
             [](PosStore& store, const std::string& id) {
               // Done once: a restart after the cancellation committed finds no bill to cancel.
               if (store.invoiceFor(id)) drive(store.cancelBill(id, {"Billed to the wrong table", "m1", false}));
             },
             [](const Disk& d) {
               ASSERT_EQ(d.invoices.size(), 1u);
               EXPECT_EQ(d.invoices[0]["status"], "cancelled");
               size_t refunds = 0;
               for (const Json& p : d.payments) refunds += p["status"] == "refund";
               EXPECT_EQ(refunds, 2u);
               ASSERT_EQ(d.orders.size(), 1u);
               EXPECT_EQ(d.orders[0]["status"], "open");
             }};
  // The bill, two payments given back, two refunds, the order and the mutation.
  runScenario(s, 6);
}

TEST(CrashSafety, CreditNoteAndItsRefund) {
  Scenario s{"credit note",
             [](PosStore& store) {
               std::string id = saveSale(store, servedLines());
               std::optional<Json> bill = drive(store.issueBill(id));
               drive(store.recordPayment(id, (*bill)["totals"]["total"], "cash", std::nullopt));
               // The bill is of three days ago, as a credit note's bill is.
               Json paid = *store.invoiceFor(id);
               paid["issued_at"] = isoAt(std::chrono::system_clock::now() - std::chrono::hours(72));
               PosStoreTestPeer{store}.db().put("invoices", paid, paid["issued_at"].get<std::string>());
               return paid["id"].get<std::string>();
             },
             [](PosStore& store, const std::string& invoiceId) {
               // Done once: a restart after the note committed finds the bill credited in full.
               Json bill;
               for (const Json& inv : PosStoreTestPeer{store}.db().docsWithIds("invoices", {invoiceId})) bill = inv;
               if (store.creditNotesOf(bill).empty())
                 drive(store.issueCreditNote(invoiceId, {{}, "Food quality complaint", "m1", "cash", std::nullopt}));
             },
             [](const Disk& d) {
               ASSERT_EQ(d.creditNotes.size(), 1u);
               EXPECT_EQ(d.creditNotes[0]["totals"]["total"], d.invoices.at(0)["totals"]["total"]);
               EXPECT_EQ(d.invoices[0]["status"], "paid");
             }};
  // The note's number, the note, its refund and the mutation.
  runScenario(s, 3);
}

TEST(CrashSafety, DayCloseAndItsZReport) {
  Scenario s{"day close",
             [](PosStore& store) {
               drive(store.openDrawer(100000));
               std::string id = saveSale(store, servedLines());
               std::optional<Json> bill = drive(store.issueBill(id));
               drive(store.recordPayment(id, (*bill)["totals"]["total"], "cash", std::nullopt));
               drive(store.moveCash(std::string(cash_kind::out), 20000, "Vegetables"));
               return id;
             },
             [](PosStore& store, const std::string&) {
               // Done once: a restart after the close committed finds the day closed.
               if (!store.closeCheck().closed)
                 drive(store.closeDay({store.dayReport().cash.expected() - 1000, std::string("m1"), true}));
             },
             [](const Disk& d) {
               std::vector<Json> zs;
               for (const Json& doc : d.dayDocs)
                 if (doc["kind"] == "z_report") zs.push_back(doc);
               ASSERT_EQ(zs.size(), 1u);
               EXPECT_EQ(zs[0]["cash"]["difference"], -1000);
               EXPECT_EQ(d.lastZSeq, 1);
             }};
  // The number, the report, its mutation and its print job.
  runScenario(s, 3);
}

TEST(CrashSafety, VoidOfASentItem) {
  Scenario s{"void",
             [](PosStore& store) {
               Json lines = twoStations();
               lines[0]["qty"] = 2;
               std::string id = saveSale(store, lines, {{"table_id", "t1"}, {"table_name", "T1"}});
               drive(store.sendKot(id));
               return id;
             },
             [](PosStore& store, const std::string& id) {
               // Done once: a restart after the void committed finds the dal already cancelled.
               const Json& dal = store.orders().find(id)->at("lines")[0];
               if (dal["qty"] == 2) drive(store.voidLine(id, {dal["id"], 1, "Wrong item", std::string("m1")}));
             },
             [](const Disk& d) {
               ASSERT_EQ(d.orders.size(), 1u);
               size_t voided = 0;
               for (const Json& l : d.orders[0]["lines"]) voided += l["status"] == "cancelled";
               EXPECT_EQ(voided, 1u);
             }};
  // The order, its upsert and the audit event.
  runScenario(s, 2);
}

TEST(CrashSafety, MergeIntoTheOrderOfAnotherTable) {
  Scenario s{"merge",
             [](PosStore& store) {
               std::string there = saveSale(store, twoStations(), {{"table_id", "t2"}, {"table_name", "T2"}});
               drive(store.sendKot(there));
               std::string id = saveSale(store, twoStations(), {{"table_id", "t1"}, {"table_name", "T1"}});
               drive(store.sendKot(id));
               return id;
             },
             [](PosStore& store, const std::string& id) {
               if (store.orders().find(id)->at("status") == "open") drive(store.moveOrder(id, store.tables()[1]));
             },
             [](const Disk& d) {
               ASSERT_EQ(d.orders.size(), 2u);
               size_t merged = 0;
               for (const Json& o : d.orders) merged += o["status"] == "merged";
               EXPECT_EQ(merged, 1u);
             }};
  // Both orders, their upserts and the audit event.
  runScenario(s, 4);
}

TEST(CrashSafety, SplitBill) {
  Scenario s{"split",
             [](PosStore& store) {
               std::string id = saveSale(store, twoStations(), {{"table_id", "t1"}, {"table_name", "T1"}});
               drive(store.sendKot(id));
               return id;
             },
             [](PosStore& store, const std::string& id) {
               // Done once: a restart after the split committed finds the tea moved.
               const Json& tea = store.orders().find(id)->at("lines")[1];
               if (tea["status"] == "fired") drive(store.splitOrder(id, {{tea["id"], 1}}));
             },
             [](const Disk& d) {
               ASSERT_EQ(d.orders.size(), 2u);
               size_t parts = 0;
               for (const Json& o : d.orders) parts += o.value("split_no", 0) == 2;
               EXPECT_EQ(parts, 1u);
             }};
  // Both orders and their upserts.
  runScenario(s, 3);
}
