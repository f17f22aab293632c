// Bill issue: the invoice document and its mutation, the billed order, numbering, the kitchen
// send before billing, the bill's shapes under the outlet's settings, and agreement with
// quillo-cli.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "store_fixture.hpp"

using namespace pos;
using namespace pos::test;

namespace {

// Saves orders through the fixture, issues their bills and compares the places that must agree:
// the returned JSON, the store's memory, the database rows and the queued mutations. Most tests
// save lines as already fired, so that billing has nothing left for the kitchen and the outbox
// shows the bill's mutation alone. The failure tests run the same path with an injected error and
// expect order, series and outbox as they were before. The last test gives the same order and
// outlet to the command-line program before billing, then compares its calculation with the issued
// document.
class Billing : public SaleTest {
 protected:
  // Overwrites whatever status the caller gave a line, so a test that needs a pending or cancelled
  // line has to call saveOrder itself.
  std::string fired(const std::string& type, Json lines, Json extra = Json::object()) {
    for (auto& l : lines) l["status"] = "fired";
    return saveOrder(type, std::move(lines), std::move(extra));
  }
  // Reads the database rather than the store's memory, and gives a null JSON value when there is
  // no such row.
  Json storedInvoice(const std::string& id) {
    for (auto& d : db.docsWithIds("invoices", {id})) return d;
    return nullptr;
  }
};

// keysOf puts a space after each key, hence the trailing one here. The comparison is of text, so
// it fixes the order of the keys as well as their set.
const char* kInvoiceKeys =
    "id order_id number issued_at public_token status doc_type order_type channel table_name covers staff_id staff_name "
    "customer_name customer_phone customer_gstin customer_legal_name customer_address place_of_supply inter_state "
    "lines totals by_rate discount discount_name service_charge_bps synced prints complimentary comp_reason ";

// The invoice's totals as the calculation names them.
Json totalsAsCalc(const Json& invoice) {
  const Json& t = invoice["totals"];
  // The keys stand in the calculation's own order because callers compare the two by dump(), where
  // a different order would already be a difference.
  return Json{{"subtotal", t["subtotal"]}, {"discount", t["discount"]}, {"serviceCharge", t["service_charge"]},
              {"taxable", t["taxable"]},   {"cgst", t["cgst"]},         {"sgst", t["sgst"]},
              {"igst", t["igst"]},         {"cess", t["cess"]},         {"roundOff", t["round_off"]},
              {"total", t["total"]}};
}

}  // namespace

