// The bill print service on the real printer simulator: what goes on paper (the QR of what is
// still due, the e-bill link, the drawer), that only a copy that reached the printer is counted,
// and where each kind of document prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pos_core/domain/upi.hpp"
#include "pos_core/print/bill_print.hpp"
#include "pos_core/print/layouts.hpp"
#include "pos_core/print/routing.hpp"
#include "support/print_support.hpp"

using namespace pos;
using pos::test::drive;
using pos::test::MapKv;
using pos::test::network;
using pos::test::PrinterSim;

namespace {

// The name and the upi_vpa are repeated as literals where the first test builds its expected
// payment link, so a change here must be made there too.
Json outlet() {
  return Json{{"name", "Quillo Cafe"}, {"address", "12 MG Road"}, {"upi_vpa", "cafe@okbank"},
              {"payment_methods", {{"upi_static", true}}}};
}

// One untaxed, undiscounted line, so gross, taxable and total are all 45000 and the amount still
// due is simply 45000 minus what was paid. The id, number and public_token come back as literals
// in the expectations.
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

// The id is taken by value so that the coroutine frame owns it; a reference could dangle once the
// caller's string is gone. The vector is reached through a pointer and must outlive the task.
Task<void> record(std::vector<std::string>* into, std::string id) {
  into->push_back(std::move(id));
  co_return;
}

// What the service reports back: the copies counted and the notices shown.
struct Outcome {
  std::vector<std::string> counted;
  std::vector<std::string> notices;
  // The returned callback captures this, so the Outcome has to stay alive and in place until the
  // print has been driven to its end. A copy would collect nothing.
  CountPrint count() {
    return [this](std::string id) { return record(&counted, std::move(id)); };
  }
  PrintNotice notice() {
    return [this](std::string text) { notices.push_back(std::move(text)); };
  }
};

}  // namespace

// One simulator and one printer store serve all the cases, so the cases depend on running in
// order.
TEST(BillPrint, TheBillCarriesTheQrOfWhatIsDueAndIsCountedOnceItReachedThePrinter) {
  PrinterSim sim;
  MapKv kv;
  Printers printers(kv);
  struct Case {
    const char* what;
    // In the same unit as the invoice totals: with 20000 paid the QR must ask for 45000 - 20000 =
    // 25000.
    int64_t paid;
    bool drawerAsked, drawerFitted;
    // Expected only when the drawer is both asked for and fitted; the first two cases each lack
    // one of the two.
    bool pulse;
  } cases[] = {
      {"nothing paid, no drawer", 0, false, true, false},
      {"part paid, drawer asked on a printer without one", 20000, true, false, false},
      {"part paid, drawer asked and fitted", 20000, true, true, true},
  };
  // Declared outside the loop because the simulator's job numbers run on from case to case: the
  // three bills are jobs 1, 2 and 3.
  int job = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrinterConfig printer = network(sim.port());
    printer.drawer = c.drawerFitted;
    printers.save("receipt", printer);
    Outcome out;
    // The base address ends in a slash while the expected link has a single one before "b/", so
    // this also pins how the two are joined.
    BillPrint bill{invoice(), outlet(), "https://bills.example/", c.paid, c.drawerAsked};
    EXPECT_TRUE(drive(printBill(printers, bill, out.count(), out.notice())));
    const std::string upi = buildUpiIntent(45000 - c.paid, "Bill QA1/24-25/000042", "Quillo Cafe",
                                           "QA1/24-25/000042", "cafe@okbank");
    // The expected bytes come from the layout function itself, so this checks what the service
    // passes to it (pulse, link, payment text) rather than the layout.
    EXPECT_EQ(sim.job(++job), receiptBytes(invoice(), outlet(), c.pulse, "https://bills.example/b/AbCdEfGhIjKlMnOp", upi));
    // Looks for the pulse in the simulator's own reading of the job, a check that does not depend
    // on receiptBytes.
    EXPECT_EQ(sim.rendering(job).find("[drawer pulse") != std::string::npos, c.pulse);
    EXPECT_EQ(out.counted, std::vector<std::string>{"inv-42"});
    EXPECT_TRUE(out.notices.empty());
  }
}

// Printing fails for a different reason in each case, yet the outcome must be the same: false,
// nothing counted and exactly one notice.
TEST(BillPrint, AFailedPrintIsANoticeAndNoCopy) {
  MapKv kv;
  Printers printers(kv);
  Json unreadable = invoice();
  unreadable["issued_at"] = "not a time";
  struct Case {
    const char* what;
    PrinterConfig printer;
    // This member hides the function invoice() inside Case only; the initialisers below still call
    // the function.
    Json invoice;
  } cases[] = {
      {"nothing listens", network(test::closedPort()), invoice()},
      {"no bill printer", PrinterConfig{}, invoice()},
      {"cannot be laid out", network(test::closedPort()), unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    printers.save("receipt", c.printer);
    Outcome out;
    EXPECT_FALSE(drive(printBill(printers, BillPrint{c.invoice, outlet(), "http://bo", 0, false}, out.count(),
                                 out.notice())));
    EXPECT_TRUE(out.counted.empty());
    // Asserted rather than expected, because the next line indexes the first notice.
    ASSERT_EQ(out.notices.size(), 1u);
    EXPECT_FALSE(out.notices[0].empty());
  }
}

// The fallback works one way: a ticket may go to the bill printer, but a bill does not go to the
// kitchen printer.
TEST(PrintRouting, BillsGoToTheBillPrinterAndTicketsToTheKitchenElseTheBillPrinter) {
  MapKv kv;
  Printers printers(kv);
  // Nothing is sent in this test; the two ports only make the configurations differ when compared.
  const PrinterConfig bill = network(9101), kitchen = network(9102);
  struct Case {
    const char* what;
    PrinterConfig receipt, kitchen;
    PrinterConfig forBill, forKot;
  } cases[] = {
      {"both", bill, kitchen, bill, kitchen},
      {"bill printer only", bill, PrinterConfig{}, bill, bill},
      {"kitchen printer only", PrinterConfig{}, kitchen, PrinterConfig{}, kitchen},
      {"none", PrinterConfig{}, PrinterConfig{}, PrinterConfig{}, PrinterConfig{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both roles are saved in each case, even as an empty configuration, so that no printer is
    // left over from the case before.
    printers.save("receipt", c.receipt);
    printers.save("kitchen", c.kitchen);
    EXPECT_EQ(printerFor(printers, PrintDoc::bill), c.forBill);
    EXPECT_EQ(printerFor(printers, PrintDoc::kot), c.forKot);
    // canPrint has to agree with the routing: with a kitchen printer alone it is false for a bill
    // and true for a ticket.
    EXPECT_EQ(canPrint(printers, PrintDoc::bill), c.forBill.kind != "none");
    EXPECT_EQ(canPrint(printers, PrintDoc::kot), c.forKot.kind != "none");
  }
}
