// The bills GST law asks for, against the outlet's real back office and the printer simulator:
// the service charge only with the guest's consent, an aggregator's order as an order summary,
// a paid bill cancelled and billed again, a paid bill of an earlier day credited, and a business's
// bill with its GSTIN.
#include <gtest/gtest.h>

#include <string>

#include "backoffice_store.hpp"
#include "pos_core/domain/credit_note.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/print/bill_print.hpp"
#include "support/print_support.hpp"

using namespace pos;
using namespace pos::test;

namespace {

class GstLaw : public WithBackoffice {
 protected:
  PrinterSim sim;
  MapKv kv;
  Printers printers{kv};
  PrintQueue queue{db, printers, timers, clock};

  void SetUp() override {
    WithBackoffice::SetUp();
    pairNow();
    in().staff() = Json{{"id", "usr-ravi"}, {"name", "Ravi Kumar"}};
    printers.save("receipt", network(sim.port()));
  }
  // A dine-in order at the table with one Dal Makhani (₹240.00 at 5 %).
  std::string atTable(const std::string& tableName) {
    for (const Json& t : store->tables())
      if (t["name"] == tableName) store->openTable(t);
    drive(store->addItem(firstItem("Dal Makhani"), Json::array(), 1, nullptr));
    return *store->activeOrderId();
  }
  Json billOf(const std::string& orderId) {
    std::optional<Json> bill = drive(store->issueBill(orderId), 20000);
    if (!bill) throw std::runtime_error("not billed");
    return *bill;
  }
  // The bill as the back office keeps it.
  Json serverInvoice(const Json& id) {
    sqlite3* db = nullptr;
    sqlite3_open(server.dbPath().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT doc FROM invoices WHERE id = ?", -1, &st, nullptr);
    const std::string key = id.get<std::string>();
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    Json out;
    if (sqlite3_step(st) == SQLITE_ROW) out = Json::parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (out.is_null()) throw std::runtime_error("the back office has no bill " + key);
    return out;
  }
  static int64_t seqOfNumber(const Json& number) {
    const std::string n = number.get<std::string>();
    return std::stoll(n.substr(n.rfind('/') + 1));
  }
  // Sends a document through the print queue as the screens do; true once it is on paper.
  bool printed(const std::string& kind, const Json& doc, Json payload) {
    const std::string ref = doc["id"];
    queue.enqueue("receipt", kind, ref, kind + " " + doc["number"].get<std::string>(), std::move(payload));
    pumpUntil([&] { return queue.waiting().empty(); }, 20000);
    return db.printJobsOf(ref).back().state == job_state::printed;
  }
  // Whether the print job stored with the document (a cancellation's slip, a credit note) is on
  // paper.
  bool printedWithIt(const Json& doc) {
    queue.kick();
    pumpUntil([&] { return queue.waiting().empty(); }, 20000);
    std::vector<PrintJob> jobs = db.printJobsOf(doc["id"]);
    return !jobs.empty() && jobs.back().state == job_state::printed;
  }
  // The last job on the printer: the document just printed, after the tickets the queue sent
  // before it.
  std::string lastPaper() { return sim.rendering(sim.jobCount()); }
  bool print(const Json& invoice) {
    BillPrint what{invoice, store->outlet(), "", store->paidFor(invoice["order_id"]), false};
    return printed("bill", invoice, billJobPayload(what));
  }
};

}  // namespace

TEST_F(GstLaw, TheServiceChargeIsBilledOnlyWhereTheGuestAgreed) {
  ASSERT_EQ(store->outlet()["service_charge_bps"], 500);
  std::string agreed = atTable("T1");
  drive(store->setServiceCharge(true));
  std::string declined = atTable("T2");
  Json with = billOf(agreed), without = billOf(declined);
  pushAll();
  EXPECT_EQ(with["totals"]["service_charge"], 1200);
  EXPECT_EQ(without["totals"]["service_charge"], 0);
  EXPECT_EQ(serverInvoice(with["id"])["service_charge_bps"], 500);
  EXPECT_EQ(serverInvoice(without["id"])["service_charge_bps"], 0);
  for (const std::string& id : {agreed, declined})
    EXPECT_EQ(server.count("SELECT COUNT(*) FROM orders WHERE id = '" + id + "' AND status = 'billed'"), 1) << id;
}

TEST_F(GstLaw, AZomatoOrderIsSettledWithoutTheOutletsGstUnderANumberOfItsOwnSeries) {
  Json doc = server.bo->createOnlineOrder("zomato", true, "");
  drive(store->refreshInbox(), 20000);
  Json online;
  for (const Json& o : store->inbox())
    if (o["id"] == doc["id"]) online = o;
  ASSERT_TRUE(online.is_object());
  drive(store->acceptOnline(online), 20000);
  const Json* summary = store->invoiceFor(online["order_id"]);
  ASSERT_TRUE(summary);
  const std::string fy = store->series()->fy;
  EXPECT_EQ((*summary)["number"], store->series()->prefix + "/S" + fy.substr(0, 2) + fy.substr(3, 2) + "/000001");
  EXPECT_EQ((*summary)["doc_type"], "order_summary");
  for (const char* tax : {"cgst", "sgst", "igst", "cess"}) EXPECT_EQ((*summary)["totals"][tax], 0) << tax;
  EXPECT_EQ((*summary)["status"], "paid");
  EXPECT_EQ(store->series()->lastSeq, 0) << "no tax invoice number was spent";
  pushAll();
  Json kept = serverInvoice((*summary)["id"]);
  EXPECT_EQ(kept["tax_by_operator"], true);
  EXPECT_EQ(kept["status"], "paid");
  ASSERT_TRUE(print(*summary));
  const std::string paper = lastPaper();
  EXPECT_NE(paper.find("Order summary"), std::string::npos) << paper;
  EXPECT_NE(paper.find("GST paid by the e-commerce operator"), std::string::npos) << paper;
}

TEST_F(GstLaw, APaidBillCancelledWithAManagersPinIsBilledAgainUnderTheNextNumber) {
  std::string id = atTable("T3");
  Json first = billOf(id);
  drive(store->recordPayment(id, first["totals"]["total"], "cash", std::nullopt));
  ASSERT_EQ(store->orders().find(id)->at("status"), "paid");

  // Priya, a manager, approves with her PIN at the back office.
  Json priya = drive(store->approveAbility(Json{{"id", "usr-priya"}}, "2222", "bill.cancel"), 20000);
  Json cancelled = drive(store->cancelBill(id, {"Billed to the wrong table", priya["id"], false}));
  Json refunds = Json::array();
  for (Json& r : store->paymentsOn(first["id"], "refund")) refunds.push_back(r);
  ASSERT_EQ(refunds.size(), 1u);
  EXPECT_EQ(refunds[0]["amount"], first["totals"]["total"]);
  ASSERT_TRUE(printedWithIt(cancelled));
  const std::string slip = lastPaper();
  EXPECT_NE(slip.find("CANCELLED"), std::string::npos) << slip;
  EXPECT_NE(slip.find(first["number"].get<std::string>()), std::string::npos) << slip;

  Json second = billOf(id);
  EXPECT_EQ(seqOfNumber(second["number"]), seqOfNumber(first["number"]) + 1);
  drive(store->recordPayment(id, second["totals"]["total"], "cash", std::nullopt));
  pushAll();
  EXPECT_EQ(serverInvoice(first["id"])["status"], "cancelled");
  EXPECT_EQ(serverInvoice(first["id"])["cancel_approved_by"], "usr-priya");
  EXPECT_EQ(serverInvoice(second["id"])["status"], "paid");
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM payments WHERE status = 'refund' AND order_id = '" + id + "'"), 1);
}

TEST_F(GstLaw, APaidBillOfAnEarlierDayIsCreditedAndTheBackOfficeKeepsTheNoteAndItsRefund) {
  std::string id = atTable("T4");
  drive(store->addItem(firstItem("Dal Makhani"), Json::array(), 1, nullptr));
  Json bill = billOf(id);
  drive(store->recordPayment(id, bill["totals"]["total"], "upi_static", "UPI-42"));
  pushAll();

  // The next evening one Dal Makhani of the two is credited: the guest found it cold.
  clock.shift(std::chrono::hours(30));
  Json priya = drive(store->approveAbility(Json{{"id", "usr-priya"}}, "2222", "bill.credit"), 20000);
  const size_t dal = bill["lines"][0]["name"] == "Dal Makhani" ? 0 : 1;
  Json note = drive(store->issueCreditNote(bill["id"], {{{dal, 1}}, "Food quality complaint", priya["id"], "cash", std::nullopt}));
  const CreditAmounts want = creditFor(bill, {{dal, 1}});
  EXPECT_EQ(note["totals"]["total"], want.total());
  EXPECT_EQ(note["totals"]["cgst"], want.cgst);
  EXPECT_GT(want.cgst, 0);
  ASSERT_TRUE(printedWithIt(note));
  const std::string paper = lastPaper();
  for (const std::string& text : {std::string("Credit note"), note["number"].get<std::string>(),
                                   "Against bill " + bill["number"].get<std::string>(), std::string("CGST reversed")})
    EXPECT_NE(paper.find(text), std::string::npos) << text << "\n" << paper;

  pushAll();
  EXPECT_EQ(store->deadCount(), 0);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM credit_notes WHERE id = '" + note["id"].get<std::string>() + "'"), 1);
  EXPECT_EQ(server.count("SELECT COUNT(*) FROM payments WHERE status = 'refund' AND amount = " +
                         std::to_string(want.total()) + " AND invoice_id = '" + bill["id"].get<std::string>() + "'"),
            1);
  EXPECT_EQ(serverInvoice(bill["id"])["status"], "paid");
}

TEST_F(GstLaw, ABusinessBillCarriesTheBuyersGstinUnderBillTo) {
  std::string id = atTable("T4");
  EXPECT_THROW(drive(store->setCustomer("Meera", std::nullopt, Buyer{"29ABCDE1234F1Z5", "Meera Traders", "MG Road"})),
               std::invalid_argument);
  EXPECT_TRUE(field(*store->orders().find(id), "customer_gstin").is_null());
  drive(store->setCustomer("Meera", std::nullopt, Buyer{" 29abcde1234f1zw ", "Meera Traders Pvt Ltd", "12 MG Road, Bengaluru"}));
  Json bill = billOf(id);
  pushAll();
  EXPECT_EQ(serverInvoice(bill["id"])["customer_gstin"], "29ABCDE1234F1ZW");
  ASSERT_TRUE(print(bill));
  const std::string paper = lastPaper();
  for (const char* text : {"Bill to:", "Meera Traders Pvt Ltd", "12 MG Road, Bengaluru", "GSTIN: 29ABCDE1234F1ZW"})
    EXPECT_NE(paper.find(text), std::string::npos) << text << "\n" << paper;
}
