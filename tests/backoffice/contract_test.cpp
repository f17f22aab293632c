// The terminal's exchanges with the back office, over loopback, as the terminal reads them.
#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include "pos_core/domain/business_day.hpp"
#include "tests/backoffice/server_fixture.hpp"

namespace bo_test {
namespace {

// Missing keys and non-objects give a shared null instead of an exception, so nested calls such as
// at(at(j, "a"), "b") end in null and the expectation around them reports the failure. The result
// otherwise refers into j, so j must live as long as the reference is used.
const Json& at(const Json& j, const char* key) {
  static const Json null;
  return j.is_object() && j.contains(key) ? j.at(key) : null;
}

// Validation errors arrive as errors.<field>, a list of texts. A missing field, an empty list or a
// first entry that is no text gives an empty string, so a comparison with the expected message
// fails plainly instead of throwing.
std::string firstError(const Reply& r, const char* field) {
  const Json& list = at(at(r.json, "errors"), field);
  return list.is_array() && !list.empty() && list.front().is_string() ? list.front().get<std::string>() : "";
}

// ---- pairing and owner sign-in ----

TEST(BackofficePairing, CodePairsOnceAndIsThenSpent) {
  // The code goes through its whole life here: made by the back office, traded for a device token,
  // then sent a second time to prove that the first use spent it.
  TestServer s;
  std::string code = s.bo->newPairingCode();
  ASSERT_EQ(code.size(), 6u);
  Reply first = s.call("POST", "/api/pos/pair", Json{{"code", code}, {"app_version", "quillo-linux-0.1.0"}});
  ASSERT_EQ(first.status, 200) << first.body;
  // The typed get throws when the reply has no token, which ends the test at once; the checks
  // below need a real token to hash.
  std::string token = at(first.json, "token").get<std::string>();
  EXPECT_EQ(token.size(), 64u);
  // Only the digest is stored, never the token itself.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM devices WHERE token_hash = '" + backoffice::sha256Hex(token) + "'"), 1);

  // The second attempt differs in its app version, yet it is still the code that decides. The
  // refusal carries the same sentence twice, as the general message and as the first error of the
  // code field, and both are checked.
  Reply again = s.call("POST", "/api/pos/pair", Json{{"code", code}, {"app_version", "x"}});
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(at(again.json, "message"), "That pairing code was already used. Ask for a new one.");
  EXPECT_EQ(firstError(again, "code"), "That pairing code was already used. Ask for a new one.");
}

// The refused bodies run first, then the table of devices is counted, and only then is the good
// code used. That order matters: the last call pairs a device, so a count taken after it could no
// longer show that the refusals stored nothing.
TEST(BackofficePairing, WrongExpiredAndMissingCodesAreRefused) {
  TestServer s;
  std::string expired = s.bo->newPairingCode();
  // The code is aged in the database, to 60 seconds before now, instead of waiting for it to run
  // out. SQLite and PostgreSQL spell the current epoch second differently, so both forms are
  // handed to dialect, SQLite first.
  s.sql("UPDATE pairing_codes SET expires_at = " +
        TestServer::dialect("CAST(strftime('%s', 'now') AS INTEGER)", "CAST(extract(epoch FROM now()) AS bigint)") +
        " - 60 WHERE code = '" + expired + "'");
  std::string valid = s.bo->newPairingCode();
  // The wrong code must not equal the valid one by chance: it is 000000 unless that is the valid
  // code, in which case 000001 is taken.
  std::string wrong = valid == "000000" ? "000001" : "000000";
  struct Case {
    Json body;
    int status;
    std::string message;
  } cases[] = {
      {Json{{"code", wrong}}, 422, "That pairing code is not valid. Check the code in the back office."},
      {Json{{"code", expired}}, 422, "That pairing code has expired. Ask for a new one."},
      {Json::object(), 422, "The pairing code is required."},
      {Json{{"code", 123456}}, 422, "The code must be text."},
  };
  // The last two bodies never reach a lookup by code: one has no code and one has the number
  // 123456, which is not accepted in place of the text. The body is printed on failure, since the
  // cases share these two expectations.
  for (const auto& c : cases) {
    Reply r = s.call("POST", "/api/pos/pair", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(at(r.json, "message"), c.message) << c.body.dump();
  }
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM devices"), 0);
  // A refused attempt does not spend a good code; surrounding blanks are forgiven.
  EXPECT_EQ(s.call("POST", "/api/pos/pair", Json{{"code", " " + valid + " "}}).status, 200);
}

// Two tokens are carried through this test: the owner's, from the login, and a device's, which the
// owner's token obtains by registering. The end of the test logs the owner out and shows that one
// token dies while the other goes on working.
TEST(BackofficeOwner, LoginMeRegisterLogout) {
  TestServer s;
  auto demo = backoffice::Backoffice::demoLogin();
  Reply bad = s.call("POST", "/api/auth/login", Json{{"email", demo.email}, {"password", "nope"}, {"device_name", "pos-setup"}});
  EXPECT_EQ(bad.status, 422);
  // A wrong password is reported under the email field, with a sentence that does not say which of
  // the two values was wrong.
  EXPECT_EQ(firstError(bad, "email"), "These credentials do not match our records.");

  Reply login = s.call("POST", "/api/auth/login",
                       Json{{"email", demo.email}, {"password", demo.password}, {"device_name", "pos-setup"}});
  ASSERT_EQ(login.status, 200) << login.body;
  std::string owner = at(login.json, "token").get<std::string>();

  Reply me = s.call("GET", "/api/me", Json(), owner);
  ASSERT_EQ(me.status, 200);
  ASSERT_TRUE(at(me.json, "outlets").is_array());
  ASSERT_FALSE(at(me.json, "outlets").empty());
  // The outlet id is taken from the reply instead of being written out, because the registration
  // below must name an outlet of this owner. The next check then shows that the user record lists
  // exactly this one.
  std::string outlet = me.json.at("outlets").at(0).at("id").get<std::string>();
  EXPECT_EQ(at(at(me.json, "user"), "outlet_ids"), Json::array({outlet}));

  Json reg{{"name", "Counter 1"}, {"outlet_id", outlet}, {"kind", "pos"}, {"app_version", "quillo-linux-0.1.0"}};
  Reply noName = s.call("POST", "/api/pos/register-device", Json{{"outlet_id", outlet}, {"kind", "pos"}}, owner);
  EXPECT_EQ(noName.status, 422);
  EXPECT_EQ(firstError(noName, "name"), "The device name is required.");
  // This body has no kind either, yet the answer is 403 for the outlet and not 422 for a missing
  // field. An outlet that is not the owner's is therefore told apart from a badly filled form.
  Reply other = s.call("POST", "/api/pos/register-device", Json{{"name", "X"}, {"outlet_id", "elsewhere"}}, owner);
  EXPECT_EQ(other.status, 403);
  Reply device = s.call("POST", "/api/pos/register-device", reg, owner);
  // Registration answers 201 where pairing by code answers 200, so a caller that accepts only one
  // of them would break on the other path. The token is used at once on the bootstrap to show that
  // it is live.
  ASSERT_EQ(device.status, 201) << device.body;
  std::string token = at(device.json, "token").get<std::string>();
  EXPECT_EQ(s.call("GET", "/api/pos/bootstrap", Json(), token).status, 200);

  // An owner session does not last for ever.
  std::string stale = s.call("POST", "/api/auth/login", Json{{"email", demo.email}, {"password", demo.password}})
                          .json.at("token").get<std::string>();
  // Setting the expiry to 0 ends the session without waiting. The row is found by the token's
  // digest, so only the second login's session is aged; the first one must stay valid, because the
  // logout below uses it.
  s.sql("UPDATE sessions SET expires_at = 0 WHERE token_hash = '" + backoffice::sha256Hex(stale) + "'");
  EXPECT_EQ(s.call("GET", "/api/me", Json(), stale).status, 401);

  Reply out = s.call("POST", "/api/auth/logout", Json(), owner);
  EXPECT_EQ(out.status, 200);
  Reply after = s.call("GET", "/api/me", Json(), owner);
  EXPECT_EQ(after.status, 401);
  EXPECT_TRUE(at(after.json, "message").is_string());
  // The device token outlives the owner's session.
  EXPECT_EQ(s.call("GET", "/api/pos/bootstrap", Json(), token).status, 200);
}

// ---- bootstrap, numbering ----

TEST(BackofficeBootstrap, CarriesDeviceOutletMenuStaffAndOpenOrders) {
  // One device pushes and the other one bootstraps, so what the second receives must have come
  // through the server and not from its own pushes. Pairing order matters too: the series prefix B
  // expected below belongs to the second device.
  TestServer s;
  std::string a = s.pairDevice();
  std::string b = s.pairDevice();
  Json push{{"mutations", Json::array({mutation("order.upsert", "ord-open", orderDoc("ord-open", 2)),
                                       mutation("order.upsert", "ord-paid", orderDoc("ord-paid", 1, "paid"))})}};
  ASSERT_EQ(s.call("POST", "/api/pos/sync/push", push, a).status, 200);

  Reply r = s.call("GET", "/api/pos/bootstrap", Json(), b);
  ASSERT_EQ(r.status, 200);
  // These are references into r, which stays unchanged to the end of the test. Assigning another
  // reply to r would change what boot and device refer to, so the later pull has a variable of its
  // own.
  const Json& boot = r.json;
  const Json& device = at(boot, "device");
  EXPECT_TRUE(at(device, "id").is_string());
  EXPECT_EQ(at(device, "series_prefix"), "B");  // the second device has its own series
  EXPECT_TRUE(at(device, "fy").is_string());
  // Both counters start at 1 for a new device, although the other device is already working in the
  // same outlet: numbering belongs to the device and not to the outlet.
  EXPECT_EQ(at(device, "next_invoice_seq"), 1);
  EXPECT_EQ(at(device, "next_kot_seq"), 1);
  EXPECT_EQ(at(at(boot, "outlet"), "state_code"), "29");
  EXPECT_EQ(at(boot, "items").size(), 60u);
  EXPECT_EQ(at(boot, "categories").size(), 8u);
  EXPECT_EQ(at(boot, "staff").size(), 4u);
  for (const auto& st : at(boot, "staff")) {
    // The terminal learns that a PIN exists, so it can ask for one, while the digest of the PIN
    // must not travel with the staff record.
    EXPECT_EQ(at(st, "has_pin"), true);
    EXPECT_FALSE(st.contains("pin_hash"));
  }
  // A set drops the repeats, so 60 items shrink to the distinct tax rates. Rates are in basis
  // points: 500 is 5 %, 1200 is 12 % and 1800 is 18 %. An item with any other rate would add a
  // fourth member and fail the comparison.
  std::set<int64_t> rates;
  for (const auto& it : at(boot, "items")) rates.insert(at(it, "rate_bps").get<int64_t>());
  EXPECT_EQ(rates, (std::set<int64_t>{500, 1200, 1800}));
  // Two orders were pushed, but only the open one is carried; the paid one has nothing left to do
  // on a terminal. The ASSERT guards the indexing by 0 below.
  ASSERT_EQ(at(boot, "open_orders").size(), 1u);
  EXPECT_EQ(boot.at("open_orders").at(0).at("id"), "ord-open");
  EXPECT_EQ(boot.at("open_orders").at(0).at("version"), 1);
  EXPECT_TRUE(at(boot, "cursor").is_number_integer());

  // Nothing changed after the bootstrap: a pull from its cursor is empty.
  Reply p = s.call("GET", "/api/pos/sync/pull?since=" + boot.at("cursor").dump(), Json(), b);
  // The cursor must already cover the two orders pushed before the bootstrap. If it lagged behind
  // them, this pull would deliver them a second time.
  EXPECT_EQ(at(p.json, "orders").size(), 0u);
  EXPECT_EQ(at(p.json, "has_more"), false);
}

// The first half sends a bill numbered 5 from a device whose series should start at 1, and checks
// the flag. The second half registers under the same name again and checks that the new device
// shares neither token, prefix nor counters with the old one.
TEST(BackofficeBootstrap, NumberingFollowsTheBillsAndTicketsReceived) {
  TestServer s;
  auto demo = backoffice::Backoffice::demoLogin();
  std::string owner = s.call("POST", "/api/auth/login", Json{{"email", demo.email}, {"password", demo.password}})
                          .json.at("token").get<std::string>();
  Json reg{{"name", "Counter 1"}, {"outlet_id", "outlet-spice-route"}, {"kind", "pos"}};
  std::string token = s.call("POST", "/api/pos/register-device", reg, owner).json.at("token").get<std::string>();
  Json device = s.call("GET", "/api/pos/bootstrap", Json(), token).json.at("device");
  std::string prefix = device.at("series_prefix").get<std::string>();
  std::string fy = device.at("fy").get<std::string>();
  // Sequence 5 is sent as the first bill of the series, so numbers 1 to 4 are unknown to the
  // server. That hole is what the number_gap flag below reports.
  std::string number = prefix + "/" + fy + "/000005";
  Json kot{{"id", "kot-1"}, {"order_id", "ord-1"}, {"number", prefix + "-K0007"}, {"station", "kitchen"},
           {"fired_at", backoffice::nowIso()}, {"status", "fired"}, {"lines", Json::array()}, {"staff_id", nullptr}};
  Json push{{"mutations", Json::array({mutation("kot.create", "ord-1", kot),
                                       mutation("invoice.issue", "ord-1",
                                                invoicePayload("inv-1", "ord-1", number, "AbCdEfGh12345678", 10000))})}};
  Reply r = s.call("POST", "/api/pos/sync/push", push, token);
  ASSERT_EQ(r.status, 200);
  // Results come in the order of the mutations, so index 1 is the bill and index 0 the kitchen
  // ticket. The comparison is with the whole list: an additional flag would fail as well.
  EXPECT_EQ(r.json.at("results").at(1).at("entity").at("flags"), Json::array({"number_gap"}));

  // Registering a terminal of the same name again replaces it: the old token stops working and
  // the new device numbers in a series of its own, so numbers the old one issued offline (and
  // the server has not seen) are never issued twice.
  std::string again = s.call("POST", "/api/pos/register-device", reg, owner).json.at("token").get<std::string>();
  EXPECT_EQ(s.call("GET", "/api/pos/bootstrap", Json(), token).status, 401);
  Json d2 = s.call("GET", "/api/pos/bootstrap", Json(), again).json.at("device");
  EXPECT_NE(d2.at("series_prefix"), prefix);
  // The counters begin at 1 and do not carry on after the 5 and 7 of the old device. That cannot
  // repeat a number, because the prefix in front of it is a different one.
  EXPECT_EQ(d2.at("next_invoice_seq"), 1);
  EXPECT_EQ(d2.at("next_kot_seq"), 1);
  // Replacing a device keeps its row and marks it revoked, so the name appears twice in the table,
  // once dead and once live.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM devices WHERE name = 'Counter 1' AND revoked = 1"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM devices WHERE name = 'Counter 1' AND revoked = 0"), 1);
}

// A bill number is the prefix, a slash, five characters of financial year, a slash and six digits.
// Three characters of prefix make 3 + 1 + 5 + 1 + 6 = 16; a fourth would make the seventeen of
// this test's name.
TEST(BackofficeBootstrap, SeriesPrefixesStopAtThreeCharactersRatherThanMakeSeventeenCharacterNumbers) {
  TestServer s;
  // Every prefix but the last is taken (their rows need not be real devices).
  s.sql("INSERT INTO devices(id, outlet_id, name, kind, series_prefix, created_at) "
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 34657) "
        "SELECT 'dev-' || i, 'elsewhere', 'old ' || i, 'pos', 'q' || i, '' FROM c");
  // A capital letter alone gives 26 prefixes, with one of 36 letters and digits after it 936, and
  // with two of them 33696: 34658 in all. The 34657 rows inserted above leave room for one more
  // device, and it gets the last prefix, Z99.
  std::string last = s.pairDevice();
  Json device = s.call("GET", "/api/pos/bootstrap", Json(), last).json.at("device");
  EXPECT_EQ(device.at("series_prefix"), "Z99");
  // A fresh pairing code can still be made when the series have run out; the refusal comes when it
  // is used. It is a 409, not the 422 of a bad code, because the code itself is in order.
  Reply full = s.call("POST", "/api/pos/pair", Json{{"code", s.bo->newPairingCode()}});
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(at(full.json, "message"),
            "Every bill series of the back office is in use; no further device can be added.");
}

// ---- push ----

TEST(BackofficePush, HundredTwentyMutationsInBatchesOfFiftyAndAReplay) {
  // This is the path of a terminal that was offline for long: many queued orders, sent in slices,
  // with one of them sent again later because its answer never arrived.
  TestServer s;
  std::string token = s.pairDevice();
  std::vector<Json> all;
  for (int i = 0; i < 120; ++i) {
    std::string id = "ord-" + std::to_string(i);
    // The orders have 1, 2 or 3 lines in turn, so a mix-up between neighbours in a batch can be
    // noticed. Base version 0 marks an order the server has not stored yet.
    all.push_back(mutation("order.upsert", id, orderDoc(id, 1 + i % 3), 0));
  }
  // The slices start at 0, 50 and 100, so the last holds only 20; the std::min in the inner loop
  // keeps it from reading past the end.
  for (size_t start = 0; start < all.size(); start += 50) {
    Json batch = Json::array();
    for (size_t i = start; i < std::min(all.size(), start + 50); ++i) batch.push_back(all[i]);
    Reply r = s.call("POST", "/api/pos/sync/push", Json{{"mutations", batch}}, token);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(at(r.json, "results").size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      const Json& res = r.json.at("results").at(i);
      // A terminal matches answers to its queue, so result i must carry the id of mutation i, and
      // its entity must be at version 1, the first version of a new order.
      EXPECT_EQ(at(res, "id"), batch[i].at("id"));
      EXPECT_EQ(at(res, "status"), "applied");
      EXPECT_EQ(at(at(res, "entity"), "version"), 1);
    }
  }
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM orders"), 120);
  // The length of the change log is noted before the replay, because the check after it is that
  // nothing was added.
  int64_t changes = s.count("SELECT COUNT(*) FROM changes");

  // The reply was lost; the terminal sends the same mutation again, even with a newer payload.
  Json replay = all[7];
  // The mutation id stays while the payload grows to three lines. Order 7 first went up with 1 + 7
  // % 3 = 2 lines, so an answer with two lines comes from the first push and one with three would
  // mean that the replay was applied.
  replay["payload"] = orderDoc("ord-7", 3);
  Reply r = s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({replay})}}, token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json.at("results").at(0).at("status"), "applied");
  EXPECT_EQ(r.json.at("results").at(0).at("entity").at("version"), 1);
  EXPECT_EQ(r.json.at("results").at(0).at("entity").at("lines").size(), orderDoc("ord-7", 1 + 7 % 3).at("lines").size());
  // An unchanged change log means that the other terminals are not sent the order again because of
  // a lost reply.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM changes"), changes);
  EXPECT_EQ(s.count("SELECT version FROM orders WHERE id = 'ord-7'"), 1);
}

