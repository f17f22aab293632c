// Online orders from the back office's injector, accepted into local orders whose kitchen
// tickets print on the real printer simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backoffice_store.hpp"
#include "pos_core/core/async.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/core/timers.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/print/layouts.hpp"
#include "support/print_support.hpp"

using namespace pos;
using namespace pos::test;

namespace {

// Takes online orders from the back office through the terminal's inbox and acceptOnline to local
// orders, bills, payments and printed kitchen tickets. inject creates an order on the server and
// reads it back from the inbox, so tests accept the document the terminal would show. The print
// hook records each ticket and kicks the print queue, which lets expectTicketsPrinted compare the
// records with the bytes the simulator got. Documents are held as copies, so a test calls onServer
// again to see a status after a change. waitFor polls a flag every 5 ms and lets one test hold the
// serial chain.
Task<void> waitFor(const bool& open) {
  while (!open) co_await pos::sleep(5);
}

class Online : public WithBackoffice {
 protected:
  PrinterSim sim;
  MapKv kv;
  Printers printers{kv};
  ManualTimers timers;
  // Members are built in the order they are declared, so kv has to stand before printers, and
  // printers and timers before the queue that is given them.
  PrintQueue queue{db, printers, timers};
  // Every ticket the store handed to the print hook, with its order as it was then.
  std::vector<std::pair<Json, Json>> tickets;

  void SetUp() override {
    WithBackoffice::SetUp();
    pairNow();
    // This id is expected later as the staff_id of the order that a table's QR order opens.
    in().staff() = Json{{"id", "usr-ravi"}, {"name", "Ravi Kumar"}};
    in().go(Screen::pos);
    // Points the kitchen printer at the simulator's port, so tickets travel over a real
    // connection.
    printers.save("kitchen", network(sim.port()));
    queue.setNotice([this](std::string t) { notices.push_back(t); });
    // One call can bring several tickets of one order, so each is stored with its own copy of that
    // order. The queue is kicked once, after all of them are recorded.
    store->setKotHook([this](std::vector<Json> kots, Json order) {
      for (auto& k : kots) tickets.emplace_back(k, order);
      queue.kick();
    });
  }

  // A new order from the channel, as the terminal's inbox shows it.
  Json inject(const std::string& channel, bool paid = false, const std::string& table = {}) {
    Json doc = server.bo->createOnlineOrder(channel, paid, table);
    return onServer(doc["id"]);
  }
  // Fetches the inbox first, so the result is the server's present state. It is returned by value
  // and stays valid when a later fetch changes the inbox; an id that is not there throws.
  Json onServer(const Json& id) {
    drive(store->refreshInbox(), 20000);
    for (const Json& o : store->inbox())
      if (o["id"] == id) return o;
    throw std::runtime_error("not in the inbox");
  }
  void accept(const Json& online) { drive(store->acceptOnline(online), 20000); }
  // Gives the text of the ApiError, or an empty string if the order was accepted, which then fails
  // the comparison with the expected text. Other exceptions pass through.
  std::string acceptFails(const Json& online) {
    try {
      accept(online);
    } catch (const ApiError& e) {
      return e.what();
    }
    return "";
  }
  // Refers to the store's own document, so a test that needs the state before a change must copy
  // it, as linesBefore does below.
  const Json& order(const std::string& id) {
    const Json* o = store->orders().find(id);
    if (!o) throw std::runtime_error("no order " + id);
    return *o;
  }
  std::string openTableWith(const std::string& tableName, const char* item) {
    for (const Json& t : store->tables())
      if (t["name"] == tableName) store->openTable(t);
    drive(store->addItem(firstItem(item), Json::array(), 1, nullptr));
    // Read after the item is added, when the table's order is sure to exist.
    return *store->activeOrderId();
  }
  std::vector<std::string> lineIds(const Json& doc) {
    std::vector<std::string> ids;
    for (const Json& l : doc["lines"]) ids.push_back(l["id"]);
    return ids;
  }
  // Every ticket made so far came out of the printer simulator, byte for byte.
  void expectTicketsPrinted() {
    // Without this, a test in which no ticket was made would pass with an empty loop.
    ASSERT_FALSE(tickets.empty());
    // Tickets count from 0 and the simulator's jobs from 1, so ticket 0 is compared with job 1.
    // Jobs must therefore arrive in the order the hook recorded them.
    for (size_t i = 0; i < tickets.size(); ++i)
      EXPECT_EQ(sim.job(static_cast<int>(i) + 1), kotBytes(tickets[i].first, tickets[i].second, 80)) << i;
    // Catches a ticket that was printed twice, which the loop alone would miss.
    EXPECT_EQ(sim.jobCount(), static_cast<int>(tickets.size()));
  }
};

TEST_F(Online, ATableQrOrderJoinsTheOpenTableOrderOrOpensOne) {
  const std::string running = openTableWith("T2", "Butter Naan");
  Json atT2 = inject("qr", false, "T2");
  accept(atT2);
  const Json& joined = order(running);
  // The order was started at the table, and joining must not mark it as an online one; the order
  // opened for T5 below does carry its source.
  EXPECT_FALSE(joined.contains("source"));
  std::vector<std::string> ids = lineIds(joined);
  // The one naan already on the table plus the customer's lines, which keep the ids the server
  // gave them.
  ASSERT_EQ(ids.size(), 1 + atT2["lines"].size());
  for (const Json& l : atT2["lines"]) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), l["id"]), ids.end());
  }
  for (const Json& l : joined["lines"]) EXPECT_EQ(l["status"], "fired");  // the table's own line went too
  Json told = onServer(atT2["id"]);
  EXPECT_EQ(told["status"], "accepted");
  // The server is told the id of the order the lines went to, here the one already running.
  EXPECT_EQ(told["order_id"], running);

  Json atT5 = inject("qr", false, "T5");
  accept(atT5);
  // T5 had no open order, so accepting opened one and tied it to the table.
  const Json* fresh = store->tableOrder("tbl-t5");
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["order_type"], "dine_in");
  EXPECT_EQ((*fresh)["source"], "qr");
  EXPECT_EQ((*fresh)["table_name"], "T5");
  EXPECT_EQ((*fresh)["staff_id"], "usr-ravi");
  EXPECT_EQ(lineIds(*fresh).size(), atT5["lines"].size());
  EXPECT_EQ(onServer(atT5["id"])["order_id"], (*fresh)["id"]);
  EXPECT_FALSE(store->invoiceFor((*fresh)["id"]));  // a table's bill waits for the table

  expectTicketsPrinted();
  // The changes reach the server like any other order change.
  pushAll();
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM orders WHERE id = '" + running + "'"), 1);
}

