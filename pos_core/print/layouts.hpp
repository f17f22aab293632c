// The printed bill and the kitchen order ticket. Pure: documents in, printer bytes out.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "pos_core/core/json.hpp"
#include "pos_core/print/escpos.hpp"

namespace pos {

// A document that cannot be laid out: a required key missing, a value of the wrong kind, a time
// that is not ISO-8601. Reported to the user like a printing failure.
struct LayoutError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The receipt of an invoice: outlet heading, bill details, lines, totals and tax rows, the UPI
// QR when a link is given, the e-bill link; opens the drawer when asked; ends with a cut. An
// invoice whose "prints" counts an earlier copy prints "DUPLICATE" under the title.
// The paper width is the outlet's "paper_width" (80 when missing).
Bytes receiptBytes(const Json& invoice, const Json& outlet, bool openDrawer, const std::string& ebillLink,
                   const std::optional<std::string>& upiLink);

// The slip of a cancelled bill: "CANCELLED", the bill's number, date and total, the reason, when
// it was cancelled, and each refund given back. The paper width is the outlet's.
Bytes cancelSlipBytes(const Json& invoice, const Json& outlet, const Json& refunds);

// A credit note: the outlet's heading, "Credit note" with its number and date, the bill it
// corrects by number and date, the lines credited with their taxable value, the GST reversed,
// the amount credited, the reason and the refund. The paper width is the outlet's.
Bytes creditNoteBytes(const Json& note, const Json& outlet);

// The day's figures: "X REPORT" ({"kind": "x_report", "business_day", "at", …}) or "Z REPORT" with
// its number, the cash counted and the difference ({"kind": "z_report", "number", "closed_at",
// "cash": {…, "counted", "difference"}, …}), each with "report" as toJson(DayReport) makes it:
// every section a title and its lines of label and amount. The paper width is the outlet's.
Bytes dayReportBytes(const Json& doc, const Json& outlet);

// A job that only opens the cash drawer: nothing printed, no cut.
Bytes drawerPulseBytes();

// The page a printer's "Test" prints: the paper is the proof that the printer is reached.
Bytes testPageBytes(int paperWidth);

// A kitchen order ticket for one station at the given paper width; ends with a cut. The order's
// kitchen note, when it has one, stands above the items.
Bytes kotBytes(const Json& kot, const Json& order, int paperWidth);

// A kitchen ticket that is not a KOT, for one station: a voided item's cancellation
// ({"kind": "void", "station", "place", "kot_number", "name", "qty", "reason", "at"}) or a table
// move ({"kind": "moved", "station", "from", "to", "at"}). Ends with a cut.
Bytes kitchenTicketBytes(const Json& ticket, int paperWidth);

// `doc` with "REPRINT" in large letters above it: a copy that may be the second of its kind on
// paper, so the kitchen does not cook it twice.
Bytes reprintMarked(const Bytes& doc, int paperWidth);

// "dd/MM/yyyy HH:mm" in Indian Standard Time (UTC + 5:30, whatever the device's zone); null or a
// missing value gives "". A text without a zone is read as UTC. Throws LayoutError for anything
// that is not an ISO-8601 time.
std::string _fmtDate(const Json& iso);

// 2 for a whole quantity, else three decimals without trailing zeros (1.5, 0.25, 0.125).
std::string qtyText(const Json& qty);

// Basis points as a percentage without trailing zeros: 500 → "5", 250 → "2.5", 10 → "0.1".
std::string rateText(int64_t bps);

}  // namespace pos