TEST_F(Billing, AnInvoiceIsBuiltKeyByKey) {
  outletDoc()["service_charge_bps"] = 500;
  store->openTable(store->tables()[0]);
  // The unit price already contains the add-ons: with 2000 and 1500 listed under it, the line's
  // gross is still expected to be 19500, not 23000.
  Json pizza = saleLine("Pizza (Large)", 19500, 500,
                        {{"status", "fired"},
                         {"hsn_sac", nullptr},
                         {"addons", Json::array({Json{{"id", "a1"}, {"name", "Cheese"}, {"price", 2000}},
                                                 Json{{"id", "a2"}, {"name", "Olives"}, {"price", 1500}}})}});
  Json soda = saleLine("Soda", 6000, 1800, {{"status", "fired"}, {"qty", 2}, {"price_includes_tax", true}});
  Json gone = saleLine("Soup", 5000, 500, {{"status", "cancelled"}});
  // This is a copy, so the edits below reach the store only with saveOrder.
  Json order = *store->activeOrder();
  order["lines"] = Json::array({pizza, gone, soda});
  order["covers"] = 3;
  order["customer_name"] = "Ravi";
  order["customer_phone"] = "9800000000";
  order["discount"] = 1000;
  order["discount_reason"] = "regular";
  // The approver differs from the signed-in s1, so the payload check further down would notice if
  // the two were mixed up.
  order["discount_approved_by"] = "s9";
  order["service_charge_accepted"] = true;
  drive(in().saveOrder(order));
  const std::string id = order["id"];
  // Computed while the order is still open; the issued totals must come out the same as this
  // preview.
  BillPreview preview = store->computeBill(order);

  Json inv = issue(id);
  EXPECT_EQ(keysOf(inv), kInvoiceKeys);
  EXPECT_EQ(inv["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(inv["order_id"], id);
  EXPECT_EQ(inv["number"], formatInvoiceNumber("A", fy(), 1));
  EXPECT_TRUE(parseInstant(inv["issued_at"].get<std::string>()));
  EXPECT_EQ(inv["public_token"].get<std::string>().size(), 16u);
  EXPECT_EQ(inv["status"], "issued");
  EXPECT_EQ(inv["doc_type"], "tax_invoice");
  EXPECT_EQ(inv["order_type"], "dine_in");
  EXPECT_EQ(inv["table_name"], "T1");
  EXPECT_EQ(inv["covers"], 3);
  EXPECT_EQ(inv["staff_id"], "s1");
  EXPECT_EQ(inv["staff_name"], "Asha");
  EXPECT_EQ(inv["customer_name"], "Ravi");
  EXPECT_EQ(inv["customer_phone"], "9800000000");
  EXPECT_EQ(inv["customer_gstin"], nullptr);
  EXPECT_EQ(inv["place_of_supply"], "29");
  EXPECT_EQ(inv["inter_state"], false);
  EXPECT_EQ(inv["discount"], 1000);
  EXPECT_EQ(inv["discount_name"], "Manual");
  EXPECT_EQ(inv["service_charge_bps"], 500);
  EXPECT_EQ(inv["synced"], false);
  EXPECT_EQ(inv["prints"], 0);
  EXPECT_EQ(inv["complimentary"], false);
  EXPECT_EQ(inv["comp_reason"], nullptr);
  Json sums = toJson(preview.calc);
  // The preview also carries its lines and its rows per rate, which the totals object does not
  // have. They go before the text comparison.
  sums.erase("lines");
  sums.erase("byRate");
  EXPECT_EQ(totalsAsCalc(inv).dump(), sums.dump());

  // Lines: the cancelled one is not billed; labels carry the add-ons.
  ASSERT_EQ(inv["lines"].size(), 2u);
  EXPECT_EQ(keysOf(inv["lines"][0]),
            "order_line_id item_id kind charge_id name hsn_sac qty unit_price rate_bps price_includes_tax gross "
            "line_discount ");
  Json first = inv["lines"][0];
  EXPECT_EQ(first["order_line_id"], pizza["id"]);
  EXPECT_EQ(first["item_id"], pizza["item_id"]);
  EXPECT_EQ(first["kind"], "item");
  EXPECT_EQ(first["charge_id"], nullptr);
  EXPECT_EQ(first["name"], "Pizza (Large) + Cheese, Olives");
  EXPECT_EQ(first["hsn_sac"], nullptr);
  EXPECT_EQ(first["gross"], 19500);
  EXPECT_EQ(first["line_discount"], 0);
  EXPECT_EQ(inv["lines"][1]["qty"], 2);
  // Gross is quantity times the price as entered, 2 x 6000 = 12000, with the included tax not
  // taken out.
  EXPECT_EQ(inv["lines"][1]["gross"], 12000);
  EXPECT_EQ(inv["lines"][1]["price_includes_tax"], true);
  EXPECT_EQ(inv["lines"][1]["rate_bps"], 1800);

  // One row per rate, ascending, with exactly the five keys.
  ASSERT_EQ(inv["by_rate"].size(), 2u);
  EXPECT_EQ(keysOf(inv["by_rate"][0]), "rateBps taxable cgst sgst igst ");
  EXPECT_EQ(inv["by_rate"][0]["rateBps"], 500);
  EXPECT_EQ(inv["by_rate"][1]["rateBps"], 1800);
  // The rows per rate must add up to the bill's taxable amount exactly, so sharing discount and
  // service charge over the rates may not lose or gain a unit by rounding.
  EXPECT_EQ(inv["by_rate"][0]["taxable"].get<int64_t>() + inv["by_rate"][1]["taxable"].get<int64_t>(),
            inv["totals"]["taxable"]);

  // The order is billed with the discount the bill really gave.
  const Json& billed = *in().orders().find(id);
  EXPECT_EQ(billed["status"], "billed");
  EXPECT_EQ(billed["invoice_id"], inv["id"]);
  EXPECT_EQ(billed["discount"], inv["totals"]["discount"]);
  // Compared as text, which gives the order in time only while both timestamps are written in the
  // same format.
  EXPECT_GE(billed["updated_at"].get<std::string>(), order["updated_at"].get<std::string>());
  EXPECT_EQ(storedOrder(id).dump(), billed.dump());

  // Stored, in memory and found through the order; the row's time is the issue time.
  EXPECT_EQ(storedInvoice(inv["id"]).dump(), inv.dump());
  EXPECT_EQ(store->invoiceFor(id)->dump(), inv.dump());
  RawDb raw(db.path());
  // Checks the row's own columns, which are stored beside the JSON document and could differ from
  // it.
  EXPECT_EQ(raw.column("SELECT order_id || ',' || status || ',' || at FROM invoices"),
            id + ",issued," + inv["issued_at"].get<std::string>());
  EXPECT_EQ(storedSeries().lastSeq, 1);
  EXPECT_EQ(in().series()->lastSeq, 1);

  // Queued: only the invoice.issue, for the order.
  auto queued = outboxOf("invoice.issue");
  // There is no order.upsert or kot.create here: the remaining lines were fired already, so
  // billing sent nothing to the kitchen.
  EXPECT_EQ(outboxTypes(), std::vector<std::string>{"invoice.issue"});
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["entityId"], id);
  EXPECT_EQ(queued[0]["baseVersion"], nullptr);
  const Json& p = queued[0]["payload"];
  EXPECT_EQ(keysOf(p),
            "id order_id number issued_at public_token staff_id table_name customer_name customer_phone "
            "customer_gstin discount service_charge_bps discount_id discount_code discount_reason "
            "discount_approved_by lines totals order_type channel by_rate complimentary ");
  // These fields must be the same in the invoice and in its mutation; the key name is printed when
  // one differs.
  for (const char* k : {"id", "order_id", "number", "issued_at", "public_token", "staff_id", "table_name",
                        "customer_name", "customer_phone", "customer_gstin", "discount", "service_charge_bps", "totals",
                        "order_type", "channel", "by_rate", "complimentary"})
    EXPECT_EQ(p[k], inv[k]) << k;
  // The invoice has no keys for these four, so they are checked by value. A manual discount has
  // neither id nor code, but both keys are present as null.
  EXPECT_EQ(p["discount_id"], nullptr);
  EXPECT_EQ(p["discount_code"], nullptr);
  EXPECT_EQ(p["discount_reason"], "regular");
  EXPECT_EQ(p["discount_approved_by"], "s9");
  // A payload line differs from an invoice line at its end: it has discount in place of gross and
  // line_discount.
  EXPECT_EQ(keysOf(p["lines"][0]),
            "order_line_id item_id kind charge_id name hsn_sac qty unit_price rate_bps price_includes_tax discount ");
  EXPECT_EQ(p["lines"][1]["name"], "Soda");
  EXPECT_EQ(p["lines"][1]["discount"], 0);
  EXPECT_TRUE(timers.armed("push"));
}

TEST_F(Billing, WithoutADiscountThePayloadHasNoDiscountKeysAndNobodySignedInIsNull) {
  in().staff() = nullptr;
  std::string id = fired("counter", Json::array({saleLine("Dal", 15000, 500)}));
  Json inv = issue(id);
  EXPECT_EQ(inv["staff_id"], nullptr);
  EXPECT_EQ(inv["staff_name"], nullptr);
  EXPECT_EQ(inv["discount_name"], nullptr);
  EXPECT_EQ(inv["service_charge_bps"], 0);  // not dine-in
  // The four keys that describe a discount are left out altogether, while staff_id stays in the
  // payload although nobody is signed in.
  EXPECT_EQ(keysOf(outboxOf("invoice.issue")[0]["payload"]),
            "id order_id number issued_at public_token staff_id table_name customer_name customer_phone "
            "customer_gstin discount service_charge_bps lines totals order_type channel by_rate complimentary ");
}

TEST_F(Billing, IssuingTwiceGivesTheSameBillAndACancelledOneIsReplaced) {
  std::string id = fired("counter", Json::array({saleLine("Dal", 15000, 500)}));
  Json first = issue(id);
  Json again = issue(id);
  // The second call returns the existing invoice unchanged: no new number is drawn and no second
  // mutation is queued.
  EXPECT_EQ(again.dump(), first.dump());
  EXPECT_EQ(in().series()->lastSeq, 1);
  EXPECT_EQ(outboxOf("invoice.issue").size(), 1u);

  // Cancelled elsewhere: the order can be billed again, under a new number.
  Json cancelled = first;
  cancelled["status"] = "cancelled";
  // Only the invoice changes here. The order is still billed and still names it, so it is the
  // invoice's status that decides whether a new bill may be made.
  in().invoices().put(first["id"], cancelled);
  Json second = issue(id);
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(second["number"], formatInvoiceNumber("A", fy(), 2));
  EXPECT_EQ(in().orders().find(id)->at("invoice_id"), second["id"]);
}

TEST_F(Billing, AnAggregatorsOrderIsAnOrderSummaryInASeriesOfItsOwn) {
  // Drops the dash from the financial year: "25-26" becomes "2526", which gives numbers such as
  // A/S2526/000008.
  const std::string yy = fy().substr(0, 2) + fy().substr(3, 2);
  // The back office says where this device's summaries stand (a reinstalled terminal).
  in().boot()["device"]["side_series"] = Json{{"S", {{"fy", fy()}, {"next_seq", 8}}}};
  std::string zomato = fired("delivery", Json::array({saleLine("Biryani", 30000, 500)}), {{"source", "aggregator"}});
  Json summary = issue(zomato);
  EXPECT_EQ(summary["number"], "A/S" + yy + "/000008");
  EXPECT_EQ(summary["doc_type"], "order_summary");
  EXPECT_EQ(summary["tax_by_operator"], true);
  // At 5 % this line would carry 1500 of tax. On a summary the tax fields are zero and the total
  // equals the taxable amount.
  for (const char* tax : {"cgst", "sgst", "igst", "cess"}) EXPECT_EQ(summary["totals"][tax], 0) << tax;
  EXPECT_EQ(summary["totals"]["taxable"], 30000);
  EXPECT_EQ(summary["totals"]["total"], 30000);
  Json payload = outboxOf("invoice.issue").back()["payload"];
  EXPECT_EQ(payload["doc_type"], "order_summary");
  EXPECT_EQ(payload["tax_by_operator"], true);

  // The tax invoices' series has no gap, and the summaries go on from their own.
  std::string counter = fired("takeaway", Json::array({saleLine("Tea", 2000, 500)}));
  Json invoice = issue(counter);
  EXPECT_EQ(invoice["number"], formatInvoiceNumber("A", fy(), 1));
  EXPECT_EQ(invoice["doc_type"], "tax_invoice");
  // The key is absent on a tax invoice, not false.
  EXPECT_FALSE(invoice.contains("tax_by_operator"));
  std::string swiggy = fired("delivery", Json::array({saleLine("Dosa", 12000, 500)}), {{"source", "aggregator"}});
  // The test leaves next_seq at 8, so 9 shows that the device goes on from its own count once it
  // has one.
  EXPECT_EQ(issue(swiggy)["number"], "A/S" + yy + "/000009");

  // A hotel restaurant on specified premises pays the GST itself: a tax invoice as before.
  outletDoc()["specified_premises"] = true;
  std::string hotel = fired("delivery", Json::array({saleLine("Dosa", 12000, 500)}), {{"source", "aggregator"}});
  Json taxed = issue(hotel);
  EXPECT_EQ(taxed["number"], formatInvoiceNumber("A", fy(), 2));
  // 5 % of 12000 is 600, half of it CGST. The number before it is 2 because the takeaway bill took
  // 1 and the summaries took none.
  EXPECT_EQ(taxed["totals"]["cgst"], 300);
}

TEST_F(Billing, PendingLinesAreSentToTheKitchenBeforeTheNumberIsDrawn) {
  std::vector<DeviceSeries> written;
  // Runs after each write and reads the stored series back at that moment, so the vector shows in
  // which order the counters reached the database. It matches a write of any kv key, so the count
  // of three below also means that nothing else was written there.
  db.setAfterWriteHook([&](std::string_view sql) {
    if (sql.starts_with("INSERT OR REPLACE INTO kv")) written.push_back(deviceSeriesFromJson(db.kvJson("series")));
  });
  std::vector<Json> printed;
  store->setKotHook([&](std::vector<Json> kots, Json) { printed.insert(printed.end(), kots.begin(), kots.end()); });
  // Dal and Tea are pending for different stations and make one ticket each. Roti is fired already
  // and must not be sent again, though it is billed.
  std::string id = saveOrder("dine_in", Json::array({saleLine("Dal", 15000, 500), saleLine("Tea", 2000, 500, {{"station", "bar"}}),
                                                     saleLine("Roti", 3000, 500, {{"status", "fired"}})}));
  Json inv = issue(id);
  db.setAfterWriteHook(nullptr);

  // Two KOT numbers, then the invoice number; each saved before it was used.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].kotSeq, 1);
  EXPECT_EQ(written[1].kotSeq, 2);
  EXPECT_EQ(written[1].lastSeq, 0);
  EXPECT_EQ(written[2].kotSeq, 2);  // billing leaves the KOT counter alone
  EXPECT_EQ(written[2].lastSeq, 1);
  EXPECT_EQ(printed.size(), 2u);
  // The queue keeps this order: the order with its fired lines, then its tickets, then the bill.
  EXPECT_EQ(outboxTypes(), (std::vector<std::string>{"order.upsert", "kot.create", "kot.create", "invoice.issue"}));
  for (auto& l : in().orders().find(id)->at("lines")) EXPECT_EQ(l["status"], "fired");
  EXPECT_EQ(inv["lines"].size(), 3u);
}

TEST_F(Billing, UnderCompositionEveryRateIsZero) {
  outletDoc()["composition"] = true;
  std::string id = fired("takeaway", Json::array({saleLine("Dal", 15000, 500, {{"packaging", 1000}}),
                                                  saleLine("Soda", 6000, 1800)}));
  Json inv = issue(id);
  EXPECT_EQ(inv["doc_type"], "bill_of_supply");
  ASSERT_EQ(inv["lines"].size(), 3u);  // two items and the packaging of the first
  for (auto& l : inv["lines"]) EXPECT_EQ(l["rate_bps"], 0) << l["name"];
  for (const char* k : {"cgst", "sgst", "igst", "cess"}) EXPECT_EQ(inv["totals"][k], 0) << k;
  // With both rates set to zero everything falls into one row: 15000 + 1000 + 6000 = 22000.
  EXPECT_EQ(inv["by_rate"], Json::parse(R"([{"rateBps": 0, "taxable": 22000, "cgst": 0, "sgst": 0, "igst": 0}])"));
}

TEST_F(Billing, ServiceChargeOnlyWhenTheGuestAgreedAndNeverOnAComplimentaryOrder) {
  outletDoc()["service_charge_bps"] = 1000;
  outletDoc()["charges"] = Json::parse(R"([{"id": "ch1", "name": "Cover", "type": "flat", "value": 5000,
                                            "auto": true, "rate_bps": 1800}])");
  struct Case {
    bool complimentary;
    // JSON rather than bool, to hold three states: agreed, refused, and null for an order without
    // the key.
    Json accepted;
    size_t lines;
    int scBps;
  };
  // The order has an item, its packaging and an automatic charge to draw on. The dine-in bill
  // comes to two lines, the complimentary one to a single line.
  for (Case c : {Case{false, true, 2, 1000}, Case{false, false, 2, 0}, Case{false, nullptr, 2, 0},
                 Case{true, true, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.complimentary) + " " + c.accepted.dump());
    Json extra{{"complimentary", c.complimentary}};
    if (!c.accepted.is_null()) extra["service_charge_accepted"] = c.accepted;
    std::string id = fired("dine_in", Json::array({saleLine("Dal", 15000, 500, {{"packaging", 1000}})}), extra);
    Json inv = issue(id);
    EXPECT_EQ(inv["lines"].size(), c.lines);
    // The invoice records the rate that was applied, so it is 0 without the guest's consent even
    // though the outlet's setting is 1000.
    EXPECT_EQ(inv["service_charge_bps"], c.scBps);
    EXPECT_EQ(inv["totals"]["service_charge"] > 0, c.scBps > 0);
  }
}

