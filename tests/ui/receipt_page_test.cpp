// The receipt screen in a real window, on a store with paid bills: the bill's rows and taxes,
// the e-bill QR, another print on the printer simulator and the WhatsApp share of the e-bill.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "pos_core/domain/bill_links.hpp"
#include "pos_core/domain/upi.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/pay/receipt_page.hpp"
#include "pos_core/ui/shell/host.h"
#include "support/approvals.hpp"
#include "support/main_loop.hpp"
#include "support/print_support.hpp"
#include "support/screen_fixture.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::dialogShowing;
using pos::test::need;
using pos::test::qrCodes;
using pos::test::showsText;
using pos::test::typeKey;
using pos::test::waitForDialog;

namespace {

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

class ReceiptTest : public test::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    outletDoc()["upi_vpa"] = "cafe@okbank";
    outletDoc()["payment_methods"] = {{"upi_static", true}, {"credit", true}};
    useQueue();
  }
  void TearDown() override {
    closeDialogs();
    window.remove();
    receipt.reset();
    ScreenTest::TearDown();
  }

  // A billed order of \u20B9450.00 (tax free, so the total is the lines' sum), its lines already
  // in the kitchen: the printer gets the bill alone.
  Json billed(Json extra = Json::object()) {
    const Json fired{{"status", "fired"}};
    std::string id = saveOrder("takeaway", Json::array({test::saleLine("Thali", 30000, 0, fired), test::saleLine("Lassi", 15000, 0, fired)}),
                               std::move(extra));
    return issue(id);
  }
  void showReceipt(const Json& invoice) {
    window.remove();
    receipt = std::make_unique<ui::ReceiptPage>(*store, *printers, invoice["id"], [this] { ++newOrders; });
    show(*receipt);
  }

  std::unique_ptr<ui::ReceiptPage> receipt;
  int newOrders = 0;
};

}  // namespace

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

TEST_F(ReceiptTest, TheChangeDueAndTheDiscountStayOnTheReceipt) {
  // \u20B9450.00 less a flat \u20B950.00, paid with \u20B9801.00 in cash.
  Json invoice = billed(Json{{"discount", 5000}});
  PosStore::PaymentExtras extras;
  extras.tendered = 80100;
  test::drive(store->recordPayment(invoice["order_id"], 80100, "cash", std::nullopt, extras));
  showReceipt(*store->invoices().find(invoice["id"]));
  for (const char* text : {"Paid \u20B9400.00", "Change \u20B9401.00", "Discount (Manual)", "\u2212\u20B950.00"})
    EXPECT_TRUE(showsText(*receipt, text)) << text;

  // A bill paid without cash coming back has no change line.
  Json exact = billed();
  test::drive(store->recordPayment(exact["order_id"], 45000, "upi_static", std::nullopt));
  showReceipt(exact);
  EXPECT_TRUE(showsText(*receipt, "Paid \u20B9450.00"));
  EXPECT_FALSE(showsText(*receipt, "Change \u20B9401.00"));
  EXPECT_TRUE(receipt->view().change.empty());
  EXPECT_FALSE(showsText(*receipt, "Discount (Manual)"));
}

