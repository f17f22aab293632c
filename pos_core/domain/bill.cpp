#include "pos_core/domain/bill.hpp"

#include <limits>
#include <stdexcept>

#include "pos_core/domain/charges.hpp"
#include "pos_core/domain/doc_read.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

namespace {

const Json& orderLines(const Json& order) {
  static const Json kEmpty = Json::array();
  if (!order.is_object()) throw std::invalid_argument("The order must be an object");
  auto it = order.find("lines");
  if (it == order.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) throw std::invalid_argument("Order lines must be a list");
  return *it;
}

int clampToInt(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The order's lines that are billed (not cancelled), in order, read in place.
std::vector<doc::LineView> billableViews(const Json& order) {
  const Json& lines = orderLines(order);
  std::vector<doc::LineView> out;
  out.reserve(lines.size());
  for (const Json& line : lines) {
    if (!line.is_object()) throw std::invalid_argument("Order line must be an object");
    // The view reads every member in one pass; a search by key would compare each name again.
    doc::LineView view(line);
    if (!view.cancelled()) out.push_back(view);
  }
  return out;
}

// The packaging and charge lines of the order; none on a complimentary order.
std::vector<ExtraLine> extrasOf(const Json& order, const Json& outlet, const std::vector<doc::LineView>& billable) {
  if (isTrue(order, "complimentary")) return {};
  const std::string type = str(order, "order_type");
  std::vector<ExtraLine> extra = packagingExtras(billable, type);
  for (ExtraLine& e : chargeExtras(field(outlet, "charges"), billable, type, field(order, "charge_ids")))
    extra.push_back(std::move(e));
  return extra;
}

Json dressed(const ExtraLine& e, const Json& updatedAt) {
  Json l = e.doc();
  l["addons"] = Json::array();
  l["notes"] = nullptr;
  l["status"] = line_status::served;
  l["kot_id"] = nullptr;
  l["station"] = "none";
  l["updated_at"] = updatedAt;
  return l;
}

// A GST rate read strictly, named after its line when it is not an integer.
int strictRate(const ExtraLine& e) {
  if (!e.isCharge()) return static_cast<int>(e.rate);
  auto r = wholeNumber(field(*e.def, "rate_bps"), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!r)
    throw std::invalid_argument("Line \"" + e.nameText() + "\": \"rate_bps\" must be an integer (GST rate in basis points)");
  return static_cast<int>(*r);
}

}  // namespace

std::string lineLabel(const Json& line) {
  std::string label = str(line, "name");
  if (!line.is_object()) return label;
  auto addons = line.find("addons");
  if (addons == line.end() || !addons->is_array() || addons->empty()) return label;
  label += " + ";
  bool first = true;
  for (const Json& a : *addons) {
    if (!first) label += ", ";
    first = false;
    label += str(a, "name");
  }
  return label;
}

Json billLines(const Json& order, const Json& outlet) {
  auto billable = billableViews(order);
  Json lines = Json::array();
  for (const doc::LineView& l : billable) lines.push_back(l.doc());
  for (const ExtraLine& e : extrasOf(order, outlet, billable)) lines.push_back(dressed(e, field(order, "updated_at")));
  return lines;
}

Json BillPreview::lineDoc(size_t i) const {
  return i < billable.size() ? billable[i].doc() : dressed(extra[i - billable.size()], extraUpdatedAt);
}

Json BillPreview::lines() const {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(lineDoc(i));
  return out;
}

BillPreview computeBill(const Json& order, const Json& outlet) {
  if (!order.is_object()) throw std::invalid_argument("The order must be an object");
  if (!outlet.is_object()) throw std::invalid_argument("The outlet must be an object");
  auto state = outlet.find("state_code");
  if (state == outlet.end() || !state->is_string()) throw std::invalid_argument("The outlet has no state_code");
  BillPreview p;

  // 1. Place of supply.
  std::optional<std::string_view> gstin;
  if (auto g = order.find("customer_gstin"); g != order.end() && g->is_string())
    gstin = g->get_ref<const std::string&>();
  const std::string type = str(order, "order_type");
  p.pos = placeOfSupply(gstin, type, state->get_ref<const std::string&>());

  // 2. Service charge: never by default. A restaurant may only charge it when the guest agrees,
  // and only on a dine-in order that is not complimentary.
  const bool complimentary = isTrue(order, "complimentary");
  p.scBps = type == order_type::dineIn && !complimentary && isTrue(order, "service_charge_accepted")
                ? clampToInt(int64(outlet, "service_charge_bps"))
                : 0;

  // 3. Lines: the order's own, read where they are, then the extra ones.
  p.billable = billableViews(order);
  p.extra = extrasOf(order, outlet, p.billable);
  if (!p.extra.empty()) p.extraUpdatedAt = field(order, "updated_at");

  // 4. The discount asked for: a percentage of the item lines, or a flat amount.
  const int64_t bps = int64(order, "discount_bps");
  const int64_t flat = int64(order, "discount");
  if (bps > 0) {
    __int128 itemGross = 0;
    for (const doc::LineView& l : p.billable)
      if (l.isItem()) itemGross += l.gross();
    // Beyond 2^62 paise the amount is refused by the calculation anyway; the cap only keeps
    // the product inside 128 bits.
    const __int128 cap = __int128{1} << 62;
    if (itemGross > cap) itemGross = cap;
    if (itemGross < -cap) itemGross = -cap;
    p.amount = roundDiv(itemGross * bps, 10000);
    p.discountName = "Manual";
  } else if (flat > 0) {
    p.amount = flat;
    p.discountName = "Manual";
  }

  // 5–7. The calculation.
  TaxBillInput in;
  in.interState = p.pos.interState;
  in.discount = p.amount;
  in.serviceChargeBps = p.scBps;
  in.composition = isTrue(outlet, "composition");
  in.roundOff = !isFalse(outlet, "round_off");
  in.lines.resize(p.size());
  for (size_t i = 0; i < p.billable.size(); ++i) {
    const doc::LineView& l = p.billable[i];
    TaxLineInput& t = in.lines[i];
    // The calculation names its lines but never reads their ids: they stay empty here.
    t.name = l.name();
    if (const Json* addons = l.addons(); addons && addons->is_array() && !addons->empty()) t.name = lineLabel(l.doc());
    if (const std::string* h = l.hsnSac()) t.hsnSac = *h;
    t.qty = l.qty();
    t.unitPrice = l.unitPrice();
    t.rateBps = l.rateBps();
    t.priceIncludesTax = l.priceIncludesTax();
    t.lineDiscount = 0;
    t.nonItem = !l.isItem();
  }
  for (size_t j = 0; j < p.extra.size(); ++j) {
    const ExtraLine& e = p.extra[j];
    TaxLineInput& t = in.lines[p.billable.size() + j];
    t.name = e.nameText();
    t.hsnSac = e.hsnSac();
    t.qty = 1;
    t.unitPrice = e.unitPrice;
    t.rateBps = strictRate(e);
    t.priceIncludesTax = e.priceIncludesTax();
    t.lineDiscount = 0;
    t.nonItem = true;
  }
  p.calc = calculateBill(in);
  // 8. A food aggregator pays the GST of the orders it sells, and bills the customer for it. A
  // restaurant on "specified premises" (a hotel with room tariffs above ₹7,500) still pays its own.
  if (str(order, "source") == "aggregator" && !isTrue(outlet, "specified_premises")) {
    p.taxByOperator = true;
    leaveTaxToOperator(p.calc, in.roundOff);
  }
  return p;
}

Json toJson(const BillPreview& p) {
  Json out{{"amount", p.amount},
           {"discountName", p.discountName ? Json(*p.discountName) : Json(nullptr)},
           {"scBps", p.scBps},
           {"pos", toJson(p.pos)},
           {"lines", p.lines()},
           {"calc", toJson(p.calc)}};
  // Said only when so: every other bill reads as it always has.
  if (p.taxByOperator) out["taxByOperator"] = true;
  return out;
}

}  // namespace pos