TEST_F(Billing, APercentageDiscountIsTakenOnItemLinesOnly) {
  outletDoc()["charges"] = Json::parse(R"([{"id": "ch1", "name": "Delivery", "type": "flat", "value": 4000,
                                            "auto": true, "rate_bps": 1800}])");
  std::string id = fired("takeaway", Json::array({saleLine("Dal", 10000, 500, {{"packaging", 1500}})}),
                         {{"discount_bps", 1000}});
  Json inv = issue(id);
  ASSERT_EQ(inv["lines"].size(), 3u);
  EXPECT_EQ(inv["lines"][1]["kind"], "packaging");
  EXPECT_EQ(inv["lines"][2]["kind"], "charge");
  EXPECT_EQ(inv["lines"][2]["charge_id"], "ch1");
  // A charge has no order line behind it, so its line id is made from the charge's id.
  EXPECT_EQ(inv["lines"][2]["order_line_id"], "charge-ch1");
  EXPECT_EQ(inv["discount"], 1000);  // 10 % of the item's 10000, not of 15500
  EXPECT_EQ(inv["totals"]["discount"], 1000);
  EXPECT_EQ(inv["discount_name"], "Manual");
  // The order was saved with a percentage only; billing writes the resulting amount back to it.
  EXPECT_EQ(in().orders().find(id)->at("discount"), 1000);
}

