#include "pos_core/domain/bill.hpp"

#include <limits>
#include <stdexcept>

#include "pos_core/domain/charges.hpp"
#include "pos_core/domain/doc_read.hpp"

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

Json valueOr(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

int clampToInt(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

Json billableLines(const Json& order) {
  const Json& lines = orderLines(order);
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(lines.size());
  for (const Json& line : lines) {
    if (!line.is_object()) throw std::invalid_argument("Order line must be an object");
    auto st = line.find("status");
    if (st != line.end() && st->is_string() && st->get_ref<const std::string&>() == "cancelled") continue;
    out.push_back(line);
  }
  return out;
}

std::string lineLabel(const Json& line) {
  std::string label = doc::text(line, "name");
  if (!line.is_object()) return label;
  auto addons = line.find("addons");
  if (addons == line.end() || !addons->is_array() || addons->empty()) return label;
  label += " + ";
  bool first = true;
  for (const Json& a : *addons) {
    if (!first) label += ", ";
    first = false;
    label += doc::text(a, "name");
  }
  return label;
}

Json billLines(const Json& order, const Json& outlet) {
  Json lines = billableLines(order);
  if (doc::isTrue(order, "complimentary")) return lines;
  const std::string type = doc::text(order, "order_type");
  Json charges = outlet.is_object() ? valueOr(outlet, "charges") : Json(nullptr);
  Json extra = packagingLines(lines, type);
  Json more = chargeLines(charges, lines, type, valueOr(order, "charge_ids"));
  for (Json& l : more) extra.push_back(std::move(l));
  const Json updatedAt = valueOr(order, "updated_at");
  for (Json& l : extra) {
    // Extra lines look like served order lines so that nothing treats them as kitchen work.
    l["addons"] = Json::array();
    l["notes"] = nullptr;
    l["status"] = "served";
    l["kot_id"] = nullptr;
    l["station"] = "none";
    l["updated_at"] = updatedAt;
    lines.push_back(std::move(l));
  }
  return lines;
}

BillPreview computeBill(const Json& order, const Json& outlet) {
  if (!order.is_object()) throw std::invalid_argument("The order must be an object");
  if (!outlet.is_object()) throw std::invalid_argument("The outlet must be an object");
  auto state = outlet.find("state_code");
  if (state == outlet.end() || !state->is_string()) throw std::invalid_argument("The outlet has no state_code");
  BillPreview p;

  // 1. Place of supply.
  std::optional<std::string> gstin;
  if (auto g = order.find("customer_gstin"); g != order.end() && g->is_string()) gstin = g->get<std::string>();
  const std::string type = doc::text(order, "order_type");
  p.pos = placeOfSupply(gstin ? std::optional<std::string_view>(*gstin) : std::nullopt, type,
                        state->get_ref<const std::string&>());

  // 2. Service charge on dine-in orders that are not complimentary.
  const bool complimentary = doc::isTrue(order, "complimentary");
  p.scBps = type == "dine_in" && !complimentary ? clampToInt(int64(outlet, "service_charge_bps")) : 0;

  // 3. Lines.
  p.lines = billLines(order, outlet);

  // 4. The discount asked for: a percentage of the item lines, or a flat amount.
  const int64_t bps = int64(order, "discount_bps");
  const int64_t flat = int64(order, "discount");
  if (bps > 0) {
    __int128 itemGross = 0;
    for (const Json& l : p.lines)
      if (isBillableItem(l)) itemGross += doc::gross(l);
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
  in.composition = doc::isTrue(outlet, "composition");
  in.roundOff = !doc::isFalse(outlet, "round_off");
  in.lines.reserve(p.lines.size());
  for (const Json& l : p.lines) {
    TaxLineInput t;
    t.id = doc::text(l, "id");
    t.name = lineLabel(l);
    if (auto h = l.find("hsn_sac"); h != l.end() && h->is_string()) t.hsnSac = h->get<std::string>();
    t.qty = doc::qty(l);
    t.unitPrice = doc::unitPrice(l);
    t.rateBps = doc::rateBps(l);
    t.priceIncludesTax = doc::isTrue(l, "price_includes_tax");
    t.lineDiscount = 0;
    t.nonItem = !isBillableItem(l);
    in.lines.push_back(std::move(t));
  }
  p.calc = calculateBill(in);
  return p;
}

Json toJson(const BillPreview& p) {
  return Json{{"amount", p.amount},
              {"discountName", p.discountName ? Json(*p.discountName) : Json(nullptr)},
              {"scBps", p.scBps},
              {"pos", toJson(p.pos)},
              {"lines", p.lines},
              {"calc", toJson(p.calc)}};
}

}  // namespace pos
