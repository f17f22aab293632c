// What the drawer's dialogs and the day's close show: the day's figures as rows of text, the X and
// Z reports' headings, the cash count's difference and what stands in the way of the close. Pure:
// reports, checks and typed texts in, plain text out.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/domain/day_report.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/ui/widgets/amount_input.hpp"
#include "pos_core/ui/widgets/sync_chip_view.hpp"

namespace pos::ui {

// "Fri 18 Dec 2026" for the business day "2026-12-18"; a text that is no such date stays as it is.
inline std::string dayLabel(const std::string& day) {
  int y = 0, m = 0, d = 0;
  if (day.size() != 10 || std::sscanf(day.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 ||
      d > 31)
    return day;
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Sakamoto's rule: the weekday of a Gregorian date.
  static const int kShift[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  const int yy = m < 3 ? y - 1 : y;
  const int weekday = (yy + yy / 4 - yy / 100 + yy / 400 + kShift[m - 1] + d) % 7;
  return std::string(kWeekdays[weekday]) + " " + std::to_string(d) + " " + kMonths[m - 1] + " " + std::to_string(y);
}

// ---- the figures ----

struct ReportRowView {
  std::string label;
  std::string count;  // "12", or empty where the line counts nothing
  std::string amount;
  bool operator==(const ReportRowView&) const = default;
};

struct ReportSectionView {
  std::string title;
  std::vector<ReportRowView> rows;  // empty: the section has nothing yet
  bool operator==(const ReportSectionView&) const = default;
};

// A report as a screen shows it: the heading, a few lines saying which report it is, then the
// sections.
struct ReportPageView {
  std::string heading;             // "X REPORT", "Z REPORT"
  std::vector<std::string> facts;  // "Business day Fri 18 Dec 2026", "Bills A/26-27/000001 to …"
  std::vector<ReportSectionView> sections;
  bool operator==(const ReportPageView&) const = default;
};

inline std::vector<ReportSectionView> reportSections(const DayReport& report) {
  std::vector<ReportSectionView> out;
  for (const ReportSection& s : report.sections) {
    ReportSectionView v{s.title, {}};
    for (const ReportLine& l : s.lines)
      v.rows.push_back({l.label, l.count ? std::to_string(*l.count) : std::string(), signedINR(l.amount)});
    out.push_back(std::move(v));
  }
  return out;
}

inline std::string billRange(const DayReport& report) {
  if (report.firstBill.empty()) return "No bills yet";
  if (report.firstBill == report.lastBill || report.lastBill.empty()) return "Bill " + report.firstBill;
  return "Bills " + report.firstBill + " to " + report.lastBill;
}

// The day's figures as they stand.
inline ReportPageView xReportView(const DayReport& report) {
  return {"X REPORT", {"Business day " + dayLabel(report.day), billRange(report)}, reportSections(report)};
}

// The figures stored in a Z report (toJson's form) read back; what cannot be read counts as nothing.
inline DayReport reportOf(const Json& stored) {
  DayReport r;
  r.day = str(stored, "business_day");
  r.firstBill = str(stored, "first_bill");
  r.lastBill = str(stored, "last_bill");
  const Json& sections = field(stored, "sections");
  if (sections.is_array())
    for (const Json& s : sections) {
      ReportSection section{str(s, "title"), {}};
      const Json& lines = field(s, "lines");
      if (lines.is_array())
        for (const Json& l : lines) {
          ReportLine line{str(l, "label"), paiseOf(field(l, "amount")).value_or(0), std::nullopt};
          if (const Json& count = field(l, "count"); count.is_number_integer()) line.count = count.get<int64_t>();
          section.lines.push_back(std::move(line));
        }
      r.sections.push_back(std::move(section));
    }
  const Json& cash = field(stored, "cash");
  r.cash.opening = int64(cash, "opening");
  r.cash.openingGiven = boolean(cash, "opening_given");
  r.cash.sales = int64(cash, "sales");
  r.cash.refunds = int64(cash, "refunds");
  r.cash.in = int64(cash, "in");
  r.cash.out = int64(cash, "out");
  return r;
}

// "Difference −₹10.00" when the drawer is short, "Difference +₹10.00" when it holds more than
// expected, "Difference ₹0.00" when it agrees.
inline std::string differenceText(int64_t difference) {
  return "Difference " + (difference > 0 ? "+" + formatINR(difference) : signedINR(difference));
}

// The Z report that closed a day: its number and who closed it when, the cash counted and how far
// it was from what was expected, then the figures it fixed.
inline ReportPageView zReportView(const Json& z, GTimeZone* zone = nullptr) {
  const DayReport report = reportOf(field(z, "report"));
  std::string day = str(z, "business_day");
  if (day.empty()) day = report.day;
  ReportPageView v{"Z REPORT", {"Z report " + str(z, "number"), "Business day " + dayLabel(day)}, reportSections(report)};
  std::string closed = "Closed " + timeText(str(z, "closed_at"), zone);
  if (const std::string who = str(z, "staff_name"); !who.empty()) closed += " by " + who;
  v.facts.push_back(closed);
  v.facts.push_back(billRange(report));
  const Json& cash = field(z, "cash");
  v.facts.push_back("Cash counted " + signedINR(int64(cash, "counted")));
  v.facts.push_back(differenceText(int64(cash, "difference")));
  return v;
}

// ---- the close ----

// "1 change not yet synced", "3 changes not yet synced".
inline std::string unsyncedText(int n) {
  return std::to_string(n) + (n == 1 ? " change" : " changes") + " not yet synced";
}

// "Bills not paid yet: A/26-27/000004, A/26-27/000007".
inline std::string unpaidText(const std::vector<std::string>& numbers) {
  std::string text = "Bills not paid yet: ";
  for (size_t i = 0; i < numbers.size(); ++i) text += (i ? ", " : "") + numbers[i];
  return text;
}

// The cash count as it stands while the amount is typed.
struct CashCountView {
  std::string expected;            // "₹1,250.00"
  std::optional<int64_t> counted;  // nothing until an amount is typed
  std::string difference;          // "Difference −₹10.00"; empty until an amount is typed
  bool off = false;                // the drawer is short or over
  std::string problem;             // what is wrong with the typed text
  bool operator==(const CashCountView&) const = default;
};

inline CashCountView cashCountView(const CashCount& cash, std::string_view typed) {
  CashCountView v{formatINR(cash.expected()), std::nullopt, {}, false, {}};
  if (trimText(typed).empty()) return v;
  v.counted = readRupees(typed);
  if (!v.counted) {
    v.problem = "Type the cash counted in rupees, e.g. 1250.50";
    return v;
  }
  const int64_t difference = *v.counted - cash.expected();
  v.difference = differenceText(difference);
  v.off = difference != 0;
  return v;
}

// What stands before the close button, from what the store's check says.
struct CloseNotices {
  std::string day;       // "Business day Fri 18 Dec 2026"
  bool closed = false;   // the day is closed already: no count and no close button
  std::string closedLine;
  std::string unsynced;  // "3 changes not yet synced"; empty when all went
  std::string unpaid;    // "Bills not paid yet: …"; empty when none
  bool needsApproval = false;
  bool operator==(const CloseNotices&) const = default;
};

inline CloseNotices closeNotices(const PosStore::CloseCheck& check) {
  CloseNotices n;
  n.day = "Business day " + dayLabel(check.day);
  n.closed = check.closed;
  if (check.closed) {
    n.closedLine = "This day is already closed";
    return n;
  }
  if (check.unsynced > 0) {
    n.unsynced = unsyncedText(check.unsynced);
    n.needsApproval = true;
  }
  if (!check.unpaid.empty()) n.unpaid = unpaidText(check.unpaid);
  return n;
}

// ---- the drawer's dialogs ----

// The amount typed into a drawer dialog, or what is wrong with it. The opening cash may be 0; cash
// put in or taken out may not.
struct AmountAnswer {
  std::optional<int64_t> paise;
  std::string problem;
};

inline AmountAnswer drawerAmount(std::string_view typed, bool zeroAllowed) {
  if (trimText(typed).empty())
    return {std::nullopt, zeroAllowed ? "Type the cash in the drawer, 0 when it is empty." : "Type the amount."};
  std::optional<int64_t> paise = readRupees(typed);
  if (!paise) return {std::nullopt, "Type the amount in rupees, e.g. 500 or 1250.50"};
  if (*paise == 0 && !zeroAllowed) return {std::nullopt, "The amount must be more than \u20B90.00."};
  return {paise, {}};
}

}  // namespace pos::ui