TEST_F(Billing, ADiscountAboveTheItemsIsCappedOnTheBillButKeptAsAsked) {
  std::string id = fired("counter", Json::array({saleLine("Dal", 3000, 0)}), {{"discount", 5000}});
  Json inv = issue(id);
  // Two figures are kept apart: discount is what was asked, 5000, and totals.discount is what the
  // 3000 of items could bear. The order gets the second, the mutation carries the first.
  EXPECT_EQ(inv["discount"], 5000);
  EXPECT_EQ(inv["totals"]["discount"], 3000);
  EXPECT_EQ(in().orders().find(id)->at("discount"), 3000);
  EXPECT_EQ(outboxOf("invoice.issue")[0]["payload"]["discount"], 5000);
}

TEST_F(Billing, AZeroBillIsPaidAsItIsIssued) {
  // 10000 basis points are 100 %, so the whole 15000 is taken off and nothing remains to be paid.
  std::string id = fired("counter", Json::array({saleLine("Dal", 15000, 500)}), {{"discount_bps", 10000}});
  // Without this precondition the check below that no order is active would prove nothing.
  ASSERT_EQ(in().activeOrderId(), id);
  Json inv = issue(id);
  EXPECT_EQ(inv["totals"]["total"], 0);
  EXPECT_EQ(inv["status"], "paid");
  EXPECT_EQ(in().orders().find(id)->at("status"), "paid");
  EXPECT_EQ(storedInvoice(inv["id"])["status"], "paid");
  EXPECT_EQ(storedOrder(id)["status"], "paid");
  EXPECT_FALSE(in().activeOrderId());  // back home
  EXPECT_TRUE(in().payments().empty());
  EXPECT_EQ(outboxTypes(), std::vector<std::string>{"invoice.issue"});
}

