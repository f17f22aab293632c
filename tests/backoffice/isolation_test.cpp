// The demo chain's outlets kept apart: whatever credential a request carries, it reads and writes
// only the outlets it belongs to. Outlet A (Indiranagar) and outlet B (Mysuru) are the same
// owner's; a second owner holds an outlet of their own.
#include <gtest/gtest.h>

#include <set>

#include "server_fixture.hpp"

using namespace bo_test;

namespace {

// The first two are ids the chain's seed gives its outlets, so they must follow the seed. The
// third is the outlet SetUp inserts by hand, where the id is written out again inside the SQL, so
// the two must change together.
constexpr const char* kA = "outlet-mj-indiranagar";
constexpr const char* kB = "outlet-mj-mysuru";
constexpr const char* kElsewhere = "outlet-elsewhere";

// Throws instead of using an ASSERT, since gtest's fatal assertions only work in functions that
// return void. A pairing or sign-in that fails therefore ends the test here with the reply's body,
// not later as a confusing refusal of an empty token.
std::string tokenOf(const Reply& r) {
  if (r.status < 200 || r.status > 299 || !r.json.contains("token")) throw std::runtime_error("no token: " + r.body);
  return r.json.at("token").get<std::string>();
}

// An order of the chain's outlets, on a table and a dish of the outlet `code` ("blr", "mys").
Json chainOrder(const std::string& id, const std::string& code, const std::string& lineId) {
  // The order names no outlet, so the server has to place it by the device that pushes it. The
  // code only picks the table and dish: "mys" gives tbl-mys-t1 and itm-mys-masala-dosa. The line
  // id is the caller's, because the tests follow single lines from order to order.
  Json o = orderDoc(id, 1);
  o["outlet_id"] = nullptr;
  o["table_id"] = "tbl-" + code + "-t1";
  o["staff_id"] = nullptr;
  o["lines"][0]["id"] = lineId;
  o["lines"][0]["item_id"] = "itm-" + code + "-masala-dosa";
  return o;
}

// The demo chain with a device paired to each of A and B, B's day of business pushed from B's
// device (an order, its ticket, bill, payment, drawer and Z report), and a second owner.
class BackofficeIsolation : public ::testing::Test {
 protected:
  TestServer s{false};
  std::string owner, otherOwner, devA, devB;
  std::string prefixA, prefixB, fy;
  // Fixed ids, so that a test can search a whole reply for them. The bill's public token starts
  // with "Mysuru", so a search for that word finds a leaked token as well as the outlet's name.
  const std::string bOrder = "ord-b-1", bInvoice = "inv-b-1", bPayment = "pay-b-1", bToken = "MysuruBill000001";
  const std::string bCash = "cash-b-1", bZ = "z-b-1", bKot = "kot-b-1";
  // Id of B's first pushed mutation, kept so that a test can send it again from A's device.
  std::string bMutation;

