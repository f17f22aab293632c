// Kitchen order tickets: grouping by station, numbering, what the order, the kots table and the
// outbox hold afterwards, and the print hook.
#include <gtest/gtest.h>

#include <stdexcept>

#include "pos_core/core/async.hpp"
#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

// Sends orders to the kitchen with sendKot and checks each place a send leaves its mark: the order
// in memory, the stored order and kots rows, the outbox and the print hook. SetUp installs a hook
// that records its calls in printed, so a test can save an order, send it and compare the tickets
// returned with those on disk, queued and printed. The number series is read from memory and from
// disk, because both copies must move together. Some tests take away the series, make the hook
// throw or break the commit, and then check what is left behind.
class Kots : public SaleTest {
 protected:
  struct Printed {
    std::vector<Json> kots;
    Json order;
    int storedKots = 0;  // kots rows on disk when the hook ran
  };
  std::vector<Printed> printed;

  void SetUp() override {
    SaleTest::SetUp();
    // Counts the rows through a second handle opened on the database's path, so only committed
    // tickets are seen. A hook called inside the transaction would record 0 here.
    store->setKotHook([this](std::vector<Json> kots, Json order) {
      RawDb raw(db.path());
      printed.push_back({std::move(kots), std::move(order), std::stoi(raw.column("SELECT COUNT(*) FROM kots"))});
    });
  }
  // Without an id, nullopt is passed on and sendKot falls back to the active order. An exception
  // from the send comes out of drive, which the EXPECT_THROW tests rely on.
  std::vector<Json> send(std::optional<std::string> id = std::nullopt) { return drive(store->sendKot(std::move(id))); }
  std::vector<Json> storedKots() {
    RawDb raw(db.path());
    // Rowid order is the order of insertion, so index 0 is the first ticket made.
    return raw.docs("SELECT doc FROM kots ORDER BY rowid");
  }
};

// A line at a station; `station` null leaves the key out.
Json at(const std::string& name, Json station) {
  Json l = saleLine(name, 10000, 500);
  // Erasing the key keeps "no station" apart from a blank one; the cases below use both.
  if (station.is_null())
    l.erase("station");
  else
    l["station"] = station;
  return l;
}

}  // namespace