// The customer scans the e-bill from the screen: its code is in view without scrolling, on a
// 1280 x 720 screen and on an 800 x 600 one, however many lines the bill has.
TEST_F(ReceiptTest, TheEbillsCodeIsInViewWithoutScrollingOnSmallScreens) {
  Json lines = Json::array();
  for (int i = 1; i <= 12; ++i) lines.push_back(test::saleLine("Dish " + std::to_string(i), 10000, 500));
  const std::string id = saveOrder("takeaway", lines, Json{{"discount", 5000}});
  Json invoice = issue(id);
  PosStore::PaymentExtras extras;
  extras.tendered = 200000;
  test::drive(store->recordPayment(id, 200000, "cash", std::nullopt, extras));
  showReceipt(*store->invoices().find(invoice["id"]));
  ui::QrView* qr = nullptr;
  Gtk::ScrolledWindow* scroll = nullptr;
  test::walk(*receipt, [&](Gtk::Widget& w) {
    if (!qr) qr = dynamic_cast<ui::QrView*>(&w);
    if (!scroll) scroll = dynamic_cast<Gtk::ScrolledWindow*>(&w);
  });
  ASSERT_TRUE(qr && scroll);
  for (auto [width, height] : {std::pair{1280, 720}, std::pair{800, 600}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    window.resize(width, height);
    test::pumpUntil([&] { return window.get_allocated_width() == width && window.get_allocated_height() == height; });
    test::pumpFor(50);
    int x = 0, y = 0;
    ASSERT_TRUE(qr->translate_coordinates(*scroll, 0, 0, x, y));
    EXPECT_GE(y, 0);
    EXPECT_LE(y + qr->get_allocated_height(), scroll->get_allocated_height());
    EXPECT_EQ(scroll->get_vadjustment()->get_value(), 0);
  }
}

TEST_F(ReceiptTest, PrintingFromTheReceiptIsPaperOnlyEvenWhenThePrinterHasADrawer) {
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
  // The drawer opened when the cash was taken; a copy from the receipt does not open it again.
  EXPECT_EQ(printed.find("[drawer pulse"), std::string::npos) << printed;
  // Nothing is due on a paid bill, so no UPI QR is printed; the e-bill link is.
  EXPECT_EQ(printed.find("upi://"), std::string::npos);
  EXPECT_NE(printed.find(invoice["public_token"].get<std::string>()), std::string::npos);

  // Nor does the DUPLICATE that follows a counted copy.
  test::pumpUntil([&] { return store->invoices().find(invoice["id"])->value("prints", 0) == 1; });
  print.clicked();
  const std::string again = sim.rendering(2);
  EXPECT_NE(again.find("DUPLICATE"), std::string::npos) << again;
  EXPECT_EQ(again.find("[drawer pulse"), std::string::npos) << again;
}

TEST_F(ReceiptTest, ABillAskedForWhileThePrinterIsAwayPrintsWhenItIsBackAndOnlyThenCounts) {
  // The printer is switched on two seconds from now: until then it refuses every connection.
  test::PrinterSim sim(80, {}, {"--refuse-for", "2"});
  printers->save("receipt", test::network(sim.port()));
  Json invoice = billed();
  test::drive(store->recordPayment(invoice["order_id"], 45000, "upi_static", "UPI-1"));
  showReceipt(invoice);
  const std::string number = invoice["number"];
  auto prints = [&] { return store->invoices().find(invoice["id"])->value("prints", 0); };

  need(*receipt, "Print bill").clicked();
  // The try fails; the bill waits in the queue, not on the screen, and is no copy yet.
  test::pumpUntil([&] { return queue->states().count("receipt") && !queue->states().at("receipt").problem.empty(); });
  ASSERT_EQ(queue->waiting().size(), 1u);
  EXPECT_EQ(queue->waiting()[0].title, "Bill " + number);
  EXPECT_EQ(queue->waiting()[0].ref, invoice["id"]);
  EXPECT_EQ(prints(), 0);
  EXPECT_EQ(sim.jobCount(), 0);
  EXPECT_EQ(delivered(), std::vector<std::string>{"Bill " + number + " not printed: " + queue->waiting()[0].error});
  EXPECT_TRUE(need(*receipt, "Print bill").get_sensitive());

  // The queue tries again after its wait until the printer answers; then the copy counts.
  test::pumpUntil(
      [&] {
        timers.fire("print");
        return sim.hasJob(1);
      },
      10000);
  EXPECT_NE(sim.rendering(1).find(number), std::string::npos);
  test::pumpUntil([&] { return prints() == 1; });
  EXPECT_TRUE(queue->waiting().empty());
  EXPECT_EQ(sim.rendering(1).find("DUPLICATE"), std::string::npos);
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

TEST_F(ReceiptTest, ALinkNoBrowserCanOpenIsGivenToCopy) {
  Json invoice = billed(Json{{"customer_phone", "098450 12345"}});
  test::drive(store->recordPayment(invoice["order_id"], 45000, "cash", std::nullopt));
  showReceipt(invoice);
  const std::string link = buildWhatsAppShare(invoice["number"].get<std::string>(), "Cafe Quillo", "098450 12345",
                                              "\u20B9450.00", ebillLink(store->boot(), store->serverUrl(), invoice));
  ASSERT_EQ(link.rfind(whatsAppBase() + "919845012345?", 0), 0u) << link;

  // No URL opener here: the cashier is told so in plain words and gets the link, not the
  // desktop's failure.
  need(*receipt, "Share e-bill on WhatsApp").clicked();
  Gtk::Window& offer = waitForDialog("No browser could open WhatsApp. Copy this link:");
  EXPECT_TRUE(showsText(offer, "No browser could open WhatsApp. Copy this link:"));
  EXPECT_EQ(need<Gtk::Entry>(offer, "No browser could open WhatsApp. Copy this link:").get_text(), link);
  EXPECT_TRUE(delivered().empty());

  Gtk::Clipboard::get()->set_text("something else");
  need(offer, "Copy link").clicked();
  test::pumpUntil([&] { return dialogShowing("No browser could open WhatsApp. Copy this link:") == nullptr; });
  test::drain();
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), link);
}

TEST_F(ReceiptTest, APaidBillIsCancelledWithAReasonAndAManagersPinAndItsSlipPrints) {
  test::ApprovingServer manager;
  manager.serve(api, in().boot());
  test::PrinterSim sim;
  printers->save("receipt", test::network(sim.port()));
  Json invoice = billed();
  const std::string orderId = invoice["order_id"];
  test::drive(store->recordPayment(orderId, 45000, "cash", std::nullopt));
  showReceipt(invoice);

  need(*receipt, "Cancel bill").clicked();
  Gtk::Window& ask = waitForDialog("Cancel bill");
  // No reason, no cancel: the dialog says so and stays.
  need(ask, "Cancel bill").clicked();
  test::pumpFor(20);
  EXPECT_TRUE(showsText(ask, "Give a reason for cancelling the bill."));
  need(ask, "Billed to the wrong table").clicked();
  need(ask, "Cancel bill").clicked();

  test::approveAsMira();
  test::pumpUntil([&] { return store->invoices().find(invoice["id"])->at("status") == "cancelled"; }, 10000);
  const std::vector<Json> approvals = manager.asks();
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]["ability"], "bill.cancel");

  const Json& cancelled = *store->invoices().find(invoice["id"]);
  EXPECT_EQ(cancelled["cancel_reason"], "Billed to the wrong table");
  EXPECT_EQ(cancelled["cancel_approved_by"], "m1");
  EXPECT_EQ(store->paidFor(orderId), 0);
  const std::string slip = sim.rendering(1);
  EXPECT_NE(slip.find("CANCELLED"), std::string::npos) << slip;
  EXPECT_NE(slip.find(invoice["number"].get<std::string>()), std::string::npos) << slip;
  EXPECT_NE(slip.find("Refund Cash"), std::string::npos) << slip;
  // The receipt closes on the order, open again for its next bill.
  test::pumpUntil([&] { return newOrders == 1; });
  EXPECT_EQ(in().activeOrderId(), orderId);
  EXPECT_EQ(order(orderId)["status"], "open");
  api.closeConnections();
}