  void SetUp() override {
    // Has to come before the inserts below: the seed does nothing once the database holds an
    // outlet, and the hand-made one would count.
    ASSERT_TRUE(s.bo->seedDemoChainIfEmpty());
    auto chain = backoffice::Backoffice::demoChainLogin();
    owner = tokenOf(s.call("POST", "/api/auth/login", Json{{"email", chain.email}, {"password", chain.password}}));
    // Another owner's outlet, in the same back office.
    s.sql("INSERT INTO outlets(id, doc, extras) VALUES('outlet-elsewhere', "
          "'{\"id\": \"outlet-elsewhere\", \"name\": \"Elsewhere Cafe\", \"city\": \"Chennai\", \"state_code\": \"33\"}', '{}')");
    s.sql("INSERT INTO owners(id, email, name, password_hash) VALUES('own-other', 'other@elsewhere.in', 'Other', '" +
          backoffice::hashSecret("other-owner-pw", 1000) + "')");
    // This row is what makes the outlet the second owner's; /api/me for that owner is later
    // expected to list exactly this one.
    s.sql("INSERT INTO owner_outlets(owner_id, outlet_id) VALUES('own-other', 'outlet-elsewhere')");
    otherOwner = tokenOf(s.call("POST", "/api/auth/login", Json{{"email", "other@elsewhere.in"}, {"password", "other-owner-pw"}}));

    devA = pair(kA);
    devB = pair(kB);
    Json bootA = s.call("GET", "/api/pos/bootstrap", Json(), devA).json;
    Json bootB = s.call("GET", "/api/pos/bootstrap", Json(), devB).json;
    // Document numbers are built from the prefix the server gave each device. The fiscal year is
    // read from B's bootstrap and used in the numbers of both outlets.
    prefixA = bootA.at("device").at("series_prefix");
    prefixB = bootB.at("device").at("series_prefix");
    fy = bootB.at("device").at("fy");

    Json kot{{"id", bKot},          {"order_id", bOrder}, {"number", prefixB + "-K0001"}, {"station", "kitchen"},
             {"fired_at", backoffice::nowIso()}, {"status", "fired"}, {"lines", Json::array()}, {"staff_id", nullptr}};
    Json pay{{"id", bPayment}, {"order_id", bOrder}, {"invoice_id", bInvoice}, {"method", "cash"},
             {"amount", 12000}, {"status", "success"}, {"received_at", backoffice::nowIso()}};
    // Built ahead of the loop so that its id can be kept for the replay test.
    Json first = mutation("order.upsert", bOrder, chainOrder(bOrder, "mys", "ln-b-1"), 0);
    bMutation = first.at("id");
    // The order of the list matters: the ticket and the bill name the order, and the payment names
    // the bill, so each must be stored before the next is pushed. They go one push at a time, so a
    // rejection points at a single document.
    for (const Json& m : {first, mutation("kot.create", bOrder, kot),
                          mutation("invoice.issue", bOrder, invoicePayload(bInvoice, bOrder, number(prefixB, 1), bToken, 12000)),
                          mutation("payment.record", bOrder, pay), mutation("cash.move", bCash, cashMove(bCash)),
                          mutation("day.close", bZ, zReport(bZ, prefixB))}) {
      Json r = push(devB, m);
      ASSERT_NE(r.at("status"), "rejected") << r.dump();
    }
  }

  // Takes a fresh code straight from the back office and redeems it over HTTP without a
  // credential, as a new terminal would. Each call pairs another device, so calling it twice for
  // one outlet gives that outlet two.
  std::string pair(const std::string& outlet) {
    return tokenOf(s.call("POST", "/api/pos/pair", Json{{"code", s.bo->newPairingCode(outlet)}}));
  }
  // Pads the sequence to six digits: 1 becomes "000001", giving prefix/year/000001. The buffer
  // holds seven digits and the terminator; snprintf would cut anything longer.
  std::string number(const std::string& prefix, int seq) const {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06d", seq);
    return prefix + "/" + fy + "/" + digits;
  }
  // The business day is a literal, not today's date, because zReport and the day report read in
  // the last test have to name the same day. Nothing here depends on the fixture, so A's device
  // can send exactly what B's sent.
  static Json cashMove(const std::string& id) {
    return Json{{"id", id}, {"kind", "opening"}, {"amount", 50000}, {"business_day", "2026-12-18"},
                {"at", backoffice::nowIso()}};
  }
  // The number carries the year without its dash: a year of "26-27" gives "2627", so the result is
  // prefix/Z2627/000001. The prefix is a parameter so that A can send B's report id under a number
  // of its own.
  Json zReport(const std::string& id, const std::string& prefix) const {
    return Json{{"id", id},
                {"number", prefix + "/Z" + fy.substr(0, 2) + fy.substr(3, 2) + "/000001"},
                {"business_day", "2026-12-18"},
                {"closed_at", backoffice::nowIso()},
                {"report", {{"sections", Json::array()}}},
                {"cash", {{"expected", 50000}, {"counted", 50000}, {"difference", 0}}}};
  }
  // One mutation pushed; its result.
  Json push(const std::string& device, const Json& m) {
    // A refused mutation still comes back inside a 200 reply, with its own status, so any other
    // HTTP status means the push itself failed and throws. One mutation goes in, so its result is
    // the first.
    Reply r = s.call("POST", "/api/pos/sync/push", Json{{"mutations", Json::array({m})}}, device);
    if (r.status != 200) throw std::runtime_error("push: " + r.body);
    return r.json.at("results").at(0);
  }

