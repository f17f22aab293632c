// Random kills: a child process sells without pause (an order, its kitchen tickets, a void, a
// move to another table, the bill and a payment in two parts, again and again) on a real database folder, and is killed with SIGKILL
// after a random delay. After each kill the database is read over a connection of its own and
// must hold every order, ticket, bill, payment, cancellation and refund whole with its queued mutation, invoice
// numbers used once and in order, no payment counted twice and a readable outbox; then the next
// child carries on selling in the same folder, so restarts after a kill are exercised too.
//
// The delays come from a seeded generator, so a run is repeatable as far as the kernel's
// scheduling allows: QUILLO_CRASH_SEED picks the seed (printed), QUILLO_CRASH_POINTS the number of
// kills and QUILLO_CRASH_SECONDS an upper bound on the run's time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "crash_check.hpp"
#include "pos_core/data/print_queue.hpp"
#include "support/print_support.hpp"

using namespace pos;
using namespace pos::test;

namespace {

long envNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return *end ? fallback : n;
}

const Json& menuItem(const PosStore& store, const char* id) {
  for (const Json& item : store.boot()["items"])
    if (item["id"] == id) return item;
  throw std::runtime_error(std::string("no item ") + id);
}

// Takes the rest of what is due on every bill a killed seller left unpaid.
void settleLeftovers(PosStore& store) {
  std::vector<std::string> billed;
  for (const auto& [id, order] : store.orders())
    if (order["status"] == "billed") billed.push_back(id);
  for (const std::string& id : billed) {
    const Json* invoice = store.invoiceFor(id);
    if (!invoice) _exit(3);
    drive(store.recordPayment(id, (*invoice)["totals"]["total"].get<int64_t>() - store.paidFor(id), "cash",
                              std::nullopt));
  }
}

// Every KOT number the kitchen printer received, with how many copies came unmarked and how many
// marked REPRINT.
struct KitchenPaper {
  std::map<std::string, int> plain, reprints;
  explicit KitchenPaper(PrinterSim& sim) {
    for (int n = 1; sim.hasJob(n); ++n) {
      const std::string text = readFile(sim.path(n, ".txt")).value_or("");
      const auto at = text.find("KOT ");
      // A cancellation names the KOT it cancels from; only the KOT itself counts here.
      if (at == std::string::npos || text.find("CANCELLED") != std::string::npos) continue;
      const std::string number = text.substr(at + 4, text.find('\n', at) - at - 4);
      ++(text.find("REPRINT") == std::string::npos ? plain : reprints)[number];
    }
  }
};

