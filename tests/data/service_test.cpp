// Corrections while the guests are still at the table: kitchen notes, voids of sent items with
// their cancellation tickets, moving an order to a free table or into the one there, and
// splitting a bill. Each change is stored with its queued mutations; nothing sent is deleted.
#include <gtest/gtest.h>

#include "pos_core/data/api.hpp"
#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

class Service : public SaleTest {
 protected:
  void SetUp() override {
    SaleTest::SetUp();
    in().boot()["tables"].push_back(Json{{"id", "t5"}, {"name", "T5"}, {"seats", 4}, {"floor_id", "f1"}});
    store->setTicketHook([this](std::vector<Json> t, Json) { tickets.insert(tickets.end(), t.begin(), t.end()); });
  }
  // An open order at the table with these lines, sent to the kitchen.
  std::string sentAt(const std::string& tableId, Json lines) {
    for (Json& l : lines) l["status"] = "pending";
    const Json* table = nullptr;
    for (const Json& t : store->tables())
      if (t["id"] == tableId) table = &t;
    std::string id = saveOrder("dine_in", std::move(lines), {{"table_id", tableId}, {"table_name", (*table)["name"]}});
    drive(store->sendKot(id));
    return id;
  }
  const Json& lineNamed(const std::string& id, const std::string& name, const std::string& status = "fired") {
    for (const Json& l : order(id)["lines"])
      if (l["name"] == name && l["status"] == status) return l;
    throw std::runtime_error("no " + status + " line " + name);
  }
  template <class T>
  std::string refusal(Task<T> task) {
    try {
      drive(std::move(task));
    } catch (const ApiError& e) {
      return e.what();
    }
    return "(done)";
  }
  double billedQty(const std::string& id) {
    double n = 0;
    for (const Json& l : order(id)["lines"])
      if (l["status"] != "cancelled") n += l["qty"].get<double>();
    return n;
  }

  std::vector<Json> tickets;
};

}  // namespace

TEST_F(Service, AVoidKeepsTheVoidedQuantityAsACancelledLineAndPrintsItsTicket) {
  in().staff() = Json{{"id", "s1"}, {"name", "Asha"}, {"role", "cashier"}};
  const std::string id = sentAt("t1", Json::array({saleLine("Naan", 6000, 500, {{"qty", 3}}),
                                                   saleLine("Lassi", 9000, 500, {{"station", "bar"}})}));
  const Json naan = lineNamed(id, "Naan");
  const std::string kotNumber = db.docsWithIds("kots", {naan["kot_id"].get<std::string>()})[0]["number"];
  ASSERT_TRUE(store->voidNeedsApproval());

  Json voided = drive(store->voidLine(id, {naan["id"], 1, "  Wrong item ", std::string("m1")}));
  // The rest of the line stays as it was sent; the voided one follows it, cancelled.
  EXPECT_EQ(lineNamed(id, "Naan")["id"], naan["id"]);
  EXPECT_EQ(lineNamed(id, "Naan")["qty"], 2);
  const Json& cancelled = lineNamed(id, "Naan", "cancelled");
  EXPECT_EQ(cancelled, voided);
  EXPECT_NE(cancelled["id"], naan["id"]);
  EXPECT_EQ(cancelled["qty"], 1);
  EXPECT_EQ(cancelled["kot_id"], naan["kot_id"]);
  EXPECT_EQ(cancelled["void_reason"], "Wrong item");
  EXPECT_EQ(cancelled["voided_by"], "s1");
  EXPECT_EQ(cancelled["approved_by"], "m1");
  EXPECT_TRUE(parseInstant(cancelled["voided_at"].get<std::string>()));
  EXPECT_EQ(order(id)["lines"].size(), 3u);
  EXPECT_EQ(storedOrder(id)["lines"], order(id)["lines"]);

  // The kitchen's ticket names the table, the KOT, the item, how many and why.
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0]["kind"], "void");
  EXPECT_EQ(tickets[0]["station"], "kitchen");
  EXPECT_EQ(tickets[0]["place"], "T1");
  EXPECT_EQ(tickets[0]["kot_number"], kotNumber);
  EXPECT_EQ(tickets[0]["name"], "Naan");
  EXPECT_EQ(tickets[0]["qty"], 1);
  EXPECT_EQ(tickets[0]["reason"], "Wrong item");

  // The audit trail has it with its amount; the order's upsert carries the cancelled line.
  auto audits = outboxOf("audit.event");
  ASSERT_FALSE(audits.empty());
  EXPECT_EQ(audits.back()["payload"]["action"], "order.line_voided");
  EXPECT_EQ(audits.back()["payload"]["amount"], 6000);
  EXPECT_EQ(audits.back()["payload"]["approved_by"], "m1");

  // The whole of the lassi: the line itself is cancelled, at the bar's station.
  const Json lassi = lineNamed(id, "Lassi");
  drive(store->voidLine(id, {lassi["id"], 1, "Long wait", std::string("m1")}));
  EXPECT_EQ(lineNamed(id, "Lassi", "cancelled")["id"], lassi["id"]);
  EXPECT_EQ(tickets.back()["station"], "bar");
  // The bill counts what is left.
  EXPECT_EQ(store->computeBill(order(id)).calc.subtotal, 12000);
}

