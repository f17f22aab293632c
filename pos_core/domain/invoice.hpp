// Per-device invoice and KOT numbering. Each device owns a series prefix; the invoice
// sequence restarts with the Indian financial year (1 April – 31 March, Indian Standard
// Time), the KOT sequence never restarts. Everything here is pure: the store replaces and
// saves its series before a number leaves it.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pos_core/core/json.hpp"

namespace pos {

using Instant = std::chrono::system_clock::time_point;

// Numbering state of this device. Treated as a value: every change makes a new one.
struct DeviceSeries {
  std::string prefix;   // 1–4 characters, see isValidSeriesPrefix
  std::string fy;       // financial-year label of lastSeq, e.g. "24-25"
  int64_t lastSeq = 0;  // last invoice sequence used in fy (0 = none yet)
  int64_t kotSeq = 0;   // last KOT number used; never restarts

  bool operator==(const DeviceSeries&) const = default;
};

// Stored form {"prefix", "fy", "lastSeq", "kotSeq"}. Reading requires "prefix" and "fy" as
// text and "lastSeq" as an integer; a missing "kotSeq" reads as 0. Throws
// std::invalid_argument otherwise.
Json toJson(const DeviceSeries& series);
DeviceSeries deviceSeriesFromJson(const Json& j);

// "24-25" for the financial year that holds the instant in Indian Standard Time (UTC+5:30,
// fixed; the machine's time zone plays no part).
std::string financialYear(Instant at);

// An ISO 8601 time stamp ("2025-03-31T20:00:00Z", "…+05:30", "…T20:00:00.123", a plain
// date). A stamp without a zone is read as UTC. nullopt when the text is not such a stamp.
std::optional<Instant> parseInstant(std::string_view text);

// ^[A-Z][A-Z0-9]{0,3}$
bool isValidSeriesPrefix(std::string_view prefix);

// "A/24-25/000007". Throws std::invalid_argument with "Invalid series prefix \"…\"",
// "Invalid financial year \"…\"", "Invalid sequence N" or "Invoice number too long: …"
// (more than 16 characters).
std::string formatInvoiceNumber(std::string_view prefix, std::string_view fy, int64_t seq);

// Documents that are not tax invoices number in consecutive series of their own, per device and
// financial year. The letter after the first slash and the year without its dash tell them apart
// from a tax invoice's "A/26-27/000007" at a glance.
enum class SideKind : char {
  orderSummary = 'S',  // an aggregator's order, whose GST the operator pays
  creditNote = 'C',
  zReport = 'Z',  // the report that closes a terminal's business day
};

struct SideSeries {
  std::string fy;       // "26-27" of lastSeq; empty before the first
  int64_t lastSeq = 0;  // 0 = none yet in fy
  bool operator==(const SideSeries&) const = default;
};

// "A/S2627/000007". Throws what formatInvoiceNumber throws for the same parts.
std::string formatSideNumber(std::string_view prefix, SideKind kind, std::string_view fy, int64_t seq);

struct NumberedSide {
  std::string number;
  SideSeries series;  // the advanced series, to be saved before the number is used
};

// The next number of a side series in the financial year of `at` (1 in a new year).
NumberedSide nextSideNumber(std::string_view prefix, SideKind kind, const SideSeries& series, Instant at);

// "A-K0007".
std::string formatKotNumber(std::string_view prefix, int64_t kotSeq);

struct NumberedSeries {
  std::string number;
  DeviceSeries series;  // the advanced series, to be saved before the number is used
};

// The next invoice number in the financial year of `at` (sequence 1 in a new year) and the
// advanced series. Throws what formatInvoiceNumber throws; the given series is unchanged.
NumberedSeries nextInvoiceNumber(const DeviceSeries& series, Instant at);

// The next KOT number and the advanced series.
NumberedSeries nextKotNumber(const DeviceSeries& series);

// Merges the bootstrap's device record ("series_prefix", "fy", "next_invoice_seq",
// "next_kot_seq") with the local series, taking the larger counter of the two so that no
// number is handed out twice. A different prefix starts from the server's counters alone.
// Throws std::invalid_argument when the device record lacks a key it needs.
DeviceSeries reconcileSeries(const Json& device, const std::optional<DeviceSeries>& local, Instant at);

}  // namespace pos