// One mutation pushed alone, and its result.
Json pushOne(const TestServer& s, const std::string& token, const Json& m) {
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns one. After a failed push, the lookup below throws if the reply has no
  // results, and that ends the calling test.
  Reply r = s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({m})}}, token);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json.at("results").at(0);
}

// A batch is stored a few rows to a statement; what it answers and leaves must be what the same
// mutations pushed one at a time answer and leave, where it repeats an order or a mutation id of
// its own, or one stored before it.
TEST(BackofficePush, ABatchAnswersAndStoresAsItsMutationsPushedOneByOne) {
  // The base version defaults to 0, an order new to the server. A call may name another: the batch
  // below that changes ord-x after it was stored passes 1.
  auto order = [](const std::string& id, int lines, Json base = 0) {
    return mutation("order.upsert", id, orderDoc(id, lines), std::move(base));
  };
  const Json x = order("ord-x", 1);
  Json eAgain = order("ord-e", 2);
  const Json e = order("ord-e", 1);
  eAgain["id"] = e.at("id");  // the same mutation sent twice, the second time with a newer copy
  // This one repeats a mutation id across batches: x went up in the first batch, and its id comes
  // back in the last one with three lines. The server has to find it among the stored mutations
  // and not among those of the batch at hand.
  Json xFirstAgain = order("ord-x", 3);
  xFirstAgain["id"] = x.at("id");
  const std::vector<Json> batches[] = {
      {x},
      // the batch's own order again, under a mutation of its own
      {order("ord-a", 1), order("ord-b", 1), order("ord-a", 2), order("ord-c", 1)},
      // the batch's own mutation again
      {order("ord-d", 1), e, eAgain, order("ord-f", 1)},
      // an order and a mutation stored before the batch
      {order("ord-g", 1), order("ord-x", 2, 1), order("ord-h", 1)},
      {order("ord-i", 1), xFirstAgain, order("ord-j", 1)},
  };
  // Two separate back offices get the same work, one in batches and one piece by piece. A token is
  // known only to the server that issued it, so each has its own device and token.
  TestServer batched, single;
  const std::string batchedToken = batched.pairDevice(), singleToken = single.pairDevice();
  for (const auto& batch : batches) {
    Reply all = batched.call("POST", "/api/pos/sync/push", Json{{"mutations", batch}}, batchedToken);
    ASSERT_EQ(all.status, 200) << all.body;
    ASSERT_EQ(all.json.at("results").size(), batch.size());
    // Both servers receive the very same mutation objects, so ids and times inside them agree and
    // the results can be compared whole. The single pushes run in the order of the batch, because
    // a later mutation may build on an earlier one.
    for (size_t i = 0; i < batch.size(); ++i)
      EXPECT_EQ(all.json.at("results").at(i), pushOne(single, singleToken, batch[i])) << batch[i].at("entityId");
  }
  // The queries cover the current orders, their version history, the change log and the stored
  // answers. Each has an ORDER BY, since rows without one may come in any order. The change log is
  // sorted by seq but seq is not selected: the order has to match, the numbers need not.
  for (const char* table : {"SELECT id, version, status, doc FROM orders ORDER BY id",
                            "SELECT order_id, version FROM order_versions ORDER BY order_id, version",
                            "SELECT entity_id, op FROM changes WHERE entity = 'order' ORDER BY seq",
                            "SELECT id, type, status, result FROM mutations ORDER BY id"})
    EXPECT_EQ(batched.rows(table), single.rows(table)) << table;
  // ord-a comes twice under two mutation ids and so reaches version 2. ord-x also stands at 2 and
  // not 3: created, changed once from base 1, then met by a replayed mutation that adds nothing.
  EXPECT_EQ(batched.count("SELECT version FROM orders WHERE id = 'ord-a'"), 2);
  EXPECT_EQ(batched.count("SELECT version FROM orders WHERE id = 'ord-x'"), 2);
}

// The order's versions trace the test: 1 and 2 are written by device A, 3 by device B, and 4 is
// the merge of A's late change into B's. A stale base version leads to a conflict only when
// another device wrote in between.
TEST(BackofficePush, OwnFollowUpIsAppliedButAnotherDevicesChangeConflicts) {
  TestServer s;
  std::string a = s.pairDevice();
  std::string b = s.pairDevice();
  auto push = [&](const std::string& token, const Json& m) { return pushOne(s, token, m); };
  // Device A creates the order and, before its first reply arrives, changes it again: both
  // rest on version 0, but the second only builds on A's own change.
  EXPECT_EQ(at(push(a, mutation("order.upsert", "ord-x", orderDoc("ord-x", 1), 0)), "status"), "applied");
  // The base is 0 while the server already holds version 1. It is still applied, because version 1
  // came from this same device.
  Json res = push(a, mutation("order.upsert", "ord-x", orderDoc("ord-x", 2), 0));
  EXPECT_EQ(at(res, "status"), "applied");
  EXPECT_EQ(at(at(res, "entity"), "version"), 2);

  // Device B saw version 2 and adds a line; device A, still on version 2, adds another.
  Json onB = orderDoc("ord-x", 2);
  onB["lines"].push_back(Json{{"id", "b-line"}, {"qty", 2}, {"unit_price", 9000}, {"name", "Lassi"},
                              {"status", "pending"}, {"updated_at", "2026-12-15T10:05:00.000Z"}});
  EXPECT_EQ(at(push(b, mutation("order.upsert", "ord-x", onB, 2)), "status"), "applied");
  Json onA = orderDoc("ord-x", 2);
  onA["customer_name"] = "Asha";
  onA["lines"].push_back(Json{{"id", "a-line"}, {"qty", 1}, {"unit_price", 4000}, {"name", "Masala Chai"},
                              {"status", "pending"}, {"updated_at", "2026-12-15T10:06:00.000Z"}});
  // Device A sends base 2 while B has brought the order to 3. The answer is a conflict, yet its
  // entity is already the merged order at version 4, so the terminal can take it over without
  // pushing again.
  Json conflict = push(a, mutation("order.upsert", "ord-x", onA, 2));
  ASSERT_EQ(at(conflict, "status"), "conflict");
  const Json& entity = at(conflict, "entity");
  EXPECT_EQ(at(entity, "version"), 4);
  EXPECT_EQ(at(entity, "status"), "open");
  std::vector<std::string> ids;
  for (const auto& l : at(entity, "lines")) ids.push_back(l.at("id").get<std::string>());
  // The order of the ids matters in this comparison: the two shared lines first, then B's line
  // that the server already had, then A's line appended by the merge.
  EXPECT_EQ(ids, (std::vector<std::string>{"ord-x-l0", "ord-x-l1", "b-line", "a-line"}));
  EXPECT_EQ(at(entity, "customer_name"), nullptr);  // the server's copy wins for plain fields
  EXPECT_EQ(s.count("SELECT version FROM orders WHERE id = 'ord-x'"), 4);
}

