/*
 * Checks how stamps become financial years, and how a device's stored counters become bill,
 * kitchen-ticket and side-series numbers. The next-number functions take a series and return the
 * number with the advanced series, which the caller passes in again for the following one. The
 * counters hold the last number used, while the server's device record holds the next one to use,
 * and reconciling the two has to bridge that difference. Refusals are std::invalid_argument with
 * exact texts, which the tables compare.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pos_core/domain/invoice.hpp"

using namespace pos;

namespace {

// Throws runtime_error on a bad stamp, not invalid_argument, so that errorOf does not catch a
// mistyped stamp inside its lambda and report it as a refusal of the code under test.
Instant at(const char* iso) {
  auto t = parseInstant(iso);
  if (!t) throw std::runtime_error(std::string("bad test stamp ") + iso);
  return *t;
}

// Turns a refusal into text for EXPECT_EQ. Only invalid_argument is caught; any other exception
// leaves the helper and fails the test. A normal return gives a text that matches none of the
// expected messages.
std::string errorOf(auto&& fn) {
  try {
    fn();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(Numbering, ParseInstant) {
  using namespace std::chrono;
  // The explicit cast compiles whatever the tick of Instant is; an implicit conversion to a
  // coarser tick would not.
  auto epoch = [](int64_t ms) { return Instant(duration_cast<Instant::duration>(milliseconds(ms))); };
  // Several rows reach this same instant by another way: 01:30 on 1 April less 5:30 is 20:00 on 31
  // March, and 19:00 at -0100 plus one hour is 20:00 too. A date alone means midnight UTC, 20
  // hours earlier.
  const int64_t base = 1743451200000;  // 2025-03-31T20:00:00Z
  struct Case {
    const char* text;
    std::optional<Instant> expect;
  } cases[] = {
      {"2025-03-31T20:00:00Z", epoch(base)},
      {"2025-03-31T20:00:00", epoch(base)},  // no zone: UTC
      {"2025-03-31T20:00:00.000Z", epoch(base)},
      {"2025-03-31T20:00:00.5", epoch(base + 500)},
      {"2025-03-31 20:00", epoch(base)},
      {"2025-04-01T01:30:00+05:30", epoch(base)},
      {"2025-03-31T19:00:00-0100", epoch(base)},
      {"2025-03-31", epoch(base - 20 * 3600 * 1000)},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-03-31T24:00:00Z", std::nullopt},
      {"2025-03-31T20:00:00Zjunk", std::nullopt},
      {"2025-03-31T20:00:00.Z", std::nullopt},
      {"31/03/2025", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInstant(c.text), c.expect) << c.text;
}

// The year starts on 1 April in Indian time, five and a half hours ahead of UTC, so it turns at
// 18:30:00Z on 31 March; the 18:29:59Z row is the last second before. Both years keep two digits,
// so 2099 gives 99-00.
TEST(Numbering, FinancialYearTurnsAtMidnightIst) {
  struct Case {
    const char* stamp;
    const char* fy;
  } cases[] = {
      {"2025-03-31T23:59:00+05:30", "24-25"},
      {"2025-04-01T00:00:00+05:30", "25-26"},
      {"2025-03-31T18:29:59Z", "24-25"},
      {"2025-03-31T20:00:00Z", "25-26"},  // already 1 April 01:30 in India
      {"2024-04-02T10:00:00Z", "24-25"},
      {"2025-01-15T10:00:00Z", "24-25"},
      {"2099-06-01T00:00:00Z", "99-00"},
      {"2000-02-01T00:00:00Z", "99-00"},
      {"2009-12-31T00:00:00Z", "09-10"},
  };
  for (const auto& c : cases) EXPECT_EQ(financialYear(at(c.stamp)), c.fy) << c.stamp;
  // The value depends on the day of the run, so only the length is checked: two digits, a hyphen,
  // two digits.
  EXPECT_EQ(financialYear(std::chrono::system_clock::now()).size(), 5u);
}

TEST(Numbering, SeriesPrefix) {
  // A capital letter, then up to three capitals or digits. ABCD passes here although
  // formatInvoiceNumber refuses it, because that limit is on the whole number and not on the
  // prefix.
  for (const char* ok : {"A", "AB", "A1", "ABCD", "Z999"}) EXPECT_TRUE(isValidSeriesPrefix(ok)) << ok;
  for (const char* bad : {"", "a1", "1A", "ABCDE", "A-1", "a", "A b", "Ä"}) EXPECT_FALSE(isValidSeriesPrefix(bad)) << bad;
}

TEST(Numbering, FormatInvoiceNumber) {
  // The sequence is padded to six digits and may grow beyond them while the whole stays within 16
  // characters: ABC/24-25/999999 has exactly 16, and the next number would have 17. Checks run in
  // the order prefix, year, sequence, which the rows with two faults pin: 24-2a with sequence 0
  // complains of the year.
  struct Case {
    const char* prefix;
    const char* fy;
    int64_t seq;
    const char* result;  // number or error message
  } cases[] = {
      {"A", "24-25", 7, "A/24-25/000007"},
      {"A", "24-25", 1, "A/24-25/000001"},
      {"A", "24-25", 1234567, "A/24-25/1234567"},
      {"ABC", "24-25", 999999, "ABC/24-25/999999"},
      {"A", "99-11", 1, "A/99-11/000001"},  // only the shape of the year matters
      {"ABC", "24-25", 1000000, "Invoice number too long: ABC/24-25/1000000"},
      {"ABCD", "24-25", 1, "Invoice number too long: ABCD/24-25/000001"},
      {"a1", "24-25", 1, "Invalid series prefix \"a1\""},
      {"", "bad", 0, "Invalid series prefix \"\""},  // the prefix is checked first
      {"A", "2024-25", 1, "Invalid financial year \"2024-25\""},
      {"A", "24-2a", 0, "Invalid financial year \"24-2a\""},
      {"A", "24-25", 0, "Invalid sequence 0"},
      {"A", "24-25", -3, "Invalid sequence -3"},
  };
  // Number and error message land in the same string, so one comparison also catches a refusal
  // where a number was due, and the reverse.
  for (const auto& c : cases) {
    std::string got;
    try {
      got = formatInvoiceNumber(c.prefix, c.fy, c.seq);
    } catch (const std::invalid_argument& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result);
  }
}

TEST(Numbering, KotNumbers) {
  EXPECT_EQ(formatKotNumber("A", 7), "A-K0007");
  EXPECT_EQ(formatKotNumber("B2", 12345), "B2-K12345");
  // The counter is raised before it is used, so a stored 0 gives K0001. The invoice counter beside
  // it, 3 here, must come back unchanged.
  auto first = nextKotNumber(DeviceSeries{"A", "24-25", 3, 0});
  EXPECT_EQ(first.number, "A-K0001");
  EXPECT_EQ(first.series, (DeviceSeries{"A", "24-25", 3, 1}));
  auto next = nextKotNumber(first.series);
  EXPECT_EQ(next.number, "A-K0002");
}

// A stored 41 gives 42 within the same financial year. In a new year the invoice counter starts
// again at 1, but the ticket counter carries on: 17 stays 17.
TEST(Numbering, NextInvoiceNumber) {
  struct Case {
    const char* what;
    DeviceSeries series;
    const char* when;
    const char* number;
    DeviceSeries after;
  } cases[] = {
      {"new financial year restarts at 1", {"A", "23-24", 950, 17}, "2024-04-02T10:00:00Z", "A/24-25/000001",
       {"A", "24-25", 1, 17}},
      {"same year continues", {"A", "24-25", 41, 3}, "2024-12-02T10:00:00Z", "A/24-25/000042", {"A", "24-25", 42, 3}},
      {"fresh series", {"B", "24-25", 0, 0}, "2024-12-02T10:00:00Z", "B/24-25/000001", {"B", "24-25", 1, 0}},
  };
  for (const auto& c : cases) {
    auto r = nextInvoiceNumber(c.series, at(c.when));
    EXPECT_EQ(r.number, c.number) << c.what;
    EXPECT_EQ(r.series, c.after) << c.what;
  }
  EXPECT_EQ(errorOf([] { nextInvoiceNumber(DeviceSeries{"ABCD", "24-25", 0, 0}, at("2024-12-02T10:00:00Z")); }),
            "Invoice number too long: ABCD/24-25/000001");
  // One more than INT64_MAX does not fit the counter's type, yet the message must show it
  // correctly, so the sum may not be taken in a signed 64-bit integer, where overflow is
  // undefined.
  EXPECT_EQ(errorOf([] { nextInvoiceNumber(DeviceSeries{"A", "24-25", INT64_MAX, 0}, at("2024-12-02T10:00:00Z")); }),
            "Invoice number too long: A/24-25/9223372036854775808");
}

// A letter for the kind and the years without their hyphen, S2627, take the same five characters
// as 26-27. The length limit therefore falls at the same place as for invoices: AB7/C2627/999999
// has 16. The kind letter keeps the numbers apart from invoices and from each other.
TEST(Numbering, SideSeriesAreTheirOwnAndTellThemselvesApart) {
  struct Case {
    const char* what;
    const char* prefix;
    SideKind kind;
    SideSeries series;
    const char* when;
    const char* number;
    SideSeries after;
  } cases[] = {
      {"first order summary", "A", SideKind::orderSummary, {}, "2026-12-02T10:00:00Z", "A/S2627/000001", {"26-27", 1}},
      {"continues in its year", "A", SideKind::orderSummary, {"26-27", 41}, "2027-03-31T18:29:59Z", "A/S2627/000042",
       {"26-27", 42}},
      {"restarts on 1 April IST", "A", SideKind::creditNote, {"26-27", 41}, "2027-03-31T18:30:00Z", "A/C2728/000001",
       {"27-28", 1}},
      {"three-character prefix makes sixteen", "AB7", SideKind::creditNote, {"26-27", 999998}, "2026-12-02T10:00:00Z",
       "AB7/C2627/999999", {"26-27", 999999}},
  };
  for (const auto& c : cases) {
    NumberedSide r = nextSideNumber(c.prefix, c.kind, c.series, at(c.when));
    EXPECT_EQ(r.number, c.number) << c.what;
    EXPECT_EQ(r.series, c.after) << c.what;
    EXPECT_LE(r.number.size(), 16u) << c.what;
    // Never the shape of a tax invoice number of the same device and year.
    EXPECT_NE(r.number, formatInvoiceNumber(c.prefix, c.after.fy, c.after.lastSeq)) << c.what;
  }
  // The refusal quotes the invoice form of the number, 26-27, and not S2627.
  EXPECT_EQ(errorOf([] { nextSideNumber("ABCD", SideKind::orderSummary, {}, at("2026-12-02T10:00:00Z")); }),
            "Invoice number too long: ABCD/26-27/000001");
  EXPECT_EQ(errorOf([] { formatSideNumber("a", SideKind::creditNote, "26-27", 1); }), "Invalid series prefix \"a\"");
}

TEST(Numbering, StoredSeries) {
  DeviceSeries s{"A", "24-25", 12, 40};
  Json j = toJson(s);
  // Comparing the dumped text pins the key names and their order as well as the values.
  EXPECT_EQ(j.dump(), R"({"prefix":"A","fy":"24-25","lastSeq":12,"kotSeq":40})");
  EXPECT_EQ(deviceSeriesFromJson(j), s);
  // The ticket counter may be absent from a stored record and then counts as 0; the other three
  // fields are required, as the table below shows.
  EXPECT_EQ(deviceSeriesFromJson(Json::parse(R"({"prefix":"A","fy":"24-25","lastSeq":12})")).kotSeq, 0);
  struct Case {
    const char* json;
    const char* message;
  } bad[] = {
      {R"({"fy":"24-25","lastSeq":1})", "series.prefix: required"},
      {R"({"prefix":"A","lastSeq":1})", "series.fy: required"},
      {R"({"prefix":"A","fy":"24-25"})", "series.lastSeq: required"},
      {R"({"prefix":"A","fy":"24-25","lastSeq":"1"})", "series.lastSeq: expected an integer"},
      {R"({"prefix":1,"fy":"24-25","lastSeq":1})", "series.prefix: expected text"},
      {R"("A/24-25")", "series: expected an object"},
  };
  for (const auto& c : bad) {
    std::string e = errorOf([&] { deviceSeriesFromJson(Json::parse(c.json)); });
    // A search from the end that may only match at position 0 is a test for a beginning, so the
    // real message may go on after the expected text.
    EXPECT_EQ(e.rfind(c.message, 0), 0u) << c.json << " -> " << e;
  }
}

// The server's next number less one is compared with the last one used here, for each counter on
// its own: next 41 against 45 keeps 45, while next ticket 10 against 5 gives 9. An invoice counter
// counts only if its year is the current one; ticket counters carry over between years. If the
// prefix differs, both local counters are dropped, since they belong to another series.
TEST(Numbering, ReconcileTakesTheLargerCounter) {
  const Instant now = at("2024-12-02T10:00:00Z");  // financial year 24-25
  // A null argument leaves the key out of the record instead of storing a null, which is how the
  // row without fy is made.
  auto device = [](const char* prefix, Json fy, Json nextInvoice, Json nextKot) {
    Json d{{"id", "dev1"}, {"series_prefix", prefix}, {"next_kot_seq", nextKot}};
    if (!fy.is_null()) d["fy"] = fy;
    if (!nextInvoice.is_null()) d["next_invoice_seq"] = nextInvoice;
    return d;
  };
  struct Case {
    const char* what;
    Json device;
    std::optional<DeviceSeries> local;
    DeviceSeries expect;
  } cases[] = {
      {"offline numbers are kept", device("A", "24-25", 41, 10), DeviceSeries{"A", "24-25", 45, 5},
       {"A", "24-25", 45, 9}},
      {"server saw more", device("A", "24-25", 41, 10), DeviceSeries{"A", "24-25", 12, 30}, {"A", "24-25", 40, 30}},
      {"first bootstrap", device("A", "24-25", 1, 1), std::nullopt, {"A", "24-25", 0, 0}},
      {"server counter of another year ignored", device("A", "23-24", 900, 10), DeviceSeries{"A", "24-25", 7, 2},
       {"A", "24-25", 7, 9}},
      {"local counter of another year ignored", device("A", "24-25", 5, 10), DeviceSeries{"A", "23-24", 950, 60},
       {"A", "24-25", 4, 60}},
      {"new prefix starts from the server", device("B", "24-25", 5, 3), DeviceSeries{"A", "24-25", 950, 60},
       {"B", "24-25", 4, 2}},
      {"no fy: no invoice counter needed", device("A", nullptr, nullptr, 10), std::nullopt, {"A", "24-25", 0, 9}},
      {"zero counters never go below zero", device("A", "24-25", 0, 0), std::nullopt, {"A", "24-25", 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(reconcileSeries(c.device, c.local, now), c.expect) << c.what;

  // After a first bootstrap with next_kot_seq 1 the first ticket is K0001.
  EXPECT_EQ(nextKotNumber(reconcileSeries(device("A", "24-25", 1, 1), std::nullopt, now)).number, "A-K0001");
}

// A prefix that cannot make a bill number is refused here already, before the first sale needs
// one. ABCD has a valid shape, but ABCD/24-25/000001 would have 17 characters.
TEST(Numbering, ReconcileNeedsTheDeviceKeys) {
  const Instant now = at("2024-12-02T10:00:00Z");
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"fy":"24-25","next_invoice_seq":1,"next_kot_seq":1})", "device.series_prefix: required"},
      {R"({"series_prefix":"A","fy":"24-25","next_invoice_seq":1})", "device.next_kot_seq: required"},
      {R"({"series_prefix":"A","fy":"24-25","next_kot_seq":1})", "device.next_invoice_seq: required"},
      {R"({"series_prefix":"A","fy":"24-25","next_invoice_seq":"7","next_kot_seq":1})",
       "device.next_invoice_seq: expected an integer"},
      {R"({"series_prefix":"A","next_kot_seq":1.5})", "device.next_kot_seq: expected an integer"},
      {R"(null)", "device: expected an object"},
      // Four characters and six digits make a seventeen-character bill number.
      {R"({"series_prefix":"ABCD","fy":"24-25","next_invoice_seq":1,"next_kot_seq":1})",
       "device.series_prefix: \"ABCD\" cannot make bill numbers of at most 16 characters"},
      {R"({"series_prefix":"a1","fy":"24-25","next_invoice_seq":1,"next_kot_seq":1})",
       "device.series_prefix: \"a1\" cannot make bill numbers"},
      {R"({"series_prefix":"","fy":"24-25","next_invoice_seq":1,"next_kot_seq":1})",
       "device.series_prefix: \"\" cannot make bill numbers"},
  };
  for (const auto& c : cases) {
    std::string e = errorOf([&] { reconcileSeries(Json::parse(c.json), std::nullopt, now); });
    EXPECT_EQ(e.rfind(c.message, 0), 0u) << c.json << " -> " << e;
  }
}
