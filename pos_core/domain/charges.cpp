/*
 * Builds the bill lines that nobody ordered as items: packaging summed by tax group, and charges
 * worked out from a percentage or a flat amount. packagingExtras and chargeExtras do the work on
 * line views and return ExtraLine records; packagingLines and chargeLines wrap them for callers
 * that hold documents, turning each record into a line object through doc(). Neither path reads
 * the other's result. A chosen charge that cannot be priced throws, while an amount that is too
 * large is capped.
 */
#include "pos_core/domain/charges.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "pos_core/domain/doc_read.hpp"
#include "pos_core/domain/gst.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

namespace {

constexpr const char* kDefaultSac = "996331";
// The largest charge amount (2^52 paise); keeps a runaway percentage from overflowing.
constexpr int64_t kMaxCharge = int64_t{1} << 52;

std::vector<doc::LineView> lineList(const Json& lines) {
  if (!lines.is_array()) throw std::invalid_argument("Order lines must be a list");
  std::vector<doc::LineView> out;
  out.reserve(lines.size());
  for (const Json& l : lines) out.emplace_back(l);
  return out;
}

std::string idText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

bool isBillableItem(const Json& line) { return doc::LineView(line).isItem(); }

namespace {

constexpr const char* kPackagingName = "Packaging charges";

// "00500|1": the rate padded to five digits, "|0" for prices with tax included, else "|1". The
// lines sort by this text.
std::string packagingKey(int64_t rate, bool inclusive) {
  std::string key = std::to_string(rate);
  // Only short rates are padded: 100000 stays "100000|1" and as text sorts before "99999|1", which
  // is why the sort in packagingExtras compares numbers only when both rates fit five digits.
  if (key.size() < 5) key.insert(0, 5 - key.size(), '0');
  key += inclusive ? "|0" : "|1";
  return key;
}

}  // namespace

std::string ExtraLine::id() const {
  return isCharge() ? "charge-" + idText(field(*def, "id")) : "packaging-" + packagingKey(rate, inclusive);
}

Json ExtraLine::name() const { return isCharge() ? field(*def, "name") : Json(kPackagingName); }

std::string ExtraLine::nameText() const { return isCharge() ? str(*def, "name") : std::string(kPackagingName); }

std::string ExtraLine::hsnSac() const {
  std::string sac = isCharge() ? str(*def, "sac") : std::string();
  return sac.empty() ? std::string(kDefaultSac) : sac;
}

Json ExtraLine::rateBps() const { return isCharge() ? field(*def, "rate_bps") : Json(rate); }

Json ExtraLine::doc() const {
  Json d = Json::object();
  d["id"] = id();
  if (isCharge()) d["charge_id"] = field(*def, "id");
  d["item_id"] = nullptr;
  d["variant_id"] = nullptr;
  d["name"] = name();
  d["hsn_sac"] = hsnSac();
  d["qty"] = 1;
  d["unit_price"] = unitPrice;
  d["rate_bps"] = rateBps();
  d["price_includes_tax"] = priceIncludesTax();
  d["kind"] = kind;
  return d;
}

namespace {

Json docs(const std::vector<ExtraLine>& extras) {
  Json out = Json::array();
  for (const auto& e : extras) out.push_back(e.doc());
  return out;
}

}  // namespace

Json packagingLines(const Json& lines, std::string_view orderType) {
  return docs(packagingExtras(lineList(lines), orderType));
}

Json chargeLines(const Json& charges, const Json& lines, std::string_view orderType, const Json& chargeIds) {
  return docs(chargeExtras(charges, lineList(lines), orderType, chargeIds));
}

// Sums line.gross(p) over item lines with the same rate and tax-included flag, then gives each
// positive sum one line. Two lines at rate 500, tax not included, with 1000 and 2000 become one
// line of 3000 with the id "packaging-00500|1".
std::vector<ExtraLine> packagingExtras(const std::vector<doc::LineView>& lines, std::string_view orderType) {
  std::vector<ExtraLine> out;
  if (orderType != order_type::takeaway && orderType != order_type::delivery) return out;
  struct Group {
    int64_t rate;
    bool inclusive;
    __int128 amount;
  };
  std::vector<Group> groups;
  groups.reserve(8);
  for (const doc::LineView& line : lines) {
    if (!line.doc().is_object()) throw std::invalid_argument("Order line must be an object");
    int64_t p = line.packaging();
    if (p <= 0 || !line.isItem()) continue;
    int64_t rate = line.rateBps();
    bool inclusive = line.priceIncludesTax();
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const Group& x) { return x.rate == rate && x.inclusive == inclusive; });
    if (g == groups.end()) {
      groups.push_back({rate, inclusive, 0});
      // push_back may move the groups, so the iterator is taken afresh before it is used.
      g = groups.end() - 1;
    }
    g->amount += line.gross(p);
  }
  // In the order of their ids' keys. Rates of up to five digits compare as numbers, which is the
  // same order without writing the keys out.
  auto shortRate = [](int64_t r) { return r >= 0 && r <= 99999; };
  std::sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
    if (shortRate(a.rate) && shortRate(b.rate))
      return a.rate != b.rate ? a.rate < b.rate : a.inclusive && !b.inclusive;  // "|0" before "|1"
    return packagingKey(a.rate, a.inclusive) < packagingKey(b.rate, b.inclusive);
  });
  out.reserve(groups.size());
  for (const auto& g : groups) {
    if (g.amount <= 0) continue;
    ExtraLine& e = out.emplace_back();
    e.kind = "packaging";
    e.unitPrice = static_cast<int64_t>(std::min<__int128>(g.amount, INT64_MAX));
    e.rate = g.rate;
    e.inclusive = g.inclusive;
  }
  return out;
}

