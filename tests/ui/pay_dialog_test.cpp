// The pay dialog and the receipt screen in a real window, on a store with billed orders: split
// payments, change, credit, the UPI QR, the bill printed on the printer simulator, the e-bill
// QR and its WhatsApp share.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/store_fixture.hpp"
#include "pos_core/domain/bill_links.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/upi.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/shell/host.h"
#include "pos_core/ui/pay/bill_printing.hpp"
#include "pos_core/ui/shell/lifetime.hpp"
#include "pos_core/ui/pay/pay_dialog.hpp"
#include "pos_core/ui/pay/pay_flow.hpp"
#include "pos_core/ui/pay/receipt_page.hpp"
#include "pos_core/ui/widgets/qr_view.hpp"
#include "pos_core/ui/widgets/amount_input.hpp"
#include "print/print_support.hpp"
#include "support/main_loop.hpp"
#include "ui/hostile_texts.hpp"
#include "ui_support.hpp"

using namespace pos;
using pos::test::dialogShowing;
using pos::test::find;
using pos::test::need;
using pos::test::showsText;
using pos::test::typeKey;
using pos::test::waitForDialog;
using pos::test::walk;

namespace {

// The shown QR codes under `root`, by accessible name.
std::vector<std::string> qrCodes(Gtk::Widget& root) {
  std::vector<std::string> names;
  walk(root, [&](Gtk::Widget& w) {
    auto* qr = dynamic_cast<ui::QrView*>(&w);
    if (qr && qr->get_mapped()) names.push_back(qr->get_accessible()->get_name());
  });
  return names;
}

// A URL opener standing in for the desktop's: it keeps the links it was asked to open.
class FakeOpener {
 public:
  FakeOpener() {
    QuilloProject* project = quillo_project_new();
    _view = QUILLO_VIEW(g_object_ref_sink(quillo_view_new(project)));
    g_object_unref(project);
    QuilloPluginRegistrar* r = quillo_plugin_registry_get_registrar_for_plugin(_view, "url_opener");
    quillo_plugin_registrar_set_method_handler(r, &FakeOpener::handle, this, nullptr);
    g_object_unref(r);
  }
  ~FakeOpener() {
    QuilloPluginRegistrar* r = quillo_plugin_registry_get_registrar_for_plugin(_view, "url_opener");
    quillo_plugin_registrar_set_method_handler(r, nullptr, nullptr, nullptr);
    g_object_unref(r);
    g_object_unref(_view);
  }
  std::vector<std::string> opened;

 private:
  static gboolean handle(const gchar* method, const gchar* argument, GError**, gpointer self) {
    if (std::string(method) == "open") static_cast<FakeOpener*>(self)->opened.push_back(argument);
    return TRUE;
  }
  QuilloView* _view;
};

class PayTest : public test::SaleTest {
 protected:
  void SetUp() override {
    SaleTest::SetUp();
    outletDoc()["upi_vpa"] = "cafe@okbank";
    outletDoc()["payment_methods"] = {{"upi_static", true}, {"credit", true}};
    printers = std::make_unique<Printers>(db);
    window.set_default_size(1000, 700);
    window.add(screen);
    window.show_all();
  }
  void TearDown() override {
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
      if (auto* d = dynamic_cast<Gtk::Dialog*>(w); d && d->get_visible()) d->response(Gtk::RESPONSE_CANCEL);
    test::drain();
    receipt.reset();
    window.remove();
    SaleTest::TearDown();
  }

  // A billed order of ₹450.00 (tax free, so the total is the lines' sum).
  Json billed(Json extra = Json::object()) {
    std::string id = saveOrder("takeaway", Json::array({test::saleLine("Thali", 30000, 0), test::saleLine("Lassi", 15000, 0)}),
                               std::move(extra));
    return issue(id);
  }
  Task<std::optional<std::string>> pay(const Json& invoice) {
    return ui::openPaySheet(screen, *store, *printers, invoice["order_id"], lifetime.token());
  }
  std::string amountText(Gtk::Widget& dialog, const std::string& label) {
    return need<Gtk::Entry>(dialog, label).get_text();
  }
  void showReceipt(const Json& invoice) {
    receipt = std::make_unique<ui::ReceiptPage>(*store, *printers, invoice["id"], [this] { ++newOrders; });
    window.remove();
    window.add(*receipt);
    receipt->show();
    test::drain();
  }