// One text column of the first row `query` gives, as stored.
std::string storedText(const TestServer& s, const std::string& query) { return s.text(query); }

// The expected document is built in the test by the same rules the server must follow, then
// compared three ways: with the answer, with the text of the stored order and with the text of the
// stored answer.
TEST(BackofficePush, ANewOrderIsStoredAndAnsweredExactlyAsItsPayloadEditedByTheRules) {
  TestServer s;
  std::string token = s.pairDevice();
  const std::string outletId = s.call("GET", "/api/pos/bootstrap", Json(), token).json.at("device").at("outlet_id");
  // Payloads of the shapes a terminal sends: the device's own fields and a foreign outlet and
  // version in the middle; no id, outlet or version at all; text that must be escaped.
  Json withDeviceFields = orderDoc("ord-f1", 1);
  // Three fates are mixed in this payload. server_version, invoice_id and kot_ids must vanish,
  // outlet_id and version must be replaced, and covers, which is none of these, must come through
  // untouched.
  withDeviceFields["server_version"] = 3;
  withDeviceFields["outlet_id"] = "another-outlet";
  withDeviceFields["version"] = 7;
  withDeviceFields["invoice_id"] = "inv-1";
  withDeviceFields["kot_ids"] = Json::array({"k1"});
  withDeviceFields["covers"] = 4;
  Json bare = orderDoc("ord-f2", 2);
  // With the id gone from the payload, the server can take it only from the mutation's entity id;
  // the outlet comes from the device, and the version is 1 for a new order.
  bare.erase("id");
  bare.erase("outlet_id");
  bare.erase("version");
  Json escaped = orderDoc("ord-f3", 1);
  // The text mixes what JSON has to escape (quotes, a backslash, a tab) with characters of two,
  // three and four bytes in UTF-8. Damage to any of them shows in the text comparison of the
  // stored document.
  escaped["customer_name"] = "Zo\u00eb \"Bhatt\" \\ \t\u20b9 \U0001F35B";
  for (const auto& [id, payload] : {std::pair<std::string, Json>{"ord-f1", withDeviceFields},
                                    std::pair<std::string, Json>{"ord-f2", bare},
                                    std::pair<std::string, Json>{"ord-f3", escaped}}) {
    Json expected = payload;
    // Erasing a key that is not there does nothing, so one loop serves all three payloads,
    // including the two without these fields.
    for (const char* k : {"server_version", "invoice_id", "kot_ids"}) expected.erase(k);
    expected["id"] = id;
    expected["outlet_id"] = outletId;
    expected["version"] = 1;
    Json m = mutation("order.upsert", id, payload, 0);
    Json answer{{"id", m.at("id")}, {"status", "applied"}, {"entity", expected}};
    Reply r = s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({m})}}, token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.at("results").at(0), answer) << id;
    // This compares text and not parsed JSON, so the order of the fields and the escaping count as
    // well as the values.
    EXPECT_EQ(storedText(s, "SELECT doc FROM orders WHERE id = '" + id + "'"), expected.dump()) << id;
    EXPECT_EQ(storedText(s, "SELECT result FROM mutations WHERE id = '" +
                                m.at("id").get<std::string>() + "'"),
              answer.dump())
        << id;
    // A replay answers the same from what was stored.
    Reply again = s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({m})}}, token);
    EXPECT_EQ(again.json.at("results").at(0), answer) << id;
  }
}

// In each round one terminal wins and moves the order from version v to v + 1, and the other is
// merged on top as v + 2. The merged copy is the start of the next round, so a lost update in one
// round would spoil the next ones too.
TEST(BackofficePush, TwoTerminalsPushingIntoOneOrderAtOnceGetOneConflictEachAndLoseNoVersion) {
  TestServer s;
  const std::string tokens[2] = {s.pairDevice(), s.pairDevice()};
  // The start is the entity from the answer and not the payload, because the rounds read the
  // version the server gave it.
  Json order = pushOne(s, tokens[0], mutation("order.upsert", "ord-c", orderDoc("ord-c", 1), 0)).at("entity");
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    // Both start from the same version and add a line of their own; each batch also makes a new
    // order, so that the two batches' units share commits.
    const int64_t base = order.at("version").get<int64_t>();
    // Each thread writes its own element and the main thread reads them only after both joins, so
    // no lock is needed. A shared vector filled by push_back would need one.
    Json answers[2];
    std::vector<std::thread> terminals;
    for (int t = 0; t < 2; ++t)
      terminals.emplace_back([&, t] {
        // Each thread copies the order before adding its line; the original is shared by both and
        // only read while they run. The loop variable t is captured by value, because it has
        // changed by the time a thread looks at it.
        Json mine = order;
        mine["lines"].push_back(Json{{"id", "r" + std::to_string(round) + "-t" + std::to_string(t)},
                                     {"qty", 1}, {"unit_price", 4000}, {"name", "Masala Chai"},
                                     {"status", "pending"}, {"updated_at", "2026-12-15T10:06:00.000Z"}});
        // Round and terminal are both part of this id, so each batch really creates an order; a
        // repeated id would turn the push into a change of an old one.
        const std::string other = "ord-r" + std::to_string(round) + "-t" + std::to_string(t);
        Json batch = Json::array({mutation("order.upsert", other, orderDoc(other, 1), 0),
                                  mutation("order.upsert", "ord-c", mine, base)});
        answers[t] = s.call("POST", "/api/pos/sync/push", Json{{"mutations", batch}}, tokens[t]).json;
      });
    for (auto& th : terminals) th.join();
    std::vector<std::string> statuses;
    Json last;
    for (const Json& a : answers) {
      ASSERT_EQ(at(a, "results").size(), 2u) << a.dump();
      EXPECT_EQ(at(a.at("results").at(0), "status"), "applied");
      const Json& res = a.at("results").at(1);
      statuses.push_back(at(res, "status").get<std::string>());
      // The answer at base + 2 is the merge written second. Which terminal receives it depends on
      // timing, so it is found by its version and not by its position.
      if (at(at(res, "entity"), "version") == base + 2) last = res.at("entity");
    }
    // Sorting removes the chance of who came first: either way the pair must be one applied and
    // one conflict.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<std::string>{"applied", "conflict"})) << "round " << round;
    ASSERT_TRUE(last.is_object()) << "no answer holds version " << base + 2;
    // The later one holds both lines: neither terminal's change was lost.
    std::set<std::string> lines;
    for (const auto& l : last.at("lines")) lines.insert(l.at("id").get<std::string>());
    for (int t = 0; t < 2; ++t)
      EXPECT_TRUE(lines.count("r" + std::to_string(round) + "-t" + std::to_string(t))) << "round " << round;
    order = last;
  }
  // One version from the creation and two from each of 12 rounds make 25. The check of distinct
  // versions in the history adds that none of them is missing or used twice.
  EXPECT_EQ(s.count("SELECT version FROM orders WHERE id = 'ord-c'"), 1 + 2 * kRounds);
  // Every version once, none skipped.
  EXPECT_EQ(s.count("SELECT COUNT(DISTINCT version) FROM order_versions WHERE order_id = 'ord-c'"), 1 + 2 * kRounds);
  // Also 25, for another reason: ord-c itself and one new order per terminal in each of the 12
  // rounds.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM orders"), 1 + 2 * kRounds);
}