TEST_F(Billing, NothingToBillIsNoBill) {
  EXPECT_FALSE(drive(store->issueBill("no-such-order")));
  std::string id = saveOrder("counter", Json::array({saleLine("Dal", 15000, 500, {{"status", "cancelled"}})}));
  EXPECT_FALSE(drive(store->issueBill(id)));
  // One message from two attempts: the unknown order is refused silently, the order with only a
  // cancelled line tells the user why.
  EXPECT_EQ(delivered(), std::vector<std::string>{"Add items before billing"});
  EXPECT_EQ(in().series()->lastSeq, 0);
  EXPECT_EQ(in().orders().find(id)->at("status"), "open");
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_EQ(store->invoiceFor(id), nullptr);
}

TEST_F(Billing, InvoiceForNeedsAKnownOrderNamingAKnownInvoice) {
  std::string id = fired("counter", Json::array({saleLine("Dal", 15000, 500)}));
  EXPECT_EQ(store->invoiceFor("nope"), nullptr);
  EXPECT_EQ(store->invoiceFor(id), nullptr);  // invoice_id null
  Json o = order(id);
  o["invoice_id"] = "inv-elsewhere";
  drive(in().saveOrder(o));
  // The order names a bill that this device does not hold, which gives null and not an error.
  EXPECT_EQ(store->invoiceFor(id), nullptr);
  in().invoices().put("inv-elsewhere", Json{{"id", "inv-elsewhere"}});
  ASSERT_NE(store->invoiceFor(id), nullptr);
  EXPECT_EQ(store->invoiceFor(id)->at("id"), "inv-elsewhere");
}

