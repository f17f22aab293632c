// The inbox against scripted replies (shapes, overlapping fetches, the calls' paths and
// bodies), and the local side of an acceptance: lines, stations, notes and billed orders.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.hpp"
#include "support/fake_server.hpp"

using namespace pos;
using namespace pos::test;

namespace {

class Inbox : public SaleTest {
 protected:
  FakeServer fake;
  void SetUp() override {
    SaleTest::SetUp();
    api.baseUrl = fake.base();
    api.token = "device-token";
  }
  void TearDown() override {
    api.closeConnections();
    SaleTest::TearDown();
  }
  void inboxReplies(int status, std::string body) { fake.reply("GET", "/api/pos/online-orders", status, body); }
  std::vector<FakeServer::Seen> posts() {
    std::vector<FakeServer::Seen> out;
    for (auto& s : fake.seen())
      if (s.method == "POST") out.push_back(s);
    return out;
  }
};

TEST_F(Inbox, AFetchTakesTheServersListAndAFailedOrUnreadableOneKeepsIt) {
  std::string body = R"({"enabled": true, "orders": [{"id": "a", "status": "pending"},
                          {"id": "b", "status": "accepted"}, 7, {"id": "c", "status": "pending"}]})";
  fake.server().Get("/api/pos/online-orders", [&](const httplib::Request&, httplib::Response& res) {
    res.status = body.starts_with("500") ? 500 : 200;
    res.set_content(body, "application/json");
  });
  drive(store->refreshInbox());
  EXPECT_TRUE(store->inboxEnabled());
  ASSERT_EQ(store->inbox().size(), 3u);  // what is not an order is left out
  EXPECT_EQ(store->inbox()[2]["id"], "c");
  EXPECT_EQ(store->inboxNeedsAction(), 2);
  drain();
  EXPECT_TRUE(changedWhat.has(Change::inbox));

  for (const char* kept : {"500 {\"message\": \"down\"}", "<html>busy</html>", "[1, 2]"}) {
    body = kept;
    drive(store->refreshInbox());
    EXPECT_EQ(store->inbox().size(), 3u) << kept;
    EXPECT_TRUE(store->inboxEnabled()) << kept;
  }
  EXPECT_TRUE(delivered().empty());  // nothing is said about a failed fetch

  body = R"({"orders": null})";
  drive(store->refreshInbox());
  EXPECT_FALSE(store->inboxEnabled());  // "enabled" missing: off
  EXPECT_TRUE(store->inbox().empty());
  body = R"({"enabled": "yes"})";
  drive(store->refreshInbox());
  EXPECT_FALSE(store->inboxEnabled());  // only true is true
}

TEST_F(Inbox, TheOlderOfTwoOverlappingFetchesNeverReplacesTheNewer) {
  std::atomic<int> n{0};
  fake.server().Get("/api/pos/online-orders", [&](const httplib::Request&, httplib::Response& res) {
    if (++n == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      res.set_content(R"({"enabled": true, "orders": [{"id": "old", "status": "pending"}]})", "application/json");
    } else {
      res.set_content(R"({"enabled": true, "orders": [{"id": "new", "status": "pending"}]})", "application/json");
    }
  });
  auto first = store->refreshInbox();
  pumpUntil([&] { return n.load() == 1; });
  auto second = store->refreshInbox();
  drive(second);
  ASSERT_EQ(store->inbox().size(), 1u);
  EXPECT_EQ(store->inbox()[0]["id"], "new");
  drive(first);
  ASSERT_EQ(store->inbox().size(), 1u);
  EXPECT_EQ(store->inbox()[0]["id"], "new");
}

