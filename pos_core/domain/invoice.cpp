/*
 * Issues numbers for invoices, side documents and kitchen tickets from counters that the caller
 * holds. The next… functions work out the following sequence, have a format function build the
 * text, and return it with an advanced copy of the counters; the caller must store that copy, or
 * the next call gives the same number again. Invoice and side sequences depend on the financial
 * year of the instant passed in, while the KOT sequence ignores it. reconcileSeries builds the
 * starting counters from the server's record and the local ones, and deviceSeriesFromJson reads
 * back what toJson wrote.
 */
#include "pos_core/domain/invoice.hpp"

#include <algorithm>
#include <stdexcept>

#include "pos_core/domain/money.hpp"

namespace pos {

namespace {

// Keeps the last two digits of a year, so 1999 and 2000 give "99" and "00". Adding 100 before the
// second remainder keeps a negative value in range: -1 gives "99".
std::string twoDigits(int v) {
  v = ((v % 100) + 100) % 100;
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// The width is a minimum: 7 at width 6 gives "000007", but 1234567 keeps its seven digits, so
// callers with a length limit must test the result.
std::string padded(int64_t v, size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Json toJson(const DeviceSeries& s) {
  return Json{{"prefix", s.prefix}, {"fy", s.fy}, {"lastSeq", s.lastSeq}, {"kotSeq", s.kotSeq}};
}

// Checks types and integer bounds, not the shape of prefix or fy; formatInvoiceNumber refuses a
// bad shape when a number is made. Since find treats null as missing, a null "kotSeq" also reads
// as 0.
DeviceSeries deviceSeriesFromJson(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("series: expected an object");
  auto required = [&](const char* key) -> const Json& {
    const Json* v = jsonio::find(j, key);
    if (!v) throw std::invalid_argument(std::string("series.") + key + ": required");
    return *v;
  };
  DeviceSeries s;
  s.prefix = jsonio::text(required("prefix"), "series.prefix");
  s.fy = jsonio::text(required("fy"), "series.fy");
  s.lastSeq = jsonio::integer(required("lastSeq"), "series.lastSeq", -kMaxPaise, kMaxPaise);
  if (const Json* k = jsonio::find(j, "kotSeq")) s.kotSeq = jsonio::integer(*k, "series.kotSeq", -kMaxPaise, kMaxPaise);
  return s;
}

std::string financialYear(Instant at) {
  using namespace std::chrono;
  // Shifts the clock so that the UTC calendar below yields the Indian date: 2025-03-31T20:00Z
  // becomes 1 April 01:30 and belongs to "25-26", while 18:29Z that day is still 23:59 on 31
  // March, "24-25".
  auto ist = at + hours(5) + minutes(30);
  year_month_day ymd{floor<days>(ist)};
  int y = static_cast<int>(ymd.year());
  unsigned m = static_cast<unsigned>(ymd.month());
  int start = m <= 3 ? y - 1 : y;
  return twoDigits(start) + "-" + twoDigits(start + 1);
}


// Reads left to right with one cursor, i, shared by num and lit. Both move it only on a match, so
// a failed lit leaves the character for the next alternative to try.
std::optional<Instant> parseInstant(std::string_view t) {
  using namespace std::chrono;
  size_t i = 0;
  auto num = [&](size_t n, int& out) {
    if (i + n > t.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      if (!isDigit(t[i + k])) return false;
      out = out * 10 + (t[i + k] - '0');
    }
    i += n;
    return true;
  };
  auto lit = [&](char c) {
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int Y, M, D, h = 0, mi = 0, s = 0;
  if (!num(4, Y) || !lit('-') || !num(2, M) || !lit('-') || !num(2, D)) return std::nullopt;
  year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  // The digits alone allow dates such as 2025-02-30; this refuses them before they reach sys_days.
  if (!ymd.ok()) return std::nullopt;
  nanoseconds frac{0};
  minutes offset{0};
  if (i < t.size()) {
    if (!(lit('T') || lit('t') || lit(' '))) return std::nullopt;
    if (!num(2, h) || !lit(':') || !num(2, mi)) return std::nullopt;
    if (lit(':')) {
      if (!num(2, s)) return std::nullopt;
      if (lit('.') || lit(',')) {
        int64_t ns = 0;
        size_t digits = 0;
        while (i < t.size() && isDigit(t[i])) {
          // Digits after the ninth are consumed but dropped, as they are finer than a nanosecond
          // and would in the end overflow ns. Shorter fractions are scaled up below: ".5" becomes
          // 500000000.
          if (digits < 9) ns = ns * 10 + (t[i] - '0');
          ++digits;
          ++i;
        }
        if (digits == 0) return std::nullopt;
        for (size_t k = digits; k < 9; ++k) ns *= 10;
        frac = nanoseconds(ns);
      }
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    if (lit('Z') || lit('z')) {
      // UTC
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      int sign = t[i] == '-' ? -1 : 1;
      ++i;
      int oh, om;
      if (!num(2, oh)) return std::nullopt;
      // The result is ignored because the colon is optional: "+05:30" and "+0530" both give 330
      // minutes. The minutes are required, so "+05" is refused.
      lit(':');
      if (!num(2, om) || oh > 23 || om > 59) return std::nullopt;
      offset = minutes(sign * (oh * 60 + om));
    }
    // No zone: the stamp is UTC, like every stamp this system writes.
  }
  if (i != t.size()) return std::nullopt;
  auto local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + frac;
  // The offset is subtracted to reach UTC: 01:30+05:30 is 20:00 on the day before.
  return time_point_cast<system_clock::duration>(local - offset);
}

bool isValidSeriesPrefix(std::string_view p) {
  if (p.empty() || p.size() > 4) return false;
  if (p[0] < 'A' || p[0] > 'Z') return false;
  for (char c : p.substr(1))
    if (!((c >= 'A' && c <= 'Z') || isDigit(c))) return false;
  return true;
}

std::string formatInvoiceNumber(std::string_view prefix, std::string_view fy, int64_t seq) {
  if (!isValidSeriesPrefix(prefix))
    throw std::invalid_argument("Invalid series prefix \"" + std::string(prefix) + "\"");
  bool fyOk = fy.size() == 5 && isDigit(fy[0]) && isDigit(fy[1]) && fy[2] == '-' && isDigit(fy[3]) && isDigit(fy[4]);
  if (!fyOk) throw std::invalid_argument("Invalid financial year \"" + std::string(fy) + "\"");
  if (seq < 1) throw std::invalid_argument("Invalid sequence " + std::to_string(seq));
  std::string number = std::string(prefix) + "/" + std::string(fy) + "/" + padded(seq, 6);
  // The slashes and year take 7 characters, so a three-character prefix fits up to 999999 and a
  // one-character prefix up to eight digits. A four-character prefix passes the prefix check but
  // is always refused here, at 17 characters or more.
  if (number.size() > 16) throw std::invalid_argument("Invoice number too long: " + number);
  return number;
}

std::string formatSideNumber(std::string_view prefix, SideKind kind, std::string_view fy, int64_t seq) {
  // The tax invoice's checks on the same parts; its length is the same.
  (void)formatInvoiceNumber(prefix, fy, seq);
  std::string number = std::string(prefix) + "/" + static_cast<char>(kind) + std::string(fy.substr(0, 2)) +
                       std::string(fy.substr(3, 2)) + "/" + padded(seq, 6);
  if (number.size() > 16) throw std::invalid_argument("Invoice number too long: " + number);
  return number;
}

NumberedSide nextSideNumber(std::string_view prefix, SideKind kind, const SideSeries& series, Instant at) {
  std::string fy = financialYear(at);
  int64_t seq = 1;
  if (fy == series.fy) {
    // Tested before adding 1, since overflowing a signed integer is undefined behaviour.
    if (series.lastSeq == INT64_MAX) throw std::invalid_argument("Invoice number too long");
    seq = series.lastSeq + 1;
  }
  std::string number = formatSideNumber(prefix, kind, fy, seq);
  return {std::move(number), SideSeries{std::move(fy), seq}};
}

std::string formatKotNumber(std::string_view prefix, int64_t kotSeq) {
  return std::string(prefix) + "-K" + padded(kotSeq, 4);
}

NumberedSeries nextInvoiceNumber(const DeviceSeries& series, Instant at) {
  std::string fy = financialYear(at);
  int64_t seq = 1;
  if (fy == series.fy) {
    if (series.lastSeq == INT64_MAX)
      throw std::invalid_argument("Invoice number too long: " + series.prefix + "/" + fy + "/" +
                                  std::to_string(static_cast<uint64_t>(series.lastSeq) + 1));
    seq = series.lastSeq + 1;
  }
  std::string number = formatInvoiceNumber(series.prefix, fy, seq);
  return {std::move(number), DeviceSeries{series.prefix, std::move(fy), seq, series.kotSeq}};
}


// Prefix, year and invoice counter are carried over unchanged; a kotSeq of 6 gives "A-K0007" and a
// new kotSeq of 7.
NumberedSeries nextKotNumber(const DeviceSeries& series) {
  if (series.kotSeq == INT64_MAX) throw std::invalid_argument("KOT sequence exhausted");
  DeviceSeries next{series.prefix, series.fy, series.lastSeq, series.kotSeq + 1};
  std::string number = formatKotNumber(next.prefix, next.kotSeq);
  return {std::move(number), std::move(next)};
}

DeviceSeries reconcileSeries(const Json& device, const std::optional<DeviceSeries>& local, Instant at) {
  if (!device.is_object()) throw std::invalid_argument("device: expected an object");
  auto required = [&](const char* key) -> const Json& {
    const Json* v = jsonio::find(device, key);
    if (!v) throw std::invalid_argument(std::string("device.") + key + ": required");
    return *v;
  };
  const std::string prefix = jsonio::text(required("series_prefix"), "device.series_prefix");
  // Said here, once, rather than by every bill: the prefix must leave room for "/yy-yy/" and
  // six digits within the 16 characters a GST invoice number may have.
  if (!isValidSeriesPrefix(prefix) || prefix.size() > 3)
    throw std::invalid_argument("device.series_prefix: \"" + prefix +
                                "\" cannot make bill numbers of at most 16 characters (one capital letter, then at "
                                "most two letters or digits)");
  const int64_t nextKot = jsonio::integer(required("next_kot_seq"), "device.next_kot_seq", -kMaxPaise, kMaxPaise);
  const std::string fy = financialYear(at);

  // The server sends the next number and the series keeps the last one, hence the minus 1. A
  // server counter from another year, or without a year as text, is left at 0, and
  // "next_invoice_seq" is then not required.
  int64_t serverLast = 0;
  const Json* deviceFy = jsonio::find(device, "fy");
  if (deviceFy && deviceFy->is_string() && deviceFy->get_ref<const std::string&>() == fy)
    serverLast = jsonio::integer(required("next_invoice_seq"), "device.next_invoice_seq", -kMaxPaise, kMaxPaise) - 1;

  const bool samePrefix = local && local->prefix == prefix;
  // The local invoice counter needs both prefix and year to match, the KOT counter only the
  // prefix. With next_invoice_seq 8 and a local last of 9, the result is 9 and the next bill is
  // 10.
  const int64_t localLast = samePrefix && local->fy == fy ? local->lastSeq : 0;
  const int64_t localKot = samePrefix ? local->kotSeq : 0;
  // A server counter of 0 (nothing issued) must not become a last number of -1.
  return DeviceSeries{prefix, fy, std::max<int64_t>({serverLast, localLast, 0}),
                      std::max<int64_t>({nextKot - 1, localKot, 0})};
}

}  // namespace pos
