/*
 * Works out what chosen lines of a bill give back by calculating the bill anew from its stored
 * lines. creditFor first has recalculate rebuild the input and compare the outcome with the stored
 * totals, then takes each pick's proportional share of its line's result. wholeBill prepares the
 * picks for a full credit, to be passed on to creditFor.
 */
#include "pos_core/domain/credit_note.hpp"

#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "pos_core/domain/gst.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/text.hpp"

namespace pos {

namespace {

// The bill's calculation as it was made: its lines, its applied discount and service charge.
TaxBillResult recalculate(const Json& invoice) {
  const Json& lines = field(invoice, "lines");
  const Json& totals = field(invoice, "totals");
  if (!lines.is_array()) throw std::invalid_argument("The bill has no lines");
  TaxBillInput in;
  in.interState = isTrue(invoice, "inter_state");
  in.discount = int64(totals, "discount");
  in.serviceChargeBps = static_cast<int>(int64(invoice, "service_charge_bps"));
  in.composition = str(invoice, "doc_type") == "bill_of_supply";
  // Round-off is left out because only the taxable value and the tax heads are compared and
  // credited here.
  in.roundOff = false;
  for (const Json& l : lines) {
    TaxLineInput t;
    t.name = str(l, "name");
    t.qty = field(l, "qty").is_number() ? field(l, "qty").get<double>() : 0;
    t.unitPrice = int64(l, "unit_price");
    t.rateBps = static_cast<int>(int64(l, "rate_bps"));
    t.priceIncludesTax = isTrue(l, "price_includes_tax");
    t.nonItem = str(l, "kind", "item") != "item";
    in.lines.push_back(std::move(t));
  }
  TaxBillResult calc = calculateBill(in);
  if (isTrue(invoice, "tax_by_operator")) leaveTaxToOperator(calc, false);
  // Only a bill whose lines still make its totals can be credited line by line.
  const std::pair<const char*, int64_t> again[] = {
      {"taxable", calc.taxable}, {"cgst", calc.cgst}, {"sgst", calc.sgst}, {"igst", calc.igst}, {"cess", calc.cess}};
  for (const auto& [key, amount] : again)
    if (int64(totals, key) != amount)
      throw std::invalid_argument("The bill's lines do not add up to its " + std::string(key));
  return calc;
}

// part × amount / whole, to the nearest paisa.
int64_t share(int64_t amount, double part, double whole) {
  // A full quantity returns the amount itself, with no floating-point step. Otherwise 1 of 3 from
  // 1000 is 333.33, rounded to 333.
  if (part >= whole) return amount;
  return roundHalfUp(static_cast<double>(amount) * part / whole);
}

}  // namespace

std::vector<CreditPick> wholeBill(const Json& invoice) {
  std::vector<CreditPick> picks;
  const Json& lines = field(invoice, "lines");
  if (lines.is_array())
    for (size_t i = 0; i < lines.size(); ++i) {
      const Json& q = field(lines[i], "qty");
      // A quantity that is not a number becomes 0, which creditFor refuses.
      picks.push_back({i, q.is_number() ? q.get<double>() : 0});
    }
  return picks;
}

CreditAmounts creditFor(const Json& invoice, const std::vector<CreditPick>& picks) {
  // Runs before the picks are looked at, so a bill that does not add up throws even with no picks.
  const TaxBillResult calc = recalculate(invoice);
  CreditAmounts out;
  std::set<size_t> seen;
  for (const CreditPick& p : picks) {
    if (p.line >= calc.lines.size()) throw std::invalid_argument("The bill has no line " + std::to_string(p.line + 1));
    if (!seen.insert(p.line).second) throw std::invalid_argument("A line is credited once");
    const TaxLineResult& l = calc.lines[p.line];
    // Written as a negation so that a NaN quantity is refused too.
    if (!(p.qty > 0) || p.qty > l.qty)
      throw std::invalid_argument("Credit between 0 and " + quantityText(l.qty) + " of " + l.name);
    CreditLine c{p.line, p.qty, share(l.taxable, p.qty, l.qty), share(l.cgst, p.qty, l.qty),
                 share(l.sgst, p.qty, l.qty), share(l.igst, p.qty, l.qty), share(l.cess, p.qty, l.qty)};
    // The totals add up the rounded shares, so the credited lines sum to them exactly.
    out.taxable += c.taxable;
    out.cgst += c.cgst;
    out.sgst += c.sgst;
    out.igst += c.igst;
    out.cess += c.cess;
    out.lines.push_back(c);
  }
  return out;
}

}  // namespace pos