  std::unique_ptr<Printers> printers;
  Gtk::Window window;
  Gtk::Box screen;
  ui::Lifetime lifetime;
  std::unique_ptr<ui::ReceiptPage> receipt;
  int newOrders = 0;
};

// The receipt screen's tests share the billed orders of the pay dialog's.
class ReceiptTest : public PayTest {};

}  // namespace

TEST_F(PayTest, AUpiPartThenCashWithChangeCompletesTheBill) {
  Json invoice = billed();
  const std::string orderId = invoice["order_id"];
  auto flow = pay(invoice);
  Gtk::Window& dialog = waitForDialog("Bill " + invoice["number"].get<std::string>());
  EXPECT_TRUE(showsText(dialog, "Due \u20B9450.00"));
  EXPECT_EQ(amountText(dialog, "Cash received"), "450.00");
  EXPECT_TRUE(showsText(dialog, "\u20B9 "));
  for (const char* chip : {"\u20B9450.00", "\u20B9500.00", "\u20B92,000.00"}) EXPECT_TRUE(find<Gtk::Button>(dialog, chip)) << chip;
  EXPECT_FALSE(find<Gtk::Button>(dialog, "Card"));  // not offered by this outlet

  need<Gtk::RadioButton>(dialog, "UPI QR").clicked();
  need<Gtk::Entry>(dialog, "Amount").set_text("200");
  EXPECT_FALSE(find<Gtk::Button>(dialog, "\u20B9500.00"));
  const std::vector<std::string> codes = qrCodes(dialog);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], *upiFor(store->outlet(), invoice, 20000));
  EXPECT_NE(codes[0].find("am=200.00"), std::string::npos);
  EXPECT_TRUE(showsText(dialog, "cafe@okbank"));
  need<Gtk::Entry>(dialog, "Reference / last 4 / UTR (optional)").set_text(" UTR991 ");
  need(dialog, "Add UPI QR part").clicked();
  test::pumpUntil([&] { return store->paidFor(orderId) == 20000; });

  // The part is listed, and what is left is the new amount and the QR's.
  EXPECT_EQ(amountText(dialog, "Amount"), "250.00");
  EXPECT_EQ(need<Gtk::Entry>(dialog, "Reference / last 4 / UTR (optional)").get_text(), "");
  EXPECT_TRUE(showsText(dialog, "UPI QR"));
  EXPECT_TRUE(showsText(dialog, "\u20B9200.00"));
  EXPECT_TRUE(showsText(dialog, "Due \u20B9250.00"));
  EXPECT_NE(qrCodes(dialog).at(0).find("am=250.00"), std::string::npos);
  EXPECT_TRUE(find<Gtk::Button>(dialog, "Complete payment"));

  // Digits typed while a button has the keyboard start a new amount; Enter pays.
  need<Gtk::RadioButton>(dialog, "Cash").clicked();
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
  for (const auto& [id, p] : store->payments()) parts.push_back(p);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["method"], "upi_static");
  EXPECT_EQ(parts[0]["reference"], "UTR991");
  EXPECT_EQ(parts[0]["tendered"], nullptr);
  EXPECT_EQ(parts[1]["method"], "cash");
  EXPECT_EQ(parts[1]["amount"], 25000);
  EXPECT_EQ(parts[1]["tendered"], 30000);
  EXPECT_EQ(parts[1]["reference"], nullptr);
}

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

  need<Gtk::Entry>(dialog, "Cash received").set_text("abc");
  EXPECT_TRUE(showsText(dialog, "Due \u20B9450.00"));
  need(dialog, "Add Cash part").clicked();
  test::drain();
  EXPECT_EQ(store->paidFor(orderId), 0);

  need<Gtk::RadioButton>(dialog, "Credit").clicked();
  EXPECT_EQ(need<Gtk::Entry>(dialog, "Customer name").get_text(), "Ravi");
  need<Gtk::Entry>(dialog, "Amount").set_text("100");
  need<Gtk::Entry>(dialog, "Customer mobile").set_text(" 987654321 ");
  need(dialog, "Add Credit part").clicked();
  EXPECT_EQ(delivered(), std::vector<std::string>{"Credit needs the customer mobile number"});
  EXPECT_EQ(store->paidFor(orderId), 0);

  need<Gtk::Entry>(dialog, "Customer mobile").set_text(" 9876543210 ");
  need(dialog, "Add Credit part").clicked();
  test::pumpUntil([&] { return store->paidFor(orderId) == 10000; });
  const Json& credit = store->payments().begin()->second;
  EXPECT_EQ(credit["method"], "credit");
  EXPECT_EQ(credit["customer_phone"], "9876543210");
  EXPECT_EQ(credit["customer_name"], "Ravi");
  EXPECT_EQ(amountText(dialog, "Amount"), "350.00");

  need(dialog, "Later").clicked();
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
    const int64_t before = store->paidFor(orderId);
    const int64_t read = ui::readRupees(t).value_or(0);
    ASSERT_LT(before + read, 45000) << "this text would settle the bill; the table expects none to";
    need<Gtk::Entry>(dialog, "Cash received").set_text(t);
    need(dialog, "Add Cash part").clicked();
    test::drain();
    if (read > 0)
      test::pumpUntil([&] { return store->paidFor(orderId) == before + read; });
    else
      EXPECT_EQ(store->paidFor(orderId), before);
    ASSERT_NE(dialogShowing(title), nullptr);
  }
  need(dialog, "Later").clicked();
  EXPECT_EQ(test::drive(flow), std::nullopt);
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
  const Json* counted = store->invoiceFor(invoice["order_id"]);
  ASSERT_TRUE(counted);
  EXPECT_EQ((*counted)["prints"], 1);
  EXPECT_EQ(db.docsWithIds("invoices", {invoice["id"]}).front()["prints"], 1);
  auto second = pay(*counted);
  need(waitForDialog("Bill " + invoice["number"].get<std::string>()), "Later").clicked();
  EXPECT_EQ(test::drive(second), std::nullopt);
  EXPECT_EQ(sim.jobCount(), 1);

  // A copy printed later says it is one.
  EXPECT_TRUE(test::drive(ui::printBillCopy(*store, *printers, *store->invoiceFor(invoice["order_id"]), true)));
  EXPECT_EQ(printed.find("DUPLICATE"), std::string::npos);
  EXPECT_NE(sim.rendering(2).find("DUPLICATE"), std::string::npos);
}

