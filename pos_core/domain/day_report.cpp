/*
 * Adds up one business day from the stored documents and lays the sums out as titled sections of
 * labelled lines. dayReport walks invoices, credit notes, payments, order lines and cash moves in
 * turn, keeps those whose own timestamp falls on the day, and gathers them in local tallies before
 * it builds the sections in a fixed order. The drawer figures go straight into the report's cash
 * record, which the Cash section, toJson and closedCash then read. The label functions and the
 * report share one channel table.
 */
#include "pos_core/domain/day_report.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "pos_core/domain/business_day.hpp"
#include "pos_core/domain/doc_read.hpp"
#include "pos_core/domain/invoice.hpp"
#include "pos_core/domain/pay_methods.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

namespace {

// The channels and order types in the order the reports list them, with their labels.
constexpr std::pair<std::string_view, std::string_view> kChannels[] = {
    {"dine_in", "Dine-in"},     {"takeaway", "Takeaway"}, {"delivery", "Delivery"}, {"counter", "Counter"},
    {"web_store", "Web store"}, {"table_qr", "Table QR"}, {"swiggy", "Swiggy"},     {"zomato", "Zomato"}};
// The order types must stay the table's first rows: this count is the limit both for
// orderTypeLabel and for the Order types section.
constexpr size_t kOrderTypes = 4;  // the first four are the order types

template <size_t N>
std::string labelIn(const std::pair<std::string_view, std::string_view> (&table)[N], size_t limit,
                    std::string_view key) {
  // A key beyond the limit or not in the table comes back as its own label:
  // orderTypeLabel("swiggy") gives "swiggy", channelLabel("swiggy") gives "Swiggy".
  for (size_t i = 0; i < N && i < limit; ++i)
    if (table[i].first == key) return std::string(table[i].second);
  return std::string(key);
}

// 500 → "5", 250 → "2.5", 1250 → "12.5".
std::string rateLabel(int64_t bps) {
  std::string s = std::to_string(bps / 100);
  int64_t frac = std::abs(bps % 100);
  if (frac == 0) return s;
  // A remainder below ten keeps its leading zero: 1205 leaves 5, which becomes "05", so the label
  // reads "12.05" and not "12.5".
  std::string f = (frac < 10 ? "0" : "") + std::to_string(frac);
  if (f.back() == '0') f.pop_back();
  return s + "." + f;
}

// Whether the document's time under `key` falls in the business day.
bool onDay(const Json& doc, const char* key, const Json& outlet, const std::string& day) {
  const std::optional<Instant> at = parseInstant(str(doc, key));
  // A time that cannot be parsed belongs to no day, so its entry is left out of the report.
  return at && businessDay(*at, outlet) == day;
}

struct Tally {
  int64_t count = 0;
  int64_t amount = 0;
  void add(int64_t a, int64_t n = 1) {
    count += n;
    amount += a;
  }
};

struct RateRow {
  int64_t taxable = 0, cgst = 0, sgst = 0, igst = 0;
};

// A voided line's value and how many items it held (a weighed line is one item).
std::pair<int64_t, int64_t> voidedValue(const Json& line) {
  try {
    const doc::LineView v(line);
    const double q = v.qty();
    // A quantity of 2 counts as two items; 0.35 and 1.5 are not whole and count as one.
    const int64_t items = q == std::floor(q) && q >= 1 ? static_cast<int64_t>(q) : 1;
    return {v.gross(), items};
  } catch (const std::exception&) {
    // A line that cannot be read still counts as one voided item, with no value, rather than
    // stopping the report.
    return {0, 1};
  }
}

// counted and amount differ in the count: without one, toJson writes no "count" key, so a count of
// 0 stays distinct from none.
ReportLine counted(std::string label, const Tally& t) { return ReportLine{std::move(label), t.amount, t.count}; }
ReportLine amount(std::string label, int64_t a) { return ReportLine{std::move(label), a, std::nullopt}; }

}  // namespace

