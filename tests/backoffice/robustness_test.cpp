// Bad input of every kind gets a 4xx with a "message", and the server keeps answering with its
// data intact afterwards; concurrent terminals do not trip over each other.
#include <atomic>
#include <limits>

#include "tests/backoffice/server_fixture.hpp"

namespace bo_test {
namespace {

// Two tests drive a TestServer over real HTTP. The first takes a snapshot of stored data, sends a
// table of BadRequest rows, a set of odd Authorization headers and one push full of wrong
// mutations to the same server, then compares against the snapshot; the snapshot has to come after
// the seeding push and before the first bad request. The second lets several paired devices push
// from their own threads and counts what was stored. In a row, `status` is the expected reply,
// `withToken` picks the paired device's token or no Authorization header, and `name` only labels
// failures.
struct BadRequest {
  const char* name;
  std::string method;
  std::string path;
  std::string body;
  bool withToken;
  int status;
};

TEST(BackofficeRobustness, TableOfBadRequestsThenStillAnswersWithDataIntact) {
  TestServer s;
  std::string token = s.pairDevice();
  // Some data worth protecting.
  Json seedPush{{"mutations", Json::array({mutation("order.upsert", "ord-keep", orderDoc("ord-keep", 2), 0)})}};
  ASSERT_EQ(s.call("POST", "/api/pos/sync/push", seedPush, token).status, 200);
  // Taken after the seeding push, so what that push wrote belongs to the baseline the end of the
  // test compares with.
  Json before = s.call("GET", "/api/pos/bootstrap", Json(), token).json;
  int64_t ordersBefore = s.count("SELECT COUNT(*) FROM orders");
  int64_t changesBefore = s.count("SELECT COUNT(*) FROM changes");

  // The brackets balance, so this is valid JSON and the 400 cannot come from a syntax error. A
  // top-level array is refused with 400 as well, which is why deepInPayload hides its nesting
  // inside a well-shaped push.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  std::string deepInPayload = R"({"mutations":[{"id":"m-deep","type":"audit.event","payload":{"x":)" +
                              std::string(200, '[') + std::string(200, ']') + "}}]}";
  // Valid JSON with a string code, just over 3 MiB long (3,145,728 digits), so the size alone has
  // to earn the 413.
  std::string huge = R"({"code":")" + std::string(3 * 1024 * 1024, '7') + "\"}";