TEST_F(PayTest, APrinterFailureIsANoticeAndTheDialogStillOpens) {
  printers->save("receipt", test::network(test::closedPort()));
  Json invoice = billed();
  auto flow = pay(invoice);
  Gtk::Window& dialog = waitForDialog("Bill " + invoice["number"].get<std::string>());
  ASSERT_EQ(delivered().size(), 1u);
  need(dialog, "Later").clicked();
  EXPECT_EQ(test::drive(flow), std::nullopt);
}

TEST_F(ReceiptTest, TheReceiptShowsTheBillAndItsEbillAndGoesBackToANewOrder) {
  std::string id = saveOrder("takeaway", Json::array({test::saleLine("Thali", 40000, 500, {{"qty", 2}}),
                                                      test::saleLine("Lassi", 10000, 500)}));
  Json invoice = issue(id);
  test::drive(store->recordPayment(id, 94500, "cash", std::nullopt));
  showReceipt(invoice);

  EXPECT_TRUE(showsText(*receipt, "Bill " + invoice["number"].get<std::string>()));
  EXPECT_TRUE(showsText(*receipt, "Paid \u20B9945.00"));
  EXPECT_TRUE(showsText(*receipt, "Tax invoice " + invoice["number"].get<std::string>()));
  for (const char* text : {"2 \u00D7 Thali", "\u20B9800.00", "1 \u00D7 Lassi", "\u20B9100.00", "Taxable", "\u20B9900.00",
                           "CGST + SGST", "\u20B945.00", "Customer can scan for the e-bill"})
    EXPECT_TRUE(showsText(*receipt, text)) << text;
  EXPECT_FALSE(showsText(*receipt, "IGST"));
  EXPECT_EQ(qrCodes(*receipt), std::vector<std::string>{"http://127.0.0.1:9/b/" + invoice["public_token"].get<std::string>()});

  // A public address for the e-bills is taken on the next refresh.
  PosStoreTestPeer{*store}.boot()["public_base_url"] = "https://bills.example/";
  receipt->refresh();
  EXPECT_EQ(qrCodes(*receipt), std::vector<std::string>{"https://bills.example/b/" + invoice["public_token"].get<std::string>()});

  Gtk::Button& print = need(*receipt, "Print (set up a printer first)");
  EXPECT_FALSE(print.get_sensitive());
  need(*receipt, "New order").clicked();
  EXPECT_EQ(newOrders, 1);
}