TEST_F(Billing, ANumberingErrorWritesNothingAndSpendsNoNumber) {
  std::string id = fired("counter", Json::array({saleLine("Dal", 15000, 500)}));
  // The prefix is one that numbering rejects. The count starts at 3 so that a number spent by
  // mistake would show as 4.
  setSeries(DeviceSeries{"bad!", fy(), 3, 0});
  EXPECT_THROW(drive(store->issueBill(id)), std::invalid_argument);
  EXPECT_EQ(in().series()->lastSeq, 3);
  EXPECT_EQ(storedSeries().lastSeq, 3);
  EXPECT_EQ(in().orders().find(id)->at("status"), "open");
  EXPECT_EQ(storedOrder(id)["status"], "open");
  EXPECT_TRUE(in().invoices().empty());
  EXPECT_EQ(db.outboxCount(), 0);
}

TEST_F(Billing, BillingNeedsTheSeriesAndTheOutlet) {
  std::string id = fired("counter", Json::array({saleLine("Dal", 15000, 500)}));
  in().series().reset();
  db.setKv("series", "null");  // a device that never had a series has none stored either
  EXPECT_THROW(drive(store->issueBill(id)), std::logic_error);
  // The series is put back so that the next two errors can come only from the missing outlet.
  setSeries(DeviceSeries{"A", fy(), 0, 0});
  in().boot() = nullptr;
  EXPECT_THROW(drive(store->issueBill(id)), std::logic_error);
  EXPECT_THROW(store->computeBill(order(id)), std::logic_error);
  EXPECT_EQ(storedSeries().lastSeq, 0);
  EXPECT_TRUE(in().invoices().empty());
}

