// The pay dialog in a real window, on a store with billed orders: split payments, change,
// credit, the UPI QR and the bill printed on the printer simulator before the money is asked for.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pos_core/domain/bill_links.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/upi.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/pay/bill_printing.hpp"
#include "pos_core/ui/shell/lifetime.hpp"
#include "pos_core/ui/pay/pay_dialog.hpp"
#include "pos_core/ui/pay/pay_flow.hpp"
#include "pos_core/ui/pay/pay_view.hpp"
#include "pos_core/ui/widgets/qr_view.hpp"
#include "pos_core/ui/widgets/amount_input.hpp"
#include "support/print_support.hpp"
#include "support/main_loop.hpp"
#include "support/screen_fixture.hpp"
#include "ui/hostile_texts.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::dialogShowing;
using pos::test::find;
using pos::test::qrCodes;
using pos::test::need;
using pos::test::showsText;
using pos::test::typeKey;
using pos::test::waitForDialog;
using pos::test::walk;

namespace {

// Runs the pay flow against a real window, store and print queue. A test issues a bill, starts the
// flow, waits for the dialog titled with the bill's number and works its widgets, while the store
// shows what was recorded. Payments and printing finish in later turns of the main loop, so the
// tests pump it until the expected state appears. Driving the flow to its end gives the invoice's
// id when the bill was settled and no value when the dialog was left. Amounts are typed in rupees
// and stored in paise, so "200" becomes 20000.
class PayTest : public test::ScreenTest {
 protected:
  // The base set-up comes first, since the outlet, the queue and the window used after it belong
  // to the base fixture.
  void SetUp() override {
    ScreenTest::SetUp();
    outletDoc()["upi_vpa"] = "cafe@okbank";
    // Cash is offered without being listed here. Card is neither listed nor offered, which the
    // first test relies on.
    outletDoc()["payment_methods"] = {{"upi_static", true}, {"credit", true}};
    useQueue();
    show(screen);
  }

  // A billed order of \u20B9450.00 (tax free, so the total is the lines' sum), its lines already
  // in the kitchen: the printer gets the bill alone.
  Json billed(Json extra = Json::object()) {
    const Json fired{{"status", "fired"}};
    std::string id = saveOrder("takeaway", Json::array({test::saleLine("Thali", 30000, 0, fired), test::saleLine("Lassi", 15000, 0, fired)}),
                               std::move(extra));
    // Each call saves and issues a new order, so a test that loops gets a fresh unpaid bill in
    // each pass.
    return issue(id);
  }
  // The flow is still waiting on the dialog when this returns, so a test works the dialog first
  // and then takes the result with test::drive.
  Task<std::optional<std::string>> pay(const Json& invoice) {
    return ui::openPaySheet(screen, *store, *printers, invoice["order_id"], lifetime.token());
  }
  // The label depends on the chosen method: the amount field is "Cash received" for cash and
  // "Amount" for UPI and credit.
  std::string amountText(Gtk::Widget& dialog, const std::string& label) {
    return need<Gtk::Entry>(dialog, label).get_text();
  }

  Gtk::Box screen;
  // Declared after the screen and so destroyed before it: the owner of the token goes first, then
  // the widget the flows were opened on.
  ui::Lifetime lifetime;
};

}  // namespace

