// What the pay dialog and the receipt screen show: the payment methods an outlet takes, the
// texts and switches of the dialog for the chosen method and the typed amount, and the
// receipt's rows. Pure: documents and typed text in, plain values out. The links a bill carries
// are the domain's (domain/bill_links.hpp).
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/data/doc_map.hpp"
#include "pos_core/domain/bill_links.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"
#include "pos_core/domain/pay_methods.hpp"
#include "pos_core/print/layouts.hpp"
#include "pos_core/ui/widgets/amount_input.hpp"

namespace pos::ui {

// ---- methods ----

// Cash is taken unless the outlet turned it off; every other method only when turned on.
inline std::vector<std::string> offeredMethods(const Json& outlet) {
  const Json& switches = field(outlet, "payment_methods");
  std::vector<std::string> offered;
  for (const auto& [key, label] : payMethods()) {
    bool on = key == "cash" ? !isFalse(switches, key.c_str()) : isTrue(switches, key.c_str());
    if (on) offered.push_back(key);
  }
  return offered;
}

// The method the dialog starts with: cash where it is taken, else the first one offered. An
// outlet that offers nothing still gets cash, the one method every till can take.
inline std::string firstMethod(const std::vector<std::string>& offered) {
  if (offered.empty() || std::find(offered.begin(), offered.end(), "cash") != offered.end()) return "cash";
  return offered.front();
}

// ---- amounts ----

// What the amount field says, in paise: text that is not an amount counts as nothing given.
inline int64_t typedPaise(std::string_view text) { return readRupees(text).value_or(0); }

struct QuickAmount {
  int64_t paise;
  std::string label;  // formatINR
  bool operator==(const QuickAmount&) const = default;
};

// The cash chips: the amount due, then the usual notes above it, four chips at most.
inline std::vector<QuickAmount> quickAmounts(int64_t due) {
  std::vector<QuickAmount> chips{{due, formatINR(due)}};
  for (int64_t note : {10000, 20000, 50000, 200000}) {
    if (chips.size() == 4) break;
    if (note > due) chips.push_back({note, formatINR(note)});
  }
  return chips;
}

// ---- the pay dialog ----

struct PayView {
  std::string amountLabel;               // "Cash received" or "Amount"
  bool showQuick = false;                // the cash chips
  std::vector<QuickAmount> quick;        // empty unless shown
  std::string change;                    // "Change: ₹50.00", or empty
  std::string mainButton;                // "Add Card part" or "Complete payment"
  bool showQr = false;                   // UPI QR chosen
  int64_t qrAmount = 0;                  // what the QR asks for, in paise
  bool showReference = false;            // card, UPI QR and other
  bool showCredit = false;               // the customer's mobile and name
};

inline PayView payView(const std::string& method, std::string_view typedText, int64_t due) {
  const int64_t typed = typedPaise(typedText);
  PayView v;
  const bool cash = method == "cash";
  v.amountLabel = cash ? "Cash received" : "Amount";
  v.showQuick = cash;
  if (cash) v.quick = quickAmounts(due);
  if (cash && typed > due) v.change = "Change: " + formatINR(typed - due);
  v.mainButton = typed < due ? "Add " + methodLabel(method) + " part" : "Complete payment";
  v.showQr = method == "upi_static";
  // The customer pays at most what is due and at least a paisa; with no amount, all of it.
  v.qrAmount = typed > 0 && due > 0 ? std::clamp<int64_t>(typed, 1, due) : due;
  v.showReference = method == "card" || method == "upi_static" || method == "other";
  v.showCredit = method == "credit";
  return v;
}

// Credit is given against a reachable customer: ten characters of mobile number at least.
inline bool creditMobileOk(std::string_view text) { return utf16Length(trimText(text)) >= 10; }

// The trimmed text of a field, or nothing when it is empty.
inline std::optional<std::string> trimmedOrNone(std::string_view text) {
  std::string_view t = trimText(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

struct PaidRow {
  std::string method;  // the method's label
  std::string amount;  // formatINR
  bool operator==(const PaidRow&) const = default;
};

// The order's successful payments, in the order they were recorded.
inline std::vector<PaidRow> paidRows(const DocMap& payments, const std::string& orderId) {
  std::vector<PaidRow> rows;
  for (const auto& [id, p] : payments) {
    if (str(p, "order_id") != orderId || str(p, "status") != payment_status::success) continue;
    rows.push_back({methodLabel(str(p, "method")), formatINR(int64(p, "amount"))});
  }
  return rows;
}

// ---- the receipt ----

struct ReceiptRow {
  std::string left;
  std::string right;
  bool operator==(const ReceiptRow&) const = default;
};

struct ReceiptView {
  std::string title;    // "Bill A/24-25/0001"
  std::string paid;     // "Paid ₹450.00"
  std::string change;   // "Change ₹50.00", or empty when no cash came back
  std::string docLine;  // "Tax invoice A/24-25/0001"
  std::vector<ReceiptRow> lines;
  // The totals as the printed bill has them: the discount and the service charge, "Taxable",
  // the tax rows that apply, the cess and the round off.
  std::vector<ReceiptRow> taxes;
};

// The change handed back on a bill: the change due of its successful cash payments, summed.
inline int64_t changeGiven(const DocMap& payments, const std::string& invoiceId) {
  int64_t change = 0;
  for (const auto& [id, p] : payments) {
    if (str(p, "invoice_id") != invoiceId || str(p, "status") != payment_status::success) continue;
    if (str(p, "method") == "cash") change += std::max<int64_t>(int64(p, "change_due"), 0);
  }
  return change;
}

// A line's quantity as the printed bill writes it; a value that is no number is left out.
inline std::string receiptQty(const Json& qty) {
  if (qty.is_string()) return qty.get<std::string>();
  try {
    return ::pos::qtyText(qty);
  } catch (const LayoutError&) {
    return "";
  }
}

// `change`: what went back to the customer in cash (changeGiven), in paise.
inline ReceiptView receiptView(const Json& invoice, int64_t change = 0) {
  const std::string number = str(invoice, "number");
  const Json& totals = field(invoice, "totals");
  ReceiptView v;
  v.title = "Bill " + number;
  v.paid = "Paid " + formatINR(int64(totals, "total"));
  // The cashier counts the change out after the pay dialog has gone: it stays in view.
  if (change > 0) v.change = "Change " + formatINR(change);
  const std::string docType = str(invoice, "doc_type");
  v.docLine = (docType == "order_summary"    ? "Order summary "
               : docType == "bill_of_supply" ? "Bill of supply "
                                             : "Tax invoice ") +
              number;
  const Json& lines = field(invoice, "lines");
  if (lines.is_array())
    for (const Json& l : lines)
      v.lines.push_back({receiptQty(field(l, "qty")) + " \u00D7 " + str(l, "name"), formatINR(int64(l, "gross"))});
  if (const int64_t discount = int64(totals, "discount"); discount > 0) {
    const std::string name = str(invoice, "discount_name");
    v.taxes.push_back({name.empty() ? "Discount" : "Discount (" + name + ")", "\u2212" + formatINR(discount)});
  }
  if (const int64_t sc = int64(totals, "service_charge"); sc > 0)
    v.taxes.push_back({"Service charge (optional)", formatINR(sc)});
  v.taxes.push_back({"Taxable", formatINR(int64(totals, "taxable"))});
  const int64_t cgst = int64(totals, "cgst");
  if (cgst > 0) v.taxes.push_back({"CGST + SGST", formatINR(cgst + int64(totals, "sgst"))});
  const int64_t igst = int64(totals, "igst");
  if (igst > 0) v.taxes.push_back({"IGST", formatINR(igst)});
  if (const int64_t cess = int64(totals, "cess"); cess > 0) v.taxes.push_back({"Cess", formatINR(cess)});
  if (const int64_t ro = int64(totals, "round_off"); ro != 0)
    v.taxes.push_back({"Round off", signedINR(ro)});
  return v;
}

}  // namespace pos::ui
