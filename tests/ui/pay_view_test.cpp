// The pay dialog's and the receipt's texts and switches, and the QR modules, without a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pos_core/data/doc_map.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/ui/pay/pay_view.hpp"
#include "pos_core/ui/widgets/qr_view.hpp"

using namespace pos;
using namespace pos::ui;

namespace {

using Keys = std::vector<std::string>;

// Drops the paise of each chip and keeps the order, so a whole row of chips compares in one check.
// The amount behind a label needs its own check.
std::vector<std::string> labels(const std::vector<QuickAmount>& chips) {
  std::vector<std::string> out;
  for (const QuickAmount& c : chips) out.push_back(c.label);
  return out;
}

// Parsed afresh on each call, so a test may change its copy freely. Amounts are whole paise and
// agree with each other: 4000 + 10000 on the lines, and 13334 + 333 + 333 in the totals, both make
// 14000.
Json invoice() {
  return Json::parse(R"({
    "id": "inv-1", "order_id": "o-1", "number": "A/24-25/0007", "doc_type": "tax_invoice",
    "customer_phone": null,
    "lines": [{"name": "Tea", "qty": 2, "gross": 4000}, {"name": "Paneer", "qty": 0.25, "gross": 10000}],
    "totals": {"taxable": 13334, "cgst": 333, "sgst": 333, "igst": 0, "total": 14000}
  })");
}

}  // namespace