TEST_F(Online, ABilledTableRefusesAndTheServersOrderStaysPending) {
  const std::string running = openTableWith("T3", "Butter Naan");
  ASSERT_TRUE(drive(store->issueBill(running), 20000));
  Json atT3 = inject("qr", false, "T3");
  EXPECT_EQ(acceptFails(atT3), "Table T3's bill is already printed.");
  // The refusal comes before the server is told anything, so the order can still be accepted or
  // rejected later.
  EXPECT_EQ(onServer(atT3["id"])["status"], "pending");
  EXPECT_EQ(order(running)["lines"].size(), 1u);
}

TEST_F(Online, ATableBilledWhileTheAcceptanceWasOnItsWayGetsNoLines) {
  const std::string running = openTableWith("T4", "Butter Naan");
  Json atT4 = inject("qr", false, "T4");
  // The serial chain is held; the bill is queued first, the acceptance's lines after it.
  bool open = false;
  // The coroutine holds a reference to open, so the flag has to outlive the gate; the gate is
  // driven to its end before the test returns.
  auto gate = in().serial([&open] { return waitFor(open); });
  // Both calls start at once, without being driven, and take their places in the chain in the
  // order they are made.
  auto bill = store->issueBill(running);
  auto acceptance = store->acceptOnline(atT4);  // its check passes: the order is still open
  // Waits until the server has the acceptance while the chain is still held. By then the first
  // check has passed, and only the adding of lines is left, behind the bill.
  pumpUntil([&] { return server.count("SELECT COUNT(*) FROM online_orders WHERE status = 'accepted'") == 1; }, 20000);
  open = true;
  drive(gate);
  ASSERT_TRUE(drive(bill, 20000));
  // The table has to be checked again when the lines are about to be added, with the same text as
  // the early refusal. An acceptance that does not throw is a failure, hence ADD_FAILURE.
  try {
    drive(acceptance, 20000);
    ADD_FAILURE() << "lines joined a billed order";
  } catch (const ApiError& e) {
    EXPECT_STREQ(e.what(), "Table T4's bill is already printed.");
  }
  EXPECT_EQ(order(running)["status"], "billed");
  EXPECT_EQ(order(running)["lines"].size(), 1u);
  // The stored order is checked too, so lines written to disk but absent from memory would be
  // noticed.
  EXPECT_EQ(storedOrder(running)["lines"].size(), 1u);
}