// Two back office instances on one database (as on PostgreSQL behind a load balancer), each
// answering one of two terminals at the same moment: what one instance checks, the other may be
// changing, and every rule must still hold.
TEST(BackofficePush, TwoInstancesOnOneDatabaseGiveEveryVersionNumberAndCodeOnce) {
  TestServer one;
  // The second server opens the database of the first, so codes, tokens and orders made through
  // one are seen through the other. It is declared after the first and is therefore destroyed
  // before it.
  TestServer two(one.dbPath(), false);
  const TestServer* instances[2] = {&one, &two};
  // Calls both instances at once, the i-th call through instance i % 2.
  auto atOnce = [&](int n, const std::function<Reply(const TestServer&, int)>& send) {
    // The vector gets its full size before the threads start, since each writes to its own element
    // and growing it meanwhile would move them. All threads are joined before it is returned, so
    // the references they captured stay valid.
    std::vector<Reply> replies(static_cast<size_t>(n));
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { replies[i] = send(*instances[i % 2], i); });
    for (auto& t : threads) t.join();
    return replies;
  };
  auto deviceOf = [&](const std::string& token) {
    return one.call("GET", "/api/pos/bootstrap", Json(), token).json.at("device");
  };

  // Terminals paired at once through both get a series each.
  std::vector<std::string> codes;
  // The codes are made one after another beforehand, so that it is the pairing and the choice of a
  // series that race, not the making of codes.
  for (int i = 0; i < 6; ++i) codes.push_back(one.bo->newPairingCode());
  std::vector<Reply> paired = atOnce(6, [&](const TestServer& s, int i) {
    return s.call("POST", "/api/pos/pair", Json{{"code", codes[static_cast<size_t>(i)]}});
  });
  std::vector<std::string> tokens;
  std::set<std::string> prefixes;
  for (const Reply& r : paired) {
    ASSERT_EQ(r.status, 200) << r.body;
    tokens.push_back(r.json.at("token").get<std::string>());
    // Two devices with the same prefix would leave fewer than six members in the set, which is how
    // a series given out twice would show.
    prefixes.insert(deviceOf(tokens.back()).at("series_prefix").get<std::string>());
  }
  EXPECT_EQ(prefixes.size(), 6u);

  // One code sent to both at once pairs one terminal.
  const std::string code = two.bo->newPairingCode();
  // The code is made by the second instance but also redeemed through the first. The loser sees an
  // ordinary refusal, 422, and not a server error; sorting the two statuses makes it irrelevant
  // which instance won.
  std::vector<int> statuses;
  for (const Reply& r : atOnce(2, [&](const TestServer& s, int) {
         return s.call("POST", "/api/pos/pair", Json{{"code", code}});
       }))
    statuses.push_back(r.status);
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 422}));

  // One order changed from the same version by two terminals at once, each through its own
  // instance: one change applied, the other merged as a conflict, no version lost or repeated.
  Json order = pushOne(one, tokens[0], mutation("order.upsert", "ord-c", orderDoc("ord-c", 1), 0)).at("entity");
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    const int64_t base = order.at("version").get<int64_t>();
    // The index t picks the instance and the token together: terminal 0 talks to the first
    // instance and terminal 1 to the second. Both changes rest on the same base version.
    std::vector<Reply> replies = atOnce(2, [&](const TestServer& s, int t) {
      Json mine = order;
      mine["lines"].push_back(Json{{"id", "r" + std::to_string(round) + "-t" + std::to_string(t)},
                                   {"qty", 1}, {"unit_price", 4000}, {"name", "Masala Chai"},
                                   {"status", "pending"}, {"updated_at", "2026-12-15T10:06:00.000Z"}});
      Json batch = Json::array({mutation("order.upsert", "ord-c", mine, base)});
      return s.call("POST", "/api/pos/sync/push", Json{{"mutations", batch}}, tokens[static_cast<size_t>(t)]);
    });
    std::vector<std::string> results;
    Json last;
    for (const Reply& r : replies) {
      ASSERT_EQ(r.status, 200) << r.body;
      const Json& res = r.json.at("results").at(0);
      results.push_back(res.at("status").get<std::string>());
      // As with a single server, the second writer's answer is the one at base + 2. Finding it
      // proves that this instance saw the version written through the other.
      if (at(at(res, "entity"), "version") == base + 2) last = res.at("entity");
    }
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"applied", "conflict"})) << "round " << round;
    ASSERT_TRUE(last.is_object()) << "no answer holds version " << base + 2;
    std::set<std::string> lines;
    for (const auto& l : last.at("lines")) lines.insert(l.at("id").get<std::string>());
    for (int t = 0; t < 2; ++t)
      EXPECT_TRUE(lines.count("r" + std::to_string(round) + "-t" + std::to_string(t))) << "round " << round;
    order = last;
  }
  // The creation and two versions in each of 6 rounds make 13, both as the current version and as
  // the number of distinct versions kept.
  EXPECT_EQ(one.count("SELECT version FROM orders WHERE id = 'ord-c'"), 1 + 2 * kRounds);
  EXPECT_EQ(one.count("SELECT COUNT(DISTINCT version) FROM order_versions WHERE order_id = 'ord-c'"), 1 + 2 * kRounds);

  // The same bill number sent for two orders at once (a terminal's retry landing on both
  // instances) is kept once; and one order billed by two terminals at once has one live bill.
  const Json device = deviceOf(tokens[0]);
  const std::string prefix = device.at("series_prefix").get<std::string>(), fy = device.at("fy").get<std::string>();
  // Each round gets three fresh orders: two that compete for one bill number and one that two
  // terminals bill. They are stored beforehand, so only the bills race.
  for (int round = 0; round < 4; ++round) {
    const std::string r = std::to_string(round);
    for (const char* o : {"ord-n1-", "ord-n2-", "ord-b-"})
      pushOne(one, tokens[0], mutation("order.upsert", o + r, orderDoc(o + r, 1), 0));
    // Five zeros and one digit make the six-digit sequence; with four rounds it runs from 000001
    // to 000004, so the digit does not become two.
    const std::string number = prefix + "/" + fy + "/00000" + std::to_string(round + 1);
    // Both bills come from the same device, so the number is in the right series for both. Order,
    // bill id and token differ, which leaves the shared number as the only reason to refuse one.
    std::vector<Reply> sameNumber = atOnce(2, [&](const TestServer& s, int t) {
      const std::string orderId = (t == 0 ? "ord-n1-" : "ord-n2-") + r;
      // The text is 17 characters long and is cut to 16 below. The round and the terminal stand at
      // places 11 and 12, before the cut, so the tokens remain different.
      const std::string token = "SAMENUMBER" + r + std::to_string(t) + "TOKEN";
      Json bill = invoicePayload("inv-n" + r + "-" + std::to_string(t), orderId, number, token.substr(0, 16), 1000);
      return s.call("POST", "/api/pos/sync/push",
                    Json{{"mutations", Json::array({mutation("invoice.issue", orderId, bill)})}}, tokens[0]);
    });
    std::vector<std::string> results;
    for (const Reply& reply : sameNumber) {
      ASSERT_EQ(reply.status, 200) << reply.body;
      results.push_back(reply.json.at("results").at(0).at("status").get<std::string>());
    }
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"applied", "rejected"})) << "round " << round;
    // Exactly one row proves more than the two statuses do: the refused bill was not stored under
    // that number either.
    EXPECT_EQ(one.count("SELECT COUNT(*) FROM invoices WHERE number = '" + number + "'"), 1);

    // Here two different devices, the second and the third, bill one order, each with a number of
    // its own series. The numbers cannot clash, so what is tested is the rule of one live bill per
    // order.
    std::vector<Reply> twoBills = atOnce(2, [&](const TestServer& s, int t) {
      const Json d = deviceOf(tokens[static_cast<size_t>(t + 1)]);
      const std::string own = d.at("series_prefix").get<std::string>() + "/" + fy + "/00000" + std::to_string(round + 1);
      const std::string token = "TWOBILLS" + r + std::to_string(t) + "TOKENXX";
      Json bill = invoicePayload("inv-b" + r + "-" + std::to_string(t), "ord-b-" + r, own, token.substr(0, 16), 1000);
      return s.call("POST", "/api/pos/sync/push",
                    Json{{"mutations", Json::array({mutation("invoice.issue", "ord-b-" + r, bill)})}},
                    tokens[static_cast<size_t>(t + 1)]);
    });
    results.clear();
    for (const Reply& reply : twoBills) {
      ASSERT_EQ(reply.status, 200) << reply.body;
      results.push_back(reply.json.at("results").at(0).at("status").get<std::string>());
    }
    std::sort(results.begin(), results.end());
    // The later bill is a conflict and not rejected as above: its number is its own, so it is
    // stored, but cancelled. This is why the count below leaves out cancelled bills.
    EXPECT_EQ(results, (std::vector<std::string>{"applied", "conflict"})) << "round " << round;
    EXPECT_EQ(one.count("SELECT COUNT(*) FROM invoices WHERE order_id = 'ord-b-" + r + "' AND status <> 'cancelled'"), 1);
  }
}

// Device A bills the order, and B, which has not heard of it, goes on working with its old copy. B
// first adds a line, then corrects it, and at last bills the same order; the bill of A has to
// survive all three unchanged.
TEST(BackofficePush, ABilledOrderKeepsItsLinesMovesNewOnesOnceAndTakesNoSecondBill) {
  TestServer s;
  std::string a = s.pairDevice();
  std::string b = s.pairDevice();
  auto push = [&](const std::string& token, const Json& m) { return pushOne(s, token, m); };
  // Prefix and year are read from the device's own bootstrap, so the number fits whichever series
  // it was given. The fixed zeros leave room for a sequence of one digit.
  auto numberOf = [&](const std::string& token, int seq) {
    Json d = s.call("GET", "/api/pos/bootstrap", Json(), token).json.at("device");
    return d.at("series_prefix").get<std::string>() + "/" + d.at("fy").get<std::string>() + "/00000" + std::to_string(seq);
  };
  push(a, mutation("order.upsert", "ord-c", orderDoc("ord-c", 1), 0));
  const std::string aNumber = numberOf(a, 1);
  Json bill = push(a, mutation("invoice.issue", "ord-c", invoicePayload("inv-a", "ord-c", aNumber, "AAAAAAAAAAAAAAA1", 6000)));
  EXPECT_EQ(at(bill, "status"), "applied");
  // The bill closes the order for every device's next pull.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM orders WHERE id = 'ord-c' AND status = 'billed' AND version = 2"), 1);

  // B, on version 1, adds a line: the billed order keeps its one line, the new one opens an order
  // at the same table.
  Json stale = orderDoc("ord-c", 1);
  // B's copy holds the original line and one more, and it still rests on version 1, while the bill
  // has raised the order to version 2.
  stale["lines"].push_back(Json{{"id", "b-line"}, {"qty", 1}, {"unit_price", 9000}, {"name", "Lassi"},
                                {"status", "sent"}, {"updated_at", "2026-12-15T10:05:00.000Z"}});
  Json moved = push(b, mutation("order.upsert", "ord-c", stale, 1));
  ASSERT_EQ(at(moved, "status"), "conflict");
  EXPECT_EQ(at(at(moved, "entity"), "status"), "billed");
  EXPECT_EQ(at(at(moved, "entity"), "lines").size(), 1u);
  // The reference points into moved, which is kept to the end, because the id of this order is
  // compared with the next answer. Its table and moved_from are what tie the new order to the
  // billed one.
  const Json& spill = at(moved, "moved_to");
  EXPECT_EQ(at(spill, "status"), "open");
  EXPECT_EQ(at(spill, "table_id"), "tbl-t1");
  EXPECT_EQ(at(spill, "moved_from"), "ord-c");
  ASSERT_EQ(at(spill, "lines").size(), 1u);
  EXPECT_EQ(at(spill, "lines")[0]["id"], "b-line");
  // A later copy of the same line (a retry, a follow-up queued before the answer) updates that
  // order instead of opening another.
  stale["lines"][1]["qty"] = 3;
  // The later time marks this copy of the line as the newer one, so its quantity of 3 must replace
  // the 1 stored before.
  stale["lines"][1]["updated_at"] = "2026-12-15T10:06:00.000Z";
  Json again = push(b, mutation("order.upsert", "ord-c", stale, 1));
  EXPECT_EQ(at(at(again, "moved_to"), "id"), at(spill, "id"));
  // The order document is stored as JSON text, and SQLite and PostgreSQL reach into it with
  // different expressions, so each path is given in both forms and then used in the plain queries
  // below.
  const std::string movedFrom = TestServer::dialect("json_extract(doc, '$.moved_from')", "(doc::json->>'moved_from')");
  const std::string firstQty = TestServer::dialect("json_extract(doc, '$.lines[0].qty')", "(doc::json#>>'{lines,0,qty}')");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM orders WHERE " + movedFrom + " = 'ord-c'"), 1);
  EXPECT_EQ(s.count("SELECT " + firstQty + " FROM orders WHERE " + movedFrom + " = 'ord-c'"), 3);

  // B bills the order too: its bill is kept, cancelled, and its payment is owed back.
  const std::string bNumber = numberOf(b, 1);
  // The number is correct for B's own series, so nothing but the existing bill stands in its way.
  // The answer names that bill twice, in the message and in superseded_by.
  Json second = push(b, mutation("invoice.issue", "ord-c", invoicePayload("inv-b", "ord-c", bNumber, "BBBBBBBBBBBBBBB2", 15000)));
  ASSERT_EQ(at(second, "status"), "conflict");
  EXPECT_EQ(at(second, "message"), "The order was already billed as " + aNumber);
  EXPECT_EQ(at(at(second, "entity"), "status"), "cancelled");
  EXPECT_EQ(at(at(at(second, "entity"), "superseded_by"), "number"), aNumber);
  EXPECT_EQ(at(at(second, "entity"), "flags"), Json::array({"duplicate_bill"}));
  Json pay{{"id", "pay-b"}, {"invoice_id", "inv-b"}, {"order_id", "ord-c"}, {"method", "cash"}, {"amount", 15000}};
  Json paid = push(b, mutation("payment.record", "ord-c", pay));
  // The payment for the cancelled bill is recorded and not refused, since the money was really
  // taken; it is the bill's payment status that says it has to go back.
  EXPECT_EQ(at(at(paid, "entity"), "payment_status"), "refund_due");
  // The 15000 paid on the cancelled bill must not count for the order: it stays billed and does
  // not become paid.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM orders WHERE id = 'ord-c' AND status = 'billed'"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM invoices WHERE order_id = 'ord-c' AND status <> 'cancelled'"), 1);
  // Its number was used: the next bill of B's series carries on after it.
  EXPECT_EQ(s.call("GET", "/api/pos/bootstrap", Json(), b).json.at("device").at("next_invoice_seq"), 2);
}

