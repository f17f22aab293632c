/*
 * Lays out JSON bills, kitchen tickets, cancel slips and day reports as printer bytes, then turns
 * the bytes back into text and checks it. Invoice fixtures hold figures that add up, and tests
 * edit their own copy before layout. Some tests compare a whole page, others search for the lines
 * that matter, and a few compare raw bytes. In the rendered text the four characters before the
 * bar show bold and the width and height factors. The renderer must be given the paper width the
 * layout used: 80 mm holds 48 columns and 58 mm holds 32.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "pos_core/print/layouts.hpp"
#include "pos_core/print/raster.hpp"
#include "pos_core/print/render.hpp"
#include "support/print_support.hpp"

using namespace pos;
using pos::test::hex;

namespace {

// The outlet with its heading fields filled in. The pincode is a JSON number, so the address line
// also covers joining a number to strings. There is no paper_width key; receiptText then falls
// back to 80, and tests for narrow paper add the key to their copy.
Json outletFull() {
  return Json::parse(R"J({
    "name": "Quillo Cafe", "legal_name": "Quillo Foods Pvt Ltd",
    "address": "12 MG Road", "city": "Pune", "pincode": 411001,
    "phone": "020-5550100", "gstin": "27AAACQ1234A1Z5", "fssai": "11521998000123",
    "state_code": "27"
  })J");
}

// Dine-in, two lines (one by weight), discount, service charge, 5 % split CGST/SGST, round-off.
Json taxInvoice() {
  // Amounts are in paise and must stay consistent when edited: 2 x 15000 + 0.5 x 4000 = 32000,
  // less 1200 discount plus 2000 service charge gives 32800 taxable. Tax at 500 bps splits into
  // 820 + 820, which makes 34440, and the round-off of -40 brings the total to 34400. The issue
  // time of 20:00 UTC falls on the next day in India, so the printed date differs from the stored
  // one.
  return Json::parse(R"J({
    "id": "0190f1a2-0000-7000-8000-000000000001", "order_id": "o1",
    "number": "QA1/24-25/000042", "issued_at": "2024-03-31T20:00:00Z", "public_token": "AbCdEfGhIjKlMnOp",
    "status": "issued", "doc_type": "tax_invoice", "order_type": "dine_in", "table_name": "T4",
    "covers": 2, "staff_id": "s1", "staff_name": "Asha",
    "customer_name": "Ravi", "customer_phone": "9876543210", "customer_gstin": null,
    "place_of_supply": "27", "inter_state": false,
    "lines": [
      {"order_line_id": "l1", "item_id": "i1", "kind": "item", "charge_id": null,
       "name": "Paneer Tikka + Extra cheese", "hsn_sac": "996331", "qty": 2, "unit_price": 15000,
       "rate_bps": 500, "price_includes_tax": false, "gross": 30000, "line_discount": 0},
      {"order_line_id": "l2", "item_id": "i2", "kind": "item", "charge_id": null,
       "name": "Kaju Katli (kg)", "hsn_sac": null, "qty": 0.5, "unit_price": 4000,
       "rate_bps": 500, "price_includes_tax": false, "gross": 2000, "line_discount": 0}
    ],
    "totals": {"subtotal": 32000, "discount": 1200, "service_charge": 2000, "taxable": 32800,
               "cgst": 820, "sgst": 820, "igst": 0, "cess": 0, "round_off": -40, "total": 34400},
    "by_rate": [{"rateBps": 500, "taxable": 32800, "cgst": 820, "sgst": 820, "igst": 0}],
    "discount": 1200, "discount_name": "Manual", "service_charge_bps": 650,
    "synced": false, "prints": 0, "complimentary": false, "comp_reason": null
  })J");
}

// Takeaway to a buyer in another state: IGST at two rates, cess, no staff, no round-off key.
Json igstInvoice() {
  // Tax is worked out per rate: 5 % of 60000 is 3000 and 18 % of 12000 is 2160, together the 5160
  // in igst. With 1440 cess the total is 72000 + 5160 + 1440 = 78600. The customer's GSTIN, legal
  // name and address feed the "Bill to" block, while the null table, staff and phone must leave no
  // trace on the page.
  return Json::parse(R"J({
    "number": "QA1/24-25/000043", "issued_at": "2024-07-01T06:15:30.123Z", "doc_type": "tax_invoice",
    "order_type": "takeaway", "table_name": null, "staff_name": null,
    "customer_name": "Meera Traders", "customer_phone": null, "customer_gstin": "29ABCDE1234F1Z5",
    "customer_legal_name": "Meera Traders Private Limited",
    "customer_address": "Unit 4, Second Floor, Prestige Tech Park, Outer Ring Road, Bengaluru 560103",
    "lines": [
      {"name": "Veg Thali", "hsn_sac": "996331", "qty": 3, "unit_price": 20000, "gross": 60000},
      {"name": "Cold Coffee", "hsn_sac": "2202", "qty": 1, "unit_price": 12000, "gross": 12000}
    ],
    "totals": {"subtotal": 72000, "discount": 0, "service_charge": 0, "taxable": 72000,
               "cgst": 0, "sgst": 0, "igst": 5160, "cess": 1440, "total": 78600},
    "by_rate": [{"rateBps": 500, "taxable": 60000, "cgst": 0, "sgst": 0, "igst": 3000},
                {"rateBps": 1800, "taxable": 12000, "cgst": 0, "sgst": 0, "igst": 2160}]
  })J");
}

// A composition dealer: bill of supply, no tax, and an outlet that gives almost nothing.
Json compositionInvoice() {
  // Optional keys are simply absent here, unlike the nulls in the other fixtures, and hsn_sac is
  // an empty string, which must print no HSN text. The issue time already carries +05:30, so 10:00
  // prints unchanged.
  return Json::parse(R"J({
    "number": "QB2/24-25/000007", "issued_at": "2025-01-10T10:00:00+05:30", "doc_type": "bill_of_supply",
    "order_type": "delivery", "staff_name": "Vikram", "customer_phone": "9000000001",
    "lines": [{"name": "Masala Dosa", "hsn_sac": "", "qty": 2, "unit_price": 9000, "gross": 18000}],
    "totals": {"subtotal": 18000, "discount": 0, "service_charge": 0, "taxable": 18000,
               "cgst": 0, "sgst": 0, "igst": 0, "cess": 0, "round_off": 0, "total": 18000},
    "by_rate": [{"rateBps": 0, "taxable": 18000, "cgst": 0, "sgst": 0, "igst": 0}]
  })J");
}

// An expected rendering written from its own first line.
std::string page(const char* text) { return std::string(text).substr(1); }

// Renders a receipt at the outlet's own width, with 80 as the default. The e-bill link is fixed at
// 36 characters: with its "E-bill: " label it takes 44 columns, which fits the 48 of wide paper
// but has to be split on the 32 of narrow paper.
std::string receiptText(const Json& inv, const Json& outlet, bool drawer, std::optional<std::string> upi) {
  int paper = outlet.value("paper_width", 80);
  return renderText(receiptBytes(inv, outlet, drawer, "https://q.example/b/AbCdEfGhIjKlMnOp", upi), paper);
}

}  // namespace

// Quantities keep at most three decimals and lose trailing zeros, so 2.0004 prints as "2" and
// 0.125 stays whole. JSON may hold the same quantity as an integer or a floating-point number, and
// 2 and 2.0 must look alike on paper.
TEST(LayoutText, QuantityText) {
  struct Case {
    Json qty;
    const char* text;
  } cases[] = {{2, "2"}, {2.0, "2"}, {0, "0"}, {1.5, "1.5"}, {0.25, "0.25"}, {0.125, "0.125"},
               {1.2345, "1.234"}, {2.0004, "2"}, {-0.5, "-0.5"}, {1000000, "1000000"}};
  for (auto& c : cases) EXPECT_EQ(qtyText(c.qty), c.text) << c.qty.dump();
  // A numeric string is refused, not converted, and null is not read as zero.
  EXPECT_THROW(qtyText(Json("2")), LayoutError);
  EXPECT_THROW(qtyText(Json()), LayoutError);
}

// Rates arrive in hundredths of a percent. The fraction has to be padded before trailing zeros are
// dropped: 1805 is 18.05, not 18.5, and 1 is 0.01, whereas 1250 shortens to 12.5. The sign must
// survive as well, as in -250 giving -2.5.
TEST(LayoutText, RateText) {
  struct Case {
    int64_t bps;
    const char* text;
  } cases[] = {{500, "5"}, {250, "2.5"}, {1250, "12.5"}, {900, "9"}, {10, "0.1"}, {1, "0.01"},
               {2800, "28"}, {0, "0"}, {1805, "18.05"}, {-250, "-2.5"}};
  for (auto c : cases) EXPECT_EQ(rateText(c.bps), c.text) << c.bps;
}

// The stated offset is taken off first, then 5:30 is added: 08:00 at -04:00 is 12:00 UTC and
// prints as 17:30. Seconds are cut off, not rounded, so 18:29:59.999 UTC stays at 23:59 on 31
// December and does not tip into the new year. A bare date counts as midnight UTC, hence 05:30.
TEST(LayoutText, DatesPrintInIndianStandardTime) {
  struct Case {
    Json iso;
    const char* text;
  } cases[] = {
      {"2024-03-05T18:40:00Z", "06/03/2024 00:10"},
      {"2024-03-31T20:00:00Z", "01/04/2024 01:30"},  // crosses into the next financial year
      {"2024-12-31T18:29:59.999Z", "31/12/2024 23:59"},
      {"2024-03-05T18:40:00+05:30", "05/03/2024 18:40"},
      {"2024-03-05T08:00:00-04:00", "05/03/2024 17:30"},
      {"2024-03-05T18:40:00", "06/03/2024 00:10"},  // no zone: read as UTC
      {"2024-03-05", "05/03/2024 05:30"},
      {Json(), ""},
  };
  // Null is the one value here that yields empty text; the empty string below is an error.
  for (auto& c : cases) EXPECT_EQ(_fmtDate(c.iso), c.text) << c.iso.dump();
  // A number is refused even though it could be read as a Unix time, and month 13 is refused, not
  // carried over into the next year.
  for (Json bad : {Json("yesterday"), Json("2024-13-01T00:00:00Z"), Json(""), Json(1709664000)})
    EXPECT_THROW(_fmtDate(bad), LayoutError) << bad.dump();
}

// Compares the whole page, so the order of the blocks is fixed along with their text. The 500 bps
// rate prints as two rows of 2.5 %, with the taxable base on the CGST row alone. The drawer pulse
// must come after the last text line and before the feed and cut.
TEST(Receipt, TaxInvoiceWithCgstSgstDiscountAndUpi) {
  // Double-width text counts twice when centred: "Quillo Cafe" has 11 characters, so (48 - 22) / 2
  // = 13 blanks stand before it. TOTAL is only double height (1x2), which leaves the full 48
  // columns for its label and amount.
  EXPECT_EQ(receiptText(taxInvoice(), outletFull(), true, "upi://pay?pa=quillo@upi&am=344.00"), page(R"P(
B2x2|             Quillo Cafe
    |              Quillo Foods Pvt Ltd
    |            12 MG Road, Pune, 411001
    |                Ph: 020-5550100
    |             GSTIN: 27AAACQ1234A1Z5
    |             FSSAI: 11521998000123
    |------------------------------------------------
B   |                  TAX INVOICE
    |Bill: QA1/24-25/000042          01/04/2024 01:30
    |Dine-in - Table T4                       By Asha
    |Customer: Ravi 9876543210
    |------------------------------------------------
B   |Item  Qty x Rate                          Amount
    |Paneer Tikka + Extra cheese
    |2 x 150.00  HSN 996331                    300.00
    |Kaju Katli (kg)
    |0.5 x 40.00                                20.00
    |------------------------------------------------
    |Subtotal                                  320.00
    |Discount (Manual)                         -12.00
    |Service charge (optional)                  20.00
    |Taxable value                             328.00
    |CGST 2.5% on 328.00                         8.20
    |SGST 2.5%                                   8.20
    |Round off                                  -0.40
    |================================================
B1x2|TOTAL                                  Rs.344.00
    |================================================
    |               Scan to pay by UPI
[QR: upi://pay?pa=quillo@upi&am=344.00]
    |  E-bill: https://q.example/b/AbCdEfGhIjKlMnOp
    |                   Thank you!
    |               Powered by Quillo
[drawer pulse: pin 2, 50 ms on, 500 ms off]
    |
    |
    |
    |
[partial cut]
)P"));
}

// Takes the marker line out of the second rendering and expects the first one back, so a change
// anywhere else on the page fails without a second full page to maintain.
TEST(Receipt, ALaterCopySaysDuplicateUnderTheTitleAndNothingElseChanges) {
  Json inv = taxInvoice();
  const std::string first = receiptText(inv, outletFull(), false, std::nullopt);
  // The fixture has prints at 0, meaning no earlier copy; a count of 1 is enough to mark the next
  // one.
  inv["prints"] = 1;
  const std::string again = receiptText(inv, outletFull(), false, std::nullopt);
  EXPECT_EQ(first.find("DUPLICATE"), std::string::npos);
  const size_t title = again.find("TAX INVOICE"), dup = again.find("DUPLICATE");
  // Stops the test here if the marker is missing, because the line positions below are computed
  // from it.
  ASSERT_NE(dup, std::string::npos);
  // The line right after the title, centred and bold like it; the rest is the first copy.
  const size_t lineStart = again.rfind('\n', dup) + 1, lineEnd = again.find('\n', dup) + 1;
  // The line after the title must be the very line that holds the marker, with nothing in between.
  EXPECT_EQ(again.find('\n', title) + 1, lineStart);
  EXPECT_EQ(again.substr(0, lineStart) + again.substr(lineEnd), first);
}

// One IGST row per rate replaces the CGST and SGST pair, and zero discount, zero service charge
// and the absent round-off give no row. The address wraps at word ends: its first line is 47
// characters, and "Ring" would pass column 48.
TEST(Receipt, InterStateInvoiceWithIgstAndCess) {
  Json outlet = outletFull();
  // The header text joins the end of the outlet block. The footer text takes the place of "Thank
  // you!", and its rupee sign has to come out as "Rs." in plain characters, not as a picture.
  outlet["bill_header"] = "Open 8 am - 11 pm";
  outlet["bill_footer"] = "Visit again ₹ offers inside";
  EXPECT_EQ(receiptText(igstInvoice(), outlet, false, std::nullopt), page(R"P(
B2x2|             Quillo Cafe
    |              Quillo Foods Pvt Ltd
    |            12 MG Road, Pune, 411001
    |                Ph: 020-5550100
    |             GSTIN: 27AAACQ1234A1Z5
    |             FSSAI: 11521998000123
    |               Open 8 am - 11 pm
    |------------------------------------------------
B   |                  TAX INVOICE
    |Bill: QA1/24-25/000043          01/07/2024 11:45
    |Takeaway
    |Customer: Meera Traders
    |Bill to:
    |Meera Traders Private Limited
    |Unit 4, Second Floor, Prestige Tech Park, Outer
    |Ring Road, Bengaluru 560103
    |GSTIN: 29ABCDE1234F1Z5
    |------------------------------------------------
B   |Item  Qty x Rate                          Amount
    |Veg Thali
    |3 x 200.00  HSN 996331                    600.00
    |Cold Coffee
    |1 x 120.00  HSN 2202                      120.00
    |------------------------------------------------
    |Subtotal                                  720.00
    |Taxable value                             720.00
    |IGST 5% on 600.00                          30.00
    |IGST 18% on 120.00                         21.60
    |Cess                                       14.40
    |================================================
B1x2|TOTAL                                  Rs.786.00
    |================================================
    |  E-bill: https://q.example/b/AbCdEfGhIjKlMnOp
    |         Visit again Rs. offers inside
    |               Powered by Quillo
    |
    |
    |
    |
[partial cut]
)P"));
}

// An outlet without a name is headed "Quillo". The bill of supply carries the composition
// declaration under its title, wrapped and centred, and its zero-rate row prints no tax line. With
// no customer name, the phone number stands alone after "Customer:".
TEST(Receipt, CompositionBillOfSupply) {
  Json outlet = Json::parse(R"J({"composition": true, "gstin": "27AAACQ1234A1Z5", "city": ""})J");
  EXPECT_EQ(receiptText(compositionInvoice(), outlet, false, std::nullopt), page(R"P(
B2x2|                  Quillo
    |
    |------------------------------------------------
B   |                 BILL OF SUPPLY
    |  Composition taxable person, not eligible to
    |            collect tax on supplies
    |Bill: QB2/24-25/000007          10/01/2025 10:00
    |Delivery                               By Vikram
    |Customer: 9000000001
    |------------------------------------------------
B   |Item  Qty x Rate                          Amount
    |Masala Dosa
    |2 x 90.00                                 180.00
    |------------------------------------------------
    |Subtotal                                  180.00
    |Taxable value                             180.00
    |================================================
B1x2|TOTAL                                  Rs.180.00
    |================================================
    |  E-bill: https://q.example/b/AbCdEfGhIjKlMnOp
    |                   Thank you!
    |               Powered by Quillo
    |
    |
    |
    |
[partial cut]
)P"));
}

// Narrow paper has 32 columns, and a pair too wide for it wraps its left half. The date takes 16
// columns and a gap one, which leaves 15 for the bill number: its 16 characters break after the
// 15th, and the date stands beside the last piece. The e-bill link, having no spaces, is cut at 32
// characters in the same way.
TEST(Receipt, FiftyEightMillimetreOutlet) {
  Json outlet = outletFull();
  outlet["paper_width"] = 58;
  Json inv = taxInvoice();
  // A counter order without a table must print just "Counter", with no dash or table text after
  // it.
  inv["order_type"] = "counter";
  inv.erase("table_name");
  EXPECT_EQ(receiptText(inv, outlet, false, std::nullopt), page(R"P(
B2x2|     Quillo Cafe
    |      Quillo Foods Pvt Ltd
    |    12 MG Road, Pune, 411001
    |        Ph: 020-5550100
    |     GSTIN: 27AAACQ1234A1Z5
    |     FSSAI: 11521998000123
    |--------------------------------
B   |          TAX INVOICE
    |Bill:
    |QA1/24-25/00004
    |2               01/04/2024 01:30
    |Counter                  By Asha
    |Customer: Ravi 9876543210
    |--------------------------------
B   |Item  Qty x Rate          Amount
    |Paneer Tikka + Extra cheese
    |2 x 150.00  HSN 996331    300.00
    |Kaju Katli (kg)
    |0.5 x 40.00                20.00
    |--------------------------------
    |Subtotal                  320.00
    |Discount (Manual)         -12.00
    |Service charge (optional)  20.00
    |Taxable value             328.00
    |CGST 2.5% on 328.00         8.20
    |SGST 2.5%                   8.20
    |Round off                  -0.40
    |================================
B1x2|TOTAL                  Rs.344.00
    |================================
    |            E-bill:
    |https://q.example/b/AbCdEfGhIjKl
    |              MnOp
    |           Thank you!
    |       Powered by Quillo
    |
    |
    |
    |
[partial cut]
)P"));
}

// Quantity and name print at double height so they stand out, with add-ons and notes indented
// below in normal size. Null, empty and absent notes or add-ons must leave no line behind. The
// fired time of 18:40 UTC becomes 00:10 on the following day.
TEST(Kot, TakeawayTicketWithAddonsAndNotes) {
  Json kot = Json::parse(R"J({
    "id": "k1", "order_id": "o9", "number": "QA1-K0012", "station": "kitchen",
    "fired_at": "2024-03-05T18:40:00Z", "status": "fired",
    "lines": [
      {"order_line_id": "l1", "name": "Veg Burger (Large)", "qty": 2, "notes": "No onion, extra crispy",
       "addons": ["Cheese slice", "Jalapeño"]},
      {"order_line_id": "l2", "name": "Paneer Tikka", "qty": 0.25, "notes": null, "addons": []},
      {"order_line_id": "l3", "name": "French Fries", "qty": 1}
    ]})J");
  Json order = Json::parse(R"J({"id": "o9", "order_type": "takeaway", "table_name": null})J");
  // The add-on with a letter the code page lacks is a picture of its line; the rest is text.
  RenderedJob job = renderJob(kotBytes(kot, order, 80), 80);
  // The first image is indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(job.images.size(), 1u);
  // A picture spans the full printable width: 576 dots on 80 mm paper, which is 12 dots for each
  // of the 48 columns.
  EXPECT_EQ(job.images[0].width, 576);
  EXPECT_GT(job.images[0].inked(), 0);
  std::string expected = page(R"P(
B2x2|           KOT QA1-K0012
B   |               KITCHEN - takeaway
    |06/03/2024 00:10
    |------------------------------------------------
 1x2|2 x Veg Burger (Large)
    |   + Cheese slice
[image 576xH]
    |   * No onion, extra crispy
 1x2|0.25 x Paneer Tikka
 1x2|1 x French Fries
    |
    |
    |
    |
[partial cut]
)P");
  // The picture's height depends on how the text was drawn, so the placeholder is filled from the
  // job itself. Only the width and the picture's place in the ticket are fixed by the expected
  // page.
  expected.replace(expected.find("576xH"), 5, "576x" + std::to_string(job.images[0].height));
  EXPECT_EQ(job.text, expected);
}

// Pins the exact command bytes, which the rendered text cannot show. Styles are switched on before
// a line and back off after it, so the next line starts plain; leaving out a reset would carry
// bold or double size down the ticket.
TEST(Kot, DineInTicketBytesOn58mm) {
  Json kot = Json::parse(R"J({"number": "K-7", "station": "bar", "fired_at": "2024-03-05T18:40:00Z",
    "lines": [{"name": "Lassi", "qty": 1, "addons": ["Mango"], "notes": "chilled"}]})J");
  Json order = Json::parse(R"J({"order_type": "dine_in", "table_name": "T12"})J");
  // Turns readable text into the same hex form as the job, so the expected string can mix commands
  // and words.
  auto h = [](const std::string& s) { return hex(test::bytesOf(s)); };
  // 1B 61 sets alignment, 1B 45 bold and 1D 21 size, where 11 doubles both directions and 01 only
  // the height. The rule is 32 dashes for 58 mm paper. The job closes with a feed of four lines
  // (1B 64 04) and a partial cut (1D 56 42 00).
  EXPECT_EQ(hex(kotBytes(kot, order, 58)),
            "1B 40 1B 74 00 "                                                   // initialise, code table 0
            "1B 61 01 1B 45 01 1D 21 11 " + h("KOT K-7\n") + " 1D 21 00 1B 45 00 1B 61 00 "  // big title
            "1B 61 01 1B 45 01 " + h("BAR - Table T12\n") + " 1B 45 00 1B 61 00 " +       // station line
            h("06/03/2024 00:10\n") + " " + h(std::string(32, '-') + "\n") +
            " 1D 21 01 " + h("1 x Lassi\n") + " 1D 21 00 " + h("   + Mango\n") + " " + h("   * chilled\n") +
            " 1B 64 04 1D 56 42 00");
}

// A table name wins; when it is absent or empty, the order type prints as stored. The station is
// put in capitals whatever its case in the data. The ticket has no lines and no fired_at, and it
// must still lay out.
TEST(Kot, TheStationLineNamesTheTableOrTheOrderType) {
  Json kot = Json::parse(R"J({"number": "K-1", "station": "Tandoor", "lines": []})J");
  struct Case {
    Json order;
    const char* line;
  } cases[] = {
      {Json::parse(R"J({"order_type": "dine_in", "table_name": "T4"})J"), "TANDOOR - Table T4"},
      {Json::parse(R"J({"order_type": "delivery"})J"), "TANDOOR - delivery"},
      {Json::parse(R"J({"order_type": "counter", "table_name": ""})J"), "TANDOOR - counter"},
  };
  for (auto& c : cases) {
    std::string text = renderText(kotBytes(kot, c.order, 80), 80);
    // Rebuilds the centred line, bar and newline included, so that extra text on either side
    // fails. "TANDOOR - Table T4" is 18 characters, giving (48 - 18) / 2 = 15 blanks; for the 17
    // of "TANDOOR - counter" integer division also gives 15.
    EXPECT_NE(text.find(std::string("|") + std::string((48 - std::strlen(c.line)) / 2, ' ') + c.line + "\n"),
              std::string::npos)
        << text;
  }
}

// Each invoice case differs from a valid bill in one respect, and the error has to name the key or
// the format at fault, so that the message alone leads to the bad data.
TEST(Layouts, MalformedDocumentsFailWithAClearError) {
  // Both helpers take the document by value, so an edit stays in the copy and the next case starts
  // from the intact one.
  auto without = [](Json doc, const char* key) {
    doc.erase(key);
    return doc;
  };
  auto with = [](Json doc, const char* key, Json v) {
    doc[key] = std::move(v);
    return doc;
  };
  Json inv = taxInvoice();
  struct Case {
    const char* name;
    Json invoice;
    const char* says;
  } cases[] = {
      {"no totals", without(inv, "totals"), "\"totals\""},
      {"no lines", without(inv, "lines"), "\"lines\""},
      {"no number", without(inv, "number"), "\"number\""},
      {"lines not a list", with(inv, "lines", "x"), "\"lines\""},
      {"issued_at not ISO", with(inv, "issued_at", "31/03/2024"), "ISO-8601"},
      {"a total that is not paise", with(inv, "totals", Json::parse(R"J({"subtotal":1.5,"taxable":0,"total":0})J")),
       "\"subtotal\""},
      {"a line without qty", with(inv, "lines", Json::parse(R"J([{"name":"x","unit_price":1,"gross":1}])J")), "\"qty\""},
      {"a line without gross", with(inv, "lines", Json::parse(R"J([{"name":"x","qty":1,"unit_price":1}])J")),
       "\"gross\""},
      {"a tax row without rate", with(inv, "by_rate", Json::parse(R"J([{"taxable":1}])J")), "rateBps"},
      {"not an object", Json::array(), "not an object"},
  };
  // Only LayoutError is caught: an exception of another type escapes the loop and fails the test.
  // A case that lays out without error is recorded as a failure, and the remaining cases still
  // run.
  for (auto& c : cases) {
    try {
      receiptBytes(c.invoice, outletFull(), false, "", std::nullopt);
      ADD_FAILURE() << c.name << ": laid out";
    } catch (const LayoutError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // This ticket has no fired_at and is accepted as it stands below, so a missing time is allowed
  // while an unreadable one such as "soon" is an error.
  Json kot = Json::parse(R"J({"number": "K-1", "station": "bar", "lines": [{"name": "a", "qty": 1}]})J");
  EXPECT_THROW(kotBytes(without(kot, "number"), Json::object(), 80), LayoutError);
  EXPECT_THROW(kotBytes(without(kot, "station"), Json::object(), 80), LayoutError);
  EXPECT_THROW(kotBytes(without(kot, "lines"), Json::object(), 80), LayoutError);
  EXPECT_THROW(kotBytes(with(kot, "fired_at", "soon"), Json::object(), 80), LayoutError);
  EXPECT_THROW(kotBytes(with(kot, "lines", Json::parse(R"J([{"name": "a", "qty": "two"}])J")), Json::object(), 80),
               LayoutError);
  // The unedited ticket passes, which shows that the throws above come from the single key changed
  // in each.
  EXPECT_NO_THROW(kotBytes(kot, Json(), 80));  // an order without keys only loses its station text
}

TEST(Layouts, AnItemWithoutANameStillPrints) {
  // A nameless line is odd data, not a reason to lose the whole bill or ticket.
  Json inv = taxInvoice();
  // An empty name is tolerated, in contrast to a missing quantity or gross amount, which rejects
  // the bill.
  inv["lines"][0]["name"] = "";
  std::string receipt = renderText(receiptBytes(inv, outletFull(), false, "", std::nullopt), 80);
  EXPECT_NE(receipt.find("TOTAL"), std::string::npos) << receipt;

  // Covers three ways a name can be lacking: an empty string, an add-on object that holds only an
  // id, and a line with no name key.
  Json kot = Json::parse(R"J({"number": "K-1", "station": "bar",
    "lines": [{"name": "", "qty": 2, "addons": [{"id": "a1"}]}, {"qty": 1}]})J");
  std::string ticket = renderText(kotBytes(kot, Json::object(), 80), 80);
  // The newline straight after "x" checks that no trailing blank is left where the name would have
  // been.
  EXPECT_NE(ticket.find(" 1x2|2 x\n"), std::string::npos) << ticket;
  EXPECT_NE(ticket.find("|   +\n"), std::string::npos) << ticket;
  EXPECT_NE(ticket.find(" 1x2|1 x\n"), std::string::npos) << ticket;
}

// Uses an outlet with no keys and a customer with no details, so a label printed without its value
// would show up in the searches below.
TEST(Receipt, OptionalLinesAndTheDrawer) {
  Json inv = compositionInvoice();
  inv["customer_phone"] = nullptr;
  Bytes noDrawer = receiptBytes(inv, Json::object(), false, "e", std::nullopt);
  Bytes drawer = receiptBytes(inv, Json::object(), true, "e", std::nullopt);
  std::string a = hex(noDrawer), b = hex(drawer);
  // 1B 70 is the drawer command; without the drawer flag it must not occur in the job, or the till
  // would open on a plain reprint.
  EXPECT_EQ(a.find("1B 70"), std::string::npos);
  // The pulse sits just before the cut.
  EXPECT_EQ(b.substr(b.size() - std::string("1B 70 00 19 FA 1B 64 04 1D 56 42 00").size()),
            "1B 70 00 19 FA 1B 64 04 1D 56 42 00");
  // The same bytes serve for the text check, so both halves of the test look at one layout.
  std::string text = renderText(noDrawer, 80);
  EXPECT_EQ(text.find("Customer"), std::string::npos) << text;
  EXPECT_EQ(text.find("GSTIN"), std::string::npos) << text;
}

// Runs at both widths and looks only for the essential words, which leaves the rest of the page
// free to change. The trace names the width that failed.
TEST(TestPage, SaysThePrinterWasReachedAndCutsAtEitherWidth) {
  for (int paper : {58, 80}) {
    SCOPED_TRACE(paper);
    // This local variable hides the page helper inside the loop.
    const Bytes page = testPageBytes(paper);
    const std::string text = renderText(page, paper);
    EXPECT_NE(text.find("Quillo"), std::string::npos) << text;
    EXPECT_NE(text.find("Test print OK"), std::string::npos) << text;
    EXPECT_NE(text.find(" cut]"), std::string::npos) << text;
  }
}

// The tax amounts are cleared in the totals and in the rate rows alike, so that the document stays
// consistent at 72000. The rate rows themselves remain, with rates of 5 % and 18 %, and the layout
// has to hold them back.
TEST(Receipt, AnOrderSummaryLeavesTheGstToTheOperator) {
  Json summary = igstInvoice();
  summary["doc_type"] = "order_summary";
  summary["tax_by_operator"] = true;
  summary["customer_gstin"] = nullptr;
  summary["totals"] = Json{{"subtotal", 72000}, {"discount", 0}, {"service_charge", 0}, {"taxable", 72000},
                           {"cgst", 0},         {"sgst", 0},     {"igst", 0},           {"cess", 0},
                           {"total", 72000}};
  // The loop takes a reference; a copy would leave the old igst amounts in the document.
  for (Json& r : summary["by_rate"]) r["igst"] = 0;
  const std::string text = receiptText(summary, outletFull(), false, std::nullopt);
  EXPECT_NE(text.find("Order summary"), std::string::npos) << text;
  EXPECT_EQ(text.find("TAX INVOICE"), std::string::npos) << text;
  // The notice breaks after "under": that line is 41 characters, and " section" would make it 49,
  // one more than fits.
  EXPECT_NE(text.find("|GST paid by the e-commerce operator under\n    |section 9(5)\n"), std::string::npos) << text;
  // No tax rows of zero, which would read as if the outlet charged GST at 0 %.
  EXPECT_EQ(text.find("IGST"), std::string::npos) << text;
  EXPECT_EQ(text.find("CGST"), std::string::npos) << text;
}

// The first time on the slip is the bill's issue, 06:15 UTC shown as 11:45, and the second is the
// cancellation, 06:40 UTC shown as 12:10. Both refunds get their own line, and together they make
// up the bill total: 50000 + 28600 = 78600.
TEST(CancelSlip, SaysWhichBillWasCancelledWhyAndWhatWasGivenBack) {
  Json bill = igstInvoice();
  bill["status"] = "cancelled";
  bill["cancel_reason"] = "Billed to the wrong table";
  bill["cancelled_at"] = "2024-07-01T06:40:00.000Z";
  // A table is named even on a takeaway bill, so the place line shows both parts.
  bill["table_name"] = "T4";
  // Payment methods come as stored codes and must print as words: upi_static reads "UPI QR".
  Json refunds = Json::array({Json{{"method", "cash"}, {"amount", 50000}}, Json{{"method", "upi_static"}, {"amount", 28600}}});
  EXPECT_EQ(renderText(cancelSlipBytes(bill, outletFull(), refunds), 80), page(R"P(
B   |                  Quillo Cafe
B2x2|               CANCELLED
    |Bill: QA1/24-25/000043          01/07/2024 11:45
    |Takeaway - Table T4
    |Bill total                             Rs.786.00
    |------------------------------------------------
    |Reason: Billed to the wrong table
    |Cancelled                       01/07/2024 12:10
    |Refund Cash                            Rs.500.00
    |Refund UPI QR                          Rs.286.00
    |
    |
    |
    |
[partial cut]
)P"));
  EXPECT_THROW(cancelSlipBytes(Json::array(), outletFull(), refunds), LayoutError);
}

// The kitchen's tickets that are not KOTs: a voided item says what to stop making and why; a
// moved table says where its items go now.
TEST(KitchenTicket, AVoidSaysCancelledWithTheTableKotItemQuantityAndReason) {
  Json ticket = Json::parse(R"J({"kind": "void", "station": "tandoor", "place": "T2", "kot_number": "QA1-K0012",
    "name": "Butter Naan", "qty": 2, "reason": "Wrong item", "at": "2024-03-05T18:40:00Z"})J");
  EXPECT_EQ(renderText(kitchenTicketBytes(ticket, 80), 80), page(R"P(
B2x2|               CANCELLED
B   |               TANDOOR - Table T2
    |KOT QA1-K0012
    |06/03/2024 00:10
    |------------------------------------------------
 1x2|2 x Butter Naan
    |Reason: Wrong item
    |
    |
    |
    |
[partial cut]
)P"));
  // The ticket was valid a moment ago, so this throw is due to the missing reason alone.
  ticket.erase("reason");
  EXPECT_THROW(kitchenTicketBytes(ticket, 80), LayoutError);
  // The kind selects the layout, and an unknown one is an error, not a blank ticket.
  EXPECT_THROW(kitchenTicketBytes(Json{{"kind", "lost"}, {"station", "bar"}}, 80), LayoutError);
}

// On 58 mm paper a picture is 384 dots wide, 12 for each of the 32 columns.
TEST(KitchenTicket, AMoveNamesBothTablesWithTheArrowDrawnAsAPicture) {
  Json ticket = Json::parse(R"J({"kind": "moved", "station": "bar", "from": "T2", "to": "T5",
    "at": "2024-03-05T18:40:00Z"})J");
  RenderedJob job = renderJob(kitchenTicketBytes(ticket, 58), 58);
  // The arrow is not in the printer's code page: the heading is a picture of "MOVED T2 → T5",
  // drawn as the heading would be set.
  ASSERT_EQ(job.images.size(), 1u);
  // Compares the picture dot for dot with one drawn directly in the heading's style: centred,
  // bold, double width and double height. A change of that style in the layout has to be made here
  // too.
  EXPECT_EQ(job.images[0], rasterText("MOVED T2 \u2192 T5", "", 384, TextStyle{1, true, 2, 2}));
  EXPECT_NE(job.text.find("BAR"), std::string::npos) << job.text;
  // Searches only for the start of the sentence, 27 characters that fit on one line of 32, so a
  // break further on does not matter.
  EXPECT_NE(job.text.find("Items of table T2 now go to"), std::string::npos) << job.text;
}

// Two notes from different places are told apart: the order's note applies to the whole ticket and
// precedes the items, while a line's own note stays beneath its item.
TEST(Kot, TheOrdersKitchenNoteStandsAboveTheItems) {
  Json kot = Json::parse(R"J({"number": "K-7", "station": "kitchen", "fired_at": "2024-03-05T18:40:00Z",
    "lines": [{"name": "Dal Makhani", "qty": 1, "notes": "Less spicy", "addons": []}]})J");
  Json order = Json::parse(R"J({"order_type": "dine_in", "table_name": "T5", "kitchen_note": "Guest allergic to nuts"})J");
  const std::string text = renderText(kotBytes(kot, order, 80), 80);
  const size_t note = text.find("NOTE: Guest allergic to nuts"), item = text.find("1 x Dal Makhani"),
               lineNote = text.find("   * Less spicy");
  // Both positions are confirmed before they are compared, because npos is the largest size_t and
  // a missing item would otherwise count as standing after the note.
  ASSERT_NE(note, std::string::npos) << text;
  ASSERT_NE(item, std::string::npos) << text;
  EXPECT_LT(note, item);
  EXPECT_GT(lineNote, item);
}

// A name in an Indian script reaches every printed document as a picture of its own line, at the
// outlet's paper width; the lines around it stay characters and nothing prints as "?".
TEST(Layouts, NamesInIndianScriptsPrintAsPicturesOnBillsSlipsAndTickets) {
  struct Case {
    const char* name;
    int paper;
    Bytes job;
    const char* latin;  // a line that stays characters
    size_t images;
  };
  Json bill = taxInvoice();
  // One name mixes scripts, and its Latin part goes into the same picture.
  bill["lines"][0]["name"] = "पनीर कुलचा (Paneer Kulcha)";
  // Staff stand on the right of the order type, so that row turns into a picture as a whole:
  // together with the item name it makes two for the bill.
  bill["staff_name"] = "ஆஷா";  // on the right of a pair
  Json narrow = outletFull();
  narrow["paper_width"] = 58;
  Json slip = igstInvoice();
  slip["cancel_reason"] = "ভুল টেবিলে বিল";
  slip["cancelled_at"] = "2024-07-01T06:40:00Z";
  // Name, add-on and note are each in a different script and on a line of their own, hence three
  // pictures.
  Json ticket = Json::parse(R"J({"number": "K-9", "station": "tandoor", "fired_at": "2024-03-05T18:40:00Z",
    "lines": [{"name": "ತಂದೂರಿ ರೋಟಿ", "qty": 2, "addons": ["ਮੱਖਣ"], "notes": "ઓછું તીખું"}]})J");
  const Case cases[] = {
      {"bill, 80 mm", 80, receiptBytes(bill, outletFull(), false, "https://q.example/b/x", std::nullopt),
       "2 x 150.00  HSN 996331", 2},
      {"bill, 58 mm", 58, receiptBytes(bill, narrow, false, "https://q.example/b/x", std::nullopt), "TAX INVOICE", 2},
      {"cancelled bill's slip", 80, cancelSlipBytes(slip, outletFull(), Json::array()), "CANCELLED", 1},
      {"ticket", 80, kotBytes(ticket, Json::object(), 80), "KOT K-9", 3},
  };
  for (const Case& c : cases) {
    RenderedJob job = renderJob(c.job, c.paper);
    EXPECT_EQ(job.images.size(), c.images) << c.name << "\n" << job.text;
    for (const Bitmap& img : job.images) {
      EXPECT_EQ(img.width, c.paper == 58 ? 384 : 576) << c.name;
      // A minimum of inked dots guards against a picture of the right size that came out empty or
      // nearly so.
      EXPECT_GT(img.inked(), 100) << c.name;
      // The size in the text marks where the picture stands, which ties the image list to the
      // rendered page.
      EXPECT_NE(job.text.find("[image " + std::to_string(img.width) + "x" + std::to_string(img.height) + "]"),
                std::string::npos)
          << c.name;
    }
    EXPECT_NE(job.text.find(c.latin), std::string::npos) << c.name << "\n" << job.text;
    // A question mark is what a character outside the code page would turn into, so none may
    // appear.
    EXPECT_EQ(job.text.find('?'), std::string::npos) << c.name << "\n" << job.text;
  }
}

// The day's figures on paper: the heading says which report it is, every section its lines with
// their counts, and a Z report ends with the cash counted and how far it is from what was expected.
TEST(DayReportPaper, AZReportOn58mmEndsWithTheCountAndTheDifference) {
  Json outlet = outletFull();
  outlet["paper_width"] = 58;
  // "Order types" has no lines and must vanish together with its heading and rule. A count prints
  // in brackets after the label, and a line without one shows the label alone.
  const Json figures = Json::parse(R"J({
    "business_day": "2026-12-15", "first_bill": "A/26-27/000001", "last_bill": "A/26-27/000004",
    "sections": [
      {"title": "Sales", "lines": [{"label": "Bills issued", "count": 4, "amount": 286850},
                                   {"label": "Net sales", "amount": 215476}]},
      {"title": "Order types", "lines": []},
      {"title": "Cash", "lines": [{"label": "Opening cash", "amount": 200000},
                                  {"label": "Expected cash", "amount": 244100}]}
    ],
    "cash": {"expected": 244100}
  })J");
  // The count is taken from the top-level cash object, not from the one inside the report: 243100
  // counted less 244100 expected is -1000, printed as -10.00.
  Json z{{"kind", "z_report"},
         {"number", "A/Z2627/000001"},
         {"business_day", "2026-12-15"},
         {"closed_at", "2026-12-15T17:30:00Z"},
         {"device_name", "Till 1"},
         {"staff_name", "Asha"},
         {"unsynced", 3},
         {"report", figures},
         {"cash", {{"expected", 244100}, {"counted", 243100}, {"difference", -1000}}}};
  // The layout reads its width from the outlet, so the 58 given to the renderer has to agree with
  // the paper_width set above. The business day prints as stored, while the closing time is
  // converted: 17:30 UTC becomes 23:00.
  EXPECT_EQ(renderText(dayReportBytes(z, outlet), 58), page(R"P(
B2x2|     Quillo Cafe
    |      Quillo Foods Pvt Ltd
    |    12 MG Road, Pune, 411001
    |        Ph: 020-5550100
    |     GSTIN: 27AAACQ1234A1Z5
    |     FSSAI: 11521998000123
    |--------------------------------
B2x2|        Z REPORT
    |No.               A/Z2627/000001
    |Closed          15/12/2026 23:00
    |Business day: 2026-12-15
    |Terminal: Till 1
    |First bill        A/26-27/000001
    |Last bill         A/26-27/000004
    |--------------------------------
B   |Sales
    |Bills issued (4)         2868.50
    |Net sales                2154.76
    |--------------------------------
B   |Cash
    |Opening cash             2000.00
    |Expected cash            2441.00
    |================================
    |Cash counted             2431.00
B   |Difference                -10.00
    |================================
    |Closed with 3 changes not yet
    |synced
    |By Asha
    |
    |
    |
    |
[partial cut]
)P"));

  // An X report has no number and no count, and prints when it was taken.
  Json x{{"kind", "x_report"}, {"business_day", "2026-12-15"}, {"at", "2026-12-15T09:00:00Z"}, {"report", figures}};
  const std::string text = renderText(dayReportBytes(x, outletFull()), 80);
  EXPECT_NE(text.find("X REPORT"), std::string::npos);
  EXPECT_NE(text.find("|Printed"), std::string::npos);
  EXPECT_NE(text.find("15/12/2026 14:30\n"), std::string::npos);
  EXPECT_EQ(text.find("Cash counted"), std::string::npos);
  EXPECT_EQ(text.find("Z REPORT"), std::string::npos);

  // Each breakage starts from a fresh copy of the valid report, so the second throw comes from the
  // missing cash and not from the sections removed before it. A Z report without its count is
  // refused.
  Json broken = z;
  broken["report"].erase("sections");
  EXPECT_THROW(dayReportBytes(broken, outlet), LayoutError);
  broken = z;
  broken.erase("cash");
  EXPECT_THROW(dayReportBytes(broken, outlet), LayoutError);
}
