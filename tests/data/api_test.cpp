/*
 * Checks how the API client turns what a server does into either a Json reply or an ApiError. The
 * first tests build errors by hand and look at the text they choose. The later ones send real HTTP
 * requests to scripted peers through run, which drives each call to its end and keeps the outcome
 * as a value, so that tables of cases can be compared in a loop.
 */
#include "pos_core/data/api.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/fake_server.hpp"
#include "support/main_loop.hpp"

using namespace pos;

TEST(ApiError, FirstIsTheFirstTextOfTheFirstNonEmptyList) {
  struct Case {
    const char* name;
    Json errors;
    const char* first;
  };
  // The lookup needs a list with something in it. In the third case "a" is a text and "b" an
  // object, so "d" supplies "y"; when no list qualifies, the error's own message is used.
  const Case cases[] = {
      {"no errors", Json::object(), "The given data was invalid."},
      {"first non-empty list wins",
       Json::parse(R"({"phone":[],"name":["Name is required","Name is too long"],"pin":["PIN"]})"),
       "Name is required"},
      {"values that are not lists are passed over", Json::parse(R"({"a":"text","b":{"c":["x"]},"d":["y"]})"), "y"},
      {"a non-text element in its text form", Json::parse(R"({"qty":[5]})"), "5"},
      {"only empty lists", Json::parse(R"({"a":[],"b":[]})"), "The given data was invalid."},
      {"errors that are not an object", Json::array({"x"}), "The given data was invalid."},
  };
  for (auto& c : cases) {
    ApiError e(422, "The given data was invalid.", false, c.errors);
    EXPECT_EQ(e.first(), c.first) << c.name;
    EXPECT_STREQ(e.what(), c.first) << c.name;
    // Holds for the last case too, where an array was passed in: errors can be read by field name
    // whatever came with the failure.
    EXPECT_TRUE(e.errors.is_object()) << c.name;
  }
}

TEST(ApiError, DeviceRaisedAndOfflineErrors) {
  // Status 0 means that no HTTP status stands behind the error. The offline flag tells a lost
  // connection from a rule the device itself enforces, such as the unbilled order below.
  ApiError offline(0, "You are offline", true);
  EXPECT_EQ(offline.status, 0);
  EXPECT_TRUE(offline.offline);
  EXPECT_TRUE(offline.errors.empty());
  EXPECT_STREQ(offline.what(), "You are offline");
  try {
    throw ApiError(0, "Bill the order first");
  } catch (const std::exception& e) {  // a notice shows what() of any failure
    EXPECT_STREQ(e.what(), "Bill the order first");
  }
}

// ---- the client against scripted peers ----

namespace {

// After run one of the two is set. A reply that holds a Json null still counts as a reply, which
// is how an empty body with status 200 shows up.
struct Outcome {
  std::optional<Json> reply;
  std::optional<ApiError> error;
};

Outcome run(Api& api, std::string path, ApiCall how = {}) {
  Outcome o;
  try {
    o.reply = test::drive(api.call(std::move(path), std::move(how)), 10000);
  } catch (const ApiError& e) {
    o.error.emplace(e);
  }
  return o;
}

}  // namespace

TEST(ApiCall, RepliesAndTheFailureTable) {
  test::FakeServer server;
  server.reply("GET", "/api/ok", 200, R"({"id":42,"name":"Masala Dosa"})");
  server.reply("GET", "/api/empty", 200, "");
  server.reply("GET", "/api/not-json", 200, "<html>hello</html>", "text/html");
  server.reply("POST", "/api/invalid", 422,
               R"({"message":"The given data was invalid.","errors":{"code":["The code is wrong.","Ask again."]}})");
  server.reply("GET", "/api/html-500", 500, "<html>boom</html>", "text/html");
  server.reply("GET", "/api/bare-401", 401, "");
  server.reply("GET", "/api/told-401", 401, R"({"message":"Device revoked"})");
  server.reply("GET", "/api/number-message", 409, R"({"message":7,"errors":[1]})");
  // The extra slashes must not reach the URL: the paths below come with and without a leading
  // slash and have to match the same scripted routes.
  Api api(server.base() + "///");

  struct Case {
    const char* path;
    Json reply;            // expected when it succeeds
    int status;            // expected failure status, -1 for success
    const char* message;
    const char* first;
  };
  // A body that is not JSON gives null on success and a text built from the status on failure. A
  // 401 without a message gets wording of its own, but a message from the server wins. In the 409
  // case the number 7 becomes "7", and since errors is a list there, first() falls back to that
  // message.
  const Case cases[] = {
      {"/ok", Json{{"id", 42}, {"name", "Masala Dosa"}}, -1, "", ""},
      {"empty", nullptr, -1, "", ""},
      {"not-json", nullptr, -1, "", ""},
      {"invalid", nullptr, 422, "The given data was invalid.", "The code is wrong."},
      {"html-500", nullptr, 500, "Server error (500)", "Server error (500)"},
      {"bare-401", nullptr, 401, "This device is no longer paired", "This device is no longer paired"},
      {"told-401", nullptr, 401, "Device revoked", "Device revoked"},
      {"number-message", nullptr, 409, "7", "7"},
      {"missing", nullptr, 404, "Server error (404)", "Server error (404)"},
  };
  for (const auto& c : cases) {
    ApiCall how;
    // This route is scripted for POST, and a body without a method is what makes the call a POST.
    if (std::string(c.path) == "invalid") how.body = Json{{"code", "123456"}};
    Outcome o = run(api, c.path, how);
    if (c.status < 0) {
      ASSERT_TRUE(o.reply) << c.path << ": " << (o.error ? o.error->message : "");
      EXPECT_EQ(*o.reply, c.reply) << c.path;
      continue;
    }
    ASSERT_TRUE(o.error) << c.path;
    EXPECT_EQ(o.error->status, c.status) << c.path;
    EXPECT_EQ(o.error->message, c.message) << c.path;
    EXPECT_EQ(o.error->first(), c.first) << c.path;
    EXPECT_FALSE(o.error->offline) << c.path;
  }
}