std::string saleChannel(const Json& order) {
  const std::string source = str(order, "source");
  if (source == "qr") return "table_qr";
  if (source == "online") return "web_store";
  if (source == "aggregator") {
    const std::string channel = str(order, "channel");
    if (!channel.empty()) return channel;
  }
  return str(order, "order_type");
}

std::string channelLabel(std::string_view channel) { return labelIn(kChannels, std::size(kChannels), channel); }
std::string orderTypeLabel(std::string_view type) { return labelIn(kChannels, kOrderTypes, type); }

// Returns the first match as a pointer into this report, or null; it holds only while the sections
// are left unchanged.
const ReportLine* DayReport::line(std::string_view section, std::string_view label) const {
  for (const ReportSection& s : sections)
    if (s.title == section)
      for (const ReportLine& l : s.lines)
        if (l.label == label) return &l;
  return nullptr;
}

DayReport dayReport(const DayDocs& docs, const Json& outlet, const std::string& day) {
  DayReport r;
  r.day = day;

  // ---- bills ----
  Tally issued, cancelled, complimentary, operatorTax;
  int64_t taxable = 0, discounts = 0, serviceCharge = 0, cess = 0;
  std::map<int64_t, RateRow> byRate;
  std::map<std::string, Tally> byType, byChannel;
  std::vector<std::string> numbers;
  for (const Json& inv : docs.invoices) {
    if (!inv.is_object() || !onDay(inv, "issued_at", outlet, day)) continue;
    const Json& totals = field(inv, "totals");
    const int64_t total = int64(totals, "total");
    // Cancelled bills are counted here too: bills of 10000 and 5000, the second cancelled, give 2
    // issued for 15000, while only the first goes on to net sales.
    issued.add(total);
    const bool summary = str(inv, "doc_type") == "order_summary" || isTrue(inv, "tax_by_operator");
    // Taken before the check for cancellation, so a cancelled bill can be the first or last of the
    // day; an order summary cannot.
    if (!summary && !str(inv, "number").empty()) numbers.push_back(str(inv, "number"));
    if (str(inv, "status") == invoice_status::cancelled) {
      cancelled.add(total);
      continue;
    }
    taxable += int64(totals, "taxable");
    discounts += int64(totals, "discount");
    serviceCharge += int64(totals, "service_charge");
    if (isTrue(inv, "complimentary")) complimentary.add(int64(totals, "subtotal"));
    const std::string type = str(inv, "order_type");
    byType[type].add(total);
    std::string channel = str(inv, "channel");
    byChannel[channel.empty() ? type : channel].add(total);
    if (summary) {
      // The operator charges and pays this GST: it is none of the outlet's.
      operatorTax.add(total);
      // By now the order is part of net sales, its type and its channel; only cess and the by-rate
      // rows pass it over.
      continue;
    }
    cess += int64(totals, "cess");
    for (const Json& row : field(inv, "by_rate")) {
      RateRow& into = byRate[int64(row, "rateBps")];
      into.taxable += int64(row, "taxable");
      into.cgst += int64(row, "cgst");
      into.sgst += int64(row, "sgst");
      into.igst += int64(row, "igst");
    }
  }
  Tally credits;
  for (const Json& c : docs.creditNotes) {
    if (!c.is_object() || !onDay(c, "issued_at", outlet, day)) continue;
    credits.add(int64(field(c, "totals"), "total"));
    // Lowers net sales on the day of the note, whichever day the bill was issued.
    taxable -= int64(field(c, "totals"), "taxable");
  }
  // First and last go by the text order of the numbers, not by the time of issue.
  std::sort(numbers.begin(), numbers.end());
  if (!numbers.empty()) {
    r.firstBill = numbers.front();
    r.lastBill = numbers.back();
  }

  // ---- payments and refunds ----
  std::map<std::string, Tally> byMethod;
  Tally refunds;
  for (const Json& p : docs.payments) {
    if (!p.is_object()) continue;
    const std::string status = str(p, "status");
    const std::string method = str(p, "method");
    const int64_t a = int64(p, "amount");
    // A refund is an entry of its own, dated by refunded_at. Cash of 500 taken on Monday and given
    // back on Tuesday is in Monday's sales and in Tuesday's refunds. Entries of other statuses are
    // ignored.
    if (status == payment_status::refund) {
      if (!onDay(p, "refunded_at", outlet, day)) continue;
      refunds.add(a);
      if (method == "cash") r.cash.refunds += a;
    } else if (status == payment_status::success || status == payment_status::refunded) {
      // A payment later given back was still taken: its refund is counted on its own.
      if (!onDay(p, "received_at", outlet, day)) continue;
      byMethod[method].add(a);
      if (method == "cash") r.cash.sales += a;
    }
  }

  // ---- voids ----
  Tally voided;
  for (const Json& o : docs.orders)
    for (const Json& l : field(o, "lines")) {
      if (str(l, "status") != line_status::cancelled || !onDay(l, "voided_at", outlet, day)) continue;
      const std::string on = str(l, "voided_on");
      // Skips a line only when both device ids are known and differ; with either one empty the
      // void is counted.
      if (!docs.deviceId.empty() && !on.empty() && on != docs.deviceId) continue;
      const auto [value, items] = voidedValue(l);
      voided.add(value, items);
    }

  // ---- the drawer ----
  for (const Json& m : docs.cashMoves) {
    if (!m.is_object() || !onDay(m, "at", outlet, day)) continue;
    const std::string kind = str(m, "kind");
    const int64_t a = int64(m, "amount");
    if (kind == cash_kind::opening) {
      r.cash.opening += a;
      // Tells a drawer opened with 0 from one with no opening entry.
      r.cash.openingGiven = true;
    } else if (kind == cash_kind::in) {
      r.cash.in += a;
    } else if (kind == cash_kind::out) {
      r.cash.out += a;
    }
  }

  // ---- the sections ----
  ReportSection sales{"Sales", {}};
  sales.lines.push_back(counted("Bills issued", issued));
  if (cancelled.count) sales.lines.push_back(counted("Cancelled bills", cancelled));
  sales.lines.push_back(amount("Net sales", taxable));
  if (discounts) sales.lines.push_back(amount("Discounts", discounts));
  if (serviceCharge) sales.lines.push_back(amount("Service charge", serviceCharge));
  if (complimentary.count) sales.lines.push_back(counted("Complimentary", complimentary));
  r.sections.push_back(std::move(sales));

  ReportSection gst{"GST by rate", {}};
  // Cess is kept apart from the by-rate rows, so the total starts from it.
  int64_t totalGst = cess;
  for (const auto& [bps, row] : byRate) {
    gst.lines.push_back(amount("Taxable " + rateLabel(bps) + "%", row.taxable));
    if (row.cgst || row.sgst) {
      // Each label gets half the rate, with an odd basis point going to SGST, so the two add up to
      // the full rate: 500 gives 2.5 and 2.5, 25 gives 0.12 and 0.13.
      gst.lines.push_back(amount("CGST " + rateLabel(bps / 2) + "%", row.cgst));
      gst.lines.push_back(amount("SGST " + rateLabel(bps - bps / 2) + "%", row.sgst));
    }
    if (row.igst) gst.lines.push_back(amount("IGST " + rateLabel(bps) + "%", row.igst));
    totalGst += row.cgst + row.sgst + row.igst;
  }
  if (cess) gst.lines.push_back(amount("Cess", cess));
  gst.lines.push_back(amount("Total GST", totalGst));
  r.sections.push_back(std::move(gst));

  ReportSection payments{"Payments", {}};
  // Methods come in the order of payMethods, then the remaining ones by key.
  for (const auto& [key, label] : payMethods())
    if (auto it = byMethod.find(key); it != byMethod.end()) payments.lines.push_back(counted(label, it->second));
  for (const auto& [key, t] : byMethod)  // a method this terminal does not offer itself
    if (std::none_of(payMethods().begin(), payMethods().end(), [&](const auto& m) { return m.first == key; }))
      payments.lines.push_back(counted(methodLabel(key), t));
  if (refunds.count) payments.lines.push_back(counted("Refunds", refunds));
  r.sections.push_back(std::move(payments));

  ReportSection types{"Order types", {}};
  ReportSection channels{"Channels", {}};
  auto listed = [](const std::map<std::string, Tally>& tallies, size_t limit, ReportSection& into) {
    // Keys from the first limit rows come in table order, then the others in key order under their
    // own names; an empty key reads "Other".
    for (size_t i = 0; i < limit; ++i)
      if (auto it = tallies.find(std::string(kChannels[i].first)); it != tallies.end())
        into.lines.push_back(counted(std::string(kChannels[i].second), it->second));
    for (const auto& [key, t] : tallies)
      if (std::none_of(std::begin(kChannels), std::begin(kChannels) + limit, [&](const auto& c) { return c.first == key; }))
        into.lines.push_back(counted(key.empty() ? "Other" : key, t));
  };
  listed(byType, kOrderTypes, types);
  listed(byChannel, std::size(kChannels), channels);
  // These orders are already in their channels above, so this line repeats part of that sum and
  // must not be added to it.
  if (operatorTax.count) channels.lines.push_back(counted("Section 9(5) orders", operatorTax));
  r.sections.push_back(std::move(types));
  r.sections.push_back(std::move(channels));

  ReportSection corrections{"Corrections", {}};
  // Unlike the optional lines of the Sales section, these are written even when their counts are
  // 0.
  corrections.lines.push_back(counted("Cancelled bills", cancelled));
  corrections.lines.push_back(counted("Voided items", voided));
  corrections.lines.push_back(counted("Refunds", refunds));
  corrections.lines.push_back(counted("Credit notes", credits));
  r.sections.push_back(std::move(corrections));

  ReportSection cash{"Cash", {}};
  cash.lines.push_back(amount("Opening cash", r.cash.opening));
  cash.lines.push_back(amount("Cash sales", r.cash.sales));
  cash.lines.push_back(amount("Cash refunds", r.cash.refunds));
  cash.lines.push_back(amount("Cash in", r.cash.in));
  cash.lines.push_back(amount("Cash out", r.cash.out));
  cash.lines.push_back(amount("Expected cash", r.cash.expected()));
  r.sections.push_back(std::move(cash));
  return r;
}

