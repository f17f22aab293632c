/*
 * Computes a GST bill in whole paise and converts its records to and from JSON. calculateBill
 * works in a fixed order: gross and own discounts, the bill discount, tax, the service charge with
 * its tax, then totals summed from the already rounded lines. Each step reads what the one before
 * left in the line results and in the shared weight buffer, so the steps cannot be swapped.
 * leaveTaxToOperator changes a finished bill in place. The JSON readers check names, types and
 * ranges, but take stored figures as written without recomputing them.
 */
#include "pos_core/domain/gst.hpp"

#include <cmath>
#include <stdexcept>

#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

// The quantity is fixed to thousandths first, so the rest is integer arithmetic. 1.5 units at 9999
// paise give 1500 × 9999 / 1000 = 14998.5, which rounds to 14999. The product is formed in 128
// bits because it can exceed 64 before the division.
int64_t lineGross(double qty, int64_t unitPrice) {
  int64_t milli = roundJs(qty * 1000);
  return roundDiv(static_cast<__int128>(unitPrice) * milli, 1000);
}

namespace {

// The index counts from 0, the message from 1.
[[noreturn]] void badLine(size_t i, const TaxLineInput& l, const std::string& what) {
  throw std::invalid_argument("Line " + std::to_string(i + 1) + " \"" + l.name + "\": " + what);
}

int64_t absPaise(int64_t v) { return v < 0 ? -v : v; }

// Per-call buffers kept per thread so that a screen rebuild allocates only its result.
struct Scratch {
  // What a line weighs in a split: its net after its own discount for the bill discount, later its
  // taxable value for the service charge.
  std::vector<int64_t> weights;
  std::vector<int64_t> shares;
  AllocateScratch alloc;
};

// One instance per thread needs no locking, but its contents last only until the next
// calculateBill on that thread, so nothing in the result may refer to it.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

}  // namespace