// One sale after another until killed, through the same calls the screens make: tea (bar) and
// pizzas (kitchen) for table T1, its tickets, one tea voided, the order moved to T2 (merged into
// the order there when a killed seller left one), the bill and a payment in two parts; every
// third bill is then cancelled (its payments given back), billed again and paid. A business day
// starts with the drawer's opening cash and ends, after four bills, with cash taken out and the
// day closed; the next day is a day later on the seller's clock.
[[noreturn]] void sellForever(const std::filesystem::path& dir) {
  try {
    ShiftedClock clock;
    Device dev(dir, clock);
    PosStore& store = *dev.store;
    // Each day closed so far moves the clock on by one.
    for (const Json& doc : dev.db.recent("day_docs", ""))
      if (doc["kind"] == "z_report") clock.shift(std::chrono::hours(24));
    // The tickets print through the queue on the kitchen printer, as the program does.
    Printers printers(dev.db);
    printers.load();
    PrintQueue queue(dev.db, printers, dev.timers);
    store.setKotHook([&queue](std::vector<Json>, Json) { queue.kick(); });
    store.setTicketHook([&queue](std::vector<Json>, Json) { queue.kick(); });
    queue.start();
    const Json& pizza = menuItem(store, "pizza");
    const Json small = pizza["variants"][0], large = pizza["variants"][1];
    const Json cheese = Json::array({pizza["addon_groups"][0]["addons"][0]});
    const Json t1 = store.tables()[0], t2 = store.tables()[1];
    settleLeftovers(store);
    for (int i = 0;; ++i) {
      if (store.needsOpeningCash()) drive(store.openDrawer(100000));
      store.openTable(t1);
      drive(store.addItem(menuItem(store, "tea"), Json::array(), 2));
      drive(store.addItem(menuItem(store, "pizza"), Json::array(), 1, large));
      drive(store.addItem(menuItem(store, "pizza"), cheese, 1 + i % 3, small));
      std::string id = store.activeOrder()->at("id");
      drive(store.sendKot(id));
      for (const Json& l : store.orders().find(id)->at("lines"))
        if (l["name"] == "Tea" && l["status"] == "fired") {
          drive(store.voidLine(id, {l["id"], 1, "Wrong item", std::string("m1")}));
          break;
        }
      id = drive(store.moveOrder(id, t2))["id"];
      std::optional<Json> invoice = drive(store.issueBill(id));
      if (!invoice) _exit(3);
      const int64_t total = (*invoice)["totals"]["total"].get<int64_t>();
      drive(store.recordPayment(id, total / 2, "cash", std::nullopt));
      drive(store.recordPayment(id, total - total / 2, "upi_static", std::string("UTR") + std::to_string(i)));
      // Every third sale is a bill that should not stand: cancelled, billed again, paid again.
      if (i % 3 == 0) {
        drive(store.cancelBill(id, {"Billed to the wrong table", "m1", false}));
        std::optional<Json> again = drive(store.issueBill(id));
        if (!again) _exit(3);
        drive(store.recordPayment(id, (*again)["totals"]["total"].get<int64_t>(), "cash", std::nullopt));
      }
      if (store.dayReport().line("Sales", "Bills issued")->count >= 4) {
        drive(store.moveCash(std::string(cash_kind::out), 5000, "Vegetables"));
        // Ten rupees short, with changes the back office has not taken: a manager lets it go on.
        drive(store.closeDay({store.dayReport().cash.expected() - 1000, std::string("m1"), true}));
        clock.shift(std::chrono::hours(24));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the seller failed: %s\n", e.what());
    _exit(3);
  }
}

// What the random kills add to the step-by-step checks: the bill numbers run on without a gap,
// no payment is stored twice, and no order is paid more than its bill.
void expectNumbersAndMoney(const Disk& d) {
  for (size_t i = 1; i < d.invoices.size(); ++i)
    EXPECT_EQ(seqOf(d.invoices[i]["number"], '/'), seqOf(d.invoices[i - 1]["number"], '/') + 1)
        << "invoice numbers out of order at " << d.invoices[i]["number"];
  std::set<std::string> paymentIds;
  std::map<std::string, int64_t> paidByInvoice;
  for (const Json& p : d.payments) {
    EXPECT_TRUE(paymentIds.insert(p["id"].get<std::string>()).second) << "payment stored twice: " << p["id"];
    if (p["status"] == "success") paidByInvoice[p["invoice_id"].get<std::string>()] += p["amount"].get<int64_t>();
  }
  for (const Json& inv : d.invoices) {
    auto it = paidByInvoice.find(inv["id"].get<std::string>());
    if (it != paidByInvoice.end()) {
      EXPECT_LE(it->second, inv["totals"]["total"].get<int64_t>()) << "bill " << inv["number"] << " paid twice over";
    }
  }
}

}  // namespace

TEST(RandomKills, EverySaleIsWholeAfterAnyKill) {
  const unsigned seed = static_cast<unsigned>(envNumber("QUILLO_CRASH_SEED", 20261216));
  const long points = envNumber("QUILLO_CRASH_POINTS", 120);
  const auto limit = std::chrono::seconds(envNumber("QUILLO_CRASH_SECONDS", 75));
  std::mt19937 random(seed);
  // Long enough for a child to open the database and get through a few sales; short enough
  // that most kills land inside one.
  std::uniform_int_distribution<int> delayUs(2'000, 150'000);

  TempDir folder;
  seedDevice(folder.path);
  PrinterSim kitchen;
  {
    LocalDb db;
    db.open(folder.path);
    Printers(db).save("kitchen", network(kitchen.port()));
  }
  const auto started = std::chrono::steady_clock::now();
  long tried = 0, faults = 0;
  size_t lastInvoices = 0, daysClosed = 0;
  for (; tried < points && std::chrono::steady_clock::now() - started < limit; ++tried) {
    const int delay = delayUs(random);
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) sellForever(folder.path);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the seller stopped by itself (status " << status << ") at point " << tried;

    SCOPED_TRACE("killed after " + std::to_string(delay) + " µs (point " + std::to_string(tried) + ")");
    try {
      Disk after(folder.path / "pos.db");
      expectWholeOrAbsent(after);
      expectNumbersAndMoney(after);
      lastInvoices = after.invoices.size();
      daysClosed = 0;
      for (const Json& doc : after.dayDocs) daysClosed += doc["kind"] == "z_report";
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the database could not be read: " << e.what();
    }
    if (::testing::Test::HasFailure()) {
      ++faults;
      break;  // the first broken point, with its seed and delay, is what to look at
    }
  }
  // The paper: every KOT printed (a restart sends what waited), and none twice unmarked.
  {
    Device dev(folder.path);
    Printers printers(dev.db);
    printers.load();
    PrintQueue queue(dev.db, printers, dev.timers);
    queue.start();
    pumpUntil([&] { return queue.waiting().empty(); }, 30000);
    pumpFor(200);
    KitchenPaper paper(kitchen);
    Disk after(folder.path / "pos.db");
    for (const Json& k : after.kots) {
      const std::string number = k["number"];
      EXPECT_GT(paper.plain[number] + paper.reprints[number], 0) << "KOT " << number << " never printed";
      EXPECT_LE(paper.plain[number], 1) << "KOT " << number << " printed twice without REPRINT";
    }
    std::printf("kitchen printer: %d jobs, %zu KOTs\n", kitchen.jobCount(), after.kots.size());
  }
  std::printf("random kills: seed %u, %ld points tried, %ld faults found, %zu bills issued, %zu days closed\n", seed,
              tried, faults, lastInvoices, daysClosed);
  EXPECT_GE(tried, std::min<long>(points, 20)) << "too few kills within the time allowed";
  EXPECT_GT(lastInvoices, 0u) << "no sale ever completed: the kills proved nothing";
  EXPECT_GT(daysClosed, 0u) << "no day was ever closed: the kills proved nothing of the close";
}