// A missing or null `payment_methods` still offers cash, while the other methods must be switched
// on. In the fourth row "yes" is a string, not true, so card stays out, and credit comes before
// other although the outlet names them the other way round.
TEST(PayView, OfferedMethodsFollowTheOutletsSwitchesInTheTablesOrder) {
  struct Case {
    Json outlet;
    Keys offered;
  } cases[] = {
      {Json::object(), {"cash"}},
      {Json{{"payment_methods", nullptr}}, {"cash"}},
      {Json{{"payment_methods", {{"cash", false}, {"upi_static", true}}}}, {"upi_static"}},
      // Only true turns a method on; cash is off only when false.
      {Json{{"payment_methods", {{"other", true}, {"card", "yes"}, {"credit", true}, {"upi_static", false}}}},
       {"cash", "credit", "other"}},
      {Json{{"payment_methods", {{"cash", true}, {"upi_static", true}, {"card", true}, {"credit", true}, {"other", true}}}},
       {"cash", "upi_static", "card", "credit", "other"}},
      {Json{{"payment_methods", {{"cash", false}}}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(offeredMethods(c.outlet), c.offered) << c.outlet.dump();

  // The first entry of the offered list wins, and an empty list falls back to cash, even though an
  // outlet with cash off and nothing else on offers no method at all.
  EXPECT_EQ(firstMethod({"cash", "card"}), "cash");
  EXPECT_EQ(firstMethod({"upi_static", "card"}), "upi_static");
  EXPECT_EQ(firstMethod({}), "cash");
  EXPECT_EQ(methodLabel("upi_static"), "UPI QR");
  // A method without a label of its own shows its key. The "wallet" row in the paid rows below
  // depends on this.
  EXPECT_EQ(methodLabel("wallet"), "wallet");
}

TEST(PayView, QuickAmountsAreTheDueThenTheNotesAboveItFourAtMost) {
  EXPECT_EQ(labels(quickAmounts(45000)), (Keys{"\u20B9450.00", "\u20B9500.00", "\u20B92,000.00"}));
  // Four chips is the limit, and the due takes one of them: 2,000 is also above 50 but finds no
  // room.
  EXPECT_EQ(labels(quickAmounts(5000)), (Keys{"\u20B950.00", "\u20B9100.00", "\u20B9200.00", "\u20B9500.00"}));
  // A note equal to the due is not offered a second time, so 200 appears once and the next chip is
  // 500.
  EXPECT_EQ(labels(quickAmounts(20000)), (Keys{"\u20B9200.00", "\u20B9500.00", "\u20B92,000.00"}));
  // With no note above the due, the due itself is the single chip.
  EXPECT_EQ(labels(quickAmounts(300000)), Keys{"\u20B93,000.00"});
  EXPECT_EQ(quickAmounts(5000)[1].paise, 10000);
}

// The due is 45000 paise in each case. A typed amount that covers it completes the payment;
// anything less adds a part. Change shows for cash above the due: 500 typed against 450 gives 50,
// while 900 typed for UPI shows none.
TEST(PayView, TheDialogFollowsTheMethodAndTheTypedAmount) {
  struct Case {
    const char* method;
    const char* typed;
    std::string label, change, button;
    bool quick, qr, reference, credit;
    // The typed amount capped at the due, or the whole due when the typed text comes to zero:
    // "200" gives 20000, "900" gives 45000, and "0.001" rounds to no paise and gives 45000 as
    // well. It is filled in even for methods that show no QR.
    int64_t qrAmount;
  } cases[] = {
      {"cash", "500", "Cash received", "Change: \u20B950.00", "Complete payment", true, false, false, false, 45000},
      {"cash", "450.00", "Cash received", "", "Complete payment", true, false, false, false, 45000},
      {"cash", "100", "Cash received", "", "Add Cash part", true, false, false, false, 10000},
      {"upi_static", "200", "Amount", "", "Add UPI QR part", false, true, true, false, 20000},
      {"upi_static", "900", "Amount", "", "Complete payment", false, true, true, false, 45000},
      {"upi_static", "", "Amount", "", "Add UPI QR part", false, true, true, false, 45000},
      {"upi_static", "0.001", "Amount", "", "Add UPI QR part", false, true, true, false, 45000},
      {"card", "450", "Amount", "", "Complete payment", false, false, true, false, 45000},
      {"credit", "₹ 1,00", "Amount", "", "Add Credit part", false, false, false, true, 10000},
      {"other", "12", "Amount", "", "Add Other part", false, false, true, false, 1200},
      // Not an amount: nothing given, so the button asks for a part and no change shows.
      {"cash", "abc", "Cash received", "", "Add Cash part", true, false, false, false, 45000},
  };
  for (const Case& c : cases) {
    PayView v = payView(c.method, c.typed, 45000);
    SCOPED_TRACE(std::string(c.method) + " " + c.typed);
    EXPECT_EQ(v.amountLabel, c.label);
    EXPECT_EQ(v.change, c.change);
    EXPECT_EQ(v.mainButton, c.button);
    EXPECT_EQ(v.showQuick, c.quick);
    // The chips are left out of the view itself when the method does not use them, not merely
    // hidden by the switch.
    EXPECT_EQ(v.quick.empty(), !c.quick);
    EXPECT_EQ(v.showQr, c.qr);
    EXPECT_EQ(v.qrAmount, c.qrAmount);
    EXPECT_EQ(v.showReference, c.reference);
    EXPECT_EQ(v.showCredit, c.credit);
  }
  // Unreadable text and a typed zero both come out as 0, which is why "abc" above behaves like an
  // empty field.
  EXPECT_EQ(typedPaise("abc"), 0);
  // Outer blanks are dropped and the half paisa rounds up: 1234.5 becomes 1235.
  EXPECT_EQ(typedPaise(" 12.345 "), 1235);
}

TEST(PayView, CreditNeedsTenCharactersOfMobile) {
  EXPECT_FALSE(creditMobileOk("987654321"));
  // Length is taken after trimming: with its blanks this text has 13 characters, but 9 remain.
  EXPECT_FALSE(creditMobileOk("  987654321  "));
  EXPECT_FALSE(creditMobileOk(""));
  EXPECT_TRUE(creditMobileOk("9876543210"));
  EXPECT_TRUE(creditMobileOk(" +91 98765 43210 "));
  // Blank text becomes no value rather than an empty string, so a reference of spaces counts as
  // not given.
  EXPECT_EQ(trimmedOrNone("  "), std::nullopt);
  EXPECT_EQ(trimmedOrNone(" 4242 "), std::optional<std::string>("4242"));
}

// p2 belongs to another order and p3 failed, so p1 and p4 remain, in the order they were put in.
TEST(PayView, PaidRowsAreTheOrdersSuccessfulPaymentsInOrder) {
  DocMap payments;
  payments.put("p1", Json{{"order_id", "o-1"}, {"method", "upi_static"}, {"amount", 20000}, {"status", "success"}});
  payments.put("p2", Json{{"order_id", "o-2"}, {"method", "cash"}, {"amount", 100}, {"status", "success"}});
  payments.put("p3", Json{{"order_id", "o-1"}, {"method", "card"}, {"amount", 500}, {"status", "failed"}});
  payments.put("p4", Json{{"order_id", "o-1"}, {"method", "wallet"}, {"amount", 2500}, {"status", "success"}});
  EXPECT_EQ(paidRows(payments, "o-1"),
            (std::vector<PaidRow>{{"UPI QR", "\u20B9200.00"}, {"wallet", "\u20B925.00"}}));
  EXPECT_TRUE(paidRows(payments, "o-9").empty());
}

TEST(ReceiptView, RowsAndTheTaxLinesThatApply) {
  Json inv = invoice();
  ReceiptView v = receiptView(inv);
  EXPECT_EQ(v.title, "Bill A/24-25/0007");
  EXPECT_EQ(v.paid, "Paid \u20B9140.00");
  EXPECT_EQ(v.docLine, "Tax invoice A/24-25/0007");
  // The amount is the line's gross as stored, not multiplied by the quantity: 0.25 of Paneer shows
  // the full 10000 paise.
  EXPECT_EQ(v.lines, (std::vector<ReceiptRow>{{"2 \u00D7 Tea", "\u20B940.00"}, {"0.25 \u00D7 Paneer", "\u20B9100.00"}}));
  // The two halves share one row: 333 + 333 = 666 paise.
  EXPECT_EQ(v.taxes, (std::vector<ReceiptRow>{{"Taxable", "\u20B9133.34"}, {"CGST + SGST", "\u20B96.66"}}));

  // Inter-state: IGST alone. Under composition: a bill of supply with no tax rows.
  inv["totals"]["cgst"] = 0;
  inv["totals"]["sgst"] = 0;
  inv["totals"]["igst"] = 666;
  EXPECT_EQ(receiptView(inv).taxes, (std::vector<ReceiptRow>{{"Taxable", "\u20B9133.34"}, {"IGST", "\u20B96.66"}}));
  inv["totals"]["igst"] = 0;
  inv["doc_type"] = "bill_of_supply";
  // The view is built again because the earlier one does not follow later changes to the invoice.
  // With all three taxes at zero, the Taxable row alone is left.
  v = receiptView(inv);
  EXPECT_EQ(v.docLine, "Bill of supply A/24-25/0007");
  EXPECT_EQ(v.taxes, (std::vector<ReceiptRow>{{"Taxable", "\u20B9133.34"}}));
}

TEST(ReceiptView, TheChangeGivenAndTheTotalsThePrintedBillHas) {
  struct Case {
    const char* what;
    Json totals;        // merged over the bill's
    Json discountName;
    int64_t change;
    std::string changeText;
    std::vector<ReceiptRow> taxes;
  };
  // These two rows appear in each case. Discount and service charge go before them, cess and round
  // off after.
  const ReceiptRow taxable{"Taxable", "\u20B9133.34"}, tax{"CGST + SGST", "\u20B96.66"};
  const std::vector<Case> cases = {
      {"nothing more", Json::object(), nullptr, 0, "", {taxable, tax}},
      {"change given", Json::object(), nullptr, 40100, "Change \u20B9401.00", {taxable, tax}},
      {"a named discount", {{"discount", 1000}}, "Manual", 0, "", {{"Discount (Manual)", "\u2212\u20B910.00"}, taxable, tax}},
      {"a discount without a name", {{"discount", 1000}}, nullptr, 0, "", {{"Discount", "\u2212\u20B910.00"}, taxable, tax}},
      {"a service charge", {{"service_charge", 700}}, nullptr, 0, "",
       {{"Service charge (optional)", "\u20B97.00"}, taxable, tax}},
      {"cess and round off", {{"cess", 150}, {"round_off", -20}}, nullptr, 0, "",
       {taxable, tax, {"Cess", "\u20B91.50"}, {"Round off", "\u2212\u20B90.20"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json inv = invoice();
    // Replaces or adds just the keys a case names, so the total stays 14000 and the paid text must
    // stay the same whatever else is on the bill.
    inv["totals"].update(c.totals);
    inv["discount_name"] = c.discountName;
    ReceiptView v = receiptView(inv, c.change);
    EXPECT_EQ(v.change, c.changeText);
    EXPECT_EQ(v.taxes, c.taxes);
    EXPECT_EQ(v.paid, "Paid \u20B9140.00");
  }
}

// Payments are matched by invoice here, not by order as in the paid rows. For inv-1 the sum is
// 40100 + 200, with null counting as zero and the failed p5 left out. A bill without payments
// gives 0.
TEST(ReceiptView, TheChangeGivenIsThatOfTheBillsSuccessfulCashPayments) {
  DocMap payments;
  payments.put("p1", Json{{"invoice_id", "inv-1"}, {"method", "cash"}, {"change_due", 40100}, {"status", "success"}});
  payments.put("p2", Json{{"invoice_id", "inv-1"}, {"method", "cash"}, {"change_due", 200}, {"status", "success"}});
  payments.put("p3", Json{{"invoice_id", "inv-1"}, {"method", "cash"}, {"change_due", nullptr}, {"status", "success"}});
  payments.put("p4", Json{{"invoice_id", "inv-1"}, {"method", "upi_static"}, {"change_due", nullptr}, {"status", "success"}});
  payments.put("p5", Json{{"invoice_id", "inv-1"}, {"method", "cash"}, {"change_due", 900}, {"status", "failed"}});
  payments.put("p6", Json{{"invoice_id", "inv-2"}, {"method", "cash"}, {"change_due", 5000}, {"status", "success"}});
  EXPECT_EQ(changeGiven(payments, "inv-1"), 40300);
  EXPECT_EQ(changeGiven(payments, "inv-2"), 5000);
  EXPECT_EQ(changeGiven(payments, "inv-9"), 0);
}

TEST(QrModules, TheCodeGrowsWithItsTextAndIsTheSameEveryTime) {
  const std::string shortText = "upi://pay?pa=cafe@okbank&am=1.00";
  const std::string longText = shortText + "&tn=" + std::string(200, 'x');
  QrModules a = qrModules(shortText);
  QrModules b = qrModules(longText);
  // Stops the test here if no code was made, since the module lookups below need a filled grid.
  ASSERT_GT(a.size, 0);
  // One entry per module of a square grid, with no quiet zone included.
  EXPECT_EQ(a.dark.size(), static_cast<size_t>(a.size * a.size));
  EXPECT_GT(b.size, a.size);
  // Versions step by four modules: 21, 25, 29 …
  EXPECT_EQ((a.size - 21) % 4, 0);
  QrModules again = qrModules(shortText);
  EXPECT_EQ(again.size, a.size);
  EXPECT_EQ(again.dark, a.dark);
  EXPECT_NE(qrModules("upi://pay?pa=cafe@okbank&am=2.00").dark, a.dark);
  // The finder pattern's corner is dark in every code.
  EXPECT_TRUE(a.at(0, 0));
  EXPECT_TRUE(a.at(a.size - 1, 0));
  // Empty text yields no code at all, not the smallest one.
  EXPECT_EQ(qrModules("").size, 0);

  // Whole pixels per module, with the quiet zone of four on each side counted in.
  EXPECT_EQ(QrView::modulePixels(220, 21), 220 / 29);
  EXPECT_EQ(QrView::modulePixels(220, 25), 220 / 33);
  // 20 pixels cannot hold 25 + 8 = 33 modules at one pixel each, so the result is 0.
  EXPECT_EQ(QrView::modulePixels(20, 25), 0);
  // No modules gives 0, although the quiet zone alone would divide to 220 / 8 = 27.
  EXPECT_EQ(QrView::modulePixels(220, 0), 0);
}