TEST(ApiCall, UrlMethodHeadersAndBody) {
  test::FakeServer server;
  server.reply("GET", "/api/health", 200, "{}");
  server.reply("POST", "/api/auth/logout", 200, "");
  server.reply("POST", "/api/pos/pair", 200, R"({"token":"t"})");
  server.reply("GET", "/api/pos/sync/pull", 200, "{}");
  Api api(server.base() + "///");
  api.token = "device-token";
  EXPECT_EQ(api.urlOf("/health"), server.base() + "/api/health");

  // The four calls cover the choice of credentials: noAuth sends none even with a token set, auth
  // replaces the device token for one call, and otherwise the device token goes out. Each run
  // finishes before the next starts, so seen() lists them in this order.
  run(api, "/health", {.noAuth = true});
  run(api, "auth/logout", {.method = "POST", .auth = "owner-token"});
  run(api, "pos/pair", {.body = Json{{"code", "123456"}, {"app_version", kAppVersion}}, .noAuth = true});
  run(api, "pos/sync/pull?since=42");

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].authorization, "");  // no credentials although a token is set
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[1].method, "POST");  // a POST without a body
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].authorization, "Bearer owner-token");
  EXPECT_EQ(seen[2].method, "POST");  // a body and no method: POST
  EXPECT_EQ(seen[2].contentType, "application/json");
  // The version is spelled out here although the request used kAppVersion, so a change of the
  // constant shows up as a change in what the server receives. Comparing parsed Json leaves key
  // order and spacing out of it.
  EXPECT_EQ(Json::parse(seen[2].body), (Json{{"code", "123456"}, {"app_version", "quillo-linux-0.1.0"}}));
  EXPECT_EQ(seen[2].authorization, "");
  EXPECT_EQ(seen[3].path, "/api/pos/sync/pull");
  EXPECT_EQ(seen[3].query, "since=42");
  EXPECT_EQ(seen[3].authorization, "Bearer device-token");
}

TEST(ApiCall, NoReplyIsOfflineWithTheRightText) {
  test::SilentServer silent;
  test::FakeServer stalling;
  stalling.server().Get("/api/stall", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      // The first call sends five bytes, so the next one comes with offset 5 and sleeps 600 ms,
      // twice the client's timeout of 300 ms. The reply has begun by then but cannot be completed
      // in time.
      if (offset == 0) {
        sink.write("{\"a\":", 5);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the rest never comes in time
      sink.done();
      return true;
    });
  });
  test::HangUpServer hangUp;
  struct Case {
    std::string base;
    const char* path;
    const char* message;
    bool unsent;  // the server cannot have acted on the request
  };
  // All five are offline with status 0; unsent is what separates them. After a timeout or a
  // hang-up the server may already have acted, so sending again could do the work twice. A refused
  // connection or a name that does not resolve rules that out.
  const Case cases[] = {
      // The request went out; the answer did not come back in time.
      {silent.base(), "health", "Server did not respond", false},
      {stalling.base(), "stall", "Server did not respond", false},
      // The peer read the request whole and hung up.
      {hangUp.base(), "pos/sync/push", "You are offline", false},
      // Nothing reached a server.
      {"http://127.0.0.1:" + std::to_string(test::closedPort()), "health", "You are offline", true},
      {"http://no-such-host.invalid", "health", "You are offline", true},
  };
  for (const auto& c : cases) {
    Api api(c.base);
    ApiCall how{.timeout = std::chrono::milliseconds(300)};
    if (std::string(c.path) == "pos/sync/push") how.body = Json{{"mutations", Json::array({Json{{"id", "m1"}}})}};
    Outcome o = run(api, c.path, how);
    ASSERT_TRUE(o.error) << c.base;
    EXPECT_EQ(o.error->status, 0) << c.base;
    EXPECT_TRUE(o.error->offline) << c.base;
    EXPECT_EQ(o.error->message, c.message) << c.base;
    EXPECT_TRUE(o.error->errors.empty()) << c.base;
    EXPECT_EQ(o.error->unsent, c.unsent) << c.base;
  }
  // One request in all: the client must not repeat the push by itself after the hang-up, because
  // the mutation in it may already have been applied.
  EXPECT_EQ(hangUp.requests(), 1);
}