TEST_F(ReceiptTest, PrintingFromTheReceiptOpensTheDrawerWhenThePrinterHasOne) {
  test::PrinterSim sim;
  Json invoice = billed();
  test::drive(store->recordPayment(invoice["order_id"], 45000, "cash", std::nullopt));
  showReceipt(invoice);
  PrinterConfig printer = test::network(sim.port());
  printer.drawer = true;
  printers->save("receipt", printer);
  receipt->refresh();
  Gtk::Button& print = need(*receipt, "Print bill");
  EXPECT_TRUE(print.get_sensitive());
  print.clicked();
  const std::string printed = sim.rendering(1);
  EXPECT_NE(printed.find("[drawer pulse"), std::string::npos);
  // Nothing is due on a paid bill, so no UPI QR is printed; the e-bill link is.
  EXPECT_EQ(printed.find("upi://"), std::string::npos);
  EXPECT_NE(printed.find(invoice["public_token"].get<std::string>()), std::string::npos);
}

TEST_F(ReceiptTest, TheEbillIsSharedOnWhatsAppWithTheCustomersNumber) {
  FakeOpener opener;
  Json asked = billed();
  Json known = billed(Json{{"customer_phone", "9000000001"}});
  for (const Json& inv : {asked, known}) test::drive(store->recordPayment(inv["order_id"], 45000, "cash", std::nullopt));
  auto shareLink = [&](const Json& inv, const std::string& phone) {
    return buildWhatsAppShare(inv["number"].get<std::string>(), "Cafe Quillo", phone, "\u20B9450.00",
                              ebillLink(store->boot(), store->serverUrl(), inv));
  };

  // The bill names the customer's phone: the share opens at once.
  showReceipt(known);
  need(*receipt, "Share e-bill on WhatsApp").clicked();
  EXPECT_EQ(opener.opened, std::vector<std::string>{shareLink(known, "9000000001")});
  EXPECT_EQ(dialogShowing("Customer WhatsApp number"), nullptr);

  // No phone: it is asked for; closing the question shares nothing.
  showReceipt(asked);
  need(*receipt, "Share e-bill on WhatsApp").clicked();
  typeKey(waitForDialog("Customer WhatsApp number"), GDK_KEY_Escape);
  test::pumpUntil([&] { return dialogShowing("Customer WhatsApp number") == nullptr; });
  test::drain();
  EXPECT_EQ(opener.opened.size(), 1u);

  need(*receipt, "Share e-bill on WhatsApp").clicked();
  Gtk::Window& ask = waitForDialog("Customer WhatsApp number");
  need<Gtk::Entry>(ask, "Customer WhatsApp number").set_text("98765 43210");
  need(ask, "Share").clicked();
  test::pumpUntil([&] { return opener.opened.size() == 2; });
  EXPECT_EQ(opener.opened[1], shareLink(asked, "98765 43210"));
  EXPECT_TRUE(delivered().empty());
}

TEST_F(ReceiptTest, ALinkThatCannotBeOpenedIsANotice) {
  Json invoice = billed(Json{{"customer_phone", "9000000001"}});
  test::drive(store->recordPayment(invoice["order_id"], 45000, "cash", std::nullopt));
  showReceipt(invoice);
  need(*receipt, "Share e-bill on WhatsApp").clicked();
  EXPECT_EQ(delivered(), std::vector<std::string>{"No plug-in named url_opener"});
}
