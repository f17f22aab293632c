// A terminal's day closed against the outlet's real back office: the drawer's moves and the Z
// report reach it once, and the figures it works out from the documents it received are the
// ones the terminal printed.
#include <gtest/gtest.h>

#include "backoffice_store.hpp"
#include "pos_core/data/api.hpp"

using namespace pos;
using namespace pos::test;

TEST_F(WithBackoffice, AClosedDayReachesTheBackOfficeOnceWithTheFiguresItWorksOutItself) {
  pairNow();
  in().staff() = Json{{"id", "usr-ravi"}, {"name", "Ravi Kumar"}};
  drive(store->openDrawer(200000));

  // A table with a void, billed and paid in cash and by card; a counter sale billed, paid and
  // then cancelled; cash taken out for vegetables.
  store->openTable(store->tables()[0]);
  drive(store->addItem(firstItem("Butter Naan"), Json::array(), 3));
  drive(store->addItem(firstItem("Jeera Rice"), Json::array(), 1));
  std::string table = store->activeOrder()->at("id");
  drive(store->sendKot(table));
  drive(store->voidLine(table, {store->activeOrder()->at("lines")[0]["id"], 1, "Wrong item", std::string("usr-priya")}));
  std::optional<Json> bill = drive(store->issueBill(table));
  ASSERT_TRUE(bill);
  const int64_t total = (*bill)["totals"]["total"];
  drive(store->recordPayment(table, 10000, "cash", std::nullopt));
  drive(store->recordPayment(table, total - 10000, "card", std::string("4242")));

  store->startQuick("counter");
  drive(store->addItem(firstItem("Jeera Rice"), Json::array(), 2));
  std::string counter = store->activeOrder()->at("id");
  std::optional<Json> second = drive(store->issueBill(counter));
  ASSERT_TRUE(second);
  drive(store->recordPayment(counter, (*second)["totals"]["total"], "cash", std::nullopt));
  drive(store->cancelBill(counter, {"Guest left", "usr-priya", true}));
  drive(store->moveCash(std::string(cash_kind::out), 15000, "Vegetables"));

  const DayReport x = store->dayReport();
  const int64_t expected = x.cash.expected();
  // The opening, the table's cash, the counter's cash taken and given back, the vegetables.
  EXPECT_EQ(expected, 200000 + 10000 - 15000);
  Json z = drive(store->closeDay({expected - 1000, std::string("usr-priya"), false}));
  pushAll();

  // The back office holds the report as closed, and its own figures of the day are the same.
  const std::string deviceId = store->boot()["device"]["id"];
  Json held = server.bo->dayReport(deviceId, z["business_day"]);
  ASSERT_TRUE(held["z_report"].is_object());
  EXPECT_EQ(held["z_report"]["number"], z["number"]);
  EXPECT_EQ(held["z_report"]["cash"]["difference"], -1000);
  EXPECT_EQ(held["z_report"]["report"], z["report"]);
  EXPECT_EQ(held["figures"], z["report"]);
  EXPECT_EQ(held["z_report"]["flags"], Json::array());
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM day_docs WHERE kind = 'cash_out'"), 1);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM day_docs WHERE kind = 'opening'"), 1);
  const ReportLine* voided = x.line("Corrections", "Voided items");
  ASSERT_NE(voided, nullptr);
  EXPECT_EQ(voided->count, 1);
  EXPECT_EQ(x.line("Corrections", "Cancelled bills")->count, 1);

  // The bootstrap tells a reinstalled terminal where its Z reports stand.
  drive(store->refreshBootstrap());
  EXPECT_EQ(store->boot()["device"]["side_series"]["Z"]["next_seq"], 2);

  // The same report sent again changes nothing; another report of the day is refused.
  const std::string token = db.kvJson("token");
  auto push = [&](const Json& m) {
    bo_test::Reply r = server.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({m})}}, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["results"][0];
  };
  Json again{{"id", uuidv7()}, {"type", "day.close"}, {"entityId", z["id"]}, {"payload", z}, {"createdAt", z["closed_at"]}};
  EXPECT_EQ(push(again)["status"], "applied");
  Json other = z;
  other["id"] = uuidv7();
  other["number"] = z["number"].get<std::string>().substr(0, z["number"].get<std::string>().rfind('/')) + "/000002";
  Json forged{{"id", uuidv7()}, {"type", "day.close"}, {"entityId", other["id"]}, {"payload", other}, {"createdAt", z["closed_at"]}};
  Json refused = push(forged);
  EXPECT_EQ(refused["status"], "rejected");
  EXPECT_EQ(refused["message"], "This day is already closed");
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM day_docs WHERE kind = 'z_report'"), 1);
}