  // The rows separate 400, for a body that is not a usable JSON object, from 422, for one that
  // parses but holds a wrong type or range: 20000 basis points would be a 200 percent discount,
  // and the enormous cursor does not fit 64 bits. A push of 201 mutations is refused whole, unlike
  // the ten-entry push further down, which is answered entry by entry.
  const BadRequest cases[] = {
      {"malformed pair", "POST", "/api/pos/pair", "{\"code\": ", false, 400},
      {"malformed push", "POST", "/api/pos/sync/push", "{mutations: []}", true, 400},
      {"malformed login", "POST", "/api/auth/login", "\x01\x02\x03", false, 400},
      {"invalid utf-8", "POST", "/api/pos/staff-login", "{\"user_id\":\"\xff\xfe\",\"pin\":\"1\"}", true, 400},
      {"array body", "POST", "/api/pos/pair", "[1,2,3]", false, 400},
      {"number body", "POST", "/api/pos/sync/push", "42", true, 400},
      {"deep nesting", "POST", "/api/pos/sync/push", deep, true, 400},
      {"deep payload", "POST", "/api/pos/sync/push", deepInPayload, true, 400},
      {"code of wrong type", "POST", "/api/pos/pair", R"({"code":["123456"]})", false, 422},
      {"mutations not a list", "POST", "/api/pos/sync/push", R"({"mutations":"all"})", true, 422},
      {"too many mutations", "POST", "/api/pos/sync/push",
       Json{{"mutations", Json(std::vector<Json>(201, Json::object()))}}.dump(), true, 422},
      {"pin of wrong type", "POST", "/api/pos/staff-login", R"({"user_id":"usr-ravi","pin":3333})", true, 422},
      {"user of wrong type", "POST", "/api/pos/approve", R"({"user_id":7,"pin":"1111","discount_bps":1})", true, 422},
      {"bps out of range", "POST", "/api/pos/approve", R"({"user_id":"usr-arjun","pin":"1111","ability":"discount","discount_bps":20000})", true, 422},
      {"password of wrong type", "POST", "/api/auth/login", R"({"email":"owner@spiceroute.in","password":1})", false, 422},
      {"status of wrong type", "POST", "/api/pos/online-orders/x/status", R"({"status":5})", true, 404},
      {"huge body", "POST", "/api/pos/pair", huge, false, 413},
      {"unknown api path", "GET", "/api/pos/everything", "", true, 404},
      {"unknown root path", "GET", "/", "", false, 404},
      {"unknown action", "POST", "/api/pos/online-orders/abc/explode", "{}", true, 404},
      {"nested e-bill path", "GET", "/b/AAAAAAAAAAAAAAAA/extra", "", false, 404},
      {"wrong method on pair", "GET", "/api/pos/pair", "", false, 405},
      {"wrong method on health", "DELETE", "/api/health", "", false, 405},
      {"wrong method on push", "PUT", "/api/pos/sync/push", "{}", true, 405},
      {"bootstrap without token", "GET", "/api/pos/bootstrap", "", false, 401},
      {"pull without token", "GET", "/api/pos/sync/pull?since=0", "", false, 401},
      {"push without token", "POST", "/api/pos/sync/push", R"({"mutations":[]})", false, 401},
      {"staff-login without token", "POST", "/api/pos/staff-login", R"({"user_id":"usr-ravi","pin":"3333"})", false, 401},
      {"inbox without token", "GET", "/api/pos/online-orders", "", false, 401},
      {"me without token", "GET", "/api/me", "", false, 401},
      {"register without token", "POST", "/api/pos/register-device", R"({"name":"x","outlet_id":"y"})", false, 401},
      {"logout without token", "POST", "/api/auth/logout", "", false, 401},
      {"cursor not a number", "GET", "/api/pos/sync/pull?since=abc", "", true, 422},
      {"negative cursor", "GET", "/api/pos/sync/pull?since=-1", "", true, 422},
      {"enormous cursor", "GET", "/api/pos/sync/pull?since=99999999999999999999999", "", true, 422},
  };
  for (const auto& c : cases) {
    // raw() sends the text as it stands; call() takes parsed Json and could not carry a malformed
    // body. A request that gets no reply comes back with status 0 and so fails the next check.
    Reply r = s.raw(c.method, c.path, c.body, c.withToken ? token : "");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 200);
    // A body that is not JSON arrives here as null, so this stops the test with the body shown
    // before the fields are looked up.
    ASSERT_TRUE(r.json.is_object()) << c.name << ": " << r.body.substr(0, 200);
    EXPECT_TRUE(r.json.contains("message") && r.json.at("message").is_string()) << c.name;
  }

  // Wrong credentials of every shape.
  for (const std::string& header : std::vector<std::string>{"Bearer", "Bearer ", "Basic abc", "Bearer " + std::string(64, 'a'),
                                    "Bearer " + token.substr(0, 63), "bearer " + token}) {
    // A client of its own, because TestServer's helpers put "Bearer " before whatever token they
    // are given and could not send these headers.
    httplib::Client client("127.0.0.1", s.port);
    client.set_read_timeout(10, 0);
    auto r = client.Get("/api/pos/bootstrap", httplib::Headers{{"Authorization", header}});
    ASSERT_TRUE(r) << header;
    EXPECT_EQ(r->status, 401) << header;
    // Parsing without exceptions turns a non-JSON body into a discarded value, for which
    // contains() is false: a failed check rather than a throw.
    EXPECT_TRUE(Json::parse(r->body, nullptr, false).contains("message")) << header;
  }