// One batch mixes good and bad mutations to show that each is judged alone: the request answers
// 200, and a refusal does not stop what follows it. Afterwards a second device tries to use the
// first one's number and mutation id.
TEST(BackofficePush, RejectsPaymentsAndNumbersThatCannotBeRight) {
  TestServer s;
  std::string a = s.pairDevice();
  std::string b = s.pairDevice();
  std::string fy = s.call("GET", "/api/pos/bootstrap", Json(), a).json.at("device").at("fy").get<std::string>();
  // The number belongs to the series of the first device, A. The payment below covers the 45000 in
  // full; 50000 tendered less 45000 gives the 5000 change it names.
  Json good = invoicePayload("inv-a1", "ord-a", "A/" + fy + "/000001", "Tok0000000000001", 45000);
  Json payment{{"id", "pay-1"}, {"order_id", "ord-a"}, {"invoice_id", "inv-a1"}, {"method", "cash"}, {"amount", 45000},
               {"tendered", 50000}, {"tip", 0}, {"change_due", 5000}, {"reference", nullptr}, {"status", "success"},
               {"payment_intent_id", nullptr}, {"received_at", backoffice::nowIso()}, {"staff_id", "usr-ravi"}};
  Json unknown = payment;
  unknown["id"] = "pay-0";
  unknown["invoice_id"] = "inv-missing";
  // This bill is correct in form and its number is free, but the series is A's and device B is
  // going to send it. The next one is sent by A itself and reuses a number that is already taken.
  Json stolen = invoicePayload("inv-b1", "ord-b", "A/" + fy + "/000002", "Tok0000000000002", 1000);
  Json reused = invoicePayload("inv-a2", "ord-a2", "A/" + fy + "/000001", "Tok0000000000003", 1000);
  Json badKot{{"id", "kot-z"}, {"order_id", "ord-a"}, {"number", "B-K0001"}, {"lines", Json::array()}};

  // The order in this batch is part of the test. The payment for a missing bill comes first, and
  // the good bill precedes its payment, which would otherwise be refused as well.
  Json batchA = Json::array({mutation("payment.record", "ord-a", unknown), mutation("invoice.issue", "ord-a", good),
                             mutation("payment.record", "ord-a", payment), mutation("invoice.issue", "ord-a2", reused),
                             mutation("kot.create", "ord-a", badKot), mutation("order.upsert", "ord-q", Json{{"lines", 3}}),
                             mutation("shift.close", "x", Json::object())});
  Reply r = s.call("POST", "/api/pos/sync/push", Json{{"mutations", batchA}}, a);
  ASSERT_EQ(r.status, 200);
  const Json& res = r.json.at("results");
  // A null message means that the text is not compared in the loop. That holds for the two applied
  // ones and for the reused number, whose text contains the financial year and is checked after
  // the loop.
  struct Expect {
    const char* status;
    const char* message;
  } want[] = {
      {"rejected", "Payment for an unknown invoice inv-missing"},
      {"applied", nullptr},
      {"applied", nullptr},
      {"rejected", nullptr},
      {"rejected", "KOT number B-K0001 is not in this device's series A"},
      {"rejected", "Order without a list of lines"},
      {"rejected", "Unknown mutation type \"shift.close\""},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(at(res.at(i), "status"), want[i].status) << i << " " << res.at(i).dump();
    if (want[i].message) {
      EXPECT_EQ(at(res.at(i), "message"), want[i].message) << i;
    }
  }
  EXPECT_EQ(at(res.at(3), "message"), "Invoice number A/" + fy + "/000001 is already used by another bill");
  EXPECT_EQ(at(at(res.at(1), "entity"), "id"), "inv-a1");
  EXPECT_TRUE(at(at(res.at(1), "entity"), "flags").is_array());
  // One payment out of two and one paid bill: the refused mutations left no rows behind, and the
  // accepted payment was enough to settle the bill.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM payments"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM invoices WHERE status = 'paid'"), 1);

  // Another device may not number bills in A's series.
  Reply rb = s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({mutation("invoice.issue", "ord-b", stolen)})}}, b);
  EXPECT_EQ(rb.json.at("results").at(0).at("status"), "rejected");
  EXPECT_EQ(rb.json.at("results").at(0).at("message"), "Invoice number A/" + fy + "/000002 is not in this device's series B");
  // The count is still 1, so the bill in the foreign series was not stored, not even as a
  // cancelled one.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM invoices"), 1);
  // Another device reusing a mutation id learns nothing about the first answer.
  Reply foreign = s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({batchA[1]})}}, b);
  EXPECT_EQ(foreign.json.at("results").at(0).at("status"), "rejected");
  EXPECT_EQ(foreign.json.at("results").at(0).at("message"), "Mutation id already used by another device");
  EXPECT_FALSE(foreign.json.at("results").at(0).contains("entity"));
  // A rejected mutation replayed gets the same answer.
  Reply again = s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({batchA[0]})}}, a);
  // The whole result is compared, message included. A refusal is thus stored like an answer of
  // success, and a terminal that asks again does not get the mutation judged anew.
  EXPECT_EQ(again.json.at("results").at(0), res.at(0));
}

// A bill of 45000 is paid in two parts, 30000 in cash and 15000 by another method. The order has
// to stay billed after the first and become paid with the second, when the sum reaches the total.
TEST(BackofficePush, PaymentsCoveringTheBillMakeTheOrderPaid) {
  TestServer s;
  std::string a = s.pairDevice();
  std::string fy = s.call("GET", "/api/pos/bootstrap", Json(), a).json.at("device").at("fy").get<std::string>();
  auto pay = [](const std::string& id, const char* method, int64_t amount) {
    return Json{{"id", id}, {"order_id", "ord-p"}, {"invoice_id", "inv-p"}, {"method", method}, {"amount", amount},
                {"status", "success"}, {"received_at", backoffice::nowIso()}};
  };
  // The order is pushed as billed already and gets its bill and the first part payment in the same
  // batch, in that order, since a payment needs its bill to be known.
  Json ms = Json::array({mutation("order.upsert", "ord-p", orderDoc("ord-p", 1, "billed"), 0),
                         mutation("invoice.issue", "ord-p", invoicePayload("inv-p", "ord-p", "A/" + fy + "/000001", "PayToken12345678", 45000)),
                         mutation("payment.record", "ord-p", pay("p1", "cash", 30000))});
  s.call("POST", "/api/pos/sync/push", Json{{"mutations", ms}}, a);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM orders WHERE id = 'ord-p' AND status = 'billed'"), 1);
  // The cursor is taken between the two payments, so the pull below shows only what the second
  // payment changed.
  int64_t cursor = s.call("GET", "/api/pos/bootstrap", Json(), a).json.at("cursor").get<int64_t>();
  s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({mutation("payment.record", "ord-p", pay("p2", "upi_static", 15000))})}}, a);
  Reply p = s.call("GET", "/api/pos/sync/pull?since=" + std::to_string(cursor), Json(), a);
  ASSERT_EQ(at(p.json, "orders").size(), 1u);
  EXPECT_EQ(p.json.at("orders").at(0).at("status"), "paid");
  // Version 1 was the push of the order and version 2 is the change to paid. Neither the bill, for
  // an order already marked billed, nor the part payment made a version of its own.
  EXPECT_EQ(p.json.at("orders").at(0).at("version"), 2);
}

// Voids and merges travel in the order's own upsert; the back office refuses the forms that would
// lose an item or keep a voided one on the bill.
TEST(BackofficePush, VoidedLinesAndMergedOrdersAreCheckedAsTheyArrive) {
  TestServer s;
  std::string a = s.pairDevice();
  // The lambda makes an order with a single line; the fields in extra are written last, so they
  // can replace a default such as the open status.
  auto order = [](const std::string& id, Json line, Json extra = Json::object()) {
    Json o{{"id", id}, {"order_type", "dine_in"}, {"status", "open"}, {"lines", Json::array({std::move(line)})}};
    for (auto& [k, v] : extra.items()) o[k] = v;
    return o;
  };
  // A void in its complete form: status cancelled, a reason, who voided it and who approved it.
  // The two copies below each spoil one thing, the status or the reason, so each refusal has one
  // cause.
  const Json voided{{"id", "l1"}, {"name", "Naan"}, {"qty", 1}, {"unit_price", 6000}, {"status", "cancelled"},
                    {"void_reason", "Wrong item"}, {"voided_by", "usr-ravi"}, {"approved_by", "usr-priya"}};
  Json stillBilled = voided;
  stillBilled["status"] = "fired";
  Json noReason = voided;
  noReason["void_reason"] = "";
  struct Case {
    Json payload;
    const char* message;  // null: applied
  } cases[] = {
      {order("o1", voided), nullptr},
      {order("o2", voided, {{"status", "merged"}, {"merged_into", "o1"}}), nullptr},
      {order("o3", stillBilled), "A voided line must be cancelled and give its reason"},
      {order("o4", noReason), "A voided line must be cancelled and give its reason"},
      {order("o5", voided, {{"status", "merged"}}), "A merged order must name the order it was merged into"},
  };
  // The cases run in the order listed, and the merged order names o1, which the first case has
  // stored. A merge without a target is refused, because its items could then not be followed to
  // another order.
  for (const Case& c : cases) {
    Json r = pushOne(s, a, mutation("order.upsert", c.payload.at("id"), c.payload));
    if (c.message) {
      EXPECT_EQ(r.at("status"), "rejected") << c.payload.at("id");
      EXPECT_EQ(r.at("message"), c.message);
    } else {
      EXPECT_EQ(r.at("status"), "applied") << r.dump();
    }
  }
}

// Order summaries are sent as bills but have a series marked S beside the tax series. The first
// part shows that the two counters move independently, the second that a summary with tax, without
// the operator's mark or with a tax number is refused.
TEST(BackofficePush, AnOrderSummaryCountsInASeriesOfItsOwnAndChargesNoGst) {
  TestServer s;
  std::string a = s.pairDevice();
  Json device = s.call("GET", "/api/pos/bootstrap", Json(), a).json.at("device");
  // The year is shortened by dropping its middle character: 26-27 becomes 2627. A summary's number
  // then reads A/S2627/000001, and it cannot be mistaken for A/26-27/000001 of the tax series.
  const std::string fy = device.at("fy"), yy = fy.substr(0, 2) + fy.substr(3, 2);
  EXPECT_EQ(device.at("side_series").at("S"), (Json{{"fy", fy}, {"next_seq", 1}}));
  // The payload of an ordinary bill becomes a summary through two fields, the document type and
  // the mark that the operator pays the tax. The refused cases below start from this valid form.
  auto summary = [&](const std::string& id, const std::string& number, const char* token) {
    Json p = invoicePayload(id, "ord-" + id, number, token, 30000);
    p["doc_type"] = "order_summary";
    p["tax_by_operator"] = true;
    return p;
  };
  Json ok = pushOne(s, a, mutation("invoice.issue", "ord-s1", summary("s1", "A/S" + yy + "/000001", "Summary123456789")));
  EXPECT_EQ(ok.at("status"), "applied") << ok.dump();
  // A tax invoice of the same device still starts its own series at 1.
  Json tax = pushOne(s, a, mutation("invoice.issue", "ord-t1", invoicePayload("t1", "ord-t1", "A/" + fy + "/000001", "TaxBill123456789", 1000)));
  // An empty list of flags shows that sequence 1 was the number expected here. Had the summary
  // advanced the tax series, this bill would not be the next in line.
  EXPECT_EQ(tax.at("entity").at("flags"), Json::array());
  device = s.call("GET", "/api/pos/bootstrap", Json(), a).json.at("device");
  // After one document of each kind both counters stand at 2, each moved by its own document only.
  EXPECT_EQ(device.at("side_series").at("S").at("next_seq"), 2);
  EXPECT_EQ(device.at("next_invoice_seq"), 2);

  Json taxed = summary("s2", "A/S" + yy + "/000002", "Summary223456789");
  taxed["totals"]["cgst"] = 750;
  Json notSaid = summary("s3", "A/S" + yy + "/000003", "Summary323456789");
  notSaid.erase("tax_by_operator");
  // A summary that takes its number from the tax series is refused too. Its message is left null
  // in the table, so only the status is compared.
  Json taxNumber = summary("s4", "A/" + fy + "/000004", "Summary423456789");
  struct Case {
    Json payload;
    const char* message;
  } cases[] = {
      {taxed, "An order summary charges no GST"},
      {notSaid, "An order summary is the document of an order whose GST the operator pays"},
      {taxNumber, nullptr},
  };
  for (const Case& c : cases) {
    Json r = pushOne(s, a, mutation("invoice.issue", c.payload.at("order_id"), c.payload));
    EXPECT_EQ(r.at("status"), "rejected") << c.payload.at("id");
    if (c.message) {
      EXPECT_EQ(r.at("message"), c.message);
    }
  }
}