// The sums: 45000 due less 20000 by UPI leaves 25000; 30000 in cash covers that and gives 5000
// back.
TEST_F(PayTest, AUpiPartThenCashWithChangeCompletesTheBill) {
  Json invoice = billed();
  const std::string orderId = invoice["order_id"];
  auto flow = pay(invoice);
  Gtk::Window& dialog = waitForDialog("Bill " + invoice["number"].get<std::string>());
  EXPECT_TRUE(showsText(dialog, "Due \u20B9450.00"));
  EXPECT_EQ(amountText(dialog, "Cash received"), "450.00");
  EXPECT_TRUE(showsText(dialog, "\u20B9 "));
  // For cash the dialog suggests the exact amount due and larger round sums. These suggestions go
  // away when UPI is chosen.
  for (const char* chip : {"\u20B9450.00", "\u20B9500.00", "\u20B92,000.00"}) EXPECT_TRUE(find<Gtk::Button>(dialog, chip)) << chip;
  EXPECT_FALSE(find<Gtk::Button>(dialog, "Card"));  // not offered by this outlet

  need<Gtk::RadioButton>(dialog, "UPI QR").clicked();
  need<Gtk::Entry>(dialog, "Amount").set_text("200");
  EXPECT_FALSE(find<Gtk::Button>(dialog, "\u20B9500.00"));
  const std::vector<std::string> codes = qrCodes(dialog);
  ASSERT_EQ(codes.size(), 1u);
  // The expected code comes from the same function the app uses, so the next check looks for the
  // amount in the text itself.
  EXPECT_EQ(codes[0], *upiFor(store->outlet(), invoice, 20000));
  EXPECT_NE(codes[0].find("am=200.00"), std::string::npos);
  EXPECT_TRUE(showsText(dialog, "cafe@okbank"));
  // The blanks are typed on purpose: the reference must be stored as "UTR991".
  need<Gtk::Entry>(dialog, "Reference / last 4 / UTR (optional)").set_text(" UTR991 ");
  need(dialog, "Add UPI QR part").clicked();
  // The click only starts the recording. Reading the dialog before the store has the part would
  // still show the old amounts.
  test::pumpUntil([&] { return store->paidFor(orderId) == 20000; });

  // The part is listed, and what is left is the new amount and the QR's.
  EXPECT_EQ(amountText(dialog, "Amount"), "250.00");
  // Cleared, so that the first part's reference is not carried over to the next.
  EXPECT_EQ(need<Gtk::Entry>(dialog, "Reference / last 4 / UTR (optional)").get_text(), "");
  EXPECT_TRUE(showsText(dialog, "UPI QR"));
  EXPECT_TRUE(showsText(dialog, "\u20B9200.00"));
  EXPECT_TRUE(showsText(dialog, "Due \u20B9250.00"));
  EXPECT_NE(qrCodes(dialog).at(0).find("am=250.00"), std::string::npos);
  // The field now holds all that is left, so the button completes the bill. With 200 of 450 it
  // offered to add a part.
  EXPECT_TRUE(find<Gtk::Button>(dialog, "Complete payment"));

  // Digits typed while a button has the keyboard start a new amount; Enter pays.
  need<Gtk::RadioButton>(dialog, "Cash").clicked();
  // With the focus on a button the keys do not reach the entry by themselves. The result must be
  // "300", not the digits added to the old "250.00".
  need(dialog, "Later").grab_focus();
  for (guint key : {GDK_KEY_3, GDK_KEY_0, GDK_KEY_0}) typeKey(dialog, key);
  EXPECT_EQ(amountText(dialog, "Cash received"), "300");
  EXPECT_TRUE(showsText(dialog, "Change: \u20B950.00"));
  typeKey(dialog, GDK_KEY_Return);

  EXPECT_EQ(test::drive(flow), std::optional<std::string>(invoice["id"].get<std::string>()));
  EXPECT_EQ(dialogShowing("Bill " + invoice["number"].get<std::string>()), nullptr);
  EXPECT_EQ(delivered(), std::vector<std::string>{"Return change \u20B950.00"});
  EXPECT_EQ(store->invoiceFor(orderId)->at("status"), "paid");

  std::vector<Json> parts;
  // The checks by position below need the payments in the order they were taken, UPI first and
  // cash second.
  for (const auto& [id, p] : store->payments()) parts.push_back(p);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["method"], "upi_static");
  EXPECT_EQ(parts[0]["reference"], "UTR991");
  EXPECT_EQ(parts[0]["tendered"], nullptr);
  EXPECT_EQ(parts[1]["method"], "cash");
  // The amount is what went towards the bill, the tendered sum what was handed over: 30000 less
  // 25000 is the change of 5000. A UPI part has no tendered sum.
  EXPECT_EQ(parts[1]["amount"], 25000);
  EXPECT_EQ(parts[1]["tendered"], 30000);
  EXPECT_EQ(parts[1]["reference"], nullptr);
}