  // Mutations that are wrong inside a good request are answered one by one.
  Json hugeQty = orderDoc("ord-huge", 1);
  // A finite double and legal JSON, but far outside the range of a 64-bit integer, so converting
  // it unchecked would be undefined behaviour.
  hugeQty["lines"][0]["qty"] = 1e300;
  Json hugeTotal = invoicePayload("inv-huge", "ord-keep", "A/26-27/000001", "HugeToken1234567", 100);
  // 18446744073709551615 does not fit a signed 64-bit integer; a plain cast would turn it into -1.
  // The rest of the invoice keeps its total of 100.
  hugeTotal["totals"]["total"] = Json(std::numeric_limits<uint64_t>::max());
  Json hugePayment{{"id", "pay-huge"}, {"order_id", "ord-keep"}, {"invoice_id", "inv-huge"}, {"method", "cash"},
                   {"amount", Json(std::numeric_limits<int64_t>::max())}};
  // Entries that are not objects, fields of the wrong type and numbers out of range. "m-z" aims at
  // the existing ord-keep with nine lines instead of two, so applying it despite its textual
  // baseVersion would alter the open orders compared below.
  Json mixed{{"mutations", Json::array({Json(1), Json("text"), Json(nullptr), Json{{"id", 5}},
                                        Json{{"id", "m-x"}, {"type", "order.upsert"}, {"payload", Json::array()}},
                                        Json{{"id", "m-y"}, {"type", "order.upsert"}, {"entityId", "o-y"},
                                             {"payload", {{"lines", Json::array({Json{{"id", 1}, {"qty", "2"}}})}}}},
                                        Json{{"id", "m-z"}, {"type", "order.upsert"}, {"entityId", "ord-keep"},
                                             {"baseVersion", "one"}, {"payload", orderDoc("ord-keep", 9)}},
                                        mutation("order.upsert", "ord-huge", hugeQty),
                                        mutation("invoice.issue", "ord-keep", hugeTotal),
                                        mutation("payment.record", "ord-keep", hugePayment)})}};
  Reply mr = s.call("POST", "/api/pos/sync/push", mixed, token);
  ASSERT_EQ(mr.status, 200) << mr.body;
  // One result per entry, even for those without a usable id.
  ASSERT_EQ(mr.json.at("results").size(), 10u);
  for (const auto& res : mr.json.at("results")) {
    EXPECT_EQ(res.at("status"), "rejected") << res.dump();
    EXPECT_TRUE(res.at("message").is_string());
  }

  // Still answering, and nothing was changed by any of it.
  EXPECT_EQ(s.call("GET", "/api/health").status, 200);
  Json after = s.call("GET", "/api/pos/bootstrap", Json(), token).json;
  EXPECT_EQ(after.at("items"), before.at("items"));
  EXPECT_EQ(after.at("open_orders"), before.at("open_orders"));
  EXPECT_EQ(after.at("cursor"), before.at("cursor"));
  // These counts read the database over a separate connection, so they also catch rows the API
  // would not show.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM orders"), ordersBefore);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM changes"), changesBefore);
  // The one device is the one paired at the start; the refused pair and register requests must not
  // have added another.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM devices"), 1);
  // The SQLite file's own pages; a PostgreSQL server checks its own.
  if (!onPostgres()) EXPECT_EQ(s.count("SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
  // The same token must still be able to write after all the refusals.
  Json good{{"mutations", Json::array({mutation("order.upsert", "ord-new", orderDoc("ord-new", 1), 0)})}};
  EXPECT_EQ(s.call("POST", "/api/pos/sync/push", good, token).json.at("results").at(0).at("status"), "applied");
}

TEST(BackofficeRobustness, TerminalsPushingAtOnceLoseNothing) {
  TestServer s;
  constexpr int kDevices = 4, kBatches = 5, kPerBatch = 10;
  std::vector<std::string> tokens;
  // Pairing finishes before the first thread starts, so the threads only read this vector and it
  // never grows under them.
  for (int i = 0; i < kDevices; ++i) tokens.push_back(s.pairDevice());
  std::atomic<int> applied{0};
  std::vector<std::thread> threads;
  for (int d = 0; d < kDevices; ++d) {
    // `d` is copied because the loop goes on changing it while the thread runs; the rest is shared
    // by reference and has to outlive the joins.
    threads.emplace_back([&, d] {
      for (int b = 0; b < kBatches; ++b) {
        Json batch = Json::array();
        for (int i = 0; i < kPerBatch; ++i) {
          // Device, batch and index make each id unique, for example "ord-2-0-7", so no push
          // conflicts with another and each one should be applied.
          std::string id = "ord-" + std::to_string(d) + "-" + std::to_string(b) + "-" + std::to_string(i);
          batch.push_back(mutation("order.upsert", id, orderDoc(id, 1), 0));
        }
        Reply r = s.call("POST", "/api/pos/sync/push", Json{{"mutations", batch}}, tokens[static_cast<size_t>(d)]);
        // Only a 200 is read for results, since an exception leaving a thread would end the whole
        // test program. A skipped batch still fails the test, as the total then falls short of 4 *
        // 5 * 10 = 200.
        if (r.status != 200) continue;
        for (const auto& res : r.json.at("results"))
          if (res.at("status") == "applied") ++applied;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(applied.load(), kDevices * kBatches * kPerBatch);
  // An exact count, which relies on the seeded demo data holding no orders of its own.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM orders"), kDevices * kBatches * kPerBatch);
  // Every change has its own cursor position.
  EXPECT_EQ(s.count("SELECT COUNT(DISTINCT seq) FROM changes WHERE entity = 'order'"), kDevices * kBatches * kPerBatch);
}

}  // namespace
}  // namespace bo_test