TEST_F(Online, APaidZomatoOrderEndsBilledAndSettledAndAcceptingTwiceAddsNothing) {
  Json z = inject("zomato", true);
  accept(z);
  // The order id comes with the server's document, so a second acceptance finds the same local
  // order.
  const std::string id = z["order_id"];
  const Json& local = order(id);
  EXPECT_EQ(local["order_type"], "delivery");
  EXPECT_EQ(local["source"], "aggregator");
  EXPECT_EQ(local["customer_name"], z["customer_name"]);
  std::string notes = "Zomato #" + z["external_ref"].get<std::string>() + " | OTP " +
                      z["aggregator"]["otp"].get<std::string>();
  // The customer's own notes are joined on only if there are any; a null adds no trailing
  // separator.
  if (z["notes"].is_string()) notes += " | " + z["notes"].get<std::string>();
  EXPECT_EQ(local["notes"], notes);
  const Json* invoice = store->invoiceFor(id);
  ASSERT_TRUE(invoice);
  EXPECT_EQ((*invoice)["status"], "paid");
  std::vector<Json> payments;
  for (auto& [pid, p] : store->payments())
    if (p["order_id"] == id) payments.push_back(p);
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0]["method"], "other");
  EXPECT_EQ(payments[0]["tender"], "zomato");
  EXPECT_EQ(payments[0]["reference"], z["external_ref"]);
  // The payment equals the bill's total, not the order's: an aggregator's bill leaves out the GST,
  // so the two differ.
  EXPECT_EQ(payments[0]["amount"], (*invoice)["totals"]["total"]);
  EXPECT_EQ(onServer(z["id"])["status"], "accepted");

  const size_t ticketsBefore = tickets.size();
  // A copy, because order() returns a reference that would show any lines the second acceptance
  // added.
  const Json linesBefore = order(id)["lines"];
  accept(z);  // a second press, or a retry after a lost reply
  EXPECT_EQ(order(id)["lines"], linesBefore);
  EXPECT_EQ(tickets.size(), ticketsBefore);
  EXPECT_EQ(store->payments().size(), 1u);
  EXPECT_EQ(store->invoices().size(), 1u);
  expectTicketsPrinted();
}

TEST_F(Online, UnpaidAggregatorAndWebStoreOrdersAreBilledWithoutAPayment) {
  Json s = inject("swiggy", false);
  accept(s);
  const Json* bill = store->invoiceFor(s["order_id"]);
  ASSERT_TRUE(bill);
  EXPECT_EQ((*bill)["status"], "issued");
  EXPECT_EQ(store->paidFor(s["order_id"]), 0);

  // The web store's prepaid orders are settled elsewhere: billed here, no payment.
  Json w = inject("store", true);
  accept(w);
  const Json& web = order(w["order_id"]);
  EXPECT_EQ(web["source"], "online");
  // The injector decides between delivery and collection, so the expected type is worked out from
  // the document.
  EXPECT_EQ(web["order_type"], w["fulfilment"] == "delivery" ? "delivery" : "takeaway");
  EXPECT_EQ(web["notes"], w["notes"]);
  ASSERT_TRUE(store->invoiceFor(w["order_id"]));
  EXPECT_EQ(store->paidFor(w["order_id"]), 0);
  expectTicketsPrinted();
}

TEST_F(Online, DeliveryAndTakeawayOrdersAreBilledAtWhatTheCustomerOrdered) {
  struct Case {
    const char* channel;
    bool paid;
  };
  // Aggregator orders are delivered; the web store's are delivered or collected.
  const Case cases[] = {{"swiggy", true}, {"zomato", false}, {"store", false}, {"store", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + (c.paid ? " paid" : ""));
    Json o = inject(c.channel, c.paid);
    ASSERT_GT(o["total"].get<int64_t>(), 0);
    accept(o);
    const Json* bill = store->invoiceFor(o["order_id"]);
    ASSERT_TRUE(bill);
    const bool aggregator = PosStore::isAggregator(o);
    // An aggregator's order is an order summary without the GST the aggregator pays; taxed, it
    // comes to what the customer ordered.
    EXPECT_EQ((*bill)["doc_type"], aggregator ? "order_summary" : "tax_invoice");
    // Works on a copy without its source, so computeBill taxes it like an ordinary order and the
    // result can be held against what the customer was asked to pay.
    Json taxed = order(o["order_id"]);
    taxed.erase("source");
    EXPECT_EQ(store->computeBill(taxed).calc.total, o["total"]);
    // With tax included at 5%, an order of ₹36.00 is ₹34.29 without GST and is billed at ₹34.00,
    // so an aggregator's bill must be lower than the order's total.
    if (aggregator) EXPECT_LT((*bill)["totals"]["total"], o["total"]);
    else EXPECT_EQ((*bill)["totals"]["total"], o["total"]);
    // Only a paid aggregator order gets a payment here. A prepaid web store order has nothing
    // recorded and its bill stays issued.
    const bool collected = c.paid && aggregator;
    EXPECT_EQ(store->paidFor(o["order_id"]), collected ? (*bill)["totals"]["total"].get<int64_t>() : 0);
    EXPECT_EQ((*bill)["status"], collected ? "paid" : "issued");
  }
  // The prices agree with the menu and the sums add up, so there is nothing to tell the cashier.
  EXPECT_TRUE(delivered().empty()) << testing::PrintToString(notices);
}