TEST_F(Inbox, CallsCarryTheIdAsOnePathSegmentAndTheirBodies) {
  inboxReplies(200, R"({"enabled": true, "orders": []})");
  for (const char* verb : {"accept", "reject", "status"})
    fake.server().Post(std::string("/api/pos/online-orders/(.+)/") + verb,
                       [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  Json web{{"id", "a/b?c d#e"}, {"channel", "store"}, {"order_id", "o-web"}, {"prep_minutes", 15},
           {"fulfilment", "takeaway"}, {"lines", Json::array()}};
  drive(store->acceptOnline(web));
  drive(store->rejectOnline(Json{{"id", "x/../y"}}, "Out of paneer"));
  drive(store->advanceOnline(Json{{"id", 42}}, "ready"));
  Json qr{{"id", "q1"}, {"channel", "qr"}, {"table_id", "t1"}, {"table_name", "T1"}, {"lines", Json::array()}};
  drive(store->acceptOnline(qr));
  Json bare{{"id", "w2"}, {"channel", "elsewhere"}, {"order_id", "o-2"}};
  drive(store->acceptOnline(bare));

  auto seen = posts();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].target, "/api/pos/online-orders/a%2Fb%3Fc%20d%23e/accept");
  EXPECT_EQ(Json::parse(seen[0].body), (Json{{"prep_minutes", 15}}));
  EXPECT_EQ(seen[1].target, "/api/pos/online-orders/x%2F..%2Fy/reject");
  EXPECT_EQ(Json::parse(seen[1].body), (Json{{"reason", "Out of paneer"}}));
  EXPECT_EQ(seen[2].target, "/api/pos/online-orders/42/status");
  EXPECT_EQ(Json::parse(seen[2].body), (Json{{"status", "ready"}}));
  EXPECT_EQ(seen[3].target, "/api/pos/online-orders/q1/accept");
  const Json* table = store->tableOrder("t1");
  ASSERT_TRUE(table);
  EXPECT_EQ(Json::parse(seen[3].body), (Json{{"order_id", (*table)["id"]}}));
  EXPECT_EQ(Json::parse(seen[4].body), Json::object());
  // Each action ends with a fresh fetch.
  int fetches = 0;
  for (auto& s : fake.seen()) fetches += s.method == "GET";
  EXPECT_EQ(fetches, 5);
}

