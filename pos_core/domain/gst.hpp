// Indian GST bill calculation: per-line gross, discount, service charge, taxable value and
// CGST/SGST or IGST, bill totals with the round-off, and the summary by rate.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/domain/money.hpp"

namespace pos {

// The highest GST or service-charge rate the calculation accepts (100 %).
inline constexpr int kMaxRateBps = 10000;
// Quantities beyond a billion units are refused rather than overflowing thousandths.
inline constexpr double kMaxQty = 1e9;

struct TaxLineInput {
  std::string id;
  std::string name;
  std::optional<std::string> hsnSac;
  double qty = 0;
  int64_t unitPrice = 0;
  int rateBps = 0;
  bool priceIncludesTax = false;
  int64_t lineDiscount = 0;
  bool nonItem = false;  // packaging or charge: no share of the bill discount or service charge
};

struct TaxBillInput {
  std::vector<TaxLineInput> lines;
  bool interState = false;
  int64_t discount = 0;
  int serviceChargeBps = 0;
  bool roundOff = false;
  bool composition = false;
};

struct TaxLineResult {
  std::string name;
  std::optional<std::string> hsnSac;
  double qty = 0;
  int64_t unitPrice = 0;
  int rateBps = 0;
  int64_t gross = 0;
  int64_t discount = 0;
  int64_t serviceCharge = 0;
  int64_t taxable = 0;
  int64_t cgst = 0;
  int64_t sgst = 0;
  int64_t igst = 0;
  int64_t cess = 0;
};

struct TaxSummaryRow {
  int rateBps = 0;
  std::optional<std::string> hsnSac;
  double qty = 0;
  int64_t taxable = 0;
  int64_t cgst = 0;
  int64_t sgst = 0;
  int64_t igst = 0;
  int64_t cess = 0;
};

struct TaxBillResult {
  std::vector<TaxLineResult> lines;
  int64_t subtotal = 0;
  int64_t discount = 0;
  int64_t serviceCharge = 0;
  int64_t taxable = 0;
  int64_t cgst = 0;
  int64_t sgst = 0;
  int64_t igst = 0;
  int64_t cess = 0;
  int64_t roundOff = 0;
  int64_t total = 0;
  std::vector<TaxSummaryRow> byRate;
};

struct PlaceOfSupply {
  bool interState = false;
  std::string stateCode;
};

// roundHalfUp(unitPrice × roundJs(qty × 1000) / 1000). Throws std::out_of_range for a
// non-finite quantity or a result beyond 64 bits.
int64_t lineGross(double qty, int64_t unitPrice);

// The whole bill. Lines outside the data model (a rate outside 0..10000 bps, a quantity
// beyond kMaxQty, amounts beyond kMaxPaise) are refused with std::invalid_argument naming
// the line, because they would overflow the arithmetic.
TaxBillResult calculateBill(const TaxBillInput& input);

// The bill of a supply whose GST the e-commerce operator pays (a food aggregator's order under
// section 9(5)): every tax amount becomes 0, each line and rate row keeps its net taxable value,
// and the total is the taxable value (rounded to the rupee when `roundOff`).
void leaveTaxToOperator(TaxBillResult& bill, bool roundOff);

// The two-digit GST state code that text begins with, when it is a valid code.
std::optional<std::string> _stateCode(std::optional<std::string_view> text);

// Only a delivery to a buyer registered in another state is inter-state.
PlaceOfSupply placeOfSupply(std::optional<std::string_view> customerGstin, std::string_view orderType,
                            std::string_view outletState);

// Groups line results by key (first line of a key opens its row), sums them, and orders the
// rows by rate, then by HSN/SAC text (an absent code compares as "null").
template <class KeyFn>
std::vector<TaxSummaryRow> _summarise(const std::vector<TaxLineResult>& lines, KeyFn key, bool withHsn) {
  using Key = std::decay_t<decltype(key(lines.front()))>;
  std::vector<TaxSummaryRow> rows;
  std::vector<Key> keys;
  for (const auto& l : lines) {
    Key k = key(l);
    size_t r = 0;
    while (r < keys.size() && !(keys[r] == k)) ++r;
    if (r == keys.size()) {
      keys.push_back(std::move(k));
      TaxSummaryRow row;
      row.rateBps = l.rateBps;
      if (withHsn) row.hsnSac = l.hsnSac;
      rows.push_back(std::move(row));
    }
    auto& row = rows[r];
    row.taxable += l.taxable;
    row.cgst += l.cgst;
    row.sgst += l.sgst;
    row.igst += l.igst;
    row.cess += l.cess;
    row.qty = static_cast<double>(roundJs((row.qty + l.qty) * 1000)) / 1000;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const TaxSummaryRow& a, const TaxSummaryRow& b) {
    if (a.rateBps != b.rateBps) return a.rateBps < b.rateBps;
    // No code and an empty code both compare as the text "null".
    std::string_view ha = a.hsnSac && !a.hsnSac->empty() ? std::string_view(*a.hsnSac) : "null";
    std::string_view hb = b.hsnSac && !b.hsnSac->empty() ? std::string_view(*b.hsnSac) : "null";
    return ha < hb;
  });
  return rows;
}

// JSON forms with the records' field names. The readers are strict: unknown fields, wrong
// types and out-of-range numbers are refused with std::invalid_argument naming the field.
// Optional fields (everything but a line's qty, unitPrice and rateBps, and the bill's lines)
// default to empty, 0 or false.
Json toJson(const TaxLineInput& v);
Json toJson(const TaxBillInput& v);
Json toJson(const TaxLineResult& v);
Json toJson(const TaxSummaryRow& v);
Json toJson(const TaxBillResult& v);
Json toJson(const PlaceOfSupply& v);
TaxLineInput taxLineInputFromJson(const Json& j, std::string_view path = "");
TaxBillInput taxBillInputFromJson(const Json& j);
TaxLineResult taxLineResultFromJson(const Json& j, std::string_view path = "");
TaxSummaryRow taxSummaryRowFromJson(const Json& j, std::string_view path = "");
TaxBillResult taxBillResultFromJson(const Json& j);

// nlohmann::json integration (j = record; record = j.get<T>()).
inline void to_json(Json& j, const TaxLineInput& v) { j = toJson(v); }
inline void to_json(Json& j, const TaxBillInput& v) { j = toJson(v); }
inline void to_json(Json& j, const TaxLineResult& v) { j = toJson(v); }
inline void to_json(Json& j, const TaxSummaryRow& v) { j = toJson(v); }
inline void to_json(Json& j, const TaxBillResult& v) { j = toJson(v); }
inline void from_json(const Json& j, TaxLineInput& v) { v = taxLineInputFromJson(j); }
inline void from_json(const Json& j, TaxBillInput& v) { v = taxBillInputFromJson(j); }
inline void from_json(const Json& j, TaxLineResult& v) { v = taxLineResultFromJson(j); }
inline void from_json(const Json& j, TaxSummaryRow& v) { v = taxSummaryRowFromJson(j); }
inline void from_json(const Json& j, TaxBillResult& v) { v = taxBillResultFromJson(j); }

}  // namespace pos