// The bill is first issued and fully paid, then two faulty cancellations are tried, then a correct
// one, the same one again, and finally a new bill. The steps build on each other, so their order
// has to stay.
TEST(BackofficePush, ACancelledBillStaysOnRecordItsPaymentsGoBackAndTheOrderTakesANewBill) {
  TestServer s;
  std::string a = s.pairDevice();
  const std::string fy = s.call("GET", "/api/pos/bootstrap", Json(), a).json.at("device").at("fy");
  Json pay{{"id", "p1"}, {"order_id", "ord-c"}, {"invoice_id", "inv-c1"}, {"method", "cash"}, {"amount", 45000},
           {"status", "success"}, {"received_at", backoffice::nowIso()}};
  pushOne(s, a, mutation("order.upsert", "ord-c", orderDoc("ord-c", 1), 0));
  pushOne(s, a, mutation("invoice.issue", "ord-c", invoicePayload("inv-c1", "ord-c", "A/" + fy + "/000001", "Cancel1234567890", 45000)));
  pushOne(s, a, mutation("payment.record", "ord-c", pay));
  // The rest only makes sense for a paid order, so this stops the test if the setup did not get
  // that far.
  ASSERT_EQ(s.count("SELECT COUNT(*) FROM orders WHERE id = 'ord-c' AND status = 'paid'"), 1);

  // Only the approver and the refunds vary between the attempts. Each call makes a new mutation,
  // so the repeat at the end is judged afresh and not answered from the stored result.
  auto cancel = [&](const char* approver, Json refunds) {
    Json p{{"invoice_id", "inv-c1"}, {"order_id", "ord-c"}, {"number", "A/" + fy + "/000001"},
           {"reason", "Billed to the wrong table"}, {"approved_by", approver}, {"staff_id", "usr-ravi"},
           {"cancelled_at", backoffice::nowIso()}, {"close_order", false}, {"refunds", std::move(refunds)}};
    return mutation("invoice.cancel", "ord-c", p);
  };
  // A refund names the payment it returns and has an id of its own, under which it is stored
  // later. The second list asks for 50000 back on a payment of 45000.
  Json refund = Json::array({Json{{"id", "r1"}, {"payment_id", "p1"}, {"method", "cash"}, {"amount", 45000}}});
  Json tooMuch = Json::array({Json{{"id", "r1"}, {"payment_id", "p1"}, {"method", "cash"}, {"amount", 50000}}});
  // Refused: a waiter's name as the approver, a refund of more than was paid.
  EXPECT_EQ(pushOne(s, a, cancel("usr-sunita", refund)).at("message"), "Cancelling a bill needs a manager's approval");
  EXPECT_EQ(pushOne(s, a, cancel("usr-priya", tooMuch)).at("message"), "A refund gives back other than was paid");
  // Both refusals must leave the bill as it was; otherwise the correct cancellation below would
  // find it cancelled already.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM invoices WHERE status = 'cancelled'"), 0);

  Json done = pushOne(s, a, cancel("usr-priya", refund));
  ASSERT_EQ(done.at("status"), "applied") << done.dump();
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM invoices WHERE id = 'inv-c1' AND status = 'cancelled'"), 1);
  // The original payment keeps its row and is marked refunded, and the money going out is a second
  // row, r1, with status refund. Nothing is deleted, so both movements remain on record.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM payments WHERE id = 'p1' AND status = 'refunded'"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM payments WHERE id = 'r1' AND status = 'refund' AND amount = 45000"), 1);
  // Every terminal hears of it through the order: open again, naming the bill it had.
  Reply pulled = s.call("GET", "/api/pos/sync/pull?since=0", Json(), a);
  Json order;
  // The pull from 0 brings whatever changed since the beginning, so the order is picked out by its
  // id. If it were absent, order would stay null and the lookups below would throw.
  for (const Json& o : pulled.json.at("orders"))
    if (o.at("id") == "ord-c") order = o;
  // The cancellation was sent with close_order false, and the order, which was paid before, is
  // open again.
  EXPECT_EQ(order.at("status"), "open");
  EXPECT_EQ(order.at("cancelled_invoice_ids"), Json::array({"inv-c1"}));
  // Once only.
  EXPECT_EQ(pushOne(s, a, cancel("usr-priya", refund)).at("status"), "rejected");

  // The next bill of the order is its one live bill, not a duplicate.
  Json again = pushOne(s, a, mutation("invoice.issue", "ord-c", invoicePayload("inv-c2", "ord-c", "A/" + fy + "/000002", "Cancel2234567890", 45000)));
  EXPECT_EQ(again.at("status"), "applied");
  // Sequence 2 follows the cancelled bill's 1 without a gap, and the cancelled bill does not count
  // as a first one, so there is no flag at all.
  EXPECT_EQ(again.at("entity").at("flags"), Json::array());
}

// A bill for two equal portions is credited one portion at a time. Notes with one fault each are
// refused first, then a good one, its replay, one that asks for too much and the last possible one
// follow.
TEST(BackofficePush, ACreditNoteIsKeptOnlyWithTheBillsShareOfGstAndItsRefund) {
  TestServer s;
  std::string a = s.pairDevice();
  Json device = s.call("GET", "/api/pos/bootstrap", Json(), a).json.at("device");
  const std::string fy = device.at("fy"), yy = fy.substr(0, 2) + fy.substr(3, 2);
  EXPECT_EQ(device.at("side_series").at("C"), (Json{{"fy", fy}, {"next_seq", 1}}));
  // Two Butter Naan at 200.00 with 5 % GST: 420.00, paid.
  Json bill = invoicePayload("inv-k", "ord-k", "A/" + fy + "/000001", "Credit1234567890", 42000);
  bill["lines"][0]["qty"] = 2;
  bill["lines"][0]["unit_price"] = 20000;
  bill["lines"][0]["rate_bps"] = 500;
  // The tax on 40000 at 500 basis points is 2000, split into 1000 each for the two halves. One
  // portion's share is therefore 20000 taxable and 500 a half, the figures that the notes below
  // use.
  bill["totals"] = {{"subtotal", 40000}, {"discount", 0}, {"service_charge", 0}, {"taxable", 40000}, {"cgst", 1000},
                    {"sgst", 1000},      {"igst", 0},     {"cess", 0},           {"round_off", 0},    {"total", 42000}};
  pushOne(s, a, mutation("order.upsert", "ord-k", orderDoc("ord-k", 1), 0));
  pushOne(s, a, mutation("invoice.issue", "ord-k", bill));
  pushOne(s, a, mutation("payment.record", "ord-k",
                         Json{{"id", "pk"}, {"order_id", "ord-k"}, {"invoice_id", "inv-k"}, {"method", "cash"},
                              {"amount", 42000}, {"status", "success"}, {"received_at", backoffice::nowIso()}}));

  // Total and refund are worked out from the arguments, so a note agrees with itself: 20000 + 2 *
  // 500 = 21000. Field line is the position of the credited line on the bill. The buffer of 8
  // holds six digits and the closing zero.
  auto note = [&](const std::string& id, int seq, double qty, int64_t taxable, int64_t half) {
    char n[8];
    std::snprintf(n, sizeof n, "%06d", seq);
    const int64_t total = taxable + 2 * half;
    return Json{{"id", id},
                {"number", "A/C" + yy + "/" + n},
                {"invoice_id", "inv-k"},
                {"invoice_number", "A/" + fy + "/000001"},
                {"reason", "Food quality complaint"},
                {"approved_by", "usr-priya"},
                {"issued_at", backoffice::nowIso()},
                {"lines", Json::array({{{"line", 0}, {"name", "Butter Naan"}, {"qty", qty}, {"taxable", taxable},
                                        {"cgst", half}, {"sgst", half}, {"igst", 0}, {"cess", 0}}})},
                {"totals", {{"taxable", taxable}, {"cgst", half}, {"sgst", half}, {"igst", 0}, {"cess", 0},
                            {"round_off", 0}, {"total", total}}},
                {"refund", {{"id", "ref-" + id}, {"method", "cash"}, {"amount", total}}}};
  };
  Json waiter = note("cn1", 1, 1, 20000, 500);
  waiter["approved_by"] = "usr-sunita";
  // With 400 for each half the note is still consistent, since total and refund follow to 20800.
  // What is wrong is only the share: one of two portions has to give back half of 1000.
  Json wrongTax = note("cn1", 1, 1, 20000, 400);
  Json shortRefund = note("cn1", 1, 1, 20000, 500);
  // The refund is cut to the taxable 20000 and so leaves out the 1000 of tax, while the note's
  // total remains 21000.
  shortRefund["refund"]["amount"] = 20000;
  Json otherSeries = note("cn1", 1, 1, 20000, 500);
  otherSeries["number"] = "B/C" + yy + "/000001";
  Json taxNumber = note("cn1", 1, 1, 20000, 500);
  // This number lacks the C and is written like that of a tax invoice, so it is malformed as a
  // credit note number, whereas the one before has the right form in the wrong series.
  taxNumber["number"] = "A/" + fy + "/000002";
  struct Case {
    Json payload;
    std::string message;
  } cases[] = {
      {waiter, "A credit note needs a manager's approval"},
      {wrongTax, "Credit note cgst of Butter Naan differs from the bill's share"},
      {shortRefund, "The refund differs from the credit note's total"},
      {otherSeries, "Credit note number B/C" + yy + "/000001 is not in this device's series A"},
      {taxNumber, "Credit note number A/" + fy + "/000002 is malformed"},
      {note("cn1", 1, 3, 60000, 1500), "Credit note gives back more of Butter Naan than the bill has left"},
  };
  for (const Case& c : cases) {
    Json r = pushOne(s, a, mutation("credit_note.issue", "cn1", c.payload));
    EXPECT_EQ(r.at("status"), "rejected") << c.message;
    // Reading the message with a default gives an empty text when there is none, so the comparison
    // fails with the case named instead of throwing.
    EXPECT_EQ(r.value("message", ""), c.message);
  }
  // The refused notes left neither a note nor a refund. They used the id cn1 and mostly sequence
  // 1, and both are still free for the good note that follows.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM credit_notes"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM payments WHERE status = 'refund'"), 0);

  Json first = pushOne(s, a, mutation("credit_note.issue", "cn1", note("cn1", 1, 1, 20000, 500)));
  ASSERT_EQ(first.at("status"), "applied") << first.dump();
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM credit_notes WHERE invoice_id = 'inv-k'"), 1);
  // The refund is stored as a payment of the bill under the id given in the note, for 20000 + 500
  // + 500 = 21000.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM payments WHERE id = 'ref-cn1' AND status = 'refund' AND amount = 21000 "
                    "AND invoice_id = 'inv-k'"),
            1);
  // The bill stands; it was corrected, not taken back.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM invoices WHERE id = 'inv-k' AND status = 'paid'"), 1);
  // The same note again (a replay under a new mutation id) changes nothing.
  EXPECT_EQ(pushOne(s, a, mutation("credit_note.issue", "cn1", note("cn1", 1, 1, 20000, 500))).at("status"), "applied");
  // The mutation id was new, so the note was recognised by its own id. A second refund here would
  // mean that the customer is paid twice.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM payments WHERE status = 'refund'"), 1);
  // Only one Naan is left to credit; the number is the next of the series.
  EXPECT_EQ(pushOne(s, a, mutation("credit_note.issue", "cn2", note("cn2", 2, 2, 40000, 1000))).at("message"),
            "Credit note gives back more of Butter Naan than the bill has left");
  // One portion was credited before, so a request for two came to three out of two and was
  // refused. A single portion uses up the rest, and it can still take number 2, which the refused
  // note did not consume.
  EXPECT_EQ(pushOne(s, a, mutation("credit_note.issue", "cn2", note("cn2", 2, 1, 20000, 500))).at("status"), "applied");
  device = s.call("GET", "/api/pos/bootstrap", Json(), a).json.at("device");
  // Notes 1 and 2 are stored, so 3 is next. The tax series stays at 2 after its single bill:
  // credit notes do not use up its numbers.
  EXPECT_EQ(device.at("side_series").at("C").at("next_seq"), 3);
  EXPECT_EQ(device.at("next_invoice_seq"), 2);
}

