// Figures for the rules that run on every screen rebuild: the GST calculation of a bill, the
// bill preview of an order document beside the bare calculation of the very lines it prices
// (its floor), and the rupee formatting of amounts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "pos_core/domain/bill.hpp"
#include "pos_core/domain/gst.hpp"
#include "pos_core/domain/money.hpp"

namespace {

const int kRates[] = {0, 500, 1200, 1800, 2800};

// Half the lines with tax-inclusive prices, some sold by weight, a bill discount and a 10 %
// service charge: every branch of the calculation is taken.
pos::TaxBillInput billOf(int n) {
  pos::TaxBillInput in;
  for (int i = 0; i < n; ++i) {
    pos::TaxLineInput l;
    l.id = "line-" + std::to_string(i);
    l.name = "Item " + std::to_string(i);
    l.hsnSac = "2106";
    l.qty = i % 7 == 0 ? 0.375 : 1 + i % 3;
    l.unitPrice = 4500 + 137 * i;
    l.rateBps = kRates[i % 5];
    l.priceIncludesTax = i % 2 == 0;
    l.nonItem = i % 11 == 10;
    in.lines.push_back(std::move(l));
  }
  in.discount = 250 * n;
  in.serviceChargeBps = 1000;
  in.roundOff = true;
  return in;
}

void BM_CalculateBill(benchmark::State& state) {
  const auto in = billOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = pos::calculateBill(in);
    benchmark::DoNotOptimize(r.total);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CalculateBill)->Arg(10)->Arg(50)->Arg(200);

// An order of n lines with add-ons, packaging and a bill discount, under an outlet with a
// service charge and an automatic charge.
struct PricedOrder {
  pos::Json order;
  pos::Json outlet;
};

PricedOrder orderOf(int n) {
  pos::Json lines = pos::Json::array();
  for (int i = 0; i < n; ++i) {
    lines.push_back(pos::Json{{"id", "line-" + std::to_string(i)},
                              {"item_id", "item-" + std::to_string(i)},
                              {"variant_id", nullptr},
                              {"name", "Item " + std::to_string(i)},
                              {"hsn_sac", "2106"},
                              {"qty", i % 7 == 0 ? pos::Json(0.375) : pos::Json(1 + i % 3)},
                              {"unit_price", 4500 + 137 * i},
                              {"rate_bps", kRates[i % 5]},
                              {"price_includes_tax", i % 2 == 0},
                              {"addons", i % 4 == 0 ? pos::Json::array({{{"id", "a"}, {"name", "Cheese"}, {"price", 0}}})
                                                    : pos::Json::array()},
                              {"notes", nullptr},
                              {"status", "fired"},
                              {"kot_id", "k"},
                              {"station", "kitchen"},
                              {"updated_at", "2025-01-02T11:00:00.000Z"},
                              {"kind", "item"},
                              {"packaging", i % 3 == 0 ? 500 : 0}});
  }
  pos::Json order{{"id", "o1"}, {"order_type", "takeaway"}, {"discount_bps", 500},
                  {"updated_at", "2025-01-02T11:00:00.000Z"}, {"lines", lines}};
  pos::Json outlet{{"state_code", "29"},
                   {"service_charge_bps", 1000},
                   {"charges", {{{"id", "c1"}, {"name", "Container"}, {"type", "pct"}, {"value", 200},
                                 {"rate_bps", 1800}, {"auto", true}}}}};
  return {std::move(order), std::move(outlet)};
}

void BM_ComputeBill(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PricedOrder o = orderOf(n);
  for (auto _ : state) {
    auto p = pos::computeBill(o.order, o.outlet);
    benchmark::DoNotOptimize(p.calc.total);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ComputeBill)->Arg(10)->Arg(50)->Arg(200);

// The floor of the preview: calculateBill of exactly the input the preview builds (its own
// lines plus the packaging and charge lines), built beforehand.
void BM_CalculateBillOfThePreviewLines(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PricedOrder o = orderOf(n);
  const auto preview = pos::computeBill(o.order, o.outlet);
  pos::TaxBillInput in;
  in.discount = preview.amount;
  in.serviceChargeBps = preview.scBps;
  in.roundOff = true;
  for (size_t i = 0; i < preview.size(); ++i) {
    const auto& r = preview.calc.lines[i];
    pos::TaxLineInput l;
    l.id = "line-" + std::to_string(i);
    l.name = r.name;
    l.hsnSac = r.hsnSac;
    l.qty = r.qty;
    l.unitPrice = r.unitPrice;
    l.rateBps = r.rateBps;
    const pos::Json doc = preview.lineDoc(i);
    l.priceIncludesTax = doc.value("price_includes_tax", false);
    l.nonItem = doc.value("kind", "item") != "item";
    in.lines.push_back(std::move(l));
  }
  for (auto _ : state) {
    auto r = pos::calculateBill(in);
    benchmark::DoNotOptimize(r.total);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CalculateBillOfThePreviewLines)->Arg(10)->Arg(50)->Arg(200);

void BM_FormatINR(benchmark::State& state) {
  int64_t v = 123456789;
  for (auto _ : state) {
    auto s = pos::formatINR(v);
    benchmark::DoNotOptimize(s.data());
    v = v * 7 % 10000000007;  // vary the width of the amount
  }
}
BENCHMARK(BM_FormatINR);

}  // namespace
