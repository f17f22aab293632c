// What the drawer's dialogs and the day's close show, without a display: the day's name, the
// figures as rows, the Z report read back from its stored form, the difference as the count is
// typed, and what stands in the way of the close.
#include <gtest/gtest.h>

#include "pos_core/ui/day/day_view.hpp"

using namespace pos;
using namespace pos::ui;

namespace {

// A day with something in every kind of line: counts, amounts, a negative amount, an empty
// section, and a cash count of ₹1,000.00 expected.
DayReport sampleDay() {
  // Amounts are whole paise throughout, so 123450 is shown as ₹1,234.50.
  DayReport r;
  r.day = "2026-12-18";
  r.firstBill = "A/26-27/000001";
  r.lastBill = "A/26-27/000009";
  // The third value of a line is its optional count. Only "Bills issued" has one, so the other
  // lines test the blank count cell.
  r.sections = {
      {"Sales", {{"Bills issued", 123450, 9}, {"Net sales", 117571, std::nullopt}, {"Discounts", -500, std::nullopt}}},
      {"Channels", {}},
      {"Cash", {{"Opening cash", 50000, std::nullopt}, {"Expected cash", 100000, std::nullopt}}},
  };
  // These figures have to agree with the "Expected cash" line typed in above, since nothing here
  // derives one from the other: 50000 + 70000 - 10000 - 10000 = 100000. Changing one of them alone
  // breaks the Z report and cash count tests.
  r.cash = CashCount{50000, true, 70000, 10000, 0, 10000};
  return r;
}

}  // namespace