// One document of each kind is made, with amounts that differ between the kinds, so that a
// document counted under the wrong heading changes a figure that is checked.
TEST(BackofficeReport, TheDaysDocumentsAreCountedEachKindApart) {
  TestServer s;
  std::string a = s.pairDevice();
  const std::string fy = s.call("GET", "/api/pos/bootstrap", Json(), a).json.at("device").at("fy");
  const std::string yy = fy.substr(0, 2) + fy.substr(3, 2);
  // A tax invoice with GST, an aggregator's order summary, and a bill cancelled.
  Json taxed = invoicePayload("r1", "ord-r1", "A/" + fy + "/000001", "Report1234567890", 42000);
  taxed["lines"][0]["qty"] = 2;
  taxed["lines"][0]["unit_price"] = 20000;
  taxed["lines"][0]["rate_bps"] = 500;
  taxed["totals"] = {{"subtotal", 40000}, {"discount", 0}, {"service_charge", 0}, {"taxable", 40000}, {"cgst", 1000},
                     {"sgst", 1000},      {"igst", 0},     {"cess", 0},           {"round_off", 0},    {"total", 42000}};
  // The summary has its own series and can start at 1 beside the tax invoice numbered 1. The bill
  // to be cancelled takes number 2 of the tax series.
  Json summary = invoicePayload("r2", "ord-r2", "A/S" + yy + "/000001", "Report2234567890", 30000);
  summary["doc_type"] = "order_summary";
  summary["tax_by_operator"] = true;
  Json gone = invoicePayload("r3", "ord-r3", "A/" + fy + "/000002", "Report3234567890", 5000);
  for (const Json& bill : {taxed, summary, gone})
    ASSERT_EQ(pushOne(s, a, mutation("invoice.issue", bill.at("order_id"), bill)).at("status"), "applied");
  // This bill was never paid, so the list of refunds is empty, and the cancellation carries fewer
  // fields than one from a terminal with payments to return.
  pushOne(s, a, mutation("invoice.cancel", "ord-r3",
                         Json{{"invoice_id", "r3"}, {"order_id", "ord-r3"}, {"reason", "Wrong table"},
                              {"approved_by", "usr-priya"}, {"refunds", Json::array()}}));
  // The note credits one of the two portions: 20000 taxable, 500 for each half of the tax and
  // 21000 in total.
  Json note{{"id", "cr1"},
            {"number", "A/C" + yy + "/000001"},
            {"invoice_id", "r1"},
            {"invoice_number", "A/" + fy + "/000001"},
            {"reason", "Cold"},
            {"approved_by", "usr-priya"},
            {"issued_at", backoffice::nowIso()},
            {"lines", Json::array({{{"line", 0}, {"qty", 1}, {"taxable", 20000}, {"cgst", 500}, {"sgst", 500}, {"igst", 0}, {"cess", 0}}})},
            {"totals", {{"taxable", 20000}, {"cgst", 500}, {"sgst", 500}, {"igst", 0}, {"cess", 0}, {"round_off", 0}, {"total", 21000}}},
            {"refund", {{"id", "ref-cr1"}, {"method", "cash"}, {"amount", 21000}}}};
  ASSERT_EQ(pushOne(s, a, mutation("credit_note.issue", "cr1", note)).at("status"), "applied");

  // The day comes from the project's own reckoning of a business day and not from the calendar
  // date, because a day of trade need not end at midnight. The same value as start and end makes a
  // report of one day.
  const std::string today = pos::businessDay(std::chrono::system_clock::now(), Json::object());
  Json r = s.bo->salesReport(today, today);
  // Two bills were issued in the tax series, but the cancelled one is counted only under its own
  // heading. The total of 42000 is also not lowered by the credit note, which is reported apart.
  EXPECT_EQ(r["tax_invoices"]["count"], 1);
  EXPECT_EQ(r["tax_invoices"]["taxable"], 40000);
  EXPECT_EQ(r["tax_invoices"]["cgst"], 1000);
  EXPECT_EQ(r["tax_invoices"]["total"], 42000);
  EXPECT_EQ(r["order_summaries"]["count"], 1);
  EXPECT_EQ(r["order_summaries"]["total"], 30000);
  EXPECT_EQ(r["order_summaries"]["cgst"], 0);
  EXPECT_EQ(r["cancelled"]["count"], 1);
  EXPECT_EQ(r["cancelled"]["total"], 5000);
  EXPECT_EQ(r["credit_notes"]["count"], 1);
  EXPECT_EQ(r["credit_notes"]["cgst"], 500);
  EXPECT_EQ(r["credit_notes"]["total"], 21000);
  // Another day holds none of them.
  Json before = s.bo->salesReport("2020-01-01", "2020-01-31");
  // The kinds are present with a count of 0 and are not left out, so a reader of the report can
  // rely on the four keys for an empty period too.
  for (const char* kind : {"tax_invoices", "order_summaries", "cancelled", "credit_notes"}) {
    EXPECT_EQ(before[kind]["count"], 0) << kind;
  }
}

// ---- pull ----

TEST(BackofficePull, PagesFromZeroWithHasMoreAndSeesAPriceChange) {
  // The first half reads the whole history in pages, as a terminal without any data would. The
  // second half continues from the cursor reached there, so each later pull shows one change made
  // by the operator.
  TestServer s;
  std::string token = s.pairDevice();
  int64_t cursor = 0;
  int pages = 0;
  std::set<std::string> items, tables;
  bool outlet = false, discounts = false;
  // The loop follows the cursor from page to page until has_more is false. The cursor must grow
  // each time, and the limit of 20 pages ends the test if the server should keep promising more.
  for (;;) {
    Reply r = s.call("GET", "/api/pos/sync/pull?since=" + std::to_string(cursor) + "&limit=25", Json(), token);
    ASSERT_EQ(r.status, 200) << r.body;
    ++pages;
    for (const auto& it : at(r.json, "items")) items.insert(it.at("id").get<std::string>());
    for (const auto& t : at(r.json, "tables")) tables.insert(t.at("id").get<std::string>());
    // The outlet and the discounts need not be on each page, so it is noted whether they came at
    // all. Items and tables are collected by id, where a repeat does no harm.
    outlet = outlet || at(r.json, "outlet").is_object();
    discounts = discounts || at(r.json, "discounts").is_array();
    int64_t next = at(r.json, "cursor").get<int64_t>();
    EXPECT_GT(next, cursor);
    cursor = next;
    if (!at(r.json, "has_more").get<bool>()) break;
    ASSERT_LT(pages, 20);
  }
  // 60 items, 14 tables, the outlet and the discounts are at least 76 records. Three pages of 25
  // hold 75, so a fourth is needed.
  EXPECT_GE(pages, 4);
  EXPECT_EQ(items.size(), 60u);
  EXPECT_EQ(tables.size(), 14u);
  EXPECT_TRUE(outlet);
  EXPECT_TRUE(discounts);

  // The operator changes a price: the next pull carries that item alone.
  s.bo->setPrice("Butter Naan", 6500);
  Reply r = s.call("GET", "/api/pos/sync/pull?since=" + std::to_string(cursor), Json(), token);
  ASSERT_EQ(at(r.json, "items").size(), 1u);
  EXPECT_EQ(r.json.at("items").at(0).at("id"), "itm-butter-naan");
  EXPECT_EQ(r.json.at("items").at(0).at("price"), 6500);
  EXPECT_EQ(at(r.json, "has_more"), false);
  // The price change moved the cursor by exactly one, which is why the later pulls can count on
  // from this value.
  EXPECT_EQ(at(r.json, "cursor"), cursor + 1);
  Reply empty = s.call("GET", "/api/pos/sync/pull?since=" + std::to_string(cursor + 1), Json(), token);
  EXPECT_EQ(at(empty.json, "items").size(), 0u);
  // With nothing new, the cursor comes back as it was sent. If it fell back to 0, the terminal
  // would fetch everything again.
  EXPECT_EQ(at(empty.json, "cursor"), cursor + 1);

  // Changed and then removed within one page: only the removal travels.
  s.bo->setPrice("itm-jeera-rice", 16000);
  s.bo->removeItem("Jeera Rice");
  // Both changes to this item lie after the cursor, so the page has to settle them against each
  // other. Sending the item as well as its removal would let a terminal bring it back, depending
  // on which it handles first.
  Reply removed = s.call("GET", "/api/pos/sync/pull?since=" + std::to_string(cursor + 1), Json(), token);
  EXPECT_EQ(at(removed.json, "items").size(), 0u);
  EXPECT_EQ(at(removed.json, "deleted"), Json::array({Json{{"entity", "item"}, {"id", "itm-jeera-rice"}}}));
  // The removed item is missing from a bootstrap too: 60 less 1 is 59.
  EXPECT_EQ(at(s.call("GET", "/api/pos/bootstrap", Json(), token).json, "items").size(), 59u);
}

// The token was valid until the revocation, so the 401 on the reading paths and on the push comes
// from the revoked device. The message matters as well as the status, as it tells staff what to
// do.
TEST(BackofficePull, RevokedDeviceGets401) {
  TestServer s;
  std::string token = s.pairDevice();
  Json devices = s.bo->devices();
  ASSERT_EQ(devices.size(), 1u);
  s.bo->revokeDevice(devices.at(0).at("id").get<std::string>());
  for (const char* path : {"/api/pos/bootstrap", "/api/pos/sync/pull?since=0", "/api/pos/online-orders"}) {
    Reply r = s.call("GET", path, Json(), token);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(at(r.json, "message"), "This device is no longer paired. Pair it again.") << path;
  }
  // The batch is empty, so there is nothing in it to refuse; the 401 can only concern the device.
  Reply push = s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array()}}, token);
  EXPECT_EQ(push.status, 401);
}

// ---- staff ----