TaxBillResult calculateBill(const TaxBillInput& input) {
  const size_t n = input.lines.size();
  TaxBillResult out;
  out.lines.resize(n);
  auto& s = scratch();
  s.weights.assign(n, 0);
  s.shares.assign(n, 0);

  // 1–2. Gross and the line's own discount. The bounds keep every later product and sum far
  // inside 64 bits.
  int64_t grossMagnitude = 0;
  // An alias of s.shares, not a copy. The own discounts must be moved into the line results before
  // allocateInto writes shares over them.
  std::vector<int64_t>& lineDisc = s.shares;  // reused: own discounts until step 3 needs shares
  for (size_t i = 0; i < n; ++i) {
    const auto& in = input.lines[i];
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!(std::fabs(in.qty) <= kMaxQty)) badLine(i, in, "quantity out of range");
    if (absPaise(in.unitPrice) > kMaxPaise) badLine(i, in, "unit price out of range");
    if (absPaise(in.lineDiscount) > kMaxPaise) badLine(i, in, "line discount out of range");
    if (in.rateBps < 0 || in.rateBps > kMaxRateBps)
      badLine(i, in, "GST rate " + std::to_string(in.rateBps) + " bps out of range");
    auto& r = out.lines[i];
    r.name = in.name;
    r.hsnSac = in.hsnSac;
    r.qty = in.qty;
    r.unitPrice = in.unitPrice;
    // Under composition every line is calculated and grouped at rate 0, so no tax arises; the rate
    // given is still range-checked above.
    r.rateBps = input.composition ? 0 : in.rateBps;
    try {
      r.gross = lineGross(in.qty, in.unitPrice);
    } catch (const std::out_of_range&) {
      badLine(i, in, "amount out of range");
    }
    // Magnitudes are added rather than signed values, so large positive and negative lines cannot
    // cancel out and slip past the limit.
    grossMagnitude += absPaise(r.gross);
    if (absPaise(r.gross) > kMaxPaise || grossMagnitude > kMaxPaise) badLine(i, in, "amount out of range");
    // An own discount is capped at the gross: 8000 off a line of 5000 counts as 5000 and leaves a
    // net of 0.
    lineDisc[i] = std::min(in.lineDiscount, r.gross);
    // Weight 0 keeps packaging and charges out of the bill discount, and a line with a negative
    // net cannot receive a negative share.
    s.weights[i] = in.nonItem ? 0 : std::max<int64_t>(r.gross - lineDisc[i], 0);
  }
  // Only the upper bound is checked, because a rate of zero or below simply means no service
  // charge in step 7.
  if (input.serviceChargeBps > kMaxRateBps)
    throw std::invalid_argument("Service charge rate " + std::to_string(input.serviceChargeBps) +
                                " bps out of range");

  // 3–4. The bill discount, capped at what the item lines are worth, split by their net.
  int64_t weightSum = 0;
  for (int64_t w : s.weights) weightSum += w;
  // A negative discount counts as 0, and one above the items' net is cut to it: 5000 off items
  // worth 3000 becomes 3000. When no line has weight, the result is 0 and the split is skipped.
  int64_t d = std::min(std::max<int64_t>(input.discount, 0), weightSum);
  // This copy has to come before allocateInto, which overwrites the buffer lineDisc refers to.
  for (size_t i = 0; i < n; ++i) out.lines[i].discount = lineDisc[i];
  if (d >= 1) {
    allocateInto(d, s.weights, s.shares, s.alloc);
    for (size_t i = 0; i < n; ++i) out.lines[i].discount += s.shares[i];
  }

  // 5–6. Tax before the service charge. CGST and SGST are each the rounded half of the rate,
  // never one rounded tax split in two.
  for (size_t i = 0; i < n; ++i) {
    const auto& in = input.lines[i];
    auto& r = out.lines[i];
    const int64_t net = r.gross - r.discount;
    const int64_t rate = r.rateBps;
    if (in.priceIncludesTax && rate > 0) {
      // Takes the tax out of an inclusive price. A net of 100 at 500 bps gives a base of 100 ×
      // 10000 / 10500 = 95.2, rounded to 95.
      int64_t base = roundDiv(static_cast<__int128>(net) * 10000, 10000 + rate);
      if (input.interState) {
        r.taxable = base;
        // Tax is the remainder, so taxable and IGST add up to the net exactly: 95 + 5 = 100.
        r.igst = net - base;
      } else {
        int64_t half = roundDiv(static_cast<__int128>(base) * rate, 20000);
        r.cgst = r.sgst = half;
        // The taxable value absorbs the rounding so that the customer still pays the printed
        // price. With a base of 95 each half is 2.375, rounded to 2, and taxable becomes 96, not
        // 95: 96 + 2 + 2 = 100.
        r.taxable = net - 2 * half;
      }
    } else {
      r.taxable = net;
      if (input.interState) {
        r.igst = roundDiv(static_cast<__int128>(net) * rate, 10000);
      } else {
        // Rounding each half can give another sum than IGST on the same value: 12 paise at 500 bps
        // make 0.3 + 0.3, so 0 and 0, while IGST is 0.6, so 1.
        int64_t half = roundDiv(static_cast<__int128>(net) * rate, 20000);
        r.cgst = r.sgst = half;
      }
    }
    // The weights change meaning here, from net to taxable value, ready for step 7. For inclusive
    // prices this leaves the contained tax out of the service charge base.
    s.weights[i] = in.nonItem ? 0 : r.taxable;
  }

  // 7. Service charge on the taxable value after discount, taxed at the line's own rate.
  if (input.serviceChargeBps > 0) {
    int64_t base = 0;
    for (int64_t w : s.weights) base += w;
    int64_t sc = pct(base, input.serviceChargeBps);
    // A charge that rounds to nothing, or a base that is zero or negative, leaves the lines
    // untouched.
    if (sc >= 1) {
      allocateInto(sc, s.weights, s.shares, s.alloc);
      for (size_t i = 0; i < n; ++i) {
        auto& r = out.lines[i];
        int64_t c = s.shares[i];
        r.serviceCharge = c;
        // The charge's tax is added on top even when the line's price includes tax. A share of
        // 1000 at 500 bps adds 25 to CGST and 25 to SGST. It is rounded apart from the item's own
        // tax, so a line's total tax may differ slightly from its rate applied to the final
        // taxable value.
        if (r.rateBps > 0) {
          if (input.interState) {
            r.igst += roundDiv(static_cast<__int128>(c) * r.rateBps, 10000);
          } else {
            int64_t h = roundDiv(static_cast<__int128>(c) * r.rateBps, 20000);
            r.cgst += h;
            r.sgst += h;
          }
        }
        // From here on the taxable value contains the service charge, while gross and discount do
        // not.
        r.taxable += c;
      }
    }
  }

  // 8. Totals.
  for (const auto& r : out.lines) {
    // Totals are sums of rounded lines, never a rate applied to a total, so the bill agrees with
    // its printed lines. No step above sets cess, so it stays 0.
    out.subtotal += r.gross;
    out.discount += r.discount;
    out.serviceCharge += r.serviceCharge;
    out.taxable += r.taxable;
    out.cgst += r.cgst;
    out.sgst += r.sgst;
    out.igst += r.igst;
    out.cess += r.cess;
  }
  // The service charge is already inside taxable and must not be added again.
  int64_t pre = out.taxable + out.cgst + out.sgst + out.igst + out.cess;
  if (input.roundOff) {
    auto ro = roundOffToRupee(pre);
    out.roundOff = ro.roundOff;
    out.total = ro.total;
  } else {
    out.total = pre;
  }

  // 9. Summary by applied rate (the rate as key is the same grouping as its decimal text).
  out.byRate = _summarise(out.lines, [](const TaxLineResult& l) { return l.rateBps; }, false);
  return out;
}

