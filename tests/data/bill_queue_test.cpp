// Bills through the print queue on the real printer simulator: what goes on paper (the QR of what
// is still due, the e-bill link, the drawer), that only a copy that reached the printer is counted,
// and what a bill that cannot print becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pos_core/data/print_queue.hpp"
#include "pos_core/domain/upi.hpp"
#include "pos_core/print/bill_print.hpp"
#include "pos_core/print/layouts.hpp"
#include "store_fixture.hpp"
#include "support/print_support.hpp"

using namespace pos;
using pos::test::network;
using pos::test::PrinterSim;
using pos::test::pumpUntil;

namespace {

Json outlet() {
  return Json{{"name", "Quillo Cafe"}, {"address", "12 MG Road"}, {"upi_vpa", "cafe@okbank"},
              {"payment_methods", {{"upi_static", true}}}};
}

Json invoice() {
  return Json::parse(R"J({
    "id": "inv-42", "order_id": "o1", "number": "QA1/24-25/000042", "issued_at": "2024-03-31T20:00:00Z",
    "public_token": "AbCdEfGhIjKlMnOp", "status": "issued", "doc_type": "tax_invoice", "order_type": "takeaway",
    "lines": [{"order_line_id": "l1", "kind": "item", "name": "Thali", "qty": 1, "unit_price": 45000,
               "rate_bps": 0, "price_includes_tax": false, "gross": 45000, "line_discount": 0}],
    "totals": {"subtotal": 45000, "discount": 0, "taxable": 45000, "cgst": 0, "sgst": 0, "igst": 0,
               "cess": 0, "round_off": 0, "total": 45000},
    "by_rate": [], "prints": 0
  })J");
}

// A queue on the store's database with the copies it counted and the notices it gave.
class BillQueue : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    queue.setOnPrinted([this](const PrintJob& job) {
      if (job.kind == "bill") counted.push_back(job.ref);
    });
    queue.setNotice([this](std::string text) { said.push_back(std::move(text)); });
  }
  PrintJob enqueue(const BillPrint& bill) {
    return queue.enqueue("receipt", "bill", bill.invoice["id"], "Bill " + bill.invoice["number"].get<std::string>(),
                         billJobPayload(bill));
  }
  PrintJob lastJob() { return db.printJobsOf("inv-42").back(); }

  Printers printers{db};
  PrintQueue queue{db, printers, timers, clock};
  std::vector<std::string> counted, said;
};

}  // namespace

TEST_F(BillQueue, TheBillCarriesTheQrOfWhatIsDueAndIsCountedOnceItReachedThePrinter) {
  PrinterSim sim;
  struct Case {
    const char* what;
    int64_t paid;
    bool drawerAsked, drawerFitted;
    bool pulse;
  } cases[] = {
      {"nothing paid, no drawer", 0, false, true, false},
      {"part paid, drawer asked on a printer without one", 20000, true, false, false},
      {"part paid, drawer asked and fitted", 20000, true, true, true},
  };
  int job = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrinterConfig printer = network(sim.port());
    printer.drawer = c.drawerFitted;
    printers.save("receipt", printer);
    counted.clear();
    enqueue(BillPrint{invoice(), outlet(), "https://bills.example/", c.paid, c.drawerAsked});
    const std::string upi = buildUpiIntent(45000 - c.paid, "Bill QA1/24-25/000042", "Quillo Cafe",
                                           "QA1/24-25/000042", "cafe@okbank");
    // The copies of this bill already on paper make this one a DUPLICATE, though the invoice it
    // was queued with counted none.
    Json asPrinted = invoice();
    asPrinted["prints"] = job++;
    EXPECT_EQ(sim.job(job), receiptBytes(asPrinted, outlet(), c.pulse, "https://bills.example/b/AbCdEfGhIjKlMnOp", upi));
    EXPECT_EQ(sim.rendering(job).find("[drawer pulse") != std::string::npos, c.pulse);
    pumpUntil([&] { return !counted.empty(); });
    EXPECT_EQ(counted, std::vector<std::string>{"inv-42"});
    EXPECT_EQ(lastJob().state, job_state::printed);
    EXPECT_TRUE(said.empty());
  }
}

TEST_F(BillQueue, ABillThatCannotPrintIsNoCopy) {
  Json unreadable = invoice();
  unreadable["issued_at"] = "not a time";
  struct Case {
    const char* what;
    PrinterConfig printer;
    Json invoice;
    const char* state;
    bool notice;
  } cases[] = {
      // It waits for the printer, said once.
      {"nothing listens", network(test::closedPort()), invoice(), job_state::waiting, true},
      // As when there is no printer at all: nothing printed, nothing said.
      {"no bill printer", PrinterConfig{}, invoice(), job_state::skipped, false},
      // Sending it again would not help: given up, said once.
      {"cannot be laid out", network(test::closedPort()), unreadable, job_state::failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    printers.save("receipt", c.printer);
    said.clear();
    enqueue(BillPrint{c.invoice, outlet(), "http://bo", 0, false});
    pumpUntil([&] { return lastJob().state != job_state::sending && (!c.notice || !said.empty()); });
    test::drain();
    EXPECT_EQ(lastJob().state, c.state);
    EXPECT_TRUE(counted.empty());
    ASSERT_EQ(said.size(), c.notice ? 1u : 0u);
    if (c.notice) {
      EXPECT_TRUE(said[0].starts_with("Bill QA1/24-25/000042 not printed: ")) << said[0];
    }
    // What waits leaves the way for the next case.
    queue.moveToBillPrinter();
    for (PrintJob& j : db.unfinishedPrintJobs()) {
      j.state = job_state::skipped;
      db.updatePrintJob(j);
    }
  }
}