TEST_F(Kots, OneTicketPerStationInTheOrderOfItsFirstLine) {
  struct Case {
    const char* what;
    std::vector<Json> stations;           // one pending line each; null = no station key
    std::vector<std::string> tickets;     // stations of the tickets made, in order
    std::vector<std::vector<int>> lines;  // the positions of each ticket's lines
  };
  const std::vector<Case> cases{
      {"kitchen, bar, kitchen", {"kitchen", "bar", "kitchen"}, {"kitchen", "bar"}, {{0, 2}, {1}}},
      {"no station or a blank one is the kitchen", {Json(), "bar", "", Json()}, {"kitchen", "bar"}, {{0, 2, 3}, {1}}},
      {"none is skipped", {"none", "bar", "none", "kitchen"}, {"bar", "kitchen"}, {{1}, {3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json lines = Json::array();
    for (size_t i = 0; i < c.stations.size(); ++i) lines.push_back(at("L" + std::to_string(i), c.stations[i]));
    std::string id = saveOrder("dine_in", lines);
    // The series runs on from case to case, so expected numbers are counted from its value just
    // before the send. The first case draws 1 and 2, the second 3 and 4.
    int64_t kotSeq = in().series()->kotSeq;

    auto kots = send(id);
    // A fatal check, because the loop below indexes the expected stations and lines by ticket.
    ASSERT_EQ(kots.size(), c.tickets.size());
    for (size_t t = 0; t < kots.size(); ++t) {
      EXPECT_EQ(kots[t]["station"], c.tickets[t]);
      EXPECT_EQ(kots[t]["number"], formatKotNumber("A", kotSeq + 1 + static_cast<int64_t>(t)));
      ASSERT_EQ(kots[t]["lines"].size(), c.lines[t].size());
      for (size_t k = 0; k < c.lines[t].size(); ++k)
        EXPECT_EQ(kots[t]["lines"][k]["order_line_id"], lines[c.lines[t][k]]["id"]);
    }
    // Every pending line is fired; those on a ticket point at it.
    for (auto& l : order(id)["lines"]) {
      EXPECT_EQ(l["status"], "fired");
      // A line of station none is fired like the others but has no ticket to point at.
      if (l.value("station", Json()) == "none") {
        EXPECT_EQ(l["kot_id"], nullptr);
      }
    }
    // The counter moves by tickets, not by lines: the third case has four lines but adds 2.
    EXPECT_EQ(in().series()->kotSeq, kotSeq + static_cast<int64_t>(kots.size()));
    EXPECT_EQ(storedSeries(), *in().series());
  }
}

TEST_F(Kots, ATicketAndWhatItChangesAreBuiltKeyByKey) {
  Json paneer = saleLine("Paneer", 40000, 500, {{"qty", 0.75}, {"notes", "less oil"}});
  Json pizza = saleLine("Pizza (Large)", 16000, 500,
                        {{"addons", Json::array({Json{{"id", "a1"}, {"name", "Cheese"}, {"price", 2000}},
                                                 Json{{"id", "a2"}, {"name", "Olives"}, {"price", 1500}}})}});
  Json tea = saleLine("Tea", 2000, 500, {{"station", "bar"}});
  Json served = saleLine("Water", 0, 0, {{"status", "fired"}, {"kot_id", "old-kot"}});
  // The order mixes a line that is already fired with three pending ones, and tea stands between
  // the two kitchen lines, so grouping and skipping are both put to the test.
  std::string id = saveOrder("dine_in", Json::array({served, paneer, tea, pizza}), {{"kot_ids", {"old-kot"}}});
  Json before = order(id);

  auto kots = send();  // the active order
  ASSERT_EQ(kots.size(), 2u);
  const Json& kitchen = kots[0];
  EXPECT_EQ(keysOf(kitchen), "id order_id number station fired_at status lines ");
  EXPECT_EQ(kitchen["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(kitchen["order_id"], id);
  EXPECT_EQ(kitchen["number"], "A-K0001");
  EXPECT_EQ(kitchen["status"], "fired");
  EXPECT_EQ(kots[1]["number"], "A-K0002");
  Json expectedLines = Json::parse(R"J([
    {"order_line_id": null, "name": "Paneer", "qty": 0.75, "notes": "less oil", "addons": []},
    {"order_line_id": null, "name": "Pizza (Large)", "qty": 1, "notes": null, "addons": ["Cheese", "Olives"]}])J");
  // The line ids are only known at run time, so they replace the nulls in the parsed text.
  // Assigning to keys that exist keeps their position, and the dump comparison is sensitive to key
  // order.
  expectedLines[0]["order_line_id"] = paneer["id"];
  expectedLines[1]["order_line_id"] = pizza["id"];
  EXPECT_EQ(kitchen["lines"].dump(), expectedLines.dump());  // the weight stays a decimal

  // The order: sent lines fired onto their ticket at its time, the old ticket id kept first.
  const Json& o = order(id);
  EXPECT_EQ(o["kot_ids"], Json::array({"old-kot", kitchen["id"], kots[1]["id"]}));
  // Compared whole, so the old line must keep its ticket id and its updated_at too.
  EXPECT_EQ(o["lines"][0].dump(), served.dump());
  // Each pair is a line position and a ticket index: paneer (1) and pizza (3) are on the kitchen
  // ticket 0, tea (2) is on the bar ticket 1.
  for (auto [idx, kot] : {std::pair{1, 0}, std::pair{3, 0}, std::pair{2, 1}}) {
    EXPECT_EQ(o["lines"][idx]["status"], "fired");
    EXPECT_EQ(o["lines"][idx]["kot_id"], kots[kot]["id"]);
    EXPECT_EQ(o["lines"][idx]["updated_at"], kots[kot]["fired_at"]);
  }
  EXPECT_GT(o["updated_at"].get<std::string>(), before["updated_at"].get<std::string>());
  EXPECT_EQ(storedOrder(id).dump(), o.dump());

  // Stored: one kots row per ticket at its fired_at.
  RawDb raw(db.path());
  EXPECT_EQ(raw.column("SELECT id || ',' || order_id || ',' || status || ',' || at FROM kots ORDER BY rowid"),
            kitchen["id"].get<std::string>() + "," + id + ",fired," + kitchen["fired_at"].get<std::string>() + "|" +
                kots[1]["id"].get<std::string>() + "," + id + ",fired," + kots[1]["fired_at"].get<std::string>());
  EXPECT_EQ(storedKots()[0].dump(), kitchen.dump());

  // Queued: the fired order first, then each ticket for the order with the signed-in staff.
  EXPECT_EQ(outboxTypes(), (std::vector<std::string>{"order.upsert", "kot.create", "kot.create"}));
  auto created = outboxOf("kot.create");
  for (size_t t = 0; t < 2; ++t) {
    // The entity of a queued ticket is its order, not the ticket; the ticket's own id is inside
    // the payload.
    EXPECT_EQ(created[t]["entityId"], id);
    EXPECT_EQ(created[t]["baseVersion"], nullptr);
    Json payload = kots[t];
    // The payload is the ticket with staff_id added as the last key. The signed-in id is all that
    // may differ from what sendKot returned.
    payload["staff_id"] = "s1";
    EXPECT_EQ(created[t]["payload"].dump(), payload.dump());
  }
  EXPECT_EQ(outboxOf("order.upsert")[0]["payload"]["lines"][1]["status"], "fired");
  // One order.upsert and two kot.create.
  EXPECT_EQ(store->pendingCount(), 3);
  EXPECT_TRUE(timers.armed("push"));

  // Printed once, after the commit, with the tickets and the order as saved.
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].storedKots, 2);
  ASSERT_EQ(printed[0].kots.size(), 2u);
  EXPECT_EQ(printed[0].kots[1].dump(), kots[1].dump());
  EXPECT_EQ(printed[0].order.dump(), o.dump());
}

// With no ticket to make, the send still has to save and queue the fired line, but it must not
// touch the counter, the kots table or the printer.
TEST_F(Kots, ALoneLineOfStationNoneIsFiredWithoutATicket) {
  Json water = saleLine("Water", 2000, 0, {{"station", "none"}});
  std::string id = saveOrder("counter", Json::array({water}));
  auto kots = send(id);
  EXPECT_TRUE(kots.empty());
  EXPECT_EQ(in().series()->kotSeq, 0);  // no number drawn
  EXPECT_EQ(storedSeries().kotSeq, 0);
  EXPECT_TRUE(printed.empty());
  EXPECT_TRUE(storedKots().empty());

  const Json& line = order(id)["lines"][0];
  EXPECT_EQ(line["status"], "fired");
  EXPECT_EQ(line["kot_id"], nullptr);
  EXPECT_EQ(line["updated_at"], water["updated_at"]);  // unchanged without a ticket
  EXPECT_EQ(storedOrder(id)["lines"][0]["status"], "fired");
  EXPECT_EQ(outboxTypes(), std::vector<std::string>{"order.upsert"});
  EXPECT_EQ(outboxOf("order.upsert")[0]["payload"]["lines"][0]["status"], "fired");
}

// Three sends with nothing to do: lines already fired, an unknown order id and no active order.
// Each returns an empty list instead of throwing, and the state is compared with that after the
// first send.
TEST_F(Kots, NothingToSendChangesNothing) {
  std::string id = saveOrder("dine_in", Json::array({saleLine("Dal", 15000, 500)}));
  ASSERT_EQ(send(id).size(), 1u);
  Json afterFirst = order(id);
  int rows = db.outboxCount();
  DeviceSeries s = *in().series();

  EXPECT_TRUE(send(id).empty());  // sending twice: the lines are already fired
  EXPECT_TRUE(send("no-such-order").empty());
  in().activeOrderId().reset();
  EXPECT_TRUE(send().empty());  // no active order
  EXPECT_EQ(order(id).dump(), afterFirst.dump());
  EXPECT_EQ(db.outboxCount(), rows);
  EXPECT_EQ(*in().series(), s);
  EXPECT_EQ(printed.size(), 1u);
}

TEST_F(Kots, TicketsCarryNoStaffWhenNobodyIsSignedIn) {
  in().staff() = nullptr;
  std::string id = saveOrder("dine_in", Json::array({saleLine("Dal", 15000, 500)}));
  send(id);
  Json payload = outboxOf("kot.create")[0]["payload"];
  // staff_id stays in the payload as null, so the set of keys is the same whether or not somebody
  // is signed in.
  EXPECT_EQ(keysOf(payload), "id order_id number station fired_at status lines staff_id ");
  EXPECT_EQ(payload["staff_id"], nullptr);
}

TEST_F(Kots, NumbersFollowTheSeriesAndAreNeverReused) {
  // The last field is the latest ticket number drawn, so the next is 9999 + 1. Numbers are padded
  // to four digits but not cut to them: 1 prints as K0001, 10000 as K10000.
  setSeries(DeviceSeries{"B2", fy(), 40, 9999});
  std::string id = saveOrder("dine_in", Json::array({saleLine("Dal", 15000, 500)}));
  EXPECT_EQ(send(id)[0]["number"], "B2-K10000");
  EXPECT_EQ(storedSeries(), (DeviceSeries{"B2", fy(), 40, 10000}));  // the invoice counter is untouched
}

TEST_F(Kots, APrintHookThatThrowsLeavesTheSendMadeAndSaysSo) {
  // The hook gets both tickets in one call and throws once, yet a notice is expected for each
  // ticket, as each is missing on paper. The rows and the fired lines stay, because they were
  // committed before the hook ran.
  store->setKotHook([](std::vector<Json>, Json) { throw std::runtime_error("printer gone"); });
  std::string id = saveOrder("dine_in", Json::array({saleLine("Dal", 15000, 500), at("Tea", "bar")}));
  auto kots = send(id);
  ASSERT_EQ(kots.size(), 2u);
  EXPECT_EQ(storedKots().size(), 2u);
  EXPECT_EQ(order(id)["lines"][0]["status"], "fired");
  EXPECT_EQ(delivered(), (std::vector<std::string>{"KOT A-K0001 not printed: printer gone",
                                                   "KOT A-K0002 not printed: printer gone"}));
}

TEST_F(Kots, WithoutASeriesNothingIsSent) {
  // Cleared in memory and in the kv table, so that neither copy can supply a number. The send must
  // throw before it changes the order.
  in().series().reset();
  db.setKv("series", "null");
  std::string id = saveOrder("dine_in", Json::array({saleLine("Dal", 15000, 500)}));
  Json before = order(id);
  EXPECT_THROW(send(id), std::logic_error);
  EXPECT_EQ(order(id).dump(), before.dump());
  EXPECT_EQ(storedOrder(id).dump(), before.dump());
  EXPECT_TRUE(storedKots().empty());
  EXPECT_EQ(db.outboxCount(), 0);
}

TEST_F(Kots, AFailedCommitLeavesTheLinesPendingAndTheNumbersUnused) {
  std::string id = saveOrder("dine_in", Json::array({saleLine("Dal", 15000, 500), at("Tea", "bar")}));
  Json before = order(id);
  // Throws once a ticket row has been written, so the failure comes in the middle of the
  // transaction and there is work to roll back.
  db.setAfterWriteHook([](std::string_view sql) {
    if (sql.starts_with("INSERT OR REPLACE INTO kots")) throw std::runtime_error("disk full");
  });
  EXPECT_THROW(send(id), std::runtime_error);
  // Taken out before the retry, whose own insert into kots would throw again otherwise.
  db.setAfterWriteHook(nullptr);
  // Memory and disk agree: nothing of the send, not even its numbers (they were on no ticket).
  EXPECT_EQ(order(id).dump(), before.dump());
  EXPECT_EQ(storedOrder(id).dump(), before.dump());
  EXPECT_TRUE(storedKots().empty());
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(storedSeries().kotSeq, 0);
  EXPECT_EQ(in().series()->kotSeq, 0);

  auto kots = send(id);  // the retry numbers its tickets without a gap
  ASSERT_EQ(kots.size(), 2u);
  EXPECT_EQ(kots[0]["number"], "A-K0001");
  EXPECT_EQ(kots[1]["number"], "A-K0002");
}

TEST_F(Kots, SendKotWaitsForTheChain) {
  std::string id = saveOrder("dine_in", Json::array({saleLine("Dal", 15000, 500)}));
  // An order change queued first runs first: the send then sees its new line.
  auto hold = in().serial([]() -> Task<int> {
    co_await pos::sleep(20);
    co_return 1;
  });
  auto edit = in().mutate(id, [](Json& o) {
    o["lines"].push_back(saleLine("Roti", 3000, 500));
    return true;
  });
  auto sent = store->sendKot();
  // Still unfinished, which shows that the send did not overtake the held chain.
  EXPECT_FALSE(sent.done());
  drive(hold);
  drive(edit);
  auto kots = drive(sent);
  ASSERT_EQ(kots.size(), 1u);
  // The saved Dal and the Roti added by the edit. A send that had read the order when it was
  // called would carry one line.
  EXPECT_EQ(kots[0]["lines"].size(), 2u);
  EXPECT_EQ(order(id)["lines"][1]["status"], "fired");
}