Json toJson(const DayReport& report) {
  Json sections = Json::array();
  for (const ReportSection& s : report.sections) {
    Json lines = Json::array();
    for (const ReportLine& l : s.lines) {
      Json line{{"label", l.label}, {"amount", l.amount}};
      if (l.count) line["count"] = *l.count;
      lines.push_back(std::move(line));
    }
    sections.push_back(Json{{"title", s.title}, {"lines", std::move(lines)}});
  }
  const CashCount& c = report.cash;
  return Json{{"business_day", report.day},
              {"sections", std::move(sections)},
              {"first_bill", report.firstBill.empty() ? Json() : Json(report.firstBill)},
              {"last_bill", report.lastBill.empty() ? Json() : Json(report.lastBill)},
              {"cash",
               {{"opening", c.opening},
                {"opening_given", c.openingGiven},
                {"sales", c.sales},
                {"refunds", c.refunds},
                {"in", c.in},
                {"out", c.out},
                {"expected", c.expected()}}}};
}

Json closedCash(const DayReport& report, int64_t counted) {
  Json cash = toJson(report).at("cash");
  cash["counted"] = counted;
  // Negative when the drawer is short: 9500 counted against 10000 expected gives -500.
  cash["difference"] = counted - report.cash.expected();
  return cash;
}

}  // namespace pos