TEST(BackofficeStaff, SignInChecksThePinAndReturnsTheStaffRecord) {
  TestServer s;
  std::string token = s.pairDevice();
  // Two things are needed: the device's token on the request and the person's id with the PIN in
  // the body. The last call of this test leaves out the token and fails in spite of a correct PIN.
  Reply ok = s.call("POST", "/api/pos/staff-login", Json{{"user_id", "usr-priya"}, {"pin", "2222"}}, token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  const Json& staff = at(ok.json, "staff");
  EXPECT_EQ(at(staff, "id"), "usr-priya");
  EXPECT_EQ(at(staff, "name"), "Priya Nair");
  // The limit is in basis points, so 3000 allows a discount of up to 30 %.
  EXPECT_EQ(at(staff, "max_discount_bps"), 3000);
  EXPECT_TRUE(at(staff, "abilities").is_array());

  Reply cashier = s.call("POST", "/api/pos/staff-login", Json{{"user_id", "usr-ravi"}, {"pin", "3333"}}, token);
  // No own limit: the terminal falls back to the abilities ("discount.small").
  EXPECT_FALSE(at(cashier.json, "staff").contains("max_discount_bps"));
  Reply owner = s.call("POST", "/api/pos/staff-login", Json{{"user_id", "usr-arjun"}, {"pin", "1111"}}, token);
  // For the owner the field is present and null, for the cashier it is absent. The helper gives
  // null in both cases, so the presence of the key has to be checked first, or the two could not
  // be told apart.
  EXPECT_TRUE(at(owner.json, "staff").contains("max_discount_bps"));
  EXPECT_EQ(at(at(owner.json, "staff"), "max_discount_bps"), nullptr);

  Reply wrong = s.call("POST", "/api/pos/staff-login", Json{{"user_id", "usr-priya"}, {"pin", "2223"}}, token);
  // A wrong PIN is a 422 and not a 401, because 401 tells the terminal that the device itself is
  // not accepted. A person who does not exist gets the same status as a wrong PIN.
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(at(wrong.json, "message"), "Wrong PIN.");
  Reply nobody = s.call("POST", "/api/pos/staff-login", Json{{"user_id", "usr-ghost"}, {"pin", "2222"}}, token);
  EXPECT_EQ(nobody.status, 422);
  Reply noDevice = s.call("POST", "/api/pos/staff-login", Json{{"user_id", "usr-priya"}, {"pin", "2222"}});
  EXPECT_EQ(noDevice.status, 401);
}

// Ten wrong PINs in a row lock the person, after which even the right one is refused with 429.
// Another person on the same device then signs in, so the lock belongs to the person and not to
// the terminal.
TEST(BackofficeStaff, GuessingAPinLocksThatPersonOut) {
  TestServer s;
  std::string token = s.pairDevice();
  for (int i = 0; i < 10; ++i) {
    // The guesses run from 5000 to 5009 and so never hit the real PIN, 4444, which is tried
    // afterwards. Each of the ten must still be answered with the ordinary 422; the lock shows on
    // the eleventh call.
    Json guess{{"user_id", "usr-sunita"}, {"pin", std::to_string(5000 + i)}};
    ASSERT_EQ(s.call("POST", "/api/pos/staff-login", guess, token).status, 422) << i;
  }
  Reply locked = s.call("POST", "/api/pos/staff-login", Json{{"user_id", "usr-sunita"}, {"pin", "4444"}}, token);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(at(locked.json, "message"), "Too many wrong PINs for Sunita Das. Wait a few minutes.");
  // Only that person: the others still sign in.
  EXPECT_EQ(s.call("POST", "/api/pos/staff-login", Json{{"user_id", "usr-ravi"}, {"pin", "3333"}}, token).status, 200);
}

// The first table varies the discount against the approver's limit, the second varies the person
// for abilities that have no amount. In both, a correct PIN without the right is a 403, while a
// wrong PIN is a 422.
TEST(BackofficeStaff, ApprovalChecksTheApproversLimit) {
  TestServer s;
  std::string token = s.pairDevice();
  struct Case {
    const char* user;
    const char* pin;
    int bps;
    int status;
    const char* message;
  } cases[] = {
      {"usr-priya", "2222", 2500, 200, nullptr},
      {"usr-priya", "2222", 3000, 200, nullptr},
      {"usr-priya", "2222", 3500, 403, "Priya Nair can approve discounts up to 30%."},
      {"usr-ravi", "3333", 1000, 200, nullptr},
      {"usr-ravi", "3333", 1500, 403, "Ravi Kumar can approve discounts up to 10%."},
      {"usr-sunita", "4444", 500, 403, "Sunita Das cannot approve discounts."},
      {"usr-arjun", "1111", 10000, 200, nullptr},
      {"usr-arjun", "1112", 100, 422, "Wrong PIN."},
  };
  // The limit itself is still allowed: 3000 passes for the manager and 3500 does not. The owner
  // has no limit and may approve 10000, the full price. A wrong PIN stops even a discount of 100
  // that would be within the right.
  for (const auto& c : cases) {
    Json body{{"user_id", c.user}, {"pin", c.pin}, {"ability", "discount"}, {"discount_bps", c.bps}};
    Reply r = s.call("POST", "/api/pos/approve", body, token);
    EXPECT_EQ(r.status, c.status) << c.user << " " << c.bps << " " << r.body;
    if (c.message) {
      EXPECT_EQ(at(r.json, "message"), c.message) << c.user << " " << c.bps;
    } else {
      EXPECT_EQ(at(at(r.json, "staff"), "id"), c.user);
    }
  }
  // Cancelling a bill and unpairing a terminal: a manager or the owner, not a cashier nor a waiter.
  for (const char* ability : {"bill.cancel", "device.unpair"}) {
    // No discount is sent here, since these abilities are held or not held. The list takes its
    // element type from the first row, which is why only that row spells out std::tuple.
    for (auto [user, pin, status] : {std::tuple{"usr-priya", "2222", 200}, {"usr-arjun", "1111", 200},
                                     {"usr-ravi", "3333", 403}, {"usr-sunita", "4444", 403}}) {
      Reply r = s.call("POST", "/api/pos/approve", Json{{"user_id", user}, {"pin", pin}, {"ability", ability}}, token);
      EXPECT_EQ(r.status, status) << ability << " " << user << " " << r.body;
    }
  }
  Reply badBps = s.call("POST", "/api/pos/approve",
                        Json{{"user_id", "usr-arjun"}, {"pin", "1111"}, {"ability", "discount"}, {"discount_bps", "10%"}}, token);
  // The right person with the right PIN sends the discount as text, and the form of the value
  // alone is refused. Only the presence of an error for that field is checked, not its wording.
  EXPECT_EQ(badBps.status, 422);
  EXPECT_FALSE(firstError(badBps, "discount_bps").empty());
}

// ---- online orders ----

TEST(BackofficeOnline, EveryChannelThroughAcceptStatusAndReject) {
  // Five orders share one inbox, and each takes a different path: one is carried through to
  // completion, one stops after acceptance, one belongs to a table, one is accepted and can no
  // longer be refused, and the spare one is rejected.
  TestServer s;
  std::string token = s.pairDevice();
  Json swiggy = s.bo->createOnlineOrder("swiggy", true, "");
  Json zomato = s.bo->createOnlineOrder("zomato", false, "");
  Json store = s.bo->createOnlineOrder("store", false, "");
  Json qr = s.bo->createOnlineOrder("qr", false, "T3");
  Json spare = s.bo->createOnlineOrder("store", false, "");

  Reply inbox = s.call("GET", "/api/pos/online-orders", Json(), token);
  ASSERT_EQ(inbox.status, 200);
  EXPECT_EQ(at(inbox.json, "enabled"), true);
  ASSERT_EQ(at(inbox.json, "orders").size(), 5u);
  // A new order must bring what a terminal needs to show it and turn it into lines: an id, a
  // numeric quantity and a name for each line, and a total above zero.
  for (const auto& o : inbox.json.at("orders")) {
    EXPECT_EQ(at(o, "status"), "pending");
    EXPECT_FALSE(at(o, "lines").empty());
    for (const auto& l : o.at("lines")) {
      EXPECT_TRUE(at(l, "id").is_string());
      EXPECT_TRUE(at(l, "qty").is_number());
      EXPECT_TRUE(at(l, "name").is_string());
    }
    EXPECT_GT(at(o, "total").get<int64_t>(), 0);
  }
  EXPECT_EQ(at(swiggy, "payment_status"), "paid");
  EXPECT_TRUE(at(at(swiggy, "aggregator"), "otp").is_string());
  EXPECT_TRUE(at(swiggy, "external_ref").is_string());
  EXPECT_EQ(at(qr, "table_name"), "T3");
  // The order was made with the table's name only, and the server has added the matching id.
  EXPECT_EQ(at(qr, "table_id"), "tbl-t3");
  // This order already has an order id before it is accepted. The table order is different: its
  // acceptance below must supply the id of the terminal's own order.
  EXPECT_TRUE(at(store, "order_id").is_string());

  // The path is put together from the order's id and the action, and the reply is returned
  // unchecked, because many of the calls below are meant to fail.
  auto act = [&](const Json& o, const std::string& action, const Json& body) {
    return s.call("POST", "/api/pos/online-orders/" + o.at("id").get<std::string>() + "/" + action, body, token);
  };
  // A move that makes no sense before acceptance.
  Reply early = act(store, "status", Json{{"status", "ready"}});
  // Ready is a proper status, only not for an order still pending, so the answer is 409. A word
  // that is no status at all gets 422 further down.
  EXPECT_EQ(early.status, 409);
  EXPECT_TRUE(at(early.json, "message").is_string());

  EXPECT_EQ(act(swiggy, "accept", Json{{"prep_minutes", 20}}).status, 200);
  EXPECT_EQ(act(zomato, "accept", Json::object()).status, 200);
  EXPECT_EQ(act(store, "accept", Json::object()).status, 200);
  EXPECT_EQ(act(qr, "accept", Json::object()).status, 422);  // a table order needs the local order id
  Reply qrOk = act(qr, "accept", Json{{"order_id", "local-order-1"}});
  ASSERT_EQ(qrOk.status, 200);
  // The id given with the acceptance comes back on the order, which shows that the link was stored
  // after the earlier attempt without it was refused.
  EXPECT_EQ(at(at(qrOk.json, "order"), "order_id"), "local-order-1");
  EXPECT_EQ(act(swiggy, "accept", Json::object()).status, 200);  // a retry changes nothing

  // The steps are taken in sequence, and each has to be accepted before the next is tried. The
  // next order shows what happens when the ones in between are left out.
  for (const char* next : {"ready", "out_for_delivery", "completed"})
    EXPECT_EQ(act(swiggy, "status", Json{{"status", next}}).status, 200) << next;
  Reply skip = act(zomato, "status", Json{{"status", "completed"}});
  EXPECT_EQ(skip.status, 409);
  // The message names the order's number, its present state and the state asked for, so the person
  // at the terminal can see why the button did nothing.
  EXPECT_EQ(at(skip.json, "message"), "Order #" + zomato.at("number").get<std::string>() + " is accepted; it cannot become completed.");
  EXPECT_EQ(act(zomato, "status", Json{{"status", "cooking"}}).status, 422);
  EXPECT_EQ(act(swiggy, "status", Json{{"status", "ready"}}).status, 409);  // no way back

  // A rejection without a reason is refused and must leave the order pending, as the next call
  // rejects the same order successfully.
  EXPECT_EQ(act(spare, "reject", Json::object()).status, 422);
  EXPECT_EQ(act(spare, "reject", Json{{"reason", "Kitchen closing"}}).status, 200);
  EXPECT_EQ(act(spare, "accept", Json::object()).status, 409);
  // Acceptance and rejection exclude each other in both directions: the rejected order could not
  // be accepted, and this accepted one cannot be rejected.
  EXPECT_EQ(act(store, "reject", Json{{"reason", "Too late"}}).status, 409);
  EXPECT_EQ(s.call("POST", "/api/pos/online-orders/no-such-order/accept", Json::object(), token).status, 404);

  Reply after = s.call("GET", "/api/pos/online-orders", Json(), token);
  std::map<std::string, std::string> status;
  for (const auto& o : after.json.at("orders")) status[o.at("id").get<std::string>()] = o.at("status").get<std::string>();
  // The final states prove that the refused calls changed nothing: the order that tried to skip
  // ahead is still accepted, and the completed one did not go back to ready. An order missing from
  // the inbox would read as an empty status and fail.
  EXPECT_EQ(status[swiggy.at("id").get<std::string>()], "completed");
  EXPECT_EQ(status[zomato.at("id").get<std::string>()], "accepted");
  EXPECT_EQ(status[store.at("id").get<std::string>()], "accepted");
  EXPECT_EQ(status[qr.at("id").get<std::string>()], "accepted");
  EXPECT_EQ(status[spare.at("id").get<std::string>()], "rejected");
}

// ---- e-bill ----

TEST(BackofficeEbill, PageForAKnownTokenAnd404Otherwise) {
  TestServer s;
  std::string token = s.pairDevice();
  std::string fy = s.call("GET", "/api/pos/bootstrap", Json(), token).json.at("device").at("fy").get<std::string>();
  // The token in the bill is what the page's address ends in, so the bill must be stored before
  // the page is asked for.
  Json inv = invoicePayload("inv-e", "ord-e", "A/" + fy + "/000001", "EbillToken123456", 0);
  inv["issued_at"] = "2026-12-15T14:05:00.000Z";
  // Two lines at 5 % and 18 %, intra-state: CGST and SGST at half the rate each.
  inv["lines"] = Json::array({Json{{"order_line_id", "l1"}, {"kind", "item"}, {"name", "Dal Makhani <spicy>"}, {"qty", 2},
                                   {"unit_price", 24000}, {"rate_bps", 500}, {"price_includes_tax", false}},
                              Json{{"order_line_id", "l2"}, {"kind", "item"}, {"name", "Soft Drink 300 ml"}, {"qty", 1},
                                   {"unit_price", 4000}, {"rate_bps", 1800}, {"price_includes_tax", false}}});
  // Two at 24000 make 48000, with 2400 tax at 5 %; one at 4000 has 720 at 18 %. The 3120 is split
  // into 1560 and 1560. 52000 + 3120 = 55120, and the rounding of -20 gives 55100.
  inv["totals"] = Json{{"subtotal", 52000}, {"discount", 0}, {"service_charge", 0}, {"taxable", 52000}, {"cgst", 1560},
                       {"sgst", 1560}, {"igst", 0}, {"cess", 0}, {"round_off", -20}, {"total", 55100}};
  s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({mutation("invoice.issue", "ord-e", inv)})}}, token);

  // No device token is sent: the page is meant for a customer's browser, and the token in the
  // address is what selects the bill.
  Reply page = s.call("GET", "/b/EbillToken123456");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.contentType.find("text/html"), std::string::npos);
  // The texts are derived from the bill: half of 5 % is 2.5 % and half of 18 % is 9 %, 55100
  // becomes 551.00 rupees, and 14:05 UTC is 19:35 in India, 5:30 ahead. The item's angle brackets
  // must appear escaped.
  for (const char* text : {"Spice Route Kitchen", "A/", "Dal Makhani &lt;spicy&gt;", "₹551.00", "CGST 2.5%", "SGST 9%",
                           "Payment due", "width=device-width", "15 Dec 2026, 19:35 IST", "Tax invoice"})
    EXPECT_NE(page.body.find(text), std::string::npos) << text;
  // The escaped form alone would not be enough, since the raw name could stand elsewhere on the
  // page, so its absence is checked separately.
  EXPECT_EQ(page.body.find("<spicy>"), std::string::npos);

  Json payment{{"id", "pay-e"}, {"order_id", "ord-e"}, {"invoice_id", "inv-e"}, {"method", "card"}, {"amount", 55100},
               {"status", "success"}};
  s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({mutation("payment.record", "ord-e", payment)})}}, token);
  Reply paid = s.call("GET", "/b/EbillToken123456");
  // The page was due for payment before and now says paid under the same address, so it is made
  // from the bill's present state and not kept from the first visit.
  EXPECT_NE(paid.body.find(">Paid<"), std::string::npos);

  // The first address differs from the real one in its last character only, the second is too
  // short, and the third has no token. All three answer 404, so a near miss is treated like
  // nonsense.
  for (const char* bad : {"/b/EbillToken123457", "/b/short", "/b/"}) {
    Reply r = s.call("GET", bad);
    EXPECT_EQ(r.status, 404) << bad;
  }
}

}  // namespace
}  // namespace bo_test
