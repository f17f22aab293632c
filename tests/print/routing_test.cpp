// Where each kind of document prints.
#include <gtest/gtest.h>

#include "pos_core/print/routing.hpp"
#include "support/print_support.hpp"

using namespace pos;
using pos::test::MapKv;
using pos::test::network;

// Saves each mix of configured and missing printers into one in-memory registry, then checks which
// printer a bill and a kot resolve to. The fallback runs one way: a kot may use the bill printer,
// a bill never uses the kitchen one.
TEST(PrintRouting, BillsGoToTheBillPrinterAndTicketsToTheKitchenElseTheBillPrinter) {
  MapKv kv;
  Printers printers(kv);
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
    // Both roles are saved each round, because the registry outlives it and would otherwise keep
    // the previous case's printer.
    printers.save("receipt", c.receipt);
    printers.save("kitchen", c.kitchen);
    EXPECT_EQ(printerFor(printers, PrintDoc::bill), c.forBill);
    EXPECT_EQ(printerFor(printers, PrintDoc::kot), c.forKot);
    // Expected from the resolved printer, not the role's own: with only a bill printer, a kot can
    // still print.
    EXPECT_EQ(canPrint(printers, PrintDoc::bill), c.forBill.kind != "none");
    EXPECT_EQ(canPrint(printers, PrintDoc::kot), c.forKot.kind != "none");
  }
}