TEST_F(Billing, AFailedCommitLeavesTheOrderOpenAndTheNumberUnused) {
  std::string id = fired("counter", Json::array({saleLine("Dal", 15000, 500)}));
  Json before = order(id);
  // The hook throws after the outbox row has been written, inside the commit, so there is work in
  // the transaction that has to be rolled back.
  db.setAfterWriteHook([](std::string_view sql) {
    if (sql.starts_with("INSERT INTO outbox")) throw std::runtime_error("disk full");
  });
  EXPECT_THROW(drive(store->issueBill(id)), std::runtime_error);
  db.setAfterWriteHook(nullptr);
  // Comparing the whole document also covers updated_at: not even the timestamp may change.
  EXPECT_EQ(order(id).dump(), before.dump());
  EXPECT_EQ(storedOrder(id).dump(), before.dump());
  EXPECT_TRUE(in().invoices().empty());
  RawDb raw(db.path());
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM invoices"), "0");
  // The number was on no document, printout or mutation: the series stays without a gap.
  EXPECT_EQ(storedSeries().lastSeq, 0);
  EXPECT_EQ(in().series()->lastSeq, 0);

  // With the hook removed the same order can be billed, and it gets the number that the failed
  // attempt had drawn.
  Json inv = issue(id);
  EXPECT_EQ(inv["number"], formatInvoiceNumber("A", fy(), 1));
}

TEST(PublicToken, SixteenCharactersEachEquallyLikely) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::map<char, long> seen;
  // 20000 tokens give 320000 characters, about 5161 for each of the 62, enough for all of them to
  // appear.
  const int tokens = 20000;
  for (int i = 0; i < tokens; ++i) {
    std::string t = PosStoreTestPeer::publicToken();
    ASSERT_EQ(t.size(), 16u);
    for (char c : t) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << t;
      ++seen[c];
    }
  }
  EXPECT_EQ(seen.size(), 62u);
  // Taking a byte modulo 62 would make the first eight characters a quarter more frequent than
  // the rest; the two averages stay within a few per cent of each other when each is uniform
  // (their standard deviations are under 0.6 % of the mean here).
  double head = 0, tail = 0;
  for (size_t i = 0; i < alphabet.size(); ++i) (i < 8 ? head : tail) += static_cast<double>(seen[alphabet[i]]);
  head /= 8;
  tail /= 54;
  // 256 is 4 x 62 + 8, so a plain modulo would give the first eight characters five byte values
  // each and the rest four. That ratio of 1.25 is far outside the tolerance.
  EXPECT_NEAR(head / tail, 1.0, 0.05);
  EXPECT_NE(PosStoreTestPeer::publicToken(), PosStoreTestPeer::publicToken());
}

// ---- the same totals as quillo-cli ----

namespace {

// Writes the input to the program's standard input and parses its standard output. Failing to
// start, failing to communicate and a non-zero exit each throw, so a test never compares against
// partial output.
Json runCliBill(const Json& input) {
  GError* err = nullptr;
  const char* argv[] = {QUILLO_CLI_PATH, "bill", "--compact", nullptr};
  GSubprocess* proc = g_subprocess_newv(argv,
                                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                      G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                        &err);
  if (!proc) {
    // The message belongs to the GError and has to be copied before that is freed.
    std::string msg = err->message;
    g_error_free(err);
    throw std::runtime_error(msg);
  }
  std::string text = input.dump();
  char *out = nullptr, *errText = nullptr;
  // Feeds the input and drains both output pipes together, so neither side blocks on a full pipe,
  // and returns once the process has ended.
  gboolean ok = g_subprocess_communicate_utf8(proc, text.c_str(), nullptr, &out, &errText, &err);
  // Either pointer can still be null after a failure, and a std::string must not be built from
  // null.
  std::string o = out ? out : "", e = errText ? errText : "";
  g_free(out);
  g_free(errText);
  // The exit status may be asked for only after the process has ended, which a successful call
  // above guarantees. The -1 is not reported, as the failure branch throws first.
  int status = ok ? g_subprocess_get_exit_status(proc) : -1;
  g_object_unref(proc);
  if (!ok) {
    std::string msg = err->message;
    g_error_free(err);
    throw std::runtime_error(msg);
  }
  if (status != 0) throw std::runtime_error("quillo-cli bill failed: " + e);
  return Json::parse(o);
}

}  // namespace

