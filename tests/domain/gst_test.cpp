/*
 * Checks the GST arithmetic of a bill and its JSON form. The helpers build a TaxLineInput or a
 * whole worked bill, calculateBill turns a TaxBillInput into figures per line, totals and a
 * summary by rate, and expectLine compares a line with a typed row. Hand-worked cases come first,
 * then a random test checks the rules on many bills, and further tests cover refused input, state
 * codes and place of supply. The last group takes input and results through JSON and back and
 * checks the error texts. Amounts are paise, rates are basis points.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <stdexcept>

#include "pos_core/domain/gst.hpp"

using namespace pos;

namespace {

TaxLineInput line(std::string name, double qty, int64_t price, int rate, bool inclusive = false,
                  bool nonItem = false) {
  TaxLineInput l;
  // The id is copied before name is moved from; the other way round it would be left with an
  // unspecified string.
  l.id = name;
  l.name = std::move(name);
  l.qty = qty;
  l.unitPrice = price;
  l.rateBps = rate;
  l.priceIncludesTax = inclusive;
  l.nonItem = nonItem;
  return l;
}

TaxBillInput workedExample(bool paneerInclusive) {
  TaxBillInput in;
  // 15750 is 15000 plus 5 %, so both variants start from the same price before tax. They differ in
  // how the discount is shared, since that goes by gross: 31500 : 10000 instead of 30000 : 10000.
  in.lines = {paneerInclusive ? line("Paneer", 2, 15750, 500, true) : line("Paneer", 2, 15000, 500),
              line("Soda", 1, 10000, 1800)};
  in.discount = 1000;
  in.serviceChargeBps = 1000;
  in.roundOff = true;
  return in;
}

// Rows are filled by position, so the order of these fields must match the figures typed in the
// tests.
struct LineRow {
  int64_t gross, discount, serviceCharge, taxable, cgst, sgst, igst;
};

void expectLine(const TaxLineResult& r, const LineRow& e, const std::string& what) {
  EXPECT_EQ(r.gross, e.gross) << what;
  EXPECT_EQ(r.discount, e.discount) << what;
  EXPECT_EQ(r.serviceCharge, e.serviceCharge) << what;
  EXPECT_EQ(r.taxable, e.taxable) << what;
  EXPECT_EQ(r.cgst, e.cgst) << what;
  EXPECT_EQ(r.sgst, e.sgst) << what;
  EXPECT_EQ(r.igst, e.igst) << what;
}

}  // namespace

TEST(Gst, TwoLineBillWithDiscountServiceChargeAndRoundOff) {
  auto r = calculateBill(workedExample(false));
  ASSERT_EQ(r.lines.size(), 2u);
  // The discount is shared by gross, 1000 × 30000 / 40000 = 750. The 10 % service charge on the
  // 39000 left is 3900 and is shared by what remains of each line: 2925 and 975.
  expectLine(r.lines[0], {30000, 750, 2925, 32175, 804, 804, 0}, "Paneer");
  // Tax on the service charge is rounded apart from tax on the line: 9750 × 9 % = 877.5 → 878 and
  // 975 × 9 % = 87.75 → 88, together 966. Taxing 10725 at once would give 965.
  expectLine(r.lines[1], {10000, 250, 975, 10725, 966, 966, 0}, "Soda");
  EXPECT_EQ(r.subtotal, 40000);
  EXPECT_EQ(r.discount, 1000);
  EXPECT_EQ(r.serviceCharge, 3900);
  EXPECT_EQ(r.taxable, 42900);
  EXPECT_EQ(r.cgst, 1770);
  EXPECT_EQ(r.sgst, 1770);
  EXPECT_EQ(r.igst, 0);
  EXPECT_EQ(r.cess, 0);
  // 42900 + 2 × 1770 = 46440, brought to the nearest whole rupee.
  EXPECT_EQ(r.roundOff, -40);
  EXPECT_EQ(r.total, 46400);
  ASSERT_EQ(r.byRate.size(), 2u);
  EXPECT_EQ(r.byRate[0].rateBps, 500);
  EXPECT_EQ(r.byRate[0].taxable, 32175);
  EXPECT_EQ(r.byRate[0].cgst, 804);
  EXPECT_EQ(r.byRate[0].qty, 2);
  EXPECT_FALSE(r.byRate[0].hsnSac.has_value());
  EXPECT_EQ(r.byRate[1].rateBps, 1800);
  EXPECT_EQ(r.byRate[1].taxable, 10725);
  EXPECT_EQ(r.byRate[1].sgst, 966);
  EXPECT_EQ(r.lines[0].name, "Paneer");
  EXPECT_EQ(r.lines[0].unitPrice, 15000);
}

TEST(Gst, PriceIncludesTaxVariant) {
  // Without the service charge the inclusive line shows the figures before it is added.
  auto in = workedExample(true);
  in.serviceChargeBps = 0;
  auto r = calculateBill(in);
  // Tax is taken out of the discounted price: 31500 − 759 = 30741, divided by 1.05 is 29277, and
  // the remaining 1464 is split into 732 and 732.
  expectLine(r.lines[0], {31500, 759, 0, 29277, 732, 732, 0}, "Paneer incl.");
  expectLine(r.lines[1], {10000, 241, 0, 9759, 878, 878, 0}, "Soda");
  EXPECT_EQ(r.lines[0].taxable + r.lines[0].cgst + r.lines[0].sgst, 31500 - 759);

  // With it: sc = pct(29277 + 9759, 1000) = 3904, split 3 : 1 (2928, 976) and taxed at each
  // line's rate (73.2 → 73, 87.84 → 88).
  auto s = calculateBill(workedExample(true));
  expectLine(s.lines[0], {31500, 759, 2928, 32205, 805, 805, 0}, "Paneer incl. + sc");
  expectLine(s.lines[1], {10000, 241, 976, 10735, 966, 966, 0}, "Soda + sc");
  EXPECT_EQ(s.serviceCharge, 3904);
  EXPECT_EQ(s.total, 46500);
  EXPECT_EQ(s.roundOff, 18);  // 42940 + 2 × 1771 = 46482
}

TEST(Gst, SingleLineCases) {
  // With tax inside the price, 10000 / 1.05 rounds to 9524 and the tax is the remainder, 476. CGST
  // and SGST on 100 paise are 2.5 each and round up to 3, so that sale bears 6 within a state and
  // 5 between states. A gross of −500 gets a discount of −500, which brings its net to 0.
  struct Case {
    const char* what;
    TaxLineInput in;
    bool interState;
    LineRow expect;
  } cases[] = {
      {"inter-state inclusive", line("x", 1, 10000, 500, true), true, {10000, 0, 0, 9524, 0, 0, 476}},
      {"intra-state inclusive", line("x", 1, 10000, 500, true), false, {10000, 0, 0, 9524, 238, 238, 0}},
      {"intra-state halves round each", line("x", 1, 100, 500), false, {100, 0, 0, 100, 3, 3, 0}},
      {"inter-state whole tax", line("x", 1, 100, 500), true, {100, 0, 0, 100, 0, 0, 5}},
      {"inclusive at rate 0 is exclusive", line("x", 1, 10000, 0, true), false, {10000, 0, 0, 10000, 0, 0, 0}},
      {"fractional qty rounds half up", line("x", 1.5, 12345, 0), false, {18518, 0, 0, 18518, 0, 0, 0}},
      {"three-decimal qty", line("x", 0.333, 3000, 0), false, {999, 0, 0, 999, 0, 0, 0}},
      {"negative gross ends at net 0", line("x", -1, 500, 500), false, {-500, -500, 0, 0, 0, 0, 0}},
      {"zero quantity", line("x", 0, 500, 500), false, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TaxBillInput in;
    in.lines = {c.in};
    in.interState = c.interState;
    auto r = calculateBill(in);
    expectLine(r.lines[0], c.expect, c.what);
    EXPECT_EQ(r.total, r.taxable + r.cgst + r.sgst + r.igst) << c.what;
  }
}

TEST(Gst, DiscountIsCappedAtTheItemLinesAndSparesChargeLines) {
  TaxBillInput in;
  in.lines = {line("Tea", 2, 1000, 500), line("Cake", 1, 1000, 500), line("Packaging charges", 1, 1000, 500, false, true)};
  in.discount = 5000;
  in.serviceChargeBps = 1000;
  auto r = calculateBill(in);
  // The 5000 asked for is cut to the 2000 + 1000 of the item lines, which leaves those at 0. The
  // packaging line keeps its 1000 and is taxed on it.
  EXPECT_EQ(r.discount, 3000);
  EXPECT_EQ(r.lines[0].discount, 2000);
  EXPECT_EQ(r.lines[1].discount, 1000);
  EXPECT_EQ(r.lines[2].discount, 0);
  EXPECT_EQ(r.lines[2].taxable, 1000);
  EXPECT_EQ(r.lines[2].serviceCharge, 0);
  EXPECT_EQ(r.serviceCharge, 0);  // nothing left to charge on
  EXPECT_EQ(r.total, 1000 + 25 + 25);
}

TEST(Gst, OnlyChargeLinesGetNoServiceChargeOrDiscount) {
  TaxBillInput in;
  in.lines = {line("Delivery fee", 1, 4000, 1800, false, true)};
  in.discount = 1000;
  in.serviceChargeBps = 1000;
  // Without item lines the discount is capped at 0 and the service charge has no base, yet the fee
  // itself is taxed: 4000 × 9 % = 360.
  auto r = calculateBill(in);
  EXPECT_EQ(r.discount, 0);
  EXPECT_EQ(r.serviceCharge, 0);
  EXPECT_EQ(r.taxable, 4000);
  EXPECT_EQ(r.cgst, 360);
}

TEST(Gst, NegativeDiscountAndServiceChargeCountAsZero) {
  TaxBillInput in;
  in.lines = {line("x", 1, 10000, 500)};
  in.discount = -500;
  in.serviceChargeBps = -1000;
  auto r = calculateBill(in);
  EXPECT_EQ(r.discount, 0);
  EXPECT_EQ(r.serviceCharge, 0);
  EXPECT_EQ(r.total, 10500);
}

TEST(Gst, CompositionTaxesNothingAndSummarisesAtRateZero) {
  TaxBillInput in;
  in.lines = {line("a", 0.1, 1000, 1800, true), line("b", 0.2, 2000, 500), line("fee", 1, 300, 1800, false, true)};
  in.composition = true;
  in.serviceChargeBps = 1000;
  auto r = calculateBill(in);
  for (const auto& l : r.lines) {
    // The result line itself gets rate 0, which gathers lines entered at 18 % and 5 % into one
    // summary row.
    EXPECT_EQ(l.rateBps, 0);
    EXPECT_EQ(l.cgst + l.sgst + l.igst, 0);
  }
  // The service charge is 10 % of 100 + 400 = 50, shared 10 and 40; the fee line bears none of it.
  EXPECT_EQ(r.lines[0].taxable, 100 + 10);  // inclusive price taxable in full, plus its service share
  ASSERT_EQ(r.byRate.size(), 1u);
  EXPECT_EQ(r.byRate[0].rateBps, 0);
  EXPECT_EQ(r.byRate[0].qty, 1.3);  // 0.1 + 0.2 + 1 kept at three decimals
  EXPECT_EQ(r.byRate[0].taxable, r.taxable);
}

TEST(Gst, RoundOffOffKeepsThePaise) {
  auto in = workedExample(false);
  in.roundOff = false;
  auto r = calculateBill(in);
  EXPECT_EQ(r.roundOff, 0);
  EXPECT_EQ(r.total, 46440);
}

TEST(Gst, EmptyBillIsZero) {
  auto r = calculateBill(TaxBillInput{});
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(r.byRate.empty());
  EXPECT_EQ(r.total, 0);
  EXPECT_EQ(r.roundOff, 0);
}

TEST(Gst, RateSummaryIsAscendingWhateverTheLineOrder) {
  TaxBillInput in;
  in.lines = {line("a", 1, 100, 2800), line("b", 1, 100, 500), line("c", 1, 100, 2800), line("d", 1, 100, 0)};
  auto r = calculateBill(in);
  ASSERT_EQ(r.byRate.size(), 3u);
  EXPECT_EQ(r.byRate[0].rateBps, 0);
  EXPECT_EQ(r.byRate[1].rateBps, 500);
  EXPECT_EQ(r.byRate[2].rateBps, 2800);
  EXPECT_EQ(r.byRate[2].qty, 2);
  // The two 28 % lines share a row, so their CGST of 14 each is added up.
  EXPECT_EQ(r.byRate[2].cgst, 28);
}

TEST(Gst, SummariseWithHsnOrdersByCodeWithinARate) {
  std::vector<TaxLineResult> lines(4);
  lines[0].rateBps = 500, lines[0].hsnSac = "2202", lines[0].qty = 1, lines[0].taxable = 10;
  lines[1].rateBps = 500, lines[1].hsnSac = std::nullopt, lines[1].qty = 2, lines[1].taxable = 20;
  lines[2].rateBps = 500, lines[2].hsnSac = "0401", lines[2].qty = 3, lines[2].taxable = 30;
  lines[3].rateBps = 500, lines[3].hsnSac = "", lines[3].qty = 4, lines[3].taxable = 40;
  // The key decides which lines share a row. No code gives "500|-" and an empty code gives "500|",
  // so the two stay apart and four lines make four rows.
  auto rows = _summarise(
      lines, [](const TaxLineResult& l) { return std::to_string(l.rateBps) + "|" + l.hsnSac.value_or("-"); }, true);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].hsnSac, "0401");
  EXPECT_EQ(rows[1].hsnSac, "2202");
  // No code and an empty code both compare as "null": after the digits, in their first-seen order.
  EXPECT_FALSE(rows[2].hsnSac.has_value());
  EXPECT_EQ(rows[2].taxable, 20);
  EXPECT_EQ(rows[3].hsnSac, "");
  EXPECT_EQ(rows[3].taxable, 40);
}

// Invariants over many random bills: the totals add up, the discount is conserved, and an
// inclusive line's tax never changes what the customer pays for it.
TEST(Gst, InvariantsHoldOnRandomBills) {
  // A constant seed gives the same random sequence on each run, so a failing bill can be looked at
  // again.
  std::mt19937_64 rng(2024);
  const int rates[] = {0, 500, 1200, 1800, 2800};
  for (int iter = 0; iter < 3000; ++iter) {
    TaxBillInput in;
    size_t n = rng() % 12;
    for (size_t i = 0; i < n; ++i) {
      // About half the quantities are whole, 1 to 5. The others are thousandths from 0 to 2.999,
      // so lines of zero quantity can occur too.
      double qty = (rng() % 2) ? static_cast<double>(1 + rng() % 5) : static_cast<double>(rng() % 3000) / 1000.0;
      in.lines.push_back(line("l" + std::to_string(i), qty, static_cast<int64_t>(rng() % 50000),
                              rates[rng() % 5], rng() % 2, rng() % 5 == 0));
    }
    in.interState = rng() % 2;
    // The range is −1000 to 18999, which brings in negative discounts as well as ones larger than
    // a small bill.
    in.discount = static_cast<int64_t>(rng() % 20000) - 1000;
    in.serviceChargeBps = (rng() % 2) ? 1000 : 0;
    in.roundOff = rng() % 2;
    in.composition = rng() % 7 == 0;
    auto r = calculateBill(in);
    ASSERT_EQ(r.total, r.taxable + r.cgst + r.sgst + r.igst + r.cess + r.roundOff);
    ASSERT_EQ(r.cgst, r.sgst);
    if (in.roundOff) {
      ASSERT_EQ(r.total % 100, 0);
    }
    int64_t netSum = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto& l = r.lines[i];
      int64_t net = l.gross - l.discount;
      netSum += net;
      ASSERT_GE(net, 0);
      // The service charge's tax must be taken off before an inclusive line can be compared with
      // its price. Within a state one half is rounded and then doubled: a charge of 100 at 500
      // gives 2 × 3 = 6, between states it gives 5. The 128-bit type keeps the product from
      // overflowing.
      int64_t scTax = 0;
      if (l.rateBps > 0) {
        scTax = in.interState ? roundDiv(static_cast<__int128>(l.serviceCharge) * l.rateBps, 10000)
                              : 2 * roundDiv(static_cast<__int128>(l.serviceCharge) * l.rateBps, 20000);
      }
      int64_t before = l.taxable - l.serviceCharge;
      // An inclusive line's base and tax must give back exactly what was left after the discount;
      // any other line's base is that amount itself. The result's rate is tested, not the input's,
      // because composition sets it to 0 and then no tax is taken out.
      if (in.lines[i].priceIncludesTax && l.rateBps > 0)
        ASSERT_EQ(before + l.cgst + l.sgst + l.igst - scTax, net);
      else
        ASSERT_EQ(before, net);
      if (in.lines[i].nonItem) {
        ASSERT_EQ(l.serviceCharge, 0);
      }
    }
    ASSERT_EQ(r.subtotal - r.discount, netSum);
    // The discount may be cut but must not exceed what was asked for, with a negative request
    // counting as 0.
    ASSERT_LE(r.discount, std::max<int64_t>(in.discount, 0));
  }
}

TEST(Gst, RefusesLinesOutsideTheDataModel) {
  struct Case {
    const char* what;
    TaxLineInput in;
  } cases[] = {
      {"rate above 100 %", line("x", 1, 100, 12000)},
      {"negative rate", line("x", 1, 100, -500)},
      {"not a number", line("x", std::nan(""), 100, 500)},
      {"infinite qty", line("x", INFINITY, 100, 500)},
      {"huge qty", line("x", 1e12, 100, 500)},
      {"huge price", line("x", 1, kMaxPaise + 1, 500)},
      {"gross beyond range", line("x", 1e6, kMaxPaise, 500)},
  };
  for (const auto& c : cases) {
    TaxBillInput in;
    in.lines = {c.in};
    EXPECT_THROW(calculateBill(in), std::invalid_argument) << c.what;
  }
  // Neither price is above kMaxPaise, but their sum is.
  TaxBillInput sum;
  sum.lines = {line("a", 1, kMaxPaise, 0), line("b", 1, kMaxPaise, 0)};
  EXPECT_THROW(calculateBill(sum), std::invalid_argument);
  TaxBillInput sc;
  sc.lines = {line("a", 1, 100, 500)};
  sc.serviceChargeBps = 20000;
  EXPECT_THROW(calculateBill(sc), std::invalid_argument);
}

TEST(Gst, StateCode) {
  // Spaces around the text are dropped and the first two characters are read, so a bare code, a
  // GSTIN and "29-Karnataka" all give a code. Two digits alone are not enough: 97 and 38 are
  // accepted, while 25, 28, 39 and 00 give none.
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::string> code;
  } cases[] = {
      {"29", "29"},           {" 07AAACB1234F1Z5 ", "07"}, {"29-Karnataka", "29"}, {"97", "97"},
      {"38", "38"},           {"01", "01"},                {"25", std::nullopt},   {"28", std::nullopt},
      {"39", std::nullopt},   {"00", std::nullopt},        {"2", std::nullopt},    {"x29", std::nullopt},
      {"", std::nullopt},     {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_stateCode(c.in), c.code) << (c.in ? *c.in : "none");
}

TEST(Gst, PlaceOfSupply) {
  // Of the order types here, delivery is the one that looks at the customer's state; the same
  // GSTIN on a dine-in order leaves the supply at the outlet. An outlet text without a readable
  // code still differs from "27", which makes that delivery inter-state.
  struct Case {
    std::optional<std::string_view> gstin;
    const char* type;
    const char* outlet;
    bool inter;
    const char* code;
  } cases[] = {
      {"27AAACB1234F1Z5", "delivery", "29", true, "27"},
      {"27AAACB1234F1Z5", "dine_in", "29", false, "29"},
      {"27AAACB1234F1Z5", "takeaway", "29", false, "29"},
      {"27AAACB1234F1Z5", "counter", "29-Karnataka", false, "29"},
      {"29AAACB1234F1Z5", "delivery", "29", false, "29"},
      {"25AAACB1234F1Z5", "delivery", "29", false, "29"},  // invalid code: the outlet's
      {std::nullopt, "delivery", "29", false, "29"},
      {"27AAACB1234F1Z5", "delivery", "Karnataka", true, "27"},  // outlet text kept as is
      {std::nullopt, "delivery", "Karnataka", false, "Karnataka"},
  };
  for (const auto& c : cases) {
    auto p = placeOfSupply(c.gstin, c.type, c.outlet);
    EXPECT_EQ(p.interState, c.inter) << c.type << " " << c.outlet;
    EXPECT_EQ(p.stateCode, c.code) << c.type << " " << c.outlet;
  }
}

TEST(GstJson, InputRoundTripsAndResultUsesTheRecordNames) {
  auto in = workedExample(true);
  in.lines[1].hsnSac = "2202";
  // Puts a fraction next to the whole quantity of the first line: 2 must be written as an integer,
  // 0.25 as a decimal.
  in.lines[1].qty = 0.25;
  Json j = toJson(in);
  EXPECT_EQ(j["lines"][0]["qty"], Json(2));
  EXPECT_TRUE(j["lines"][0]["qty"].is_number_integer());
  EXPECT_TRUE(j["lines"][1]["qty"].is_number_float());
  auto back = taxBillInputFromJson(j);
  EXPECT_EQ(toJson(back), j);

  auto r = calculateBill(in);
  Json rj = toJson(r);
  std::vector<std::string> keys;
  for (auto it = rj.begin(); it != rj.end(); ++it) keys.push_back(it.key());
  // The keys are compared in the order they were written, so Json has to keep insertion order and
  // not sort them.
  EXPECT_EQ(keys, (std::vector<std::string>{"lines", "subtotal", "discount", "serviceCharge", "taxable", "cgst", "sgst",
                                            "igst", "cess", "roundOff", "total", "byRate"}));
  EXPECT_EQ(rj["lines"][1]["hsnSac"], "2202");
  EXPECT_TRUE(rj["byRate"][0]["hsnSac"].is_null());
  EXPECT_EQ(toJson(taxBillResultFromJson(rj)), rj);
  EXPECT_EQ(rj.get<TaxBillResult>().total, r.total);
}

TEST(GstJson, ReaderRefusesMalformedInputNamingTheField) {
  // Messages open with the path of the field, including the index of its line.
  // 18446744073709551615 does not fit a signed 64-bit amount, and 4294967296 is 2 to the power 32,
  // which would become 0 if it were cut to 32 bits.
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"([])", "input: expected an object"},
      {R"({})", "lines: expected a list"},
      {R"({"lines": {}})", "lines: expected a list"},
      {R"({"lines": [5]})", "lines[0]: expected an object"},
      {R"({"lines": [{"unitPrice": 1, "rateBps": 0}]})", "lines[0].qty: required"},
      {R"({"lines": [{"qty": "2", "unitPrice": 1, "rateBps": 0}]})", "lines[0].qty: expected a finite number"},
      {R"({"lines": [{"qty": 1, "unitPrice": 1.5, "rateBps": 0}]})", "lines[0].unitPrice: expected an integer"},
      {R"({"lines": [{"qty": 1, "unitPrice": 1e300, "rateBps": 0}]})", "lines[0].unitPrice: expected an integer"},
      {R"({"lines": [{"qty": 1, "unitPrice": 1}]})", "lines[0].rateBps: required"},
      {R"({"lines": [{"qty": 1, "unitPrice": 1, "rateBps": "5%"}]})", "lines[0].rateBps: expected an integer"},
      {R"({"lines": [{"qty": 1, "unitPrice": 1, "rateBps": 5, "hsnSac": 996331}]})", "lines[0].hsnSac: expected text"},
      {R"({"lines": [{"qty": 1, "unitPrice": 1, "rateBps": 5, "rate": 5}]})", "lines[0].rate: unknown field"},
      {R"({"lines": [], "discount": 18446744073709551615})", "discount: expected an integer"},
      {R"({"lines": [], "roundOff": "yes"})", "roundOff: expected true or false"},
      {R"({"lines": [], "serviceChargeBps": 4294967296})", "serviceChargeBps: expected an integer"},
  };
  for (const auto& c : cases) {
    try {
      taxBillInputFromJson(Json::parse(c.json));
      // Reached when the reader took the input; without this an accepted case would pass in
      // silence.
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const std::invalid_argument& e) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix and allows further text after it.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what() << " for " << c.json;
    }
  }
}

TEST(GstJson, OptionalFieldsDefault) {
  // A null counts as not given: hsnSac and discount are null here while id and roundOff are left
  // out, and all four end at their defaults.
  auto in = taxBillInputFromJson(Json::parse(R"({"lines": [{"qty": 2, "unitPrice": 100, "rateBps": 500,
      "hsnSac": null}], "discount": null})"));
  ASSERT_EQ(in.lines.size(), 1u);
  EXPECT_EQ(in.lines[0].id, "");
  EXPECT_FALSE(in.lines[0].hsnSac.has_value());
  EXPECT_FALSE(in.lines[0].priceIncludesTax);
  EXPECT_FALSE(in.roundOff);
  EXPECT_EQ(in.discount, 0);
}
