// Two back office instances on one PostgreSQL database, a terminal of the same outlet paired to
// each: a day of business on both, and afterwards the books, the numbers and both terminals'
// copies agree as if there were one server.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <map>
#include <set>

#include "backoffice_store.hpp"
#include "support/pg_server.hpp"

using namespace pos;
using namespace pos::test;

namespace {

// The rows a query gives, each column as text ("" for null).
std::vector<std::vector<std::string>> pgRows(const std::string& uri, const std::string& sql) {
  PGconn* conn = PQconnectdb(uri.c_str());
  PGresult* res = PQexec(conn, sql.c_str());
  std::vector<std::vector<std::string>> rows;
  const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
  std::string err = PQresultErrorMessage(res);
  if (ok)
    for (int r = 0; r < PQntuples(res); ++r) {
      rows.emplace_back();
      for (int c = 0; c < PQnfields(res); ++c) rows.back().push_back(PQgetvalue(res, r, c));
    }
  PQclear(res);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("sql: " + err);
  return rows;
}

class TwoInstances : public StoreTest {
 protected:
  std::string uri;
  std::unique_ptr<bo_test::TestServer> one, two;
  std::unique_ptr<Terminal> other;
  std::vector<std::string> kotNumbers;

  void SetUp() override {
    StoreTest::SetUp();
    uri = test_support::PgServer::shared().createDatabase();
    one = std::make_unique<bo_test::TestServer>(uri, true);
    two = std::make_unique<bo_test::TestServer>(uri, false);
    drive(store->setServer(base(*one)));
    drive(store->pair(one->bo->newPairingCode()), 20000);
    other = std::make_unique<Terminal>(base(*two), clock);
    drive(b().pair(two->bo->newPairingCode()), 20000);
    in().staff() = Json{{"id", "usr-ravi"}, {"name", "Ravi"}};
    PosStoreTestPeer{b()}.staff() = Json{{"id", "usr-priya"}, {"name", "Priya"}};
  }
  void TearDown() override {
    other.reset();
    api.closeConnections();
    two.reset();
    one.reset();
    StoreTest::TearDown();
  }
  static std::string base(const bo_test::TestServer& s) { return "http://127.0.0.1:" + std::to_string(s.port); }
  PosStore& a() { return *store; }
  PosStore& b() { return *other->store; }
  void flushBoth() {
    drive(a().flush(), 20000);
    drive(b().flush(), 20000);
    ASSERT_EQ(db.outboxCount(), 0);
    ASSERT_EQ(other->db.outboxCount(), 0);
  }
  void pullBoth() {
    drive(a().pull(), 20000);
    drive(b().pull(), 20000);
  }
  static const Json& itemOf(PosStore& s, const char* name) {
    for (const Json& i : s.items())
      if (i["name"] == name) return i;
    throw std::runtime_error(std::string("no item ") + name);
  }
  static const Json& tableOf(PosStore& s, const char* name) {
    for (const Json& t : s.tables())
      if (t["name"] == name) return t;
    throw std::runtime_error(std::string("no table ") + name);
  }
  void add(PosStore& s, const char* name) { drive(s.addItem(itemOf(s, name), Json::array(), 1, nullptr)); }
  void kot(PosStore& s, const std::string& orderId) {
    for (const Json& k : drive(s.sendKot(orderId))) kotNumbers.push_back(k["number"]);
  }
  // A table's order on `s`: opened, `dishes` added and sent to the kitchen; its id.
  std::string tableOrder(PosStore& s, const char* table, std::initializer_list<const char*> dishes) {
    s.openTable(tableOf(s, table));
    for (const char* d : dishes) add(s, d);
    const std::string id = *s.activeOrderId();
    kot(s, id);
    return id;
  }
  Json bill(PosStore& s, const std::string& orderId) {
    auto inv = drive(s.issueBill(orderId));
    if (!inv) throw std::runtime_error("no bill for " + orderId);
    return *inv;
  }
  static std::multiset<std::string> dishes(const Json& order) {
    std::multiset<std::string> out;
    for (const Json& l : order["lines"])
      if (l["status"] != "cancelled") out.insert(l["name"].get<std::string>() + " x" + l["qty"].dump());
    return out;
  }
  Json serverOrder(const std::string& id) {
    return Json::parse(pgRows(uri, "SELECT doc FROM orders WHERE id = '" + id + "'").at(0).at(0));
  }
};

}  // namespace