// The cases cover a leap day, a day of the month without a leading zero and the day after a
// February in a century leap year. Text that is no real date, such as month 13, comes back
// unchanged instead of failing, and an empty day stays empty.
TEST(DayView, TheBusinessDayIsNamedAsAPersonReadsIt) {
  struct Case {
    const char* day;
    const char* shown;
  } cases[] = {
      {"2026-12-18", "Fri 18 Dec 2026"}, {"2024-02-29", "Thu 29 Feb 2024"}, {"2027-01-01", "Fri 1 Jan 2027"},
      {"2000-03-01", "Wed 1 Mar 2000"},  {"2026-13-01", "2026-13-01"},      {"yesterday", "yesterday"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dayLabel(c.day), c.shown) << c.day;
}

TEST(DayView, TheXReportShowsEachSectionsLinesWithCountsWhereTheyAreGiven) {
  const ReportPageView v = xReportView(sampleDay());
  EXPECT_EQ(v.heading, "X REPORT");
  EXPECT_EQ(v.facts, (std::vector<std::string>{"Business day Fri 18 Dec 2026", "Bills A/26-27/000001 to A/26-27/000009"}));
  // The sections are indexed below, so a wrong number of them has to stop the test here.
  ASSERT_EQ(v.sections.size(), 3u);
  // A line without a count gets an empty cell, not "0". The minus is the sign U+2212 and stands
  // before the rupee sign, so -500 becomes −₹5.00; an ASCII hyphen would not match.
  EXPECT_EQ(v.sections[0], (ReportSectionView{"Sales",
                                              {{"Bills issued", "9", "\u20B91,234.50"},
                                               {"Net sales", "", "\u20B91,175.71"},
                                               {"Discounts", "", "\u2212\u20B95.00"}}}));
  // A section without lines keeps its title and its place.
  EXPECT_EQ(v.sections[1], (ReportSectionView{"Channels", {}}));
  EXPECT_EQ(v.sections[2].rows.back(), (ReportRowView{"Expected cash", "", "\u20B91,000.00"}));

  // The bills of the day: none, one, or a range.
  DayReport day = sampleDay();
  // The same first and last number means a single bill, which changes the wording from a range to
  // "Bill".
  day.lastBill = day.firstBill;
  EXPECT_EQ(xReportView(day).facts[1], "Bill A/26-27/000001");
  day.firstBill = day.lastBill = "";
  EXPECT_EQ(xReportView(day).facts[1], "No bills yet");
}

TEST(DayView, TheZReportIsReadBackFromItsStoredFormAndShowsTheCount) {
  const DayReport day = sampleDay();
  // The stored form as the close makes it: the figures, and the cash with what was counted.
  Json z{{"id", "z1"},
         {"number", "A/Z/000003"},
         {"business_day", "2026-12-18"},
         {"closed_at", "2026-12-18T17:40:00Z"},
         {"staff_name", "Priya Nair"},
         {"report", toJson(day)},
         {"cash", closedCash(day, 99000)}};
  // What toJson wrote has to come back through reportOf unchanged, or a stored Z report would show
  // other figures than the day it closed.
  const DayReport back = reportOf(z["report"]);
  EXPECT_EQ(back.sections, day.sections);
  EXPECT_EQ(back.day, day.day);
  EXPECT_EQ(back.firstBill, day.firstBill);
  EXPECT_EQ(back.lastBill, day.lastBill);
  // The expected cash is worked out again from the cash figures that were read back.
  EXPECT_EQ(back.cash.expected(), 100000);

  // The zone is passed in so that the result doesn't depend on the machine: 17:40 UTC plus 5:30 is
  // 23:10 on the same day. The reference is owned here and given back once the view is built.
  GTimeZone* ist = g_time_zone_new_identifier("Asia/Kolkata");
  const ReportPageView v = zReportView(z, ist);
  g_time_zone_unref(ist);
  EXPECT_EQ(v.heading, "Z REPORT");
  // 99000 counted against 100000 expected is 1000 paise short, hence −₹10.00. The facts are
  // compared as an ordered list, so moving one fails too.
  EXPECT_EQ(v.facts, (std::vector<std::string>{"Z report A/Z/000003", "Business day Fri 18 Dec 2026",
                                               "Closed 18/12 23:10 by Priya Nair",
                                               "Bills A/26-27/000001 to A/26-27/000009", "Cash counted \u20B9990.00",
                                               "Difference \u2212\u20B910.00"}));
  EXPECT_EQ(v.sections, xReportView(day).sections);

  // A damaged document shows what can be read, and nothing for the rest.
  Json damaged = z;
  // Each kind of damage stays where it is: the unreadable amount becomes zero while the line keeps
  // its label and its count of 9, and the section that is a number becomes an untitled, empty one,
  // so those after it don't shift.
  damaged["report"]["sections"][0]["lines"][0]["amount"] = "lots";
  damaged["report"]["sections"][1] = 7;
  damaged.erase("cash");
  const ReportPageView partial = zReportView(damaged);
  EXPECT_EQ(partial.sections[0].rows[0], (ReportRowView{"Bills issued", "9", "\u20B90.00"}));
  EXPECT_EQ(partial.sections[1], (ReportSectionView{"", {}}));
  // Without the stored cash the difference is still the last fact, at zero.
  EXPECT_EQ(partial.facts.back(), "Difference \u20B90.00");
}

TEST(DayView, TheDifferenceFollowsTheCountAsItIsTyped) {
  // Blank text is neither a count nor a problem, while "0" is a real count that leaves the whole
  // ₹1,000.00 missing. Grouping commas and a leading rupee sign are accepted: "₹ 1010.50" reads as
  // 101050, which is 1050 over and gets a plus sign. An exact count is not marked as off.
  const CashCount cash = sampleDay().cash;  // ₹1,000.00 expected
  struct Case {
    const char* typed;
    std::optional<int64_t> counted;
    const char* difference;
    bool off;
    bool problem;
  } cases[] = {
      {"", std::nullopt, "", false, false},
      {"   ", std::nullopt, "", false, false},
      {"990", 99000, "Difference \u2212\u20B910.00", true, false},
      {"1,000", 100000, "Difference \u20B90.00", false, false},
      {"\u20B9 1010.50", 101050, "Difference +\u20B910.50", true, false},
      {"0", 0, "Difference \u2212\u20B91,000.00", true, false},
      {"99o", std::nullopt, "", false, true},
      {"-10", std::nullopt, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const CashCountView v = cashCountView(cash, c.typed);
    EXPECT_EQ(v.expected, "\u20B91,000.00");
    EXPECT_EQ(v.counted, c.counted);
    EXPECT_EQ(v.difference, c.difference);
    EXPECT_EQ(v.off, c.off);
    // Only the presence of a problem text is checked, so its wording can change freely.
    EXPECT_EQ(!v.problem.empty(), c.problem);
  }
}

TEST(DayView, TheCloseSaysWhatStandsInItsWay) {
  // The check holds the day, whether it is closed, the number of unsynced changes and the unpaid
  // bills. The last flag of the notices is true in the cases with something outstanding, but false
  // for the closed day although it has 3 changes and a bill. One change takes the singular.
  struct Case {
    const char* what;
    PosStore::CloseCheck check;
    CloseNotices notices;
  } cases[] = {
      {"nothing", {"2026-12-18", false, 0, {}}, {"Business day Fri 18 Dec 2026", false, "", "", "", false}},
      {"one change", {"2026-12-18", false, 1, {}}, {"Business day Fri 18 Dec 2026", false, "", "1 change not yet synced", "", true}},
      {"three changes and two bills",
       {"2026-12-18", false, 3, {"A/26-27/000004", "A/26-27/000007"}},
       {"Business day Fri 18 Dec 2026", false, "", "3 changes not yet synced",
        "Bills not paid yet: A/26-27/000004, A/26-27/000007", true}},
      // Once closed nothing else matters: there is no close to make.
      {"closed", {"2026-12-18", true, 3, {"A/26-27/000004"}},
       {"Business day Fri 18 Dec 2026", true, "This day is already closed", "", "", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(closeNotices(c.check), c.notices);
  }
}

TEST(DayView, TheDrawersAmountsMayBeZeroOnlyForTheOpeningCash) {
  // Blank is refused even for the opening cash, so an empty drawer has to be entered as an
  // explicit 0.
  struct Case {
    const char* typed;
    bool opening;
    std::optional<int64_t> paise;
  } cases[] = {
      {"0", true, 0},          {"0", false, std::nullopt},       {"", true, std::nullopt},
      {"", false, std::nullopt}, {"1,250.50", false, 125050},    {"\u20B9500", true, 50000},
      {"-5", false, std::nullopt}, {"five", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.opening ? " opening" : " moved"));
    const AmountAnswer a = drawerAmount(c.typed, c.opening);
    EXPECT_EQ(a.paise, c.paise);
    // An answer holds either an amount or a problem, never both and never neither.
    EXPECT_EQ(a.problem.empty(), c.paise.has_value());
  }
}