  // What the back office holds of outlet B and of what names B's documents; a refused attempt
  // leaves it as it was.
  std::vector<std::string> outletBState() const {
    // Each entry holds the query along with its value, so a failed comparison shows which fact
    // changed. Counts go by outlet and also by the ids of B's documents, which catches a bill or
    // payment stored under A that names B's order. The fourth query catches B's lines copied into
    // another outlet's order.
    std::vector<std::string> out;
    for (const std::string& q :
         {"SELECT version FROM orders WHERE id = '" + bOrder + "'",
          "SELECT status FROM orders WHERE id = '" + bOrder + "'",
          "SELECT COUNT(*) FROM orders WHERE outlet_id = '" + std::string(kB) + "'",
          "SELECT COUNT(*) FROM orders WHERE outlet_id <> '" + std::string(kB) + "' AND doc LIKE '%ln-b-%'",
          "SELECT COUNT(*) FROM kots WHERE order_id = '" + bOrder + "'",
          "SELECT COUNT(*) FROM invoices WHERE order_id = '" + bOrder + "' OR outlet_id = '" + std::string(kB) + "'",
          "SELECT status FROM invoices WHERE id = '" + bInvoice + "'",
          "SELECT COUNT(*) FROM payments WHERE invoice_id = '" + bInvoice + "' OR id = '" + bPayment + "'",
          "SELECT status FROM payments WHERE id = '" + bPayment + "'",
          "SELECT COUNT(*) FROM credit_notes WHERE invoice_id = '" + bInvoice + "'",
          "SELECT COUNT(*) FROM day_docs WHERE outlet_id = '" + std::string(kB) + "'",
          "SELECT COUNT(*) FROM online_orders WHERE outlet_id = '" + std::string(kB) + "' AND status = 'pending'",
          "SELECT COUNT(*) FROM devices WHERE outlet_id = '" + std::string(kB) + "'",
          "SELECT COUNT(*) FROM devices WHERE outlet_id = '" + std::string(kElsewhere) + "'"})
      out.push_back(q + " = " + s.text(q));
    return out;
  }
};

}  // namespace

TEST_F(BackofficeIsolation, TheChainIsOneOwnerWithThreeOutletsEachItsOwnBusiness) {
  Json me = s.call("GET", "/api/me", Json(), owner).json;
  // The comparison is of whole arrays, so the order of the ids counts too.
  EXPECT_EQ(me.at("user").at("outlet_ids"), Json::array({kA, kB, "outlet-mj-koregaon-park"}));
  // Sets drop duplicates, so their sizes at the end show whether two outlets share a value.
  std::set<std::string> gstins, states, legal, items;
  for (const auto& o : backoffice::Backoffice::demoChainLogin().outlets) {
    std::string device = pair(o.id);
    Json boot = s.call("GET", "/api/pos/bootstrap", Json(), device).json;
    ASSERT_EQ(boot.at("outlet").at("id"), o.id);
    gstins.insert(boot.at("outlet").at("gstin"));
    legal.insert(boot.at("outlet").at("legal_name"));
    states.insert(boot.at("outlet").at("state_code"));
    // The GSTIN is of the outlet's state.
    EXPECT_EQ(boot.at("outlet").at("gstin").get<std::string>().substr(0, 2), boot.at("outlet").at("state_code"));
    EXPECT_FALSE(boot.at("items").empty());
    EXPECT_FALSE(boot.at("tables").empty());
    for (const Json& i : boot.at("items")) items.insert(i.at("id"));
    // Each member of staff signs in with their PIN on their outlet's terminal.
    ASSERT_FALSE(o.staff.empty());
    for (const auto& p : o.staff) {
      Reply in = s.call("POST", "/api/pos/staff-login", Json{{"user_id", p.id}, {"pin", p.pin}}, device);
      EXPECT_EQ(in.status, 200) << o.id << " " << p.label << " " << in.body;
    }
  }
  EXPECT_EQ(gstins.size(), 3u);
  EXPECT_EQ(legal.size(), 3u);
  // Three outlets but two states: A and B are both in 29, so the state alone cannot tell them
  // apart and the GSTIN has to. The parentheses keep the macro from splitting the list at its
  // comma.
  EXPECT_EQ(states, (std::set<std::string>{"27", "29"}));
  // Menus are the outlets' own: no item is shared.
  size_t total = 0;
  for (const auto& o : backoffice::Backoffice::demoChainLogin().outlets)
    total += static_cast<size_t>(s.count("SELECT COUNT(*) FROM catalog WHERE kind = 'item' AND outlet_id = '" + o.id + "'"));
  // An id used by two outlets would be one entry in the set but two rows in the total. Two menus
  // of three dishes with one in common would give 5 against 6. An item missing from a bootstrap
  // would also make the set smaller.
  EXPECT_EQ(items.size(), total);
  // Seeded once: a database with outlets is left alone.
  EXPECT_FALSE(s.bo->seedDemoChainIfEmpty());
  EXPECT_FALSE(s.bo->seedDemoIfEmpty());
}

