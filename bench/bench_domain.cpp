// Figures for the rules that run on every screen rebuild: the GST calculation of a bill, the
// bill preview of an order document beside the bare calculation of the very lines it prices
// (its floor), and the rupee formatting of amounts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "pos_core/domain/bill.hpp"
#include "pos_core/domain/business_day.hpp"
#include "pos_core/domain/day_report.hpp"
#include "pos_core/domain/invoice.hpp"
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

// A busy terminal's day: n bills at two rates, each paid in cash or by UPI (one in ten
// cancelled and given back), its orders with a void in every fifth, and the drawer's moves.
pos::DayDocs busyDay(int n) {
  pos::DayDocs d;
  d.deviceId = "dev-1";
  char at[32];
  for (int i = 0; i < n; ++i) {
    // From 11:00 to 23:00 IST of 2026-12-15.
    const int minute = 5 * 60 + 30 + i * 720 / n;
    std::snprintf(at, sizeof at, "2026-12-15T%02d:%02d:00Z", minute / 60, minute % 60);
    const std::string number = "A/26-27/" + std::to_string(100000 + i).substr(0, 6);
    const bool cancelled = i % 10 == 9;
    d.invoices.push_back(pos::Json{
        {"id", "inv-" + std::to_string(i)}, {"number", number}, {"issued_at", at},
        {"status", cancelled ? "cancelled" : "paid"}, {"order_type", i % 3 ? "dine_in" : "takeaway"},
        {"channel", i % 3 ? "dine_in" : "takeaway"}, {"doc_type", "tax_invoice"},
        {"totals", {{"subtotal", 50000}, {"discount", 0}, {"service_charge", 0}, {"taxable", 50000},
                    {"cgst", 1750}, {"sgst", 1750}, {"total", 53500}}},
        {"by_rate", pos::Json::array({pos::Json{{"rateBps", 500}, {"taxable", 30000}, {"cgst", 750}, {"sgst", 750}},
                                      pos::Json{{"rateBps", 1800}, {"taxable", 20000}, {"cgst", 1000}, {"sgst", 1000}}})}});
    d.payments.push_back(pos::Json{{"method", i % 2 ? "cash" : "upi_static"}, {"amount", 53500}, {"received_at", at},
                                   {"status", cancelled ? "refunded" : "success"}});
    if (cancelled)
      d.payments.push_back(pos::Json{{"method", i % 2 ? "cash" : "upi_static"}, {"amount", 53500}, {"refunded_at", at},
                                     {"status", "refund"}});
    pos::Json lines = pos::Json::array();
    for (int l = 0; l < 6; ++l) lines.push_back(pos::Json{{"name", "Dish"}, {"qty", 1}, {"unit_price", 8000}, {"status", "fired"}});
    if (i % 5 == 0)
      lines.push_back(pos::Json{{"name", "Dish"}, {"qty", 1}, {"unit_price", 8000}, {"status", "cancelled"},
                                {"voided_at", at}, {"voided_on", "dev-1"}});
    d.orders.push_back(pos::Json{{"id", "o-" + std::to_string(i)}, {"lines", std::move(lines)}});
  }
  d.cashMoves = {pos::Json{{"kind", "opening"}, {"amount", 200000}, {"at", "2026-12-15T05:00:00Z"}},
                 pos::Json{{"kind", "cash_out"}, {"amount", 15000}, {"at", "2026-12-15T09:00:00Z"}}};
  return d;
}

// The X and Z figures of a day: what "Print X report" and the close wait for.
void BM_DayReport(benchmark::State& state) {
  const pos::DayDocs day = busyDay(static_cast<int>(state.range(0)));
  const pos::Json outlet = pos::Json::object();
  for (auto _ : state) {
    auto r = pos::dayReport(day, outlet, "2026-12-15");
    benchmark::DoNotOptimize(r.cash.sales);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DayReport)->Arg(100)->Arg(600)->Unit(benchmark::kMicrosecond);

// Its floor: placing every document in its business day and adding up one amount of each, which
// any report of the day has to do.
void BM_PlaceTheDaysDocuments(benchmark::State& state) {
  const pos::DayDocs day = busyDay(static_cast<int>(state.range(0)));
  const pos::Json outlet = pos::Json::object();
  auto place = [&](const pos::Json& doc, const char* key) {
    auto at = pos::parseInstant(pos::str(doc, key));
    return at && pos::businessDay(*at, outlet) == "2026-12-15";
  };
  for (auto _ : state) {
    int64_t sum = 0;
    for (const pos::Json& inv : day.invoices)
      if (place(inv, "issued_at")) sum += pos::int64(pos::field(inv, "totals"), "total");
    for (const pos::Json& p : day.payments)
      if (place(p, p.contains("refunded_at") ? "refunded_at" : "received_at")) sum += pos::int64(p, "amount");
    for (const pos::Json& o : day.orders)
      for (const pos::Json& l : pos::field(o, "lines"))
        if (l.contains("voided_at") && place(l, "voided_at")) sum += pos::int64(l, "unit_price");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlaceTheDaysDocuments)->Arg(100)->Arg(600)->Unit(benchmark::kMicrosecond);

}  // namespace
