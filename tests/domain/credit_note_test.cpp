/*
 * Checks the money a credit note gives back against the bill it is drawn on. paidBill runs an
 * order through computeBill and lays the result out as an invoice document, so the expected
 * figures come from that calculation and not from typed numbers. creditFor then takes the document
 * with picks of a line index and a quantity. One test compares full, single-line and partial
 * credits with the bill's totals, the other hands over picks and totals that must be refused.
 */
#include <gtest/gtest.h>

#include "pos_core/domain/bill.hpp"
#include "pos_core/domain/credit_note.hpp"

using namespace pos;

namespace {

// Amounts are whole paise and rates basis points, so 28000 at 500 is 280 rupees at 5 %.
Json line(const char* id, const char* name, double qty, int64_t price, int rate, bool inclusive = false) {
  return Json{{"id", id},       {"name", name},         {"qty", qty},          {"unit_price", price},
              {"rate_bps", rate}, {"price_includes_tax", inclusive}, {"status", "fired"}, {"kind", "item"}};
}

// A bill as the terminal issues it, from the same calculation: three lines at two rates, a 10 %
// discount and an accepted service charge of 7.5 %.
Json paidBill(bool interState = false) {
  Json order{{"id", "o1"},
             {"order_type", "dine_in"},
             {"discount_bps", 1000},
             {"service_charge_accepted", true},
             {"customer_gstin", interState ? Json("07AAACR5055K1Z9") : Json()},
             {"lines", Json::array({line("a", "Paneer Tikka", 2, 28000, 500), line("b", "Beer", 3, 22000, 1800, true),
                                    line("c", "Naan", 4, 6000, 500)})}};
  Json outlet{{"state_code", "29"}, {"service_charge_bps", 750}, {"round_off", true}};
  BillPreview p = computeBill(order, outlet);
  Json lines = Json::array();
  for (size_t i = 0; i < p.size(); ++i) {
    Json l = p.lineDoc(i);
    l["gross"] = p.calc.lines[i].gross;
    lines.push_back(l);
  }
  const TaxBillResult& c = p.calc;
  return Json{{"number", "A/26-27/000009"},
              {"doc_type", "tax_invoice"},
              {"inter_state", p.pos.interState},
              {"service_charge_bps", p.scBps},
              {"lines", lines},
              {"totals", {{"subtotal", c.subtotal}, {"discount", c.discount}, {"service_charge", c.serviceCharge},
                          {"taxable", c.taxable}, {"cgst", c.cgst}, {"sgst", c.sgst}, {"igst", c.igst},
                          {"cess", c.cess}, {"round_off", c.roundOff}, {"total", c.total}}}};
}

}  // namespace

TEST(CreditNote, TheGstGivenBackIsTheOriginalLinesShare) {
  for (bool interState : {false, true}) {
    SCOPED_TRACE(interState ? "inter-state" : "intra-state");
    const Json bill = paidBill(interState);
    const Json& t = bill["totals"];

    // The whole bill: exactly what the bill charged, before its round-off.
    CreditAmounts all = creditFor(bill, wholeBill(bill));
    EXPECT_EQ(all.taxable, t["taxable"]);
    EXPECT_EQ(all.cgst, t["cgst"]);
    EXPECT_EQ(all.sgst, t["sgst"]);
    EXPECT_EQ(all.igst, t["igst"]);
    EXPECT_EQ(all.total(), t["total"].get<int64_t>() - t["round_off"].get<int64_t>());

    // Line by line, the parts add up to the whole.
    int64_t taxable = 0, tax = 0;
    for (size_t i = 0; i < 3; ++i) {
      // The pick names the full quantity sold. The sums below are compared exactly, so a paisa
      // lost or gained by rounding a single line would fail.
      CreditAmounts one = creditFor(bill, {{i, bill["lines"][i]["qty"].get<double>()}});
      taxable += one.taxable;
      tax += one.cgst + one.sgst + one.igst;
    }
    EXPECT_EQ(taxable, all.taxable);
    EXPECT_EQ(tax, all.cgst + all.sgst + all.igst);

    // One of two Paneer Tikka: half of that line, at its own 5 %.
    CreditAmounts whole = creditFor(bill, {{0, 2}});
    CreditAmounts half = creditFor(bill, {{0, 1}});
    EXPECT_NEAR(static_cast<double>(half.taxable), whole.taxable / 2.0, 0.5);
    EXPECT_NEAR(static_cast<double>(half.cgst + half.igst), (whole.cgst + whole.igst) / 2.0, 0.5);
    // The beer is taxed at 18 %: its credit carries 18 % of its taxable value.
    CreditAmounts beer = creditFor(bill, {{1, 3}});
    // The line and its service charge are taxed in separate roundings, and so are the two tax
    // halves: four roundings of up to half a paisa make the 2.0.
    EXPECT_NEAR(static_cast<double>(beer.cgst + beer.sgst + beer.igst), beer.taxable * 0.18, 2.0);
  }
}

TEST(CreditNote, RefusesWhatTheBillDoesNotHave) {
  const Json bill = paidBill();
  Json tampered = bill;
  // One paisa more than the lines add up to. The pick used with this bill is valid by itself, so
  // the totals are what gets refused.
  tampered["totals"]["cgst"] = tampered["totals"]["cgst"].get<int64_t>() + 1;
  struct Case {
    const char* what;
    Json invoice;
    // The doubled pick asks for 1 + 1 = 2, no more than the 2 sold, so the repeat is refused and
    // not the quantity.
    std::vector<CreditPick> picks;
  } cases[] = {
      {"no such line", bill, {{7, 1}}},
      {"nothing of a line", bill, {{0, 0}}},
      {"more than was sold", bill, {{0, 3}}},
      {"a line twice", bill, {{0, 1}, {0, 1}}},
      {"lines that no longer make the totals", tampered, {{0, 1}}},
  };
  for (const Case& c : cases) EXPECT_THROW(creditFor(c.invoice, c.picks), std::invalid_argument) << c.what;
}