TEST_F(Service, AVoidIsRefusedWithoutItsReasonApprovalOrQuantity) {
  in().staff() = Json{{"id", "s1"}, {"name", "Asha"}, {"role", "cashier"}};
  const std::string id = sentAt("t1", Json::array({saleLine("Naan", 6000, 500, {{"qty", 2}})}));
  const std::string naan = lineNamed(id, "Naan")["id"];
  drive(store->addItem(Json{{"id", "tea"}, {"name", "Tea"}, {"price", 2000}}, Json::array(), 1));
  const std::string tea = lineNamed(id, "Tea", "pending")["id"];
  struct Case {
    PosStore::LineVoid what;
    std::string says;
  } cases[] = {
      {{naan, 1, "  ", std::string("m1")}, "Give a reason for the void."},
      {{naan, 1, "Wrong item", std::nullopt}, "A manager must approve a void."},
      {{naan, 0, "Wrong item", std::string("m1")}, "Choose how many to void."},
      {{naan, 3, "Wrong item", std::string("m1")}, "Only 2 of Naan can be voided."},
      {{tea, 1, "Wrong item", std::string("m1")}, "Only an item sent to the kitchen is voided."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(store->voidLine(id, c.what)), c.says);
  EXPECT_EQ(billedQty(id), 3);
  EXPECT_TRUE(tickets.empty());
  // A manager voids alone.
  in().staff() = Json{{"id", "m1"}, {"name", "Mira"}, {"role", "manager"}};
  EXPECT_FALSE(store->voidNeedsApproval());
  drive(store->voidLine(id, {naan, 2, "Out of stock", std::nullopt}));
  EXPECT_EQ(lineNamed(id, "Naan", "cancelled")["approved_by"], nullptr);
}

TEST_F(Service, AnOrderMovesToAFreeTableKeepingItsLinesAndTellsEachStation) {
  const std::string id = sentAt("t1", Json::array({saleLine("Naan", 6000, 500), saleLine("Lassi", 9000, 500, {{"station", "bar"}})}));
  const Json before = order(id);
  Json moved = drive(store->moveOrder(id, store->tables()[2]));
  EXPECT_EQ(moved["id"], id);
  EXPECT_EQ(order(id)["table_id"], "t5");
  EXPECT_EQ(order(id)["table_name"], "T5");
  EXPECT_EQ(order(id)["lines"], before["lines"]);
  EXPECT_EQ(order(id)["kot_ids"], before["kot_ids"]);
  EXPECT_EQ(store->tableOrder("t1"), nullptr);
  EXPECT_EQ((*store->tableOrder("t5"))["id"], id);
  EXPECT_EQ(storedOrder(id)["table_id"], "t5");
  ASSERT_EQ(tickets.size(), 2u);
  for (const Json& t : tickets) {
    EXPECT_EQ(t["kind"], "moved");
    EXPECT_EQ(t["from"], "T1");
    EXPECT_EQ(t["to"], "T5");
  }
  EXPECT_EQ(tickets[0]["station"], "kitchen");
  EXPECT_EQ(tickets[1]["station"], "bar");
  EXPECT_EQ(outboxOf("audit.event").back()["payload"]["action"], "order.moved");
}

TEST_F(Service, AnOrderMovedToAnOccupiedTableMergesIntoItsOrder) {
  const std::string t1 = sentAt("t1", Json::array({saleLine("Naan", 6000, 500, {{"qty", 2}})}));
  const std::string t5 = sentAt("t5", Json::array({saleLine("Dal", 15000, 500)}));
  store->openOrder(t1);
  Json into = drive(store->moveOrder(t1, store->tables()[2]));
  EXPECT_EQ(into["id"], t5);
  EXPECT_EQ(*store->activeOrderId(), t5);
  // The target holds both orders' items and tickets; its bill is one.
  EXPECT_EQ(billedQty(t5), 3);
  EXPECT_EQ(lineNamed(t5, "Naan")["moved_from"], t1);
  EXPECT_EQ(order(t5)["kot_ids"].size(), 2u);
  // The emptied order ends as merged, its lines kept cancelled; its table is free.
  EXPECT_EQ(order(t1)["status"], "merged");
  EXPECT_EQ(order(t1)["merged_into"], t5);
  EXPECT_EQ(billedQty(t1), 0);
  EXPECT_EQ(lineNamed(t1, "Naan", "cancelled")["moved_to"], t5);
  EXPECT_EQ(store->tableOrder("t1"), nullptr);
  EXPECT_EQ(storedOrder(t1)["status"], "merged");
  EXPECT_EQ(outboxOf("audit.event").back()["payload"]["action"], "order.merged");
  EXPECT_EQ(tickets.back()["to"], "T5");

  // A billed table takes no more orders; nor does an order move onto its own table.
  const std::string t2 = sentAt("t2", Json::array({saleLine("Tea", 2000, 0)}));
  issue(t5);
  EXPECT_EQ(refusal(store->moveOrder(t2, store->tables()[2])),
            "Table T5 has a bill: take its payment or cancel it first.");
  EXPECT_EQ(refusal(store->moveOrder(t2, store->tables()[1])), "The order is already at this table.");
  EXPECT_EQ(order(t2)["table_id"], "t2");
}

TEST_F(Service, ASplitBillTakesThePickedQuantitiesToANewOrderOfTheTable) {
  const std::string id = sentAt("t1", Json::array({saleLine("Naan", 6000, 0, {{"qty", 3}}), saleLine("Dal", 15000, 0)}));
  const std::string naan = lineNamed(id, "Naan")["id"], dal = lineNamed(id, "Dal")["id"];
  EXPECT_EQ(refusal(store->splitOrder(id, {{naan, 3}, {dal, 1}})),
            "Leave something on this bill: the new one cannot take everything.");
  EXPECT_EQ(refusal(store->splitOrder(id, {{naan, 4}})), "Only 3 of Naan can move.");
  EXPECT_EQ(refusal(store->splitOrder(id, {})), "Choose what goes on the new bill.");

  Json part = drive(store->splitOrder(id, {{naan, 1}, {dal, 1}}));
  const std::string partId = part["id"];
  EXPECT_EQ(part["table_id"], "t1");
  EXPECT_EQ(part["split_no"], 2);
  EXPECT_EQ(part["split_of"], id);
  EXPECT_EQ(billedQty(partId), 2);
  EXPECT_EQ(lineNamed(partId, "Naan")["qty"], 1);
  EXPECT_EQ(lineNamed(id, "Naan")["qty"], 2);
  EXPECT_EQ(lineNamed(id, "Dal", "cancelled")["moved_to"], partId);
  EXPECT_EQ(storedOrder(partId)["lines"], order(partId)["lines"]);
  // It names the one ticket its lines were sent on.
  EXPECT_EQ(part["kot_ids"], Json::array({lineNamed(partId, "Naan")["kot_id"]}));
  // The next part of the same table is the third.
  EXPECT_EQ(drive(store->splitOrder(id, {{naan, 1}}))["split_no"], 3);

  // Each part is billed on its own, with consecutive numbers, and the totals add up.
  Json a = issue(id), b = issue(partId);
  EXPECT_EQ(a["number"], formatInvoiceNumber("A", fy(), 1));
  EXPECT_EQ(b["number"], formatInvoiceNumber("A", fy(), 2));
  EXPECT_EQ(a["totals"]["subtotal"].get<int64_t>() + b["totals"]["subtotal"].get<int64_t>(), 6000 + 21000);
}

TEST_F(Service, NotesKeepALineApartAndAreBoundedAndOnlyForUnsentLines) {
  const Json naanItem{{"id", "naan"}, {"name", "Naan"}, {"price", 6000}};
  saveOrder("takeaway", Json::array());
  const std::string id = *store->activeOrderId();
  drive(store->addItem(naanItem, Json::array(), 1));
  const std::string first = lineNamed(id, "Naan", "pending")["id"];
  drive(store->setLineNote(first, std::string("  No onion ")));
  EXPECT_EQ(lineNamed(id, "Naan", "pending")["notes"], "No onion");
  // The next naan is a line of its own, without the note.
  drive(store->addItem(naanItem, Json::array(), 1));
  ASSERT_EQ(order(id)["lines"].size(), 2u);
  EXPECT_EQ(order(id)["lines"][1]["notes"], nullptr);
  EXPECT_THROW(drive(store->setLineNote(first, std::string(141, 'x'))), std::invalid_argument);
  drive(store->setLineNote(first, std::string(140, 'x')));
  EXPECT_EQ(order(id)["lines"][0]["notes"].get<std::string>().size(), 140u);
  drive(store->setKitchenNote(std::string("Guest allergic to nuts")));
  EXPECT_EQ(storedOrder(id)["kitchen_note"], "Guest allergic to nuts");
  // Once sent, the note is what the kitchen got.
  drive(store->sendKot(id));
  drive(store->setLineNote(first, std::string("Jain")));
  EXPECT_EQ(order(id)["lines"][0]["notes"].get<std::string>().size(), 140u);
  drive(store->setKitchenNote(std::nullopt));
  EXPECT_EQ(order(id)["kitchen_note"], nullptr);
}