// A device of outlet A pushing changes that name outlet B's documents: each is refused, and B's
// records and whatever names them stay as they were.
TEST_F(BackofficeIsolation, ADeviceCannotWriteToAnotherOutletsDocuments) {
  // A's own bill, on which A may take payments, and a line of B's that moved to a new order of B's.
  push(devA, mutation("order.upsert", "ord-a-1", chainOrder("ord-a-1", "blr", "ln-a-1"), 0));
  // Has to be applied, since a later case pays this bill under B's payment id and needs a real
  // bill of A's. It takes number 1; the bills tried below use 2 and 3, so none of them can be
  // refused for a repeated number.
  ASSERT_EQ(push(devA, mutation("invoice.issue", "ord-a-1",
                                invoicePayload("inv-a-1", "ord-a-1", number(prefixA, 1), "IndiranagarBill1", 12000)))
                .at("status"),
            "applied");
  // B's order is already billed by now, so a line added to an older copy of it goes to a new
  // order, and the answer names that order in moved_to. The test needs it as a document of B's
  // whose id A was never told.
  Json stale = chainOrder(bOrder, "mys", "ln-b-1");
  stale["lines"].push_back(chainOrder(bOrder, "mys", "ln-b-moved")["lines"][0]);
  Json moved = push(devB, mutation("order.upsert", bOrder, stale, 1));
  ASSERT_TRUE(moved.contains("moved_to")) << moved.dump();
  const std::string movedTo = moved.at("moved_to").at("id");
  // Read on its own because outletBState only looks at the version of B's first order.
  const std::string movedVersion = s.text("SELECT version FROM orders WHERE id = '" + movedTo + "'");
  // Taken after the move, which itself adds an order to outlet B; an earlier snapshot could never
  // match at the end.
  const auto before = outletBState();

  // The refund and the credit are for 12000, the full amount of B's bill and payment, so the
  // amount gives no ground for the refusal.
  Json refund = Json::array({Json{{"id", "r-x"}, {"payment_id", bPayment}, {"method", "cash"}, {"amount", 12000}}});
  Json creditLine = Json::array({Json{{"line", 0}, {"qty", 1}, {"taxable", 12000}, {"cgst", 0}, {"sgst", 0}, {"igst", 0}, {"cess", 0}}});
  struct Case {
    const char* what;
    Json mutation;
  };
  // The order edits use A's own table and dish, so only the order's id is B's. The bills and
  // tickets likewise carry numbers from A's own prefix. What is left to refuse is the document
  // each one names.
  const Case cases[] = {
      {"an edit of B's order", mutation("order.upsert", bOrder, chainOrder(bOrder, "blr", "ln-a-x"), 3)},
      {"a new version of B's order from scratch", mutation("order.upsert", bOrder, chainOrder(bOrder, "blr", "ln-a-y"))},
      {"a ticket for B's order",
       mutation("kot.create", bOrder,
                Json{{"id", "kot-a-x"}, {"order_id", bOrder}, {"number", prefixA + "-K0001"}, {"lines", Json::array()}})},
      {"a bill for B's order",
       mutation("invoice.issue", bOrder, invoicePayload("inv-a-x", bOrder, number(prefixA, 2), "IndiranagarBill2", 100))},
      {"a payment on B's bill",
       mutation("payment.record", bOrder,
                Json{{"id", "pay-a-x"}, {"invoice_id", bInvoice}, {"order_id", bOrder}, {"method", "cash"}, {"amount", 100}})},
      {"A's bill paid under B's payment id",
       mutation("payment.record", "ord-a-1",
                Json{{"id", bPayment}, {"invoice_id", "inv-a-1"}, {"order_id", "ord-a-1"}, {"method", "cash"}, {"amount", 12000}})},
      {"B's bill cancelled",
       mutation("invoice.cancel", bOrder,
                Json{{"invoice_id", bInvoice}, {"order_id", bOrder}, {"reason", "x"}, {"approved_by", "usr-blr-kiran"},
                     {"refunds", refund}})},
      {"B's bill credited",
       mutation("credit_note.issue", "cn-a-x",
                Json{{"id", "cn-a-x"}, {"number", prefixA + "/C" + fy.substr(0, 2) + fy.substr(3, 2) + "/000001"},
                     {"invoice_id", bInvoice}, {"invoice_number", number(prefixB, 1)}, {"reason", "x"},
                     {"approved_by", "usr-blr-kiran"}, {"lines", creditLine}, {"totals", {{"total", 12000}}},
                     {"refund", {{"id", "r-cn-x"}, {"method", "cash"}, {"amount", 12000}}}})},
      {"B's drawer opening sent as A's", mutation("cash.move", bCash, cashMove(bCash))},
      {"B's Z report id for A's day", mutation("day.close", bZ, zReport(bZ, prefixA))},
      {"a bill with B's public token",
       mutation("invoice.issue", "ord-a-1", invoicePayload("inv-a-y", "ord-a-1", number(prefixA, 3), bToken, 100))},
      {"A's billed order carrying B's moved line", [&] {
         // A lambda called on the spot, since this case takes several steps to build. The order is
         // truly A's and only the added line's id is B's, so this is a case where a conflict is a
         // fair answer.
         Json o = chainOrder("ord-a-1", "blr", "ln-a-1");
         // The line as changed later, so that it would count in a merge.
         Json line = chainOrder("x", "blr", "ln-b-moved")["lines"][0];
         line["qty"] = 3;
         line["updated_at"] = "2026-12-18T10:00:00.000Z";
         o["lines"].push_back(line);
         return mutation("order.upsert", "ord-a-1", o, 1);
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json r = push(devA, c.mutation);
    if (r.at("status") == "conflict") {
      // A's own order may answer with its stored copy; nothing of B's may come with it.
      EXPECT_EQ(r.dump().find(movedTo), std::string::npos) << r.dump();
      // Also keeps a conflict from passing for B's documents: a case that names B's order and came
      // back with that order as its entity would fail here.
      EXPECT_EQ(r.at("entity").at("id"), "ord-a-1");
    } else {
      EXPECT_EQ(r.at("status"), "rejected") << r.dump();
    }
    EXPECT_EQ(r.dump().find("Mysuru"), std::string::npos) << r.dump();
  }
  // B's mutation id from A: neither its answer nor a change.
  Json replay = mutation("order.upsert", bOrder, chainOrder(bOrder, "blr", "ln-a-z"), 1);
  // Replaces the id the helper gave with one B's device has already used. The exact message below
  // shows that the id was the reason, not the order, which would be refused to A anyway.
  replay["id"] = bMutation;
  EXPECT_EQ(push(devA, replay).at("message"), "Mutation id already used by another device");

  EXPECT_EQ(outletBState(), before);
  EXPECT_EQ(s.text("SELECT version FROM orders WHERE id = '" + movedTo + "'"), movedVersion);
  EXPECT_EQ(s.text("SELECT outlet_id FROM orders WHERE id = '" + movedTo + "'"), kB);
}

// What a device, an owner and a member of staff read: their own outlet's, and a refusal (never a
// 200) for anything of another's.
TEST_F(BackofficeIsolation, EveryCredentialReadsOnlyItsOwnOutlets) {
  Json online = s.bo->createOnlineOrder("zomato", true, "", kB);
  const std::string onlineB = online.at("id");
  Json onlineA = s.bo->createOnlineOrder("store", true, "", kA);
  push(devA, mutation("order.upsert", "ord-a-2", chainOrder("ord-a-2", "blr", "ln-a-2"), 0));
  // Number 1 is free again because each test has its own server. The total of 5000 differs from
  // B's 12000, so a sales report that mixed the outlets would show it.
  push(devA, mutation("invoice.issue", "ord-a-2",
                      invoicePayload("inv-a-2", "ord-a-2", number(prefixA, 1), "IndiranagarBill9", 5000)));
  // Taken after B's online order exists, so the count of pending orders includes it and would drop
  // if A managed to accept or reject it.
  const auto before = outletBState();

  // The device's whole view: bootstrap, every page of the log, the online inbox.
  auto allText = [&](const std::string& device) {
    // Joins the raw bodies instead of reading chosen fields, so a foreign id is found wherever it
    // turns up, even in a field this test knows nothing about.
    std::string text = s.call("GET", "/api/pos/bootstrap", Json(), device).body;
    text += s.call("GET", "/api/pos/sync/pull?since=0&limit=10000", Json(), device).body;
    text += s.call("GET", "/api/pos/online-orders", Json(), device).body;
    return text;
  };
  const std::string seenByA = allText(devA);
  // The prefixes stand for all of B's dishes, tables and staff at once. The third outlet is looked
  // for too, as sharing an owner gives a device no view of it.
  for (const std::string& foreign : {std::string(kB), bOrder, bInvoice, onlineB, std::string("itm-mys-"),
                                     std::string("tbl-mys-"), std::string("usr-mys-"), std::string("Mysuru"),
                                     std::string("29AAKFM7788L1Z6"), std::string("outlet-mj-koregaon-park")})
    EXPECT_EQ(seenByA.find(foreign), std::string::npos) << foreign;
  // Proof that the replies held something: empty or refused ones would pass every search above.
  EXPECT_NE(seenByA.find("ord-a-2"), std::string::npos);
  EXPECT_NE(seenByA.find(onlineA.at("id").get<std::string>()), std::string::npos);
  EXPECT_EQ(allText(devB).find("ord-a-2"), std::string::npos);

  struct Case {
    const char* what;
    const char* method;
    std::string path;
    Json body;
    std::string token;
  };
  // Some cases fail on whose outlet it is, others on the kind of credential. The owner's push is
  // for an outlet that owner does hold, and is refused because an owner's token is not a device's.
  // An empty token sends no credential, and the last case changes only the final character of a
  // real bill token.
  const Case cases[] = {
      {"A accepts B's online order", "POST", "/api/pos/online-orders/" + onlineB + "/accept", Json::object(), devA},
      {"A rejects B's online order", "POST", "/api/pos/online-orders/" + onlineB + "/reject", Json{{"reason", "closed"}}, devA},
      {"A moves B's online order on", "POST", "/api/pos/online-orders/" + onlineB + "/status", Json{{"status", "ready"}}, devA},
      {"B's manager signs in on A's device", "POST", "/api/pos/staff-login", Json{{"user_id", "usr-mys-deepa"}, {"pin", "2222"}}, devA},
      {"B's manager approves on A's device", "POST", "/api/pos/approve",
       Json{{"user_id", "usr-mys-deepa"}, {"pin", "2222"}, {"ability", "bill.cancel"}}, devA},
      {"B's owner staff record on A's device", "POST", "/api/pos/staff-login", Json{{"user_id", "usr-mys-meera"}, {"pin", "1111"}}, devA},
      {"the chain's owner registers a device at another owner's outlet", "POST", "/api/pos/register-device",
       Json{{"name", "Till"}, {"outlet_id", kElsewhere}}, owner},
      {"another owner registers a device at B", "POST", "/api/pos/register-device", Json{{"name", "Till"}, {"outlet_id", kB}}, otherOwner},
      {"an unknown outlet", "POST", "/api/pos/register-device", Json{{"name", "Till"}, {"outlet_id", "outlet-nowhere"}}, owner},
      {"a device token as an owner", "GET", "/api/me", Json(), devA},
      {"a device token registering a device", "POST", "/api/pos/register-device", Json{{"name", "Till"}, {"outlet_id", kB}}, devA},
      {"an owner token as a device", "GET", "/api/pos/bootstrap", Json(), owner},
      {"an owner token pulling", "GET", "/api/pos/sync/pull?since=0", Json(), owner},
      {"an owner token pushing", "POST", "/api/pos/sync/push",
       Json{{"mutations", Json::array({mutation("order.upsert", "ord-o", chainOrder("ord-o", "mys", "ln-o"), 0)})}}, owner},
      {"an unknown pairing code", "POST", "/api/pos/pair", Json{{"code", "000000"}}, ""},
      {"an e-bill token that is not one", "GET", "/b/" + bToken.substr(0, 15) + "X", Json(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = s.call(c.method, c.path, c.body, c.token);
    // Which refusal it is may differ by route, but a success, a 400 or a server error fails the
    // case.
    EXPECT_TRUE(r.status == 401 || r.status == 403 || r.status == 404 || r.status == 422) << r.status << " " << r.body;
    EXPECT_EQ(r.body.find("Mysuru"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("Deepa"), std::string::npos) << r.body;
  }
  EXPECT_EQ(s.text("SELECT status FROM online_orders WHERE id = '" + onlineB + "'"), "pending");
  EXPECT_EQ(outletBState(), before);

  // The owners: each sees their own outlets.
  Json mine = s.call("GET", "/api/me", Json(), owner).json.at("user").at("outlet_ids");
  EXPECT_EQ(mine.size(), 3u);
  EXPECT_EQ(s.call("GET", "/api/me", Json(), otherOwner).json.at("user").at("outlet_ids"), Json::array({kElsewhere}));
  // The same body was refused above to the other owner and to A's device, so the 201 shows that
  // only the credential made the difference. It comes after the snapshot is compared, because it
  // adds a device to B, which the snapshot counts.
  Reply reg = s.call("POST", "/api/pos/register-device", Json{{"name", "Till"}, {"outlet_id", kB}}, owner);
  ASSERT_EQ(reg.status, 201) << reg.body;
  EXPECT_EQ(reg.json.at("device").at("outlet_id"), kB);

  // A pairing code is its outlet's, whatever the request says.
  Reply paired = s.call("POST", "/api/pos/pair", Json{{"code", s.bo->newPairingCode(kA)}, {"outlet_id", kB}});
  ASSERT_EQ(paired.status, 200);
  EXPECT_EQ(paired.json.at("device").at("outlet_id"), kA);
  // The reply's word is not enough: the new token is used, and the outlet it opens is A's.
  EXPECT_EQ(s.call("GET", "/api/pos/bootstrap", Json(), tokenOf(paired)).json.at("outlet").at("id"), kA);

  // Each e-bill page is of the outlet that issued the bill.
  Reply pageB = s.call("GET", "/b/" + bToken);
  // Both pages are fetched without a token, so the link alone decides which bill is shown. The
  // GSTIN then tells whose it is, as each outlet has its own.
  Reply pageA = s.call("GET", "/b/IndiranagarBill9");
  ASSERT_EQ(pageB.status, 200);
  ASSERT_EQ(pageA.status, 200);
  EXPECT_NE(pageB.body.find("29AAKFM7788L1Z6"), std::string::npos);
  EXPECT_EQ(pageB.body.find("29AAHCM4321K1ZA"), std::string::npos);
  EXPECT_NE(pageA.body.find("29AAHCM4321K1ZA"), std::string::npos);
  EXPECT_EQ(pageA.body.find("Mysuru"), std::string::npos);

  // The operator's reports of an outlet count only its documents.
  Json salesA = s.bo->salesReport("2000-01-01", "2999-12-31", kA);
  // The dates are wide enough to take in bills issued at the time of the run. Were the outlets
  // mixed, both totals would be 17000 instead of 5000 and 12000.
  Json salesB = s.bo->salesReport("2000-01-01", "2999-12-31", kB);
  EXPECT_EQ(salesA.at("tax_invoices").at("count"), 1);
  EXPECT_EQ(salesA.at("tax_invoices").at("total"), 5000);
  EXPECT_EQ(salesB.at("tax_invoices").at("total"), 12000);
  // A never closed a day in this test, so even one report here would be B's.
  EXPECT_EQ(s.bo->zReports(kA).size(), 0u);
  EXPECT_EQ(s.bo->zReports(kB).size(), 1u);
  // The day report is asked for by device, and pairing kept only the token, so the device's id is
  // read back from the bill it issued.
  const std::string deviceB = s.text("SELECT device_id FROM invoices WHERE id = '" + bInvoice + "'");
  EXPECT_EQ(s.bo->dayReport(deviceB, "2026-12-18").at("z_report").at("id"), bZ);
  Json devicesB = s.bo->devices(kB);
  // Compared with the table instead of a fixed number, since B has gained a device in this test.
  // The matching count shows none is missing, and the loop shows none is another outlet's.
  EXPECT_EQ(static_cast<int64_t>(devicesB.size()), s.count("SELECT COUNT(*) FROM devices WHERE outlet_id = '" + std::string(kB) + "'"));
  for (const Json& d : devicesB) EXPECT_EQ(d.at("outlet_id"), kB);
}
