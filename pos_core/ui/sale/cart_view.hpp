// What the cart shows for the active order, and the rules of its discount dialog. Pure: the
// order, its bill preview and what was paid in; rows, texts and enabled states out.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/domain/bill.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/words.hpp"
#include "pos_core/ui/widgets/amount_input.hpp"
#include "pos_core/ui/sale/home_view.hpp"

namespace pos::ui {

// Basis points as a percentage with at least one decimal: 1000 → "10.0", 1250 → "12.5".
inline std::string percentText(int64_t bps) {
  std::string whole = std::to_string(bps / 100);
  int64_t frac = bps % 100;
  if (frac < 0) frac = -frac;
  if (frac == 0) return whole + ".0";
  std::string f = (frac < 10 ? "0" : "") + std::to_string(frac);
  if (f.back() == '0') f.pop_back();
  return whole + "." + f;
}

// A quantity written as stored: 2, 1.5, and 2.0 for a weight entered whole.
inline std::string qtyText(const Json& qty) { return qty.is_number() ? qty.dump() : std::string("0"); }

// qty × unit price to the nearest paisa, halves away from zero; for the cart's display only.
inline int64_t lineGrossOf(const Json& line) {
  const Json& q = field(line, "qty");
  double qty = q.is_number() ? q.get<double>() : 0.0;
  try {
    return roundHalfUp(qty * static_cast<double>(int64(line, "unit_price")));
  } catch (const std::exception&) {
    return 0;
  }
}

// A sent line of an open order is voided, never removed; a pending one keeps its minus button.
inline bool canVoid(const Json& order, const Json& line) {
  return str(order, "status") == order_status::open && str(line, "status") == line_status::fired;
}

// A note goes with a line until it is sent to the kitchen.
inline bool canNote(const Json& order, const Json& line) {
  return str(order, "status") == order_status::open && str(line, "status") == line_status::pending;
}

struct CartLineRow {
  std::string id;
  std::string title;     // the line's name and add-ons
  std::string subtitle;  // unit price, and where it was sent
  std::string qty;
  std::string amount;
  bool canChange;  // the minus and plus buttons
  std::string note;      // the line's note for the kitchen, or empty
  bool canVoid = false;  // a sent line of an open order: "Void"
  bool canNote = false;  // a line not yet sent: "Note"
  bool operator==(const CartLineRow&) const = default;
};

struct CartTotalRow {
  std::string label;
  std::string amount;
  bool big;
  bool operator==(const CartTotalRow&) const = default;
};

struct CartView {
  bool open = false;
  bool showTypeChooser = false;  // a quick order that is still open
  std::string orderType;
  std::string title;  // the order's title, for the chip
  bool customerEnabled = false;
  bool hasCustomerPhone = false;
  bool discountEnabled = false;
  // The service-charge switch: only on an open dine-in order of an outlet that has a rate, and
  // on only when the guest agreed to it.
  bool showServiceCharge = false;
  bool serviceChargeOn = false;
  std::string serviceChargeLabel;  // "Service charge 7.5%"
  std::string customerLine;  // "Meera · 98…", or empty
  std::vector<CartLineRow> lines;
  std::vector<CartTotalRow> totals;
  bool showSendKot = false;
  bool sendKotEnabled = false;
  std::string payText;
  bool payEnabled = false;
  std::string miniCount;  // "2.5 items"
  std::string miniTotal;  // "View cart · ₹…"
};

// The order's lines that are billed: all but the cancelled ones, in order.
inline std::vector<const Json*> billableLines(const Json& order) {
  std::vector<const Json*> out;
  const Json& lines = field(order, "lines");
  if (lines.is_array())
    for (const Json& l : lines)
      if (l.is_object() && str(l, "status") != line_status::cancelled) out.push_back(&l);
  return out;
}

// `calc` is the order's bill preview: its lines are the order's billable lines, then the bill's
// own. `serviceChargeBps` is the outlet's rate.
inline CartView cartView(const Json& order, const TaxBillResult& calc, int64_t paid, int64_t serviceChargeBps = 0) {
  CartView v;
  v.open = str(order, "status") == order_status::open;
  std::vector<const Json*> lines = billableLines(order);
  bool hasPending = false;
  double count = 0;
  for (const Json* l : lines) {
    if (str(*l, "status") == line_status::pending) hasPending = true;
    const Json& q = field(*l, "qty");
    if (q.is_number()) count += q.get<double>();
  }
  const bool hasLines = !lines.empty();
  v.showTypeChooser = v.open && (field(order, "table_id").is_null() || str(order, "table_id").empty());
  v.orderType = str(order, "order_type");
  v.title = orderTitle(order);
  v.customerEnabled = v.open;
  v.hasCustomerPhone = !str(order, "customer_phone").empty();
  v.discountEnabled = v.open && hasLines;
  v.showServiceCharge = v.open && v.orderType == order_type::dineIn && serviceChargeBps > 0 &&
                        !isTrue(order, "complimentary");
  v.serviceChargeOn = isTrue(order, "service_charge_accepted");
  if (v.showServiceCharge) v.serviceChargeLabel = "Service charge " + percentText(serviceChargeBps) + "%";
  std::string name = str(order, "customer_name"), phone = str(order, "customer_phone");
  v.customerLine = !name.empty() && !phone.empty() ? name + " \u00B7 " + phone : name + phone;

  for (const Json* l : lines) {
    std::string subtitle = formatINR(int64(*l, "unit_price"));
    if (str(*l, "status") != line_status::pending) {
      std::string station = str(*l, "station");
      subtitle += " \u00B7 sent to " + (station.empty() ? std::string("kitchen") : station);
    }
    v.lines.push_back({str(*l, "id"), lineLabel(*l), subtitle, qtyText(field(*l, "qty")), formatINR(lineGrossOf(*l)),
                       v.open && str(*l, "status") == line_status::pending, str(*l, "notes"), canVoid(order, *l),
                       canNote(order, *l)});
  }

  // The bill adds its packaging and charge lines after the order's own: shown above the subtotal
  // they add up to, named as the printed bill names them.
  for (size_t i = lines.size(); i < calc.lines.size(); ++i)
    v.totals.push_back({calc.lines[i].name, formatINR(calc.lines[i].gross), false});
  v.totals.push_back({"Subtotal", formatINR(calc.subtotal), false});
  if (calc.discount >= 1) {
    std::string label = "Discount";
    if (int64_t bps = int64(order, "discount_bps"); bps > 0) label += " (" + percentText(bps) + "%)";
    v.totals.push_back({label, "\u2212" + formatINR(calc.discount), false});
  }
  if (calc.serviceCharge > 0) v.totals.push_back({"Service charge (optional)", formatINR(calc.serviceCharge), false});
  if (calc.cgst > 0) v.totals.push_back({"CGST", formatINR(calc.cgst), false});
  if (calc.sgst > 0) v.totals.push_back({"SGST", formatINR(calc.sgst), false});
  if (calc.igst > 0) v.totals.push_back({"IGST", formatINR(calc.igst), false});
  if (calc.roundOff != 0) v.totals.push_back({"Round off", signedINR(calc.roundOff), false});
  v.totals.push_back({"Total", formatINR(calc.total), true});

  v.showSendKot = v.open;
  v.sendKotEnabled = v.open && hasPending;
  v.payEnabled = hasLines;
  v.payText = v.open ? "Bill & pay" : "Pay " + formatINR(calc.total - paid);

  std::string n = Json(count).dump();
  if (count == static_cast<double>(static_cast<int64_t>(count))) n = std::to_string(static_cast<int64_t>(count));
  v.miniCount = n + " items";
  v.miniTotal = "View cart \u00B7 " + formatINR(calc.total);
  return v;
}

// ---- the discount dialog ----

// "You can give any discount." or "Your limit: 10.0% (more needs a manager PIN)."
inline std::string discountLimitText(const std::optional<int64_t>& limit) {
  if (!limit) return "You can give any discount.";
  return "Your limit: " + percentText(*limit) + "% (more needs a manager PIN).";
}

// The outlet's discount reasons as the drop-down lists them.
inline std::vector<std::string> discountReasons(const Json& boot) {
  std::vector<std::string> out;
  const Json& list = field(boot, "discount_reasons");
  if (!list.is_array()) return out;
  for (const Json& r : list) {
    if (r.is_object()) {
      std::string name = str(r, "name");
      out.push_back(name.empty() ? str(r, "label") : name);
    } else {
      out.push_back(r.is_string() ? r.get<std::string>() : r.dump());
    }
  }
  return out;
}

// The percent field's text when the dialog opens.
inline std::string discountFieldText(const Json& order) {
  int64_t bps = int64(order, "discount_bps");
  return bps > 0 ? percentText(bps) : std::string();
}

// What "Apply" does with the field: the basis points to set, or nothing when the dialog must stay
// open (a value outside 0–100, or a discount without a required reason). Text that is not a
// number counts as 0.
inline std::optional<int64_t> applyDiscount(const std::string& text, bool reasonRequired,
                                            const std::optional<std::string>& reason) {
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  // A sign is no part of an amount, but "-5" is still a number below 0, not "no number".
  if (!t.empty() && t.front() == '-' && readDecimal(t.substr(1))) return std::nullopt;
  double pct = readDecimal(text).value_or(0.0);
  if (pct < 0 || pct > 100) return std::nullopt;
  if (pct > 0 && reasonRequired && (!reason || reason->empty())) return std::nullopt;
  return roundHalfUp(pct * 100.0);
}

// A discount beyond the signed-in person's limit needs a manager's approval.
inline bool needsApproval(int64_t bps, const std::optional<int64_t>& limit) { return bps > 0 && limit && bps > *limit; }

}  // namespace pos::ui