TEST_F(Billing, QuilloCliBillGivesTheIssuedTotals) {
  struct Case {
    const char* what;
    const char* type;
    Json outlet;  // keys added to the sample outlet
    Json lines;
    Json extra;  // keys added to the order
  };
  // A fractional quantity, as for goods sold by weight: 0.755 x 40000 = 30200.
  Json weight = saleLine("Paneer", 40000, 500, {{"qty", 0.755}});
  Json addons = saleLine("Pizza", 19500, 500,
                         {{"packaging", 1500}, {"addons", Json::array({Json{{"id", "a1"}, {"name", "Cheese"}, {"price", 2000}}})}});
  Json inclusive = saleLine("Soda", 6000, 1800, {{"price_includes_tax", true}, {"qty", 3}});
  Json charges = Json::parse(R"([{"id": "del", "name": "Delivery", "type": "flat", "value": 3000, "auto": true,
                                  "rate_bps": 1800, "order_types": ["delivery"]},
                                 {"id": "pkg", "name": "Container", "type": "pct", "value": 250, "auto": true,
                                  "rate_bps": 1800}])");
  // Uneven figures such as a discount of 777 make both sides round, so their rounding has to agree
  // too. The delivery customer's GSTIN starts with state code 27, while the first test's bill has
  // 29 as its place of supply.
  const std::vector<Case> cases{
      {"dine-in with service charge and a percentage discount", "dine_in", {{"service_charge_bps", 750}},
       Json::array({weight, addons, inclusive}), {{"discount_bps", 1250}}},
      {"inter-state delivery with charges and a flat discount", "delivery", {{"charges", charges}},
       Json::array({weight, addons, inclusive}), {{"customer_gstin", "27AAAPL1234C1Z5"}, {"discount", 777}}},
      {"composition takeaway without round-off", "takeaway", {{"composition", true}, {"round_off", false}},
       Json::array({addons, inclusive}), Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Settings stay in the outlet from one case to the next, so the third also has the first's
    // service charge rate and the second's charges. Both sides read the same outlet, so the
    // comparison still holds.
    for (auto& [k, v] : c.outlet.items()) outletDoc()[k] = v;
    Json lines = c.lines;
    // The cases share the same line templates, so each order gets line ids of its own.
    for (auto& l : lines) l["id"] = uuidv7();
    std::string id = fired(c.type, lines, c.extra);

    // Has to run before the bill is issued: issuing changes the order's status and writes the
    // discount amount back into it, and the program would then see a different order.
    Json cli = runCliBill(Json{{"order", order(id)}, {"outlet", store->outlet()}});
    Json inv = issue(id);
    Json calc = cli["calc"];
    Json expected = calc;
    expected.erase("lines");
    expected.erase("byRate");
    EXPECT_EQ(totalsAsCalc(inv).dump(), expected.dump());
    // Stops the test on a different count, because the loop below indexes both arrays by the same
    // position. The lines are guarded in the same way.
    ASSERT_EQ(inv["by_rate"].size(), calc["byRate"].size());
    for (size_t r = 0; r < calc["byRate"].size(); ++r)
      for (auto [mine, theirs] : {std::pair{"rateBps", "rateBps"}, std::pair{"taxable", "taxable"},
                                  std::pair{"cgst", "cgst"}, std::pair{"sgst", "sgst"}, std::pair{"igst", "igst"}})
        EXPECT_EQ(inv["by_rate"][r][mine], calc["byRate"][r][theirs]);
    ASSERT_EQ(inv["lines"].size(), calc["lines"].size());
    for (size_t i = 0; i < inv["lines"].size(); ++i) {
      EXPECT_EQ(inv["lines"][i]["gross"], calc["lines"][i]["gross"]);
      EXPECT_EQ(inv["lines"][i]["rate_bps"], calc["lines"][i]["rateBps"]);
      EXPECT_EQ(inv["lines"][i]["name"], calc["lines"][i]["name"]);
    }
    EXPECT_EQ(inv["discount"], cli["amount"]);
    EXPECT_EQ(inv["service_charge_bps"], cli["scBps"]);
    EXPECT_EQ(inv["inter_state"], cli["pos"]["interState"]);
  }
}