// Either way out ends the flow without a value and closes nothing off: the bill stays issued and
// can be paid later.
TEST_F(PayTest, LaterAndEscapeLeaveTheBillUnpaid) {
  struct Case {
    const char* what;
    std::function<void(Gtk::Window&)> leave;
  } cases[] = {
      {"Later", [](Gtk::Window& d) { need(d, "Later").clicked(); }},
      {"Escape", [](Gtk::Window& d) { typeKey(d, GDK_KEY_Escape); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json invoice = billed();
    auto flow = pay(invoice);
    Gtk::Window& dialog = waitForDialog("Bill " + invoice["number"].get<std::string>());
    // An amount is typed but not added, so leaving must not record the 100.
    need<Gtk::Entry>(dialog, "Cash received").set_text("100");
    c.leave(dialog);
    EXPECT_EQ(test::drive(flow), std::nullopt);
    EXPECT_EQ(store->paidFor(invoice["order_id"]), 0);
    EXPECT_EQ(store->invoiceFor(invoice["order_id"])->at("status"), "issued");
  }
}

TEST_F(PayTest, CreditNeedsTheMobileAndAnAmountThatIsNoNumberRecordsNothing) {
  Json invoice = billed(Json{{"customer_name", "Ravi"}});
  const std::string orderId = invoice["order_id"];
  auto flow = pay(invoice);
  Gtk::Window& dialog = waitForDialog("Bill " + invoice["number"].get<std::string>());

  // Text that is no number counts for nothing: the whole amount stays due, and the button still
  // offers to add a part.
  need<Gtk::Entry>(dialog, "Cash received").set_text("abc");
  EXPECT_TRUE(showsText(dialog, "Due \u20B9450.00"));
  need(dialog, "Add Cash part").clicked();
  // Nothing is expected to change, so there is no condition to pump for. Draining the loop gives a
  // payment recorded by mistake the chance to show up.
  test::drain();
  EXPECT_EQ(store->paidFor(orderId), 0);

  need<Gtk::RadioButton>(dialog, "Credit").clicked();
  // Filled in from the order, which was saved with this name.
  EXPECT_EQ(need<Gtk::Entry>(dialog, "Customer name").get_text(), "Ravi");
  need<Gtk::Entry>(dialog, "Amount").set_text("100");
  // Nine digits once the blanks are dropped, so the part is refused with a notice. The ten digits
  // typed later pass and are stored without their blanks.
  need<Gtk::Entry>(dialog, "Customer mobile").set_text(" 987654321 ");
  need(dialog, "Add Credit part").clicked();
  EXPECT_EQ(delivered(), std::vector<std::string>{"Credit needs the customer mobile number"});
  EXPECT_EQ(store->paidFor(orderId), 0);

  need<Gtk::Entry>(dialog, "Customer mobile").set_text(" 9876543210 ");
  need(dialog, "Add Credit part").clicked();
  test::pumpUntil([&] { return store->paidFor(orderId) == 10000; });
  // The credit part is the first payment recorded in this test, and the wait above makes sure it
  // exists before it is read.
  const Json& credit = store->payments().begin()->second;
  EXPECT_EQ(credit["method"], "credit");
  EXPECT_EQ(credit["customer_phone"], "9876543210");
  EXPECT_EQ(credit["customer_name"], "Ravi");
  EXPECT_EQ(amountText(dialog, "Amount"), "350.00");

  need(dialog, "Later").clicked();
  // No value although 10000 was recorded: the result tells whether the bill was settled, not
  // whether anything was paid.
  EXPECT_EQ(test::drive(flow), std::nullopt);
}

// Whatever is typed as the cash received: nothing recorded when it is no amount, else a part of
// exactly what the field reads (never more than is due); the parts stored add up to what the
// bill counts as paid.
TEST_F(PayTest, HostileAmountsRecordNothingOrExactlyWhatTheFieldReads) {
  Json invoice = billed();
  const std::string orderId = invoice["order_id"];
  const std::string title = "Bill " + invoice["number"].get<std::string>();
  auto flow = pay(invoice);
  Gtk::Window& dialog = waitForDialog(title);
  for (const std::string& t : test::typeableHostileTexts()) {
    SCOPED_TRACE(t.substr(0, 40));
    // Read again for each text, because the parts taken so far stay on the bill and add up.
    const int64_t before = store->paidFor(orderId);
    // Text that cannot be read becomes 0, which puts it with the texts that must record nothing.
    const int64_t read = ui::readRupees(t).value_or(0);
    // Reaching 45000 would settle the bill and close the dialog, and the remaining texts would
    // have no window to be typed into.
    ASSERT_LT(before + read, 45000) << "this text would settle the bill; the table expects none to";
    need<Gtk::Entry>(dialog, "Cash received").set_text(t);
    need(dialog, "Add Cash part").clicked();
    test::drain();
    if (read > 0)
      test::pumpUntil([&] { return store->paidFor(orderId) == before + read; });
    else
      EXPECT_EQ(store->paidFor(orderId), before);
    // The dialog must outlast each text, as the next pass uses the same window reference.
    ASSERT_NE(dialogShowing(title), nullptr);
  }
  need(dialog, "Later").clicked();
  EXPECT_EQ(test::drive(flow), std::nullopt);
  // Added up from the stored payments, independently of the store's own sum. The test has a single
  // bill, so all payments belong to it.
  int64_t parts = 0;
  for (const auto& [partId, p] : store->payments()) {
    EXPECT_EQ(p["method"], "cash");
    EXPECT_GT(p["amount"].get<int64_t>(), 0);
    parts += p["amount"].get<int64_t>();
  }
  EXPECT_EQ(parts, store->paidFor(orderId));
  EXPECT_EQ(store->invoiceFor(orderId)->at("status"), "issued");
}

TEST_F(PayTest, WithoutAUsableUpiIdTheDialogSaysWhereToAddOne) {
  // Changed before the bill is issued and the dialog opened. UPI can still be chosen with such an
  // ID; the hint then takes the place of the code.
  outletDoc()["upi_vpa"] = "not a vpa";
  Json invoice = billed();
  auto flow = pay(invoice);
  Gtk::Window& dialog = waitForDialog("Bill " + invoice["number"].get<std::string>());
  need<Gtk::RadioButton>(dialog, "UPI QR").clicked();
  EXPECT_TRUE(qrCodes(dialog).empty());
  EXPECT_TRUE(showsText(dialog, "Add a valid UPI ID for this outlet in the admin panel to show a QR."));
  need(dialog, "Later").clicked();
  EXPECT_EQ(test::drive(flow), std::nullopt);
}

TEST_F(PayTest, TheBillIsPrintedBeforePayingUnlessACopyIsCounted) {
  test::PrinterSim sim;
  // With a printer saved as "receipt", opening the pay flow prints the bill. The simulator counts
  // its jobs from one.
  printers->save("receipt", test::network(sim.port()));
  Json invoice = billed();
  auto flow = pay(invoice);
  const std::string printed = sim.rendering(1);
  EXPECT_NE(printed.find(invoice["number"].get<std::string>()), std::string::npos);
  // The QR on paper asks for the whole bill; no drawer opens for a bill before payment.
  EXPECT_NE(printed.find("[QR: " + *upiFor(store->outlet(), invoice, 45000) + "]"), std::string::npos);
  EXPECT_EQ(printed.find("[drawer pulse"), std::string::npos);
  need(waitForDialog("Bill " + invoice["number"].get<std::string>()), "Later").clicked();
  EXPECT_EQ(test::drive(flow), std::nullopt);

  // The copy that reached the printer is counted, and stored: the same bill's pay flow opened
  // again asks for the money without printing it again.
  test::pumpUntil([&] { return store->invoiceFor(invoice["order_id"])->value("prints", 0) == 1; });
  const Json* counted = store->invoiceFor(invoice["order_id"]);
  ASSERT_TRUE(counted);
  // Looks in the database as well, since the check above sees just what the store holds in memory.
  EXPECT_EQ(db.docsWithIds("invoices", {invoice["id"]}).front()["prints"], 1);
  auto second = pay(*counted);
  need(waitForDialog("Bill " + invoice["number"].get<std::string>()), "Later").clicked();
  EXPECT_EQ(test::drive(second), std::nullopt);
  // Still the one job from the first opening.
  EXPECT_EQ(sim.jobCount(), 1);

  // A copy printed later says it is one.
  EXPECT_TRUE(ui::printBillCopy(*store, *store->invoiceFor(invoice["order_id"]), true));
  // The first print is checked too, so the word marks the later copy and not the original.
  EXPECT_EQ(printed.find("DUPLICATE"), std::string::npos);
  EXPECT_NE(sim.rendering(2).find("DUPLICATE"), std::string::npos);
}

// The pulse depends on two things, a cash part and a drawer fitted to the printer. It comes once
// the bill is settled, so the UPI part before the cash triggers nothing by itself.
TEST_F(PayTest, TheDrawerOpensWhenABillWithACashPartIsSettled) {
  struct Case {
    const char* what;
    bool drawerFitted;
    std::vector<std::pair<const char*, const char*>> parts;  // method chip, amount
    bool pulse;
  };
  const std::vector<Case> cases = {
      {"cash in full", true, {{"Cash", "500"}}, true},
      {"UPI part, then cash", true, {{"UPI QR", "200"}, {"Cash", "250"}}, true},
      {"UPI only", true, {{"UPI QR", "450"}}, false},
      {"cash on a printer without a drawer", false, {{"Cash", "450"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new simulator in each pass starts its job count afresh, so job 1 is this bill and job 2,
    // if it comes, the pulse. Saving it under the same name points the receipts at the new port.
    test::PrinterSim sim;
    PrinterConfig printer = test::network(sim.port());
    printer.drawer = c.drawerFitted;
    printers->save("receipt", printer);
    Json invoice = billed();
    const std::string orderId = invoice["order_id"];
    auto flow = pay(invoice);
    // The bill printed before the money was asked for never opens the drawer.
    EXPECT_EQ(sim.rendering(1).find("[drawer pulse"), std::string::npos);
    Gtk::Window& dialog = waitForDialog("Bill " + invoice["number"].get<std::string>());
    int64_t paid = 0;
    for (const auto& [method, amount] : c.parts) {
      need<Gtk::RadioButton>(dialog, method).clicked();
      need<Gtk::Entry>(dialog, std::string(method) == "Cash" ? "Cash received" : "Amount").set_text(amount);
      typeKey(dialog, GDK_KEY_Return);
      // Capped at the bill, since change is not counted as paid: "500" is 50000 paise but pays
      // 45000. For the split bill the sums are 20000 and then 45000.
      paid = std::min<int64_t>(paid + ui::typedPaise(amount), 45000);
      // Each part must be in the store before the next is typed, or the next would meet a dialog
      // that still shows the old amount due.
      test::pumpUntil([&] { return store->paidFor(orderId) == paid; });
    }
    EXPECT_EQ(test::drive(flow), std::optional<std::string>(invoice["id"].get<std::string>()));
    if (c.pulse) {
      // A job of the pulse alone: no second bill, nothing cut.
      const std::string pulse = sim.rendering(2);
      EXPECT_NE(pulse.find("[drawer pulse"), std::string::npos) << pulse;
      EXPECT_EQ(pulse.find(invoice["number"].get<std::string>()), std::string::npos) << pulse;
      EXPECT_EQ(pulse.find("cut]"), std::string::npos) << pulse;
    } else {
      test::drain();
      // One job is the bill itself, so a pulse sent by mistake would make it two.
      EXPECT_EQ(sim.jobCount(), 1);
    }
  }
}

TEST_F(PayTest, APrinterFailureIsANoticeAndTheDialogStillOpens) {
  // Nothing listens on this port, so the printer cannot be reached.
  printers->save("receipt", test::network(test::closedPort()));
  Json invoice = billed();
  auto flow = pay(invoice);
  Gtk::Window& dialog = waitForDialog("Bill " + invoice["number"].get<std::string>());
  // The dialog does not wait for the printer, so the notice may come after it has opened.
  test::pumpUntil([&] { return !delivered().empty(); });
  // The reason is taken from the waiting job, so the notice must give the same error the queue
  // keeps. It also shows that the failed bill stays queued.
  EXPECT_EQ(delivered(), std::vector<std::string>{"Bill " + invoice["number"].get<std::string>() + " not printed: " +
                                                  queue->waiting().at(0).error});
  need(dialog, "Later").clicked();
  EXPECT_EQ(test::drive(flow), std::nullopt);

  // Asked for again while that copy still waits for the printer, the bill is not queued twice.
  auto again = pay(invoice);
  need(waitForDialog("Bill " + invoice["number"].get<std::string>()), "Later").clicked();
  EXPECT_EQ(test::drive(again), std::nullopt);
  // One job for two openings, or the customer's bill would come out twice when the printer is
  // back.
  EXPECT_EQ(queue->waiting().size(), 1u);
}