TEST_F(TwoInstances, ADayOnTwoTerminalsServedByTwoInstancesKeepsOneSetOfBooks) {
  // Both take orders at tables.
  const std::string t1 = tableOrder(a(), "T1", {"Dal Makhani", "Jeera Rice"});
  const std::string t2 = tableOrder(b(), "T2", {"Butter Naan", "Kadai Paneer"});
  flushBoth();
  pullBoth();
  ASSERT_NE(b().orders().find(t1), nullptr);
  ASSERT_NE(a().orders().find(t2), nullptr);

  // Both add to T1 at once: each from the version it holds, so the second to arrive is merged.
  b().openOrder(t1);
  add(b(), "Tandoori Roti");
  a().openOrder(t1);
  add(a(), "Masala Papad");
  flushBoth();
  pullBoth();
  const std::multiset<std::string> merged{"Dal Makhani x1", "Jeera Rice x1", "Masala Papad x1", "Tandoori Roti x1"};
  EXPECT_EQ(dishes(serverOrder(t1)), merged);
  EXPECT_EQ(dishes(*a().orders().find(t1)), merged);
  EXPECT_EQ(dishes(*b().orders().find(t1)), merged);
  EXPECT_EQ(pgRows(uri, "SELECT COUNT(*) FROM mutations WHERE status = 'conflict'").at(0).at(0), "1");

  // Each sends its own dish to the kitchen; A bills T1 and takes it in cash and UPI.
  kot(b(), t1);
  flushBoth();
  drive(a().pull(), 20000);
  kot(a(), t1);
  Json t1Bill = bill(a(), t1);
  const int64_t t1Total = t1Bill["totals"]["total"];
  drive(a().recordPayment(t1, t1Total / 2, "cash", std::nullopt));
  drive(a().recordPayment(t1, t1Total - t1Total / 2, "upi_static", std::nullopt));
  ASSERT_EQ(a().orders().find(t1)->at("status"), "paid");

  // B bills T2 and takes a card; B bills T3, takes cash, cancels the bill (the wrong table) and
  // bills again.
  Json t2Bill = bill(b(), t2);
  drive(b().recordPayment(t2, t2Bill["totals"]["total"], "card", std::string("4242")));
  const std::string t3 = tableOrder(b(), "T3", {"Masala Papad"});
  Json t3First = bill(b(), t3);
  drive(b().recordPayment(t3, t3First["totals"]["total"], "cash", std::nullopt));
  drive(b().cancelBill(t3, {"Billed to the wrong table", "usr-priya", false}));
  b().openOrder(t3);
  add(b(), "Jeera Rice");
  Json t3Second = bill(b(), t3);
  drive(b().recordPayment(t3, t3Second["totals"]["total"], "upi_static", std::nullopt));
  // A: a takeaway, paid in cash.
  a().startQuick("takeaway");
  add(a(), "Gobi Manchurian");
  const std::string takeaway = *a().activeOrderId();
  Json takeawayBill = bill(a(), takeaway);
  drive(a().recordPayment(takeaway, takeawayBill["totals"]["total"], "cash", std::nullopt));

  flushBoth();
  pullBoth();
  pullBoth();

  // No bill number twice: each terminal numbers in its own series.
  std::map<std::string, int64_t> issued;
  std::map<std::string, std::string> issuedStatus;
  std::vector<std::string> numbers;
  std::set<std::string> prefixes;
  for (PosStore* s : {&a(), &b()}) {
    std::set<std::string> own;
    for (const auto& [id, inv] : s->invoices()) {
      const std::string number = inv["number"];
      numbers.push_back(number);
      issued[number] = inv["totals"]["total"];
      issuedStatus[number] = inv["status"];
      own.insert(number.substr(0, number.find('/')));
    }
    ASSERT_EQ(own.size(), 1u);
    prefixes.insert(*own.begin());
  }
  EXPECT_EQ(prefixes.size(), 2u);
  EXPECT_EQ(numbers.size(), 5u);
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size());

  // Every bill, payment and ticket exactly once in the back office, as the terminals hold them.
  std::map<std::string, int64_t> held;
  for (const auto& row : pgRows(uri, "SELECT number, doc, status FROM invoices")) {
    held[row[0]] = Json::parse(row[1])["totals"]["total"];
    EXPECT_EQ(issuedStatus[row[0]], row[2]) << row[0];
  }
  EXPECT_EQ(held, issued);
  std::multiset<std::pair<std::string, int64_t>> paid, received;
  for (PosStore* s : {&a(), &b()})
    for (const auto& [id, p] : s->payments()) paid.insert({id, p["amount"].get<int64_t>()});
  for (const auto& row : pgRows(uri, "SELECT id, amount FROM payments")) received.insert({row[0], std::stoll(row[1])});
  EXPECT_EQ(received, paid);
  EXPECT_EQ(paid.size(), 7u);  // two for T1, T2, two for T3's bills, its refund, the takeaway
  // The tickets: those sent by hand and those a bill sent for dishes still pending.
  std::multiset<std::string> tickets, fired;
  for (const auto& row : pgRows(uri, "SELECT number FROM kots")) tickets.insert(row[0]);
  for (LocalDb* d : {&db, &other->db})
    for (const Json& k : d->recent("kots", isoAt(clock.now() - std::chrono::hours(36)))) fired.insert(k["number"]);
  EXPECT_EQ(tickets, fired);
  for (const std::string& n : kotNumbers) EXPECT_EQ(fired.count(n), 1u) << n;
  for (const Json& d : db.deadAll()) ADD_FAILURE() << "A dead: " << d.dump();
  for (const Json& d : other->db.deadAll()) ADD_FAILURE() << "B dead: " << d.dump();

  // The books: one live bill an order, the paid bills are the money taken, and the cancelled
  // bill's cash went back.
  EXPECT_TRUE(pgRows(uri, "SELECT order_id FROM invoices WHERE status <> 'cancelled' GROUP BY order_id "
                          "HAVING COUNT(*) > 1")
                  .empty());
  int64_t settled = 0, taken = 0;
  for (const auto& row : pgRows(uri, "SELECT doc FROM invoices WHERE status = 'paid'"))
    settled += Json::parse(row[0])["totals"]["total"].get<int64_t>();
  for (const auto& row : pgRows(uri, "SELECT amount FROM payments WHERE status = 'success'")) taken += std::stoll(row[0]);
  EXPECT_EQ(settled, taken);
  EXPECT_EQ(pgRows(uri, "SELECT status FROM invoices WHERE number = '" + t3First["number"].get<std::string>() + "'")
                .at(0).at(0),
            "cancelled");

  // Each terminal holds the other's changes as the back office does.
  for (const auto& row : pgRows(uri, "SELECT id, status, doc FROM orders")) {
    SCOPED_TRACE(row[0]);
    EXPECT_EQ(row[1], "paid") << row[2];
    for (PosStore* s : {&a(), &b()}) {
      const Json* o = s->orders().find(row[0]);
      ASSERT_NE(o, nullptr);
      EXPECT_EQ((*o)["status"], row[1]) << (s == &a() ? "A " : "B ") << o->dump() << "\nserver " << row[2];
      EXPECT_EQ(dishes(*o), dishes(Json::parse(row[2])));
    }
  }
  EXPECT_EQ(a().orders().find(t3)->at("cancelled_invoice_ids"), Json::array({t3First["id"]}));

  // The change log the pulls followed: one position per change, none skipped or used twice.
  auto log = pgRows(uri, "SELECT COUNT(*), COUNT(DISTINCT seq), MIN(seq), MAX(seq) FROM changes");
  EXPECT_EQ(log[0][0], log[0][1]);
  EXPECT_EQ(std::stoll(log[0][3]) - std::stoll(log[0][2]) + 1, std::stoll(log[0][0]));
}