TEST_F(Online, AMenuPriceChangedSinceTheCustomerOrderedIsShownAndNotBilled) {
  // A paid order with a line of an item that has one price for every order type.
  Json o;
  const Json* line = nullptr;
  // The injector chooses the items, so up to 40 orders are tried. The loop has to stop at the
  // first match, because line points into o and another inject would replace what it points to.
  for (int i = 0; i < 40 && !line; ++i) {
    o = inject("swiggy", true);
    for (const Json& l : o["lines"]) {
      const Json* menuItem = nullptr;
      for (const Json& it : store->items())
        if (it["id"] == l["item_id"]) menuItem = &it;
      // An item with prices by order type or with variants has no single price that setPrice could
      // be compared with.
      if (menuItem && !menuItem->contains("prices") && !menuItem->contains("variants")) {
        line = &l;
        break;
      }
    }
  }
  ASSERT_TRUE(line);
  const int64_t ordered = (*line)["unit_price"];
  // Amounts are in paise, so the menu price goes up by ₹5.00.
  server.bo->setPrice((*line)["item_id"].get<std::string>(), ordered + 500);
  // Brings the new price to the terminal before the order is accepted; otherwise its menu would
  // still agree with the order and no notice would be due.
  drive(store->pull(), 20000);

  accept(o);
  const Json* bill = store->invoiceFor(o["order_id"]);
  ASSERT_TRUE(bill);
  Json taxed = order(o["order_id"]);
  taxed.erase("source");
  EXPECT_EQ(store->computeBill(taxed).calc.total, o["total"]);
  EXPECT_EQ(store->paidFor(o["order_id"]), (*bill)["totals"]["total"].get<int64_t>());
  EXPECT_EQ((*bill)["status"], "paid");
  for (const Json& l : (*bill)["lines"]) {
    // Bill lines have a reference to the order line they came from, which picks out the one whose
    // menu price moved.
    if (l["order_line_id"] == (*line)["id"]) {
      EXPECT_EQ(l["unit_price"], ordered);
    }
  }
  const std::string said = "Swiggy #" + o["number"].get<std::string>() +
                           " is billed at the prices the customer ordered at, not this terminal's menu: " +
                           (*line)["name"].get<std::string>() + " " + formatINR(ordered) + " (menu " +
                           formatINR(ordered + 500) + ")";
  bool shown = false;
  // Only the start is compared, since the notice goes on after the closing bracket, and other
  // notices may have been delivered as well.
  for (const std::string& n : delivered()) shown = shown || n.starts_with(said);
  EXPECT_TRUE(shown) << said << "\n" << testing::PrintToString(notices);
}

TEST_F(Online, RejectingAndAdvancingAreTheServersStateAfterTheNextFetch) {
  Json a = inject("store");
  Json b = inject("swiggy");
  // Both orders are pending. The count falls to 1 once the rejection has been fetched, and to 0
  // after the other order is accepted and made ready.
  EXPECT_EQ(store->inboxNeedsAction(), 2);
  drive(store->rejectOnline(a, "Kitchen closing"), 20000);
  EXPECT_EQ(onServer(a["id"])["status"], "rejected");
  EXPECT_EQ(store->inboxNeedsAction(), 1);
  accept(b);
  // Passes a freshly fetched document, as b still holds the status from before it was accepted.
  drive(store->advanceOnline(onServer(b["id"]), "ready"), 20000);
  EXPECT_EQ(onServer(b["id"])["status"], "ready");
  EXPECT_EQ(store->inboxNeedsAction(), 0);
  // A move the server refuses comes back with its text.
  try {
    drive(store->advanceOnline(onServer(b["id"]), "accepted"), 20000);
    ADD_FAILURE() << "moved back";
  } catch (const ApiError& e) {
    // 409 is HTTP's Conflict: the order is already ready and cannot go back to accepted.
    EXPECT_EQ(e.status, 409);
  }
}

}  // namespace
