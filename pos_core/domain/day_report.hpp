// The figures of a terminal's business day: what the X report shows at any time, what the Z
// report fixes at the close, and what the back office works out from the documents it holds.
// One pure function makes them all, so the three agree to the paisa.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pos_core/core/json.hpp"

namespace pos {

// Where a sale came from, as the reports group sales: an online order's channel ("web_store",
// "table_qr", "swiggy", "zomato"), otherwise the order's type ("dine_in", "takeaway",
// "delivery", "counter").
std::string saleChannel(const Json& order);
// "Dine-in", "Web store", "Table QR", "Swiggy", …; an unknown key as it is.
std::string channelLabel(std::string_view channel);
// "Dine-in", "Takeaway", "Delivery", "Counter"; an unknown key as it is.
std::string orderTypeLabel(std::string_view type);

// Kinds of the drawer's documents: the cash it started the day with, and money put in or taken
// out during the day.
namespace cash_kind {
inline constexpr std::string_view opening = "opening";
inline constexpr std::string_view in = "cash_in";
inline constexpr std::string_view out = "cash_out";
}  // namespace cash_kind

// The documents a day's figures are made of. Documents of other days may be among them: each is
// placed in its business day by its own time ("issued_at", "received_at", "refunded_at",
// "voided_at", "at"). The caller gives the documents of one terminal only.
struct DayDocs {
  std::vector<Json> invoices;     // bills and order summaries, cancelled ones too
  std::vector<Json> payments;     // payments taken, given back, and the refund records
  std::vector<Json> creditNotes;
  std::vector<Json> orders;       // for the items voided during the day
  std::vector<Json> cashMoves;    // opening cash, cash in and cash out
  // The terminal whose voids count (a line's "voided_on"); empty: every void.
  std::string deviceId;
};

// The cash the drawer should hold: opening + cash taken − cash given back + cash in − cash out.
struct CashCount {
  int64_t opening = 0;
  bool openingGiven = false;  // the day's opening cash was entered
  int64_t sales = 0;          // cash payments taken
  int64_t refunds = 0;        // cash given back
  int64_t in = 0;
  int64_t out = 0;
  int64_t expected() const { return opening + sales - refunds + in - out; }
};

// One line of a report: a label, an amount in paise, and a count where one belongs.
struct ReportLine {
  std::string label;
  int64_t amount = 0;
  std::optional<int64_t> count;
  bool operator==(const ReportLine&) const = default;
};

struct ReportSection {
  std::string title;
  std::vector<ReportLine> lines;
  bool operator==(const ReportSection&) const = default;
};

struct DayReport {
  std::string day;  // "2026-12-15"
  std::vector<ReportSection> sections;
  std::string firstBill, lastBill;  // empty when no bill was issued
  CashCount cash;
  // The line of `section` with `label`, or nullptr.
  const ReportLine* line(std::string_view section, std::string_view label) const;
};

// The figures of business day `day` ("YYYY-MM-DD") under the outlet's "day_starts_at". Sections,
// in this order, each with only the lines that have something:
//   "Sales": "Bills issued" (count, total, cancelled ones included), "Cancelled bills",
//     "Net sales" (taxable value of the bills that stand, less the day's credit notes),
//     "Discounts", "Service charge", "Complimentary" (count, value before discount);
//   "GST by rate": for each rate "Taxable 5%", "CGST 2.5%", "SGST 2.5%", "IGST 5%", then "Cess"
//     and "Total GST" (bills that stand, the outlet's own tax only);
//   "Payments": the money taken by method ("Cash", "UPI QR", …), then "Refunds";
//   "Order types": count and total of the bills that stand by type;
//   "Channels": the same by channel, and "Section 9(5) orders" (the aggregators' orders whose GST
//     the operator pays) apart;
//   "Corrections": "Cancelled bills", "Voided items" (count of items, value), "Refunds",
//     "Credit notes";
//   "Cash": "Opening cash", "Cash sales", "Cash refunds", "Cash in", "Cash out", "Expected cash".
// Never throws on a malformed document: what cannot be read counts as nothing.
DayReport dayReport(const DayDocs& docs, const Json& outlet, const std::string& day);

// {"business_day", "sections": [{"title", "lines": [{"label", "amount", "count"?}]}],
//  "first_bill", "last_bill", "cash": {"opening", "opening_given", "sales", "refunds", "in", "out",
//  "expected"}}: the form stored in a Z report, synced and printed.
Json toJson(const DayReport& report);

// The cash part of a Z report: what was counted and how far it is from what was expected
// (counted − expected: negative when the drawer is short).
Json closedCash(const DayReport& report, int64_t counted);

}  // namespace pos