// Expects a bill that calculateBill has finished. Lines, rate rows and totals are all cleared so
// that they still agree, and the total is rebuilt from the taxable value. An inclusive line of 100
// paise with taxable 96 therefore contributes 96.
void leaveTaxToOperator(TaxBillResult& bill, bool roundOff) {
  for (TaxLineResult& l : bill.lines) l.cgst = l.sgst = l.igst = l.cess = 0;
  for (TaxSummaryRow& r : bill.byRate) r.cgst = r.sgst = r.igst = r.cess = 0;
  bill.cgst = bill.sgst = bill.igst = bill.cess = 0;
  if (roundOff) {
    auto ro = roundOffToRupee(bill.taxable);
    bill.roundOff = ro.roundOff;
    bill.total = ro.total;
  } else {
    // Clears the round-off that calculateBill may have set, which belonged to the total with tax.
    bill.roundOff = 0;
    bill.total = bill.taxable;
  }
}

// Only the first two characters after trimming are examined, so a full GSTIN and a bare code both
// work: "29" and text starting with "29" give "29", while "7" gives nothing. Absent text is
// treated like empty text.
std::optional<std::string> _stateCode(std::optional<std::string_view> text) {
  std::string_view t = text ? trimText(*text) : std::string_view{};
  if (t.size() < 2 || t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return std::nullopt;
  int code = (t[0] - '0') * 10 + (t[1] - '0');
  // 01–38 except 25 and 28 (merged or re-numbered states), and 97 (Other Territory).
  bool valid = (code >= 1 && code <= 38 && code != 25 && code != 28) || code == 97;
  if (!valid) return std::nullopt;
  return std::string(t.substr(0, 2));
}

PlaceOfSupply placeOfSupply(std::optional<std::string_view> customerGstin, std::string_view orderType,
                            std::string_view outletState) {
  // Outlet text without a valid code is kept as it stands, so it still serves as the fallback for
  // the buyer below.
  std::string outletCode = _stateCode(outletState).value_or(std::string(outletState));
  if (orderType != order_type::delivery) return {false, outletCode};
  // A buyer without a usable GSTIN is placed in the outlet's own state, which makes the supply
  // intra-state. For a delivery from "29", a GSTIN starting with "27" gives inter-state and "27".
  std::string customerCode = _stateCode(customerGstin).value_or(outletCode);
  bool inter = customerCode != outletCode;
  return {inter, std::move(customerCode)};
}

// ---- JSON forms ----

namespace {


// Limits for integers that Fields::rate narrows to int, so that a larger value is refused instead
// of being cut.
constexpr int64_t kIntMax = 2147483647;
constexpr int64_t kIntMin = -2147483647 - 1;

}  // namespace

// The keys must match the list in taxLineInputFromJson: that reader refuses unknown fields, so a
// key added only here makes the output unreadable.
Json toJson(const TaxLineInput& v) {
  return Json{{"id", v.id},
              {"name", v.name},
              {"hsnSac", textOrNull(v.hsnSac)},
              {"qty", quantityJson(v.qty)},
              {"unitPrice", v.unitPrice},
              {"rateBps", v.rateBps},
              {"priceIncludesTax", v.priceIncludesTax},
              {"lineDiscount", v.lineDiscount},
              {"nonItem", v.nonItem}};
}

Json toJson(const TaxBillInput& v) {
  Json lines = Json::array();
  for (const auto& l : v.lines) lines.push_back(toJson(l));
  return Json{{"lines", std::move(lines)},         {"interState", v.interState},
              {"discount", v.discount},            {"serviceChargeBps", v.serviceChargeBps},
              {"roundOff", v.roundOff},            {"composition", v.composition}};
}

Json toJson(const TaxLineResult& v) {
  return Json{{"name", v.name},
              {"hsnSac", textOrNull(v.hsnSac)},
              {"qty", quantityJson(v.qty)},
              {"unitPrice", v.unitPrice},
              {"rateBps", v.rateBps},
              {"gross", v.gross},
              {"discount", v.discount},
              {"serviceCharge", v.serviceCharge},
              {"taxable", v.taxable},
              {"cgst", v.cgst},
              {"sgst", v.sgst},
              {"igst", v.igst},
              {"cess", v.cess}};
}

Json toJson(const TaxSummaryRow& v) {
  return Json{{"rateBps", v.rateBps}, {"hsnSac", textOrNull(v.hsnSac)}, {"qty", quantityJson(v.qty)},
              {"taxable", v.taxable}, {"cgst", v.cgst},                {"sgst", v.sgst},
              {"igst", v.igst},       {"cess", v.cess}};
}

// Lines and rate rows are built first and moved in. The key set is tied to taxBillResultFromJson
// in the same way as for the input records.
Json toJson(const TaxBillResult& v) {
  Json lines = Json::array();
  for (const auto& l : v.lines) lines.push_back(toJson(l));
  Json rows = Json::array();
  for (const auto& r : v.byRate) rows.push_back(toJson(r));
  return Json{{"lines", std::move(lines)},
              {"subtotal", v.subtotal},
              {"discount", v.discount},
              {"serviceCharge", v.serviceCharge},
              {"taxable", v.taxable},
              {"cgst", v.cgst},
              {"sgst", v.sgst},
              {"igst", v.igst},
              {"cess", v.cess},
              {"roundOff", v.roundOff},
              {"total", v.total},
              {"byRate", std::move(rows)}};
}

Json toJson(const PlaceOfSupply& v) { return Json{{"interState", v.interState}, {"stateCode", v.stateCode}}; }

namespace {

using namespace jsonio;

// A short-lived view used inside one reader call: it refers to the object and to the path text,
// and owns neither. The path is put before the key in error messages, so a bad value inside a list
// can be located.
struct Fields {
  const Json& obj;
  std::string_view path;
  const Json* get(std::string_view key) const { return find(obj, key); }
  // It never returns; the int64_t type only lets the call stand as one branch of a conditional
  // expression.
  [[noreturn]] int64_t missing(std::string_view key) const {
    throw std::invalid_argument(join(path, key) + ": required");
  }
  int64_t money(std::string_view key, bool required = false) const {
    const Json* v = get(key);
    if (!v) return required ? missing(key) : 0;
    return integer(*v, join(path, key), -kMaxPaise, kMaxPaise);
  }
  // A computed sum: any 64-bit value.
  int64_t sum(std::string_view key) const {
    // Not held to kMaxPaise as money() is, because tax and service charge come on top of a gross
    // that may itself reach that limit.
    const Json* v = get(key);
    return v ? integer(*v, join(path, key), INT64_MIN, INT64_MAX) : 0;
  }
  // A rate such as 20000 is read without complaint here and refused only when calculateBill gets
  // the line.
  int rate(std::string_view key, bool required = false) const {
    const Json* v = get(key);
    if (!v) return required ? static_cast<int>(missing(key)) : 0;
    return static_cast<int>(integer(*v, join(path, key), kIntMin, kIntMax));
  }
  // Has no default, unlike most fields: a missing quantity is an error rather than 0.
  double qty(std::string_view key) const {
    const Json* v = get(key);
    if (!v) missing(key);
    return number(*v, join(path, key));
  }
  bool boolean(std::string_view key) const {
    const Json* v = get(key);
    return v ? flag(*v, join(path, key)) : false;
  }
  std::string str(std::string_view key) const {
    const Json* v = get(key);
    return v ? text(*v, join(path, key)) : std::string();
  }
  std::optional<std::string> optStr(std::string_view key) const {
    const Json* v = get(key);
    return v ? optionalText(*v, join(path, key)) : std::nullopt;
  }
  // An empty list is accepted, but an absent one is not.
  const Json& list(std::string_view key) const {
    const Json* v = get(key);
    if (!v || !v->is_array()) throw std::invalid_argument(join(path, key) + ": expected a list");
    return *v;
  }
};

}  // namespace

TaxLineInput taxLineInputFromJson(const Json& j, std::string_view path) {
  // Unknown keys are refused before any value is read, so a misspelt optional field is reported
  // rather than silently taking its default.
  expectObject(j, path,
               {"id", "name", "hsnSac", "qty", "unitPrice", "rateBps", "priceIncludesTax", "lineDiscount", "nonItem"});
  Fields f{j, path};
  TaxLineInput v;
  v.id = f.str("id");
  v.name = f.str("name");
  v.hsnSac = f.optStr("hsnSac");
  v.qty = f.qty("qty");
  v.unitPrice = f.money("unitPrice", true);
  v.rateBps = f.rate("rateBps", true);
  v.priceIncludesTax = f.boolean("priceIncludesTax");
  v.lineDiscount = f.money("lineDiscount");
  v.nonItem = f.boolean("nonItem");
  return v;
}

TaxBillInput taxBillInputFromJson(const Json& j) {
  expectObject(j, "", {"lines", "interState", "discount", "serviceChargeBps", "roundOff", "composition"});
  Fields f{j, ""};
  TaxBillInput v;
  const Json& lines = f.list("lines");
  v.lines.reserve(lines.size());
  // The path made by index() stays alive until the whole statement ends, which covers the reader's
  // use of it as a view.
  for (size_t i = 0; i < lines.size(); ++i) v.lines.push_back(taxLineInputFromJson(lines[i], index("lines", i)));
  v.interState = f.boolean("interState");
  v.discount = f.money("discount");
  v.serviceChargeBps = f.rate("serviceChargeBps");
  v.roundOff = f.boolean("roundOff");
  v.composition = f.boolean("composition");
  return v;
}

namespace {
// The taxable value and the four taxes, which lines, summary rows and bills all carry.
template <class T>
void readTaxes(const Fields& f, T& v) {
  // Each of the five is optional and reads as 0 when absent.
  v.taxable = f.sum("taxable");
  v.cgst = f.sum("cgst");
  v.sgst = f.sum("sgst");
  v.igst = f.sum("igst");
  v.cess = f.sum("cess");
}
}  // namespace

TaxLineResult taxLineResultFromJson(const Json& j, std::string_view path) {
  expectObject(j, path,
               {"name", "hsnSac", "qty", "unitPrice", "rateBps", "gross", "discount", "serviceCharge", "taxable",
                "cgst", "sgst", "igst", "cess"});
  Fields f{j, path};
  TaxLineResult v;
  v.name = f.str("name");
  v.hsnSac = f.optStr("hsnSac");
  v.qty = f.qty("qty");
  v.unitPrice = f.money("unitPrice", true);
  v.rateBps = f.rate("rateBps", true);
  v.gross = f.sum("gross");
  v.discount = f.sum("discount");
  v.serviceCharge = f.sum("serviceCharge");
  readTaxes(f, v);
  return v;
}

TaxSummaryRow taxSummaryRowFromJson(const Json& j, std::string_view path) {
  expectObject(j, path, {"rateBps", "hsnSac", "qty", "taxable", "cgst", "sgst", "igst", "cess"});
  Fields f{j, path};
  TaxSummaryRow v;
  v.rateBps = f.rate("rateBps", true);
  v.hsnSac = f.optStr("hsnSac");
  v.qty = f.qty("qty");
  readTaxes(f, v);
  return v;
}

// The totals are not compared with the lines, so a stored bill keeps its figures even if they
// would be calculated differently.
TaxBillResult taxBillResultFromJson(const Json& j) {
  expectObject(j, "",
               {"lines", "subtotal", "discount", "serviceCharge", "taxable", "cgst", "sgst", "igst", "cess",
                "roundOff", "total", "byRate"});
  Fields f{j, ""};
  TaxBillResult v;
  const Json& lines = f.list("lines");
  for (size_t i = 0; i < lines.size(); ++i) v.lines.push_back(taxLineResultFromJson(lines[i], index("lines", i)));
  v.subtotal = f.sum("subtotal");
  v.discount = f.sum("discount");
  v.serviceCharge = f.sum("serviceCharge");
  readTaxes(f, v);
  v.roundOff = f.sum("roundOff");
  v.total = f.sum("total");
  // Unlike the lines, the summary may be absent and is then left empty; it is not rebuilt from the
  // lines.
  if (const Json* rows = f.get("byRate")) {
    if (!rows->is_array()) throw std::invalid_argument("byRate: expected a list");
    for (size_t i = 0; i < rows->size(); ++i) v.byRate.push_back(taxSummaryRowFromJson((*rows)[i], index("byRate", i)));
  }
  return v;
}

}  // namespace pos