TEST_F(Inbox, ARefusedOrUnmatchableAcceptanceChangesNothingHere) {
  fake.reply("POST", "/api/pos/online-orders/w1/accept", 409, R"({"message": "Order #1001 is already rejected."})");
  Json web{{"id", "w1"}, {"channel", "store"}, {"order_id", "o-1"},
           {"lines", Json::array({Json{{"id", "l1"}, {"qty", 1}, {"name", "Tea"}}})}};
  const size_t before = store->orders().size();
  try {
    drive(store->acceptOnline(web));
    ADD_FAILURE() << "accepted";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 409);
    EXPECT_STREQ(e.what(), "Order #1001 is already rejected.");
  }
  // Without the id the local order must take, the server is not even asked.
  Json noId = web;
  noId.erase("order_id");
  try {
    drive(store->acceptOnline(noId));
    ADD_FAILURE() << "accepted";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(store->orders().size(), before);
  EXPECT_EQ(db.outboxCount(), 0);
}

TEST(OnlineWords, ChannelLabelsAndAggregators) {
  struct Case {
    Json channel;
    const char* label;
    bool aggregator;
  } cases[] = {{"qr", "Table QR", false},   {"store", "Online", false},    {"swiggy", "Swiggy", true},
               {"zomato", "Zomato", true},  {"dunzo", "dunzo", false},     {7, "7", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(PosStore::channelLabel(c.channel), c.label);
    EXPECT_EQ(PosStore::isAggregator(Json{{"channel", c.channel}}), c.aggregator) << c.label;
  }
}

TEST(OnlineWords, AggregatorNotes) {
  struct Case {
    const char* order;
    const char* notes;
  } cases[] = {
      {R"({"channel":"swiggy","external_ref":"8812","aggregator":{"otp":"4471"},"notes":"Less spicy"})",
       "Swiggy #8812 | OTP 4471 | Less spicy"},
      {R"({"channel":"zomato","external_ref":"5521"})", "Zomato #5521"},
      {R"({"channel":"zomato","aggregator":{"otp":913},"notes":null})", "Zomato # | OTP 913"},
      {R"({"channel":"swiggy","external_ref":"1","aggregator":{"otp":null},"notes":["x"]})", "Swiggy #1"},
  };
  for (const auto& c : cases) EXPECT_EQ(PosStoreTestPeer::aggregatorNotes(Json::parse(c.order)), c.notes) << c.order;
}

class OnlineLines : public SaleTest {
 protected:
  std::vector<Json> kots;
  void SetUp() override {
    SaleTest::SetUp();
    store->setKotHook([this](std::vector<Json> k, Json) { kots.insert(kots.end(), k.begin(), k.end()); });
  }
  Json onlineOrder(const char* channel, Json lines) {
    return Json{{"id", "on-1"},           {"channel", channel},           {"customer_name", "Meera"},
                {"customer_phone", "98"}, {"notes", "Ring twice"},        {"table_name", "T1"},
                {"lines", std::move(lines)}};
  }
  void add(const std::string& id, const char* type, Json online, std::optional<std::string> source,
           Json table = nullptr) {
    drive(in().addOnlineLines(id, type, std::move(table), std::move(online), std::move(source)));
  }
};

TEST_F(OnlineLines, ANewOrderTakesTheGuestsDetailsAndEachLineItsStation) {
  Json lines = Json::array({
      Json{{"id", "l1"}, {"qty", 1}, {"name", "Dosa"}, {"unit_price", 8000}},
      Json{{"id", "l2"}, {"qty", 2}, {"name", "Lassi"}, {"station", "bar"}, {"notes", "No sugar"},
           {"addons", Json::array({Json{{"id", "a"}, {"name", "Ice"}}})}},
      Json{{"id", "l3"}, {"qty", 1}, {"name", "Vada"}, {"station", ""}, {"addons", "odd"}},
      "not a line",
  });
  add("o-1", "takeaway", onlineOrder("store", lines), "online");
  const Json& o = order("o-1");
  EXPECT_EQ(o["order_type"], "takeaway");
  EXPECT_EQ(o["source"], "online");
  EXPECT_EQ(o["customer_name"], "Meera");
  EXPECT_EQ(o["customer_phone"], "98");
  EXPECT_EQ(o["notes"], "Ring twice");
  EXPECT_EQ(o["staff_id"], "s1");
  ASSERT_EQ(o["lines"].size(), 3u);
  const Json& l = o["lines"];
  EXPECT_EQ(l[0]["station"], "kitchen");
  EXPECT_EQ(l[1]["station"], "bar");
  EXPECT_EQ(l[2]["station"], "kitchen");
  EXPECT_TRUE(l[0]["notes"].is_null());
  EXPECT_EQ(l[1]["notes"], "No sugar");
  EXPECT_EQ(l[0]["addons"], Json::array());
  EXPECT_EQ(l[1]["addons"][0]["name"], "Ice");
  EXPECT_EQ(l[2]["addons"], Json::array());
  EXPECT_FALSE(l[1].contains("unit_price"));  // nothing is invented
  EXPECT_EQ(l[0]["unit_price"], 8000);
  // Sent to the kitchen at once: one ticket per station.
  ASSERT_EQ(kots.size(), 2u);
  EXPECT_EQ(kots[0]["station"], "kitchen");
  EXPECT_EQ(kots[1]["station"], "bar");
  for (const Json& line : l) EXPECT_EQ(line["status"], "fired");
  EXPECT_EQ(storedOrder("o-1")["lines"].size(), 3u);
  EXPECT_EQ(outboxOf("order.upsert").size(), 1u);

  // Again with one more line: only that one is added and sent.
  lines.push_back(Json{{"id", "l4"}, {"qty", 1}, {"name", "Idli"}});
  Json again = onlineOrder("store", lines);
  again["customer_name"] = "Someone else";
  add("o-1", "takeaway", again, "online");
  EXPECT_EQ(order("o-1")["lines"].size(), 4u);
  EXPECT_EQ(order("o-1")["customer_name"], "Meera");  // an existing order keeps its own
  EXPECT_EQ(kots.size(), 3u);
}

TEST_F(OnlineLines, NoLineJoinsABilledOrder) {
  Json table = store->tables()[0];
  std::string id = saveOrder("dine_in", Json::array({saleLine("Tea", 2000, 500)}),
                             Json{{"table_id", "t1"}, {"table_name", "T1"}});
  issue(id);
  const Json before = order(id);
  const size_t ticketsBefore = kots.size();
  Json extra = Json::array({Json{{"id", "l9"}, {"qty", 1}, {"name", "Chai"}}});
  struct Case {
    const char* channel;
    const char* error;
  } cases[] = {{"qr", "Table T1's bill is already printed."}, {"store", "This order is already billed."}};
  for (const auto& c : cases) {
    try {
      add(id, "dine_in", onlineOrder(c.channel, extra), std::nullopt, table);
      ADD_FAILURE() << c.channel;
    } catch (const ApiError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // A repeat of lines it already has changes nothing and is no error.
  add(id, "dine_in", onlineOrder("store", before["lines"]), std::nullopt);
  EXPECT_EQ(order(id), before);
  EXPECT_EQ(storedOrder(id), before);
  EXPECT_EQ(kots.size(), ticketsBefore);
}

}  // namespace