std::vector<ExtraLine> chargeExtras(const Json& charges, const std::vector<doc::LineView>& lines,
                                    std::string_view orderType, const Json& chargeIds) {
  std::vector<ExtraLine> out;
  __int128 base = 0;
  for (const doc::LineView& line : lines) {
    if (!line.isItem()) continue;
    base += line.gross();
  }
  // With no item value the function leaves before the definitions are looked at, so a malformed
  // charges list does not stop such an order.
  if (base < 1) return out;
  // A base beyond the clamp only matters for amounts that are clamped anyway.
  const __int128 kBaseCap = __int128{1} << 62;
  if (base > kBaseCap) base = kBaseCap;

  if (charges.is_null()) return out;
  if (!charges.is_array()) throw std::invalid_argument("Outlet charges must be a list");
  if (!chargeIds.is_null() && !chargeIds.is_array()) throw std::invalid_argument("Order charge_ids must be a list");

  for (const Json& def : charges) {
    if (!def.is_object()) throw std::invalid_argument("Outlet charge must be an object");
    if (isFalse(def, "is_active")) continue;
    // A missing, empty or non-list order_types allows the charge for all order types.
    if (auto types = def.find("order_types"); types != def.end() && types->is_array() && !types->empty()) {
      bool listed = std::any_of(types->begin(), types->end(), [&](const Json& t) {
        return t.is_string() && t.get_ref<const std::string&>() == orderType;
      });
      if (!listed) continue;
    }
    const Json& id = field(def, "id");
    // A list replaces the automatic choice: an empty one picks no charge, and an automatic charge
    // it leaves out is dropped. Ids compare as JSON values, so the text "7" does not pick the
    // number 7. Lines keep the order of the definitions, not of the list.
    if (chargeIds.is_null()) {
      if (!isTrue(def, "auto")) continue;
    } else if (std::find(chargeIds.begin(), chargeIds.end(), id) == chargeIds.end()) {
      continue;
    }

    auto value = def.find("value");
    if (value == def.end() || !value->is_number())
      throw std::invalid_argument("Charge \"" + str(def, "name") + "\" has no numeric value");
    __int128 amount;
    if (const Json& type = field(def, "type"); type.is_string() && type.get_ref<const std::string&>() == "pct") {
      if (!value->is_number_integer())
        throw std::invalid_argument("Charge \"" + str(def, "name") + "\" needs a whole number of basis points");
      // A value above the signed 64-bit range would not survive a read as int64_t, so unsigned
      // numbers are read as such and clamped afterwards.
      __int128 bps = value->is_number_unsigned() ? static_cast<__int128>(value->get<uint64_t>())
                                                 : static_cast<__int128>(value->get<int64_t>());
      bps = std::clamp<__int128>(bps, -kBaseCap, kBaseCap);
      __int128 num = base * bps;
      // Half away from zero, as pct does, without its 64-bit limit.
      __int128 mag = num < 0 ? -num : num;
      // For a base of 12350 at 500, mag is 6175000: 617 with 5000 left over, which rounds up to
      // 618.
      __int128 q = mag / 10000 + (mag % 10000 >= 5000 ? 1 : 0);
      amount = num < 0 ? -q : q;
    } else {
      // Other types, a missing one included, are flat amounts: 2050.9 becomes 2050. The clamp
      // comes before the cast because converting a double outside the 64-bit range is undefined.
      double v = value->get<double>();
      if (!std::isfinite(v)) throw std::invalid_argument("Charge \"" + str(def, "name") + "\" has no numeric value");
      v = std::clamp(std::trunc(v), -static_cast<double>(kMaxCharge), static_cast<double>(kMaxCharge));
      amount = static_cast<int64_t>(v);
    }
    amount = std::clamp<__int128>(amount, 0, kMaxCharge);
    // Zero and negative amounts give no line, so a charge never lowers the bill.
    if (amount < 1) continue;

    ExtraLine e;
    e.kind = "charge";
    e.unitPrice = static_cast<int64_t>(amount);
    // Points into the charges list itself; appending to that list can move its elements and leave
    // this dangling.
    e.def = &def;
    out.push_back(e);
  }
  return out;
}

}  // namespace pos
