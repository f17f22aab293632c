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
std::vector<const Json*> billablePointers(const Json& order) {
  const Json& lines = orderLines(order);
  std::vector<const Json*> out;
  out.reserve(lines.size());
  for (const Json& line : lines) {
    if (!line.is_object()) throw std::invalid_argument("Order line must be an object");
    auto st = line.find("status");
    if (st != line.end() && st->is_string() && st->get_ref<const std::string&>() == line_status::cancelled) continue;
    out.push_back(&line);
  }
  return out;
}

// The packaging and charge lines of the order, dressed as served order lines so that nothing
// treats them as kitchen work. None on a complimentary order.
Json extraLines(const Json& order, const Json& outlet, const std::vector<const Json*>& billable) {
  if (isTrue(order, "complimentary")) return Json::array();
  const std::string type = str(order, "order_type");
  const Json& charges = field(outlet, "charges");
  Json extra = packagingLines(billable, type);
  Json more = chargeLines(charges, billable, type, field(order, "charge_ids"));
  for (Json& l : more) extra.push_back(std::move(l));
  const Json& updatedAt = field(order, "updated_at");
  for (Json& l : extra) {
    l["addons"] = Json::array();
    l["notes"] = nullptr;
    l["status"] = line_status::served;
    l["kot_id"] = nullptr;
    l["station"] = "none";
    l["updated_at"] = updatedAt;
  }
  return extra;
}

}  // namespace

Json billableLines(const Json& order) {
  Json out = Json::array();
  for (const Json* l : billablePointers(order)) out.push_back(*l);
  return out;
}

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
  auto billable = billablePointers(order);
  Json lines = Json::array();
  for (const Json* l : billable) lines.push_back(*l);
  for (Json& l : extraLines(order, outlet, billable)) lines.push_back(std::move(l));
  return lines;
}

Json BillPreview::lines() const {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(line(i));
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

  // 2. Service charge on dine-in orders that are not complimentary.
  const bool complimentary = isTrue(order, "complimentary");
  p.scBps = type == order_type::dineIn && !complimentary ? clampToInt(int64(outlet, "service_charge_bps")) : 0;

  // 3. Lines: the order's own, read where they are, then the extra ones.
  p.billable = billablePointers(order);
  p.extra = extraLines(order, outlet, p.billable);

  // 4. The discount asked for: a percentage of the item lines, or a flat amount.
  const int64_t bps = int64(order, "discount_bps");
  const int64_t flat = int64(order, "discount");
  if (bps > 0) {
    __int128 itemGross = 0;
    for (size_t i = 0; i < p.size(); ++i)
      if (isBillableItem(p.line(i))) itemGross += doc::gross(p.line(i));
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
  for (size_t i = 0; i < p.size(); ++i) {
    const Json& l = p.line(i);
    TaxLineInput& t = in.lines[i];
    if (auto id = l.find("id"); id != l.end() && id->is_string()) t.id = id->get_ref<const std::string&>();
    t.name = lineLabel(l);
    if (auto h = l.find("hsn_sac"); h != l.end() && h->is_string()) t.hsnSac = h->get_ref<const std::string&>();
    t.qty = doc::qty(l);
    t.unitPrice = doc::unitPrice(l);
    t.rateBps = doc::rateBps(l);
    t.priceIncludesTax = isTrue(l, "price_includes_tax");
    t.lineDiscount = 0;
    t.nonItem = !isBillableItem(l);
  }
  p.calc = calculateBill(in);
  return p;
}

Json toJson(const BillPreview& p) {
  return Json{{"amount", p.amount},
              {"discountName", p.discountName ? Json(*p.discountName) : Json(nullptr)},
              {"scBps", p.scBps},
              {"pos", toJson(p.pos)},
              {"lines", p.lines()},
              {"calc", toJson(p.calc)}};
}

}  // namespace pos
