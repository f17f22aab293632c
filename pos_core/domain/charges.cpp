#include "pos_core/domain/charges.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "pos_core/domain/doc_read.hpp"
#include "pos_core/domain/gst.hpp"
#include "pos_core/domain/money.hpp"

namespace pos {

namespace {

constexpr const char* kDefaultSac = "996331";
// The largest charge amount (2^52 paise); keeps a runaway percentage from overflowing.
constexpr int64_t kMaxCharge = int64_t{1} << 52;

bool isKind(const Json& line, std::string_view kind) {
  auto it = line.find("kind");
  if (it == line.end() || it->is_null()) return kind == "item";
  return it->is_string() && it->get_ref<const std::string&>() == kind;
}

bool isCancelled(const Json& line) {
  auto it = line.find("status");
  return it != line.end() && it->is_string() && it->get_ref<const std::string&>() == "cancelled";
}

std::vector<const Json*> lineList(const Json& lines) {
  if (!lines.is_array()) throw std::invalid_argument("Order lines must be a list");
  std::vector<const Json*> out;
  out.reserve(lines.size());
  for (const Json& l : lines) out.push_back(&l);
  return out;
}

std::string idText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

bool isBillableItem(const Json& line) { return line.is_object() && isKind(line, "item") && !isCancelled(line); }

Json packagingLines(const Json& lines, std::string_view orderType) { return packagingLines(lineList(lines), orderType); }

Json chargeLines(const Json& charges, const Json& lines, std::string_view orderType, const Json& chargeIds) {
  return chargeLines(charges, lineList(lines), orderType, chargeIds);
}

Json packagingLines(const std::vector<const Json*>& lines, std::string_view orderType) {
  Json out = Json::array();
  if (orderType != "takeaway" && orderType != "delivery") return out;
  struct Group {
    std::string key;
    int64_t rate;
    bool inclusive;
    __int128 amount;
  };
  std::vector<Group> groups;
  for (const Json* l : lines) {
    const Json& line = *l;
    if (!line.is_object()) throw std::invalid_argument("Order line must be an object");
    int64_t p = doc::packaging(line);
    if (p <= 0 || !isBillableItem(line)) continue;
    int64_t rate = doc::rateBps(line);
    bool inclusive = isTrue(line, "price_includes_tax");
    std::string key = std::to_string(rate);
    if (key.size() < 5) key.insert(0, 5 - key.size(), '0');
    key += inclusive ? "|0" : "|1";
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.key == key; });
    if (g == groups.end()) {
      groups.push_back({std::move(key), rate, inclusive, 0});
      g = groups.end() - 1;
    }
    g->amount += doc::gross(line, p);
  }
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.key < b.key; });
  for (const auto& g : groups) {
    if (g.amount <= 0) continue;
    out.push_back(Json{{"id", "packaging-" + g.key},
                       {"item_id", nullptr},
                       {"variant_id", nullptr},
                       {"name", "Packaging charges"},
                       {"hsn_sac", kDefaultSac},
                       {"qty", 1},
                       {"unit_price", static_cast<int64_t>(std::min<__int128>(g.amount, INT64_MAX))},
                       {"rate_bps", g.rate},
                       {"price_includes_tax", g.inclusive},
                       {"kind", "packaging"}});
  }
  return out;
}

Json chargeLines(const Json& charges, const std::vector<const Json*>& lines, std::string_view orderType,
                 const Json& chargeIds) {
  Json out = Json::array();
  __int128 base = 0;
  for (const Json* line : lines) {
    if (!isBillableItem(*line)) continue;
    base += doc::gross(*line);
  }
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
    if (auto types = def.find("order_types"); types != def.end() && types->is_array() && !types->empty()) {
      bool listed = std::any_of(types->begin(), types->end(), [&](const Json& t) {
        return t.is_string() && t.get_ref<const std::string&>() == orderType;
      });
      if (!listed) continue;
    }
    const Json id = def.contains("id") ? def.at("id") : Json(nullptr);
    if (chargeIds.is_null()) {
      if (!isTrue(def, "auto")) continue;
    } else if (std::find(chargeIds.begin(), chargeIds.end(), id) == chargeIds.end()) {
      continue;
    }

    const std::string name = def.value("name", Json(nullptr)).is_string() ? def.at("name").get<std::string>() : "";
    auto value = def.find("value");
    if (value == def.end() || !value->is_number())
      throw std::invalid_argument("Charge \"" + name + "\" has no numeric value");
    __int128 amount;
    if (str(def, "type") == "pct") {
      if (!value->is_number_integer())
        throw std::invalid_argument("Charge \"" + name + "\" needs a whole number of basis points");
      __int128 bps = value->is_number_unsigned() ? static_cast<__int128>(value->get<uint64_t>())
                                                 : static_cast<__int128>(value->get<int64_t>());
      bps = std::clamp<__int128>(bps, -kBaseCap, kBaseCap);
      __int128 num = base * bps;
      // Half away from zero, as pct does, without its 64-bit limit.
      __int128 mag = num < 0 ? -num : num;
      __int128 q = mag / 10000 + (mag % 10000 >= 5000 ? 1 : 0);
      amount = num < 0 ? -q : q;
    } else {
      double v = value->get<double>();
      if (!std::isfinite(v)) throw std::invalid_argument("Charge \"" + name + "\" has no numeric value");
      v = std::clamp(std::trunc(v), -static_cast<double>(kMaxCharge), static_cast<double>(kMaxCharge));
      amount = static_cast<int64_t>(v);
    }
    amount = std::clamp<__int128>(amount, 0, kMaxCharge);
    if (amount < 1) continue;

    std::string sac = str(def, "sac");
    Json line = Json::object();
    line["id"] = "charge-" + idText(id);
    line["charge_id"] = id;
    line["item_id"] = nullptr;
    line["variant_id"] = nullptr;
    line["name"] = def.contains("name") ? def.at("name") : Json(nullptr);
    line["hsn_sac"] = sac.empty() ? std::string(kDefaultSac) : sac;
    line["qty"] = 1;
    line["unit_price"] = static_cast<int64_t>(amount);
    line["rate_bps"] = def.contains("rate_bps") ? def.at("rate_bps") : Json(nullptr);
    line["price_includes_tax"] = false;
    line["kind"] = "charge";
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace pos
