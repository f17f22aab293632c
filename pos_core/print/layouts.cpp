/*
 * Turns JSON documents into printer byte streams by walking each one top to bottom and appending
 * to a local EscPos, whose buffer is returned at the end. Reads go through small accessors that
 * separate a value that may be missing from one that must be there, and that throw LayoutError
 * naming the owner and the key. Because the bytes leave a function only through its return, a
 * throw half-way yields no partial printout. The receipt, credit note and day report share
 * outletHeading. Boldness and size persist in EscPos, so a block that raises them with bold or
 * size sets them back itself.
 */
#include "pos_core/print/layouts.hpp"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <string_view>

#include "pos_core/domain/money.hpp"
#include "pos_core/domain/pay_methods.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

namespace {

// The JSON kind as a word for error messages, such as "object" or "boolean".
std::string kindOf(const Json& j) { return j.type_name(); }

// A value that counts as present: not missing, not null and not an empty text.
const Json* present(const Json& doc, const char* key) {
  // Zero and false count as present; only null and "" are treated like a missing key. The pointer
  // returned points into `doc`, so it is valid only while that document lives unchanged.
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) return nullptr;
  return &*it;
}

// Text of a value that may come as a number from outside (a PIN code, a phone, a KOT number).
std::string asText(const Json& v, const std::string& what) {
  // A whole number keeps its digits, so a PIN code sent as 560001 prints the same as "560001". A
  // float goes through qtyText, which turns 560001.0 into "560001" as well. Booleans, lists,
  // objects and null throw.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) return qtyText(v);
  throw LayoutError(what + " is not a text but " + kindOf(v));
}

// Gives nothing for a value that is absent by the rule of present, but still throws for one of the
// wrong kind: a list under "table_name" is an error, not a missing table. `owner` serves only the
// message, as in: invoice "table_name" is not a text but array.
std::optional<std::string> presentText(const Json& doc, const char* key, const std::string& owner) {
  const Json* v = present(doc, key);
  if (!v) return std::nullopt;
  return asText(*v, owner + " \"" + key + "\"");
}

// An empty text fails here just like a missing key, because presentText reports both as nothing.
std::string reqText(const Json& doc, const char* key, const std::string& owner) {
  auto t = presentText(doc, key, owner);
  if (!t) throw LayoutError(owner + " has no \"" + key + "\"");
  return *t;
}

// The result refers into `doc` and is not a copy, so the caller must keep the document alive while
// using it. An empty object passes; what it lacks is reported later by the accessor that reads the
// key.
const Json& reqObject(const Json& doc, const char* key, const std::string& owner) {
  if (!doc.is_object()) throw LayoutError(owner + " is not an object");
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_object()) throw LayoutError(owner + " has no \"" + key + "\" object");
  return *it;
}

// A list that may be missing (none); anything but a list or null is malformed.
const Json* optList(const Json& doc, const char* key, const std::string& owner) {
  // An empty list is returned as a list, not as nullptr. Callers that test the pointer therefore
  // reject a document without the key but accept one whose list has no entries.
  if (!doc.is_object()) throw LayoutError(owner + " is not an object");
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return nullptr;
  if (!it->is_array()) throw LayoutError(owner + " \"" + key + "\" is not a list");
  return &*it;
}

// The single gate for money: whatever paiseOf does not accept as an amount stops the layout, so no
// line is printed with a guessed figure.
int64_t requirePaise(const Json& v, const std::string& what) {
  if (auto p = paiseOf(v)) return *p;
  throw LayoutError(what + " is not an amount in paise");
}

// For amounts that must be printed. find on a JSON value that is not an object gives end(), so
// such a `doc` is reported as lacking the key.
int64_t amount(const Json& doc, const char* key, const std::string& owner) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) throw LayoutError(owner + " has no \"" + key + "\"");
  return requirePaise(*it, owner + " \"" + key + "\"");
}

// Amounts compared with zero: a missing one counts as 0.
int64_t amountOr0(const Json& doc, const char* key, const std::string& owner) {
  // Only a missing or null amount becomes 0. One of the wrong kind still throws, so a malformed
  // discount cannot silently vanish from a bill.
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return 0;
  return requirePaise(*it, owner + " \"" + key + "\"");
}

std::string rupees(const Json& doc, const char* key, const std::string& owner) {
  return paiseToRupees(amount(doc, key, owner));
}

// A type without a label of its own is printed as it came, and an empty one stays empty, so a new
// order type does not stop a bill.
std::string orderTypeLabel(const std::string& t) {
  if (t == order_type::dineIn) return "Dine-in";
  if (t == order_type::takeaway) return "Takeaway";
  if (t == order_type::delivery) return "Delivery";
  if (t == order_type::counter) return "Counter";
  return t;
}

// Changes only the bytes a to z. The bytes of multi-byte UTF-8 characters lie outside that range,
// so names in other scripts pass through intact, and the result does not depend on the locale.
std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Reduces every accepted value to 58 or 80: 58 and 58.0 give 58, while 57 or 76 give 80. A missing
// outlet or key also gives 80, but a width stored as text throws.
int paperWidthOf(const Json& outlet) {
  if (!outlet.is_object()) return 80;
  auto it = outlet.find("paper_width");
  if (it == outlet.end() || it->is_null()) return 80;
  if (!it->is_number()) throw LayoutError("outlet \"paper_width\" is not a number");
  // Only 58 changes the layout; any other number prints 48 characters a line.
  return it->is_number_float() ? (it->get<double>() == 58.0 ? 58 : 80) : (it->get<int64_t>() == 58 ? 58 : 80);
}

}  // namespace

// Whole numbers of integer kind are dumped as they are. Floats are checked for NaN and infinity
// first, since neither has a printable quantity.
std::string qtyText(const Json& qty) {
  if (qty.is_number_integer() || qty.is_number_unsigned()) return qty.dump();
  if (!qty.is_number_float()) throw LayoutError("quantity is not a number");
  double d = qty.get<double>();
  if (!std::isfinite(d)) throw LayoutError("quantity is not a finite number");
  // Large enough for any finite double: the greatest has 309 digits before the point, and the
  // sign, point, three decimals and terminator still fit.
  char buf[400];
  if (d == std::floor(d)) {
    // Negative zero equals 0 but would be formatted as "-0", so it is replaced by plain zero.
    std::snprintf(buf, sizeof buf, "%.0f", d == 0 ? 0.0 : d);
    return buf;
  }
  // Worked through: 1.5 becomes "1.500" and then "1.5"; 0.0625 keeps three decimals at most.
  std::snprintf(buf, sizeof buf, "%.3f", d);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();  // 2.0004 rounds to a whole number at three decimals
  // A tiny negative quantity rounds away: -0.0004 gives "-0.000", is trimmed to "-0" and ends as
  // "0".
  if (s == "-0") s = "0";
  return s;
}

std::string rateText(int64_t bps) {
  // The magnitude is taken in unsigned arithmetic because negating the smallest int64_t as a
  // signed value would overflow.
  uint64_t mag = bps < 0 ? 0 - static_cast<uint64_t>(bps) : static_cast<uint64_t>(bps);
  std::string s = (bps < 0 ? "-" : "") + std::to_string(mag / 100);
  // The two digits after the point. 1825 splits into 18 and 25 and gives "18.25"; 250 into 2 and
  // 50, where the last zero is dropped, giving "2.5"; 5 into 0 and 5, where the leading zero is
  // kept, giving "0.05".
  unsigned frac = static_cast<unsigned>(mag % 100);
  if (frac % 10 != 0)
    s += "." + std::to_string(frac / 10) + std::to_string(frac % 10);
  else if (frac != 0)
    s += "." + std::to_string(frac / 10);
  return s;
}

namespace {
// The outlet's name, address, phone, GSTIN (not for a composition dealer, who collects no tax),
// FSSAI licence and bill header, over a rule: the head of every tax document.
void outletHeading(EscPos& p, const Json& o) {
  // Reads through presentText, so a PIN code or phone stored as a number prints too, and an empty
  // field drops its line instead of leaving a bare label.
  auto outletText = [&](const char* key) { return presentText(o, key, "outlet"); };
  p.center(outletText("name").value_or("Quillo"), true, true);
  if (auto v = outletText("legal_name")) p.center(*v);
  // The parts that exist are joined with commas, each comma being added only once something stands
  // before it. Without an address, the line starts with the city.
  std::string place;
  for (const char* key : {"address", "city", "pincode"}) {
    if (auto v = outletText(key)) place += (place.empty() ? "" : ", ") + *v;
  }
  p.center(place);
  if (auto v = outletText("phone")) p.center("Ph: " + *v);
  if (auto v = outletText("gstin"); v && !boolean(o, "composition")) p.center("GSTIN: " + *v);
  if (auto v = outletText("fssai")) p.center("FSSAI: " + *v);
  if (auto v = outletText("bill_header")) p.center(*v);
  p.rule("-");
}

// A business buyer's document names it, its address and its GSTIN, so that it can claim the tax.
void billTo(EscPos& p, const Json& doc, const char* owner) {
  // The GSTIN alone decides whether the block appears: a legal name or address without it prints
  // nothing here. With it, either of the other two may be missing. Both are wrapped to the paper
  // because an address is often longer than a line.
  auto gstin = presentText(doc, "customer_gstin", owner);
  if (!gstin) return;
  p.line("Bill to:");
  for (const char* key : {"customer_legal_name", "customer_address"})
    if (auto v = presentText(doc, key, owner))
      for (const std::string& part : EscPos::wrap(*v, p.width())) p.line(part);
  p.line("GSTIN: " + *gstin);
}

// "YYYY-MM-DD" with nothing after it: a calendar date, taken as midnight UTC.
bool isDateOnly(std::string_view t) {
  // Checks the shape only, not the calendar. The length test comes first so that the fixed
  // positions below can be read. "2024-13-45" passes here and is turned down by the date parser in
  // _fmtDate.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}
}  // namespace

std::string _fmtDate(const Json& iso) {
  if (iso.is_null()) return "";
  if (!iso.is_string()) throw LayoutError("time stamp is not a text");
  std::string text = iso.get<std::string>();
  // GLib's ISO-8601 parser wants a time part, so a bare date needs one. "2024-03-31" is read as
  // midnight UTC and comes out as "31/03/2024 05:30".
  if (isDateOnly(text)) text += "T00:00:00Z";
  GTimeZone* utc = g_time_zone_new_utc();
  // `utc` is the zone used when the text names none; an offset in the text wins over it. The new
  // GDateTime holds what it needs of the zone, so the zone can be released before the result is
  // checked.
  GDateTime* t = g_date_time_new_from_iso8601(text.c_str(), utc);
  g_time_zone_unref(utc);
  if (!t) throw LayoutError("\"" + iso.get<std::string>() + "\" is not an ISO-8601 time");
  // Every GDateTime here is owned by this function and released as soon as the next one is
  // derived, before any throw. Either step can give null at the edge of GLib's year range, which
  // ends in the "out of range" error.
  GDateTime* u = g_date_time_to_utc(t);
  g_date_time_unref(t);
  // A fixed offset works because Indian Standard Time has no daylight saving. The day may change
  // with it: 2024-03-31T20:00:00Z prints as "01/04/2024 01:30".
  GDateTime* ist = u ? g_date_time_add_minutes(u, 5 * 60 + 30) : nullptr;
  if (u) g_date_time_unref(u);
  if (!ist) throw LayoutError("\"" + iso.get<std::string>() + "\" is out of range");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", g_date_time_get_day_of_month(ist),
                g_date_time_get_month(ist), g_date_time_get_year(ist), g_date_time_get_hour(ist),
                g_date_time_get_minute(ist));
  g_date_time_unref(ist);
  return buf;
}

Bytes receiptBytes(const Json& invoice, const Json& outlet, bool openDrawer, const std::string& ebillLink,
                   const std::optional<std::string>& upiLink) {
  // Unlike the invoice, the outlet may be null: it is then replaced by an empty object and the
  // heading falls back to its defaults. An outlet of another kind throws. `noOutlet` is a named
  // local because `o` refers to it until the end.
  if (!invoice.is_object()) throw LayoutError("invoice is not an object");
  if (!outlet.is_null() && !outlet.is_object()) throw LayoutError("outlet is not an object");
  const Json& totals = reqObject(invoice, "totals", "invoice");
  const Json* lines = optList(invoice, "lines", "invoice");
  if (!lines) throw LayoutError("invoice has no \"lines\"");
  const std::string number = reqText(invoice, "number", "invoice");
  const Json noOutlet = Json::object();
  const Json& o = outlet.is_object() ? outlet : noOutlet;
  const bool composition = boolean(o, "composition");
  auto outletText = [&](const char* key) { return presentText(o, key, "outlet"); };

  EscPos p(paperWidthOf(o));
  outletHeading(p, o);

  // An aggregator's order is no tax invoice of the outlet's: the operator invoices the customer.
  const bool byOperator = boolean(invoice, "tax_by_operator") || str(invoice, "doc_type") == "order_summary";
  // The operator's case is tested before the document type, so an order whose tax the operator
  // pays is titled "Order summary" even when "doc_type" says "bill_of_supply". Any type besides
  // those two is titled "TAX INVOICE".
  const std::string docType = str(invoice, "doc_type");
  p.center(byOperator ? "Order summary" : docType == "bill_of_supply" ? "BILL OF SUPPLY" : "TAX INVOICE", true);
  // A copy printed after the first says so, so that it is never taken for a second sale.
  if (int64(invoice, "prints") > 0) p.center("DUPLICATE", true);
  if (composition) p.center("Composition taxable person, not eligible to collect tax on supplies");
  // A missing time is passed on as null, for which _fmtDate gives "", so the bill number still
  // prints.
  p.pair("Bill: " + number, _fmtDate(invoice.contains("issued_at") ? invoice.at("issued_at") : Json()));
  std::string where = orderTypeLabel(presentText(invoice, "order_type", "invoice").value_or(""));
  if (auto t = presentText(invoice, "table_name", "invoice")) where += " - Table " + *t;
  auto staff = presentText(invoice, "staff_name", "invoice");
  p.pair(where, staff ? "By " + *staff : "");
  if (present(invoice, "customer_name") || present(invoice, "customer_phone")) {
    std::string who;
    for (const char* key : {"customer_name", "customer_phone"}) {
      if (const Json* v = present(invoice, key); v && v->is_string()) who += (who.empty() ? "" : " ") + v->get<std::string>();
    }
    p.line("Customer: " + who);
  }
  billTo(p, invoice, "invoice");
  p.rule("-");

  p.pair("Item  Qty x Rate", "Amount", true);
  // One item takes two rows: the name by itself, then quantity, rate and HSN on the left with the
  // gross amount on the right. The name may be missing, but quantity, unit price and gross may
  // not.
  for (const Json& l : *lines) {
    if (!l.is_object()) throw LayoutError("invoice line is not an object");
    p.line(presentText(l, "name", "invoice line").value_or(""));
    auto qty = l.find("qty");
    if (qty == l.end()) throw LayoutError("invoice line has no \"qty\"");
    std::string left = "  " + qtyText(*qty) + " x " + rupees(l, "unit_price", "invoice line");
    if (auto hsn = presentText(l, "hsn_sac", "invoice line")) left += "  HSN " + *hsn;
    p.pair(left, rupees(l, "gross", "invoice line"));
  }
  p.rule("-");

  p.pair("Subtotal", rupees(totals, "subtotal", "totals"));
  // The discount is stored as a positive number and the minus is added in print. A zero or missing
  // discount gives no row.
  if (int64_t d = amountOr0(totals, "discount", "totals"); d > 0) {
    std::string label = "Discount";
    if (auto name = presentText(invoice, "discount_name", "invoice")) label += " (" + *name + ")";
    p.pair(label, "-" + paiseToRupees(d));
  }
  if (int64_t sc = amountOr0(totals, "service_charge", "totals"); sc > 0)
    p.pair("Service charge (optional)", paiseToRupees(sc));
  p.pair("Taxable value", rupees(totals, "taxable", "totals"));
  if (byOperator)
    for (const std::string& part : EscPos::wrap("GST paid by the e-commerce operator under section 9(5)", p.width()))
      p.line(part);
  // No tax rows are printed, or even read, when the operator pays the tax; the wrapped note above
  // stands in their place.
  if (const Json* rows = byOperator ? nullptr : optList(invoice, "by_rate", "invoice")) {
    for (const Json& r : *rows) {
      if (!r.is_object()) throw LayoutError("tax row is not an object");
      auto bpsIt = r.find("rateBps");
      if (bpsIt == r.end() || !bpsIt->is_number_integer()) throw LayoutError("tax row has no whole \"rateBps\"");
      int64_t bps = bpsIt->get<int64_t>();
      // A zero-rated row is skipped before its amounts are read, so it need not carry any.
      if (bps == 0) continue;
      std::string on = " on " + rupees(r, "taxable", "tax row");
      // A positive IGST marks a row taxed as one amount. Otherwise the rate is split evenly
      // between CGST and SGST: 500 basis points print as 2.5% each. The taxable value stands on
      // the CGST row only, as both share it. In this branch both amounts are required.
      if (int64_t igst = amountOr0(r, "igst", "tax row"); igst > 0) {
        p.pair("IGST " + rateText(bps) + "%" + on, paiseToRupees(igst));
      } else {
        std::string half = rateText(bps / 2);
        p.pair("CGST " + half + "%" + on, rupees(r, "cgst", "tax row"));
        p.pair("SGST " + half + "%", rupees(r, "sgst", "tax row"));
      }
    }
  }
  if (int64_t cess = amountOr0(totals, "cess", "totals"); cess > 0) p.pair("Cess", paiseToRupees(cess));
  // Compared with != and not >, because rounding can go down as well as up.
  if (int64_t ro = amountOr0(totals, "round_off", "totals"); ro != 0) p.pair("Round off", paiseToRupees(ro));
  p.rule("=");
  p.bold(true);
  // Double height at normal width: the total stands out while the line still holds as many
  // characters as pair lays out for. Size and boldness must be set back below, or the rest of the
  // bill would be printed in them.
  p.size(1, 2);
  p.pair("TOTAL", "Rs." + rupees(totals, "total", "totals"));
  p.size(1, 1);
  p.bold(false);
  p.rule("=");

  if (upiLink) {
    p.center("Scan to pay by UPI");
    p.qr(*upiLink);
  }
  p.center("E-bill: " + ebillLink);
  p.center(outletText("bill_footer").value_or("Thank you!"));
  p.center("Powered by Quillo");
  if (openDrawer) p.pulseDrawer();
  p.cut();
  return p.bytes();
}

// The number, station and lines are checked before anything is laid out, while a null order is
// accepted and merely leaves out the table and note. A LayoutError from here is an std::exception,
// so printEach turns it into a notice and goes on with the next ticket.
Bytes kotBytes(const Json& kot, const Json& order, int paperWidth) {
  if (!kot.is_object()) throw LayoutError("KOT is not an object");
  if (!order.is_null() && !order.is_object()) throw LayoutError("order is not an object");
  const std::string number = reqText(kot, "number", "KOT");
  const std::string station = reqText(kot, "station", "KOT");
  const Json* lines = optList(kot, "lines", "KOT");
  if (!lines) throw LayoutError("KOT has no \"lines\"");
  const Json noOrder = Json::object();
  const Json& o = order.is_object() ? order : noOrder;

  EscPos p(paperWidth);
  p.center("KOT " + number, true, true);
  auto table = presentText(o, "table_name", "order");
  // The station goes in capitals. An order without a table name shows its stored order type in
  // that place, not the wording of orderTypeLabel.
  p.center(upperAscii(station) + " - " + (table ? "Table " + *table : str(o, "order_type")), true);
  p.line(_fmtDate(kot.contains("fired_at") ? kot.at("fired_at") : Json()));
  p.rule("-");
  if (auto note = presentText(o, "kitchen_note", "order")) {
    for (const std::string& part : EscPos::wrap("NOTE: " + *note, p.width())) p.line(part);
    p.rule("-");
  }
  for (const Json& l : *lines) {
    if (!l.is_object()) throw LayoutError("KOT line is not an object");
    auto qty = l.find("qty");
    if (qty == l.end()) throw LayoutError("KOT line has no \"qty\"");
    // Only the quantity and name are printed tall. The size goes back to normal before the add-ons
    // and notes, which are indented beneath the item they belong to.
    p.size(1, 2);
    p.line(qtyText(*qty) + " x " + presentText(l, "name", "KOT line").value_or(""));
    p.size(1, 1);
    if (const Json* addons = optList(l, "addons", "KOT line")) {
      for (const Json& a : *addons) {
        // Add-ons come as names; an add-on object carries its name.
        std::string name = a.is_object() ? presentText(a, "name", "add-on").value_or("") : asText(a, "add-on");
        p.line("   + " + name);
      }
    }
    if (auto notes = presentText(l, "notes", "KOT line")) p.line("   * " + *notes);
  }
  p.cut();
  return p.bytes();
}

// All kinds need a kind and a station, and the time is parsed before the kind is looked at, so a
// bad time fails whichever kind it is. The remaining keys are required only by the branch that
// prints them; a kind with no branch throws.
Bytes kitchenTicketBytes(const Json& ticket, int paperWidth) {
  if (!ticket.is_object()) throw LayoutError("ticket is not an object");
  const std::string kind = reqText(ticket, "kind", "ticket");
  const std::string station = upperAscii(reqText(ticket, "station", "ticket"));
  const std::string at = _fmtDate(ticket.contains("at") ? ticket.at("at") : Json());
  EscPos p(paperWidth);
  if (kind == "void") {
    p.center("CANCELLED", true, true);
    const std::string place = presentText(ticket, "place", "ticket").value_or("");
    p.center(station + (place.empty() ? "" : " - Table " + place), true);
    if (auto kot = presentText(ticket, "kot_number", "ticket")) p.line("KOT " + *kot);
    p.line(at);
    p.rule("-");
    auto qty = ticket.find("qty");
    if (qty == ticket.end()) throw LayoutError("ticket has no \"qty\"");
    p.size(1, 2);
    p.line(qtyText(*qty) + " x " + reqText(ticket, "name", "ticket"));
    p.size(1, 1);
    for (const std::string& part : EscPos::wrap("Reason: " + reqText(ticket, "reason", "ticket"), p.width()))
      p.line(part);
  } else if (kind == "moved") {
    // Both tables are read before the title is built, as it names them together; one missing makes
    // the whole ticket fail.
    const std::string from = reqText(ticket, "from", "ticket"), to = reqText(ticket, "to", "ticket");
    p.center("MOVED " + from + " \u2192 " + to, true, true);
    p.center(station, true);
    p.line(at);
    p.rule("-");
    for (const std::string& part : EscPos::wrap("Items of table " + from + " now go to table " + to + ".", p.width()))
      p.line(part);
  } else {
    throw LayoutError("unknown ticket kind \"" + kind + "\"");
  }
  p.cut();
  return p.bytes();
}

// No cut follows the mark, so it comes out on the same piece of paper as the document.
// `paperWidth` affects the mark only, since the bytes of `doc` were laid out earlier and are
// copied unchanged.
Bytes reprintMarked(const Bytes& doc, int paperWidth) {
  EscPos p(paperWidth);
  p.center("*** REPRINT ***", true, true);
  Bytes out = p.bytes();
  // The document starts by resetting the printer, which ends the mark's style.
  out.insert(out.end(), doc.begin(), doc.end());
  return out;
}

Bytes cancelSlipBytes(const Json& invoice, const Json& outlet, const Json& refunds) {
  if (!invoice.is_object()) throw LayoutError("invoice is not an object");
  const Json noOutlet = Json::object();
  // More lenient than the receipt: an outlet of any kind but an object is treated as empty, giving
  // the default name and 80 mm paper. The invoice itself must still have its number and total.
  const Json& o = outlet.is_object() ? outlet : noOutlet;
  const Json& totals = field(invoice, "totals");
  EscPos p(paperWidthOf(o));
  p.center(presentText(o, "name", "outlet").value_or("Quillo"), true);
  p.center("CANCELLED", true, true);
  p.pair("Bill: " + reqText(invoice, "number", "invoice"),
         _fmtDate(invoice.contains("issued_at") ? invoice.at("issued_at") : Json()));
  std::string where = orderTypeLabel(presentText(invoice, "order_type", "invoice").value_or(""));
  if (auto t = presentText(invoice, "table_name", "invoice")) where += " - Table " + *t;
  p.line(where);
  p.pair("Bill total", "Rs." + rupees(totals, "total", "totals"));
  p.rule("-");
  for (const std::string& part : EscPos::wrap("Reason: " + presentText(invoice, "cancel_reason", "invoice").value_or(""),
                                              p.width()))
    p.line(part);
  p.pair("Cancelled", _fmtDate(invoice.contains("cancelled_at") ? invoice.at("cancelled_at") : Json()));
  // Anything but a list, null included, means that no refund rows are printed. Within a list, each
  // entry must be an object with an amount, while its method may be missing.
  if (refunds.is_array())
    for (const Json& r : refunds) {
      if (!r.is_object()) throw LayoutError("refund is not an object");
      p.pair("Refund " + methodLabel(presentText(r, "method", "refund").value_or("")),
             "Rs." + rupees(r, "amount", "refund"));
    }
  p.cut();
  return p.bytes();
}

Bytes creditNoteBytes(const Json& note, const Json& outlet) {
  if (!note.is_object()) throw LayoutError("credit note is not an object");
  if (!outlet.is_null() && !outlet.is_object()) throw LayoutError("outlet is not an object");
  const Json noOutlet = Json::object();
  const Json& o = outlet.is_object() ? outlet : noOutlet;
  // The totals and lines are required before layout starts; an empty list of lines is accepted.
  const Json& totals = reqObject(note, "totals", "credit note");
  const Json* lines = optList(note, "lines", "credit note");
  if (!lines) throw LayoutError("credit note has no \"lines\"");

  EscPos p(paperWidthOf(o));
  outletHeading(p, o);
  p.center("Credit note", true, true);
  p.pair("No: " + reqText(note, "number", "credit note"),
         _fmtDate(note.contains("issued_at") ? note.at("issued_at") : Json()));
  // The bill it corrects, as the law asks: its number and date.
  p.pair("Against bill " + reqText(note, "invoice_number", "credit note"),
         _fmtDate(note.contains("invoice_date") ? note.at("invoice_date") : Json()).substr(0, 10));
  if (auto v = presentText(note, "customer_name", "credit note")) p.line("Customer: " + *v);
  billTo(p, note, "credit note");
  p.rule("-");

  p.pair("Item  Qty x Rate", "Amount", true);
  for (const Json& l : *lines) {
    if (!l.is_object()) throw LayoutError("credit note line is not an object");
    p.line(presentText(l, "name", "credit note line").value_or(""));
    auto qty = l.find("qty");
    if (qty == l.end()) throw LayoutError("credit note line has no \"qty\"");
    std::string left = "  " + qtyText(*qty) + " x " + rupees(l, "unit_price", "credit note line");
    if (auto hsn = presentText(l, "hsn_sac", "credit note line")) left += "  HSN " + *hsn;
    // The right-hand column shows the taxable value of the line, where the receipt shows the
    // gross.
    p.pair(left, rupees(l, "taxable", "credit note line"));
  }
  p.rule("-");
  p.pair("Taxable value", rupees(totals, "taxable", "totals"));
  if (boolean(note, "tax_by_operator"))
    for (const std::string& part : EscPos::wrap("GST paid by the e-commerce operator under section 9(5)", p.width()))
      p.line(part);
  // Each tax above zero gets a row whose label is built from its key: "cgst" becomes "CGST
  // reversed". The amounts come from the totals and not from rows by rate, so no percentage is
  // shown.
  for (const char* tax : {"cgst", "sgst", "igst", "cess"})
    if (int64_t v = amountOr0(totals, tax, "totals"); v > 0) p.pair(upperAscii(tax) + " reversed", paiseToRupees(v));
  if (int64_t ro = amountOr0(totals, "round_off", "totals"); ro != 0) p.pair("Round off", paiseToRupees(ro));
  p.rule("=");
  p.bold(true);
  p.pair("CREDIT", "Rs." + rupees(totals, "total", "totals"));
  p.bold(false);
  p.rule("=");
  for (const std::string& part : EscPos::wrap("Reason: " + presentText(note, "reason", "credit note").value_or(""),
                                              p.width()))
    p.line(part);
  // A refund that is missing or not an object is left out, but one that is an object must carry an
  // amount.
  if (const Json* refund = present(note, "refund"); refund && refund->is_object())
    p.pair("Refund " + methodLabel(presentText(*refund, "method", "refund").value_or("")),
           "Rs." + rupees(*refund, "amount", "refund"));
  if (auto staff = presentText(note, "staff_name", "credit note")) p.line("By " + *staff);
  p.cut();
  return p.bytes();
}

Bytes dayReportBytes(const Json& doc, const Json& outlet) {
  if (!doc.is_object()) throw LayoutError("day report is not an object");
  if (!outlet.is_null() && !outlet.is_object()) throw LayoutError("outlet is not an object");
  const Json noOutlet = Json::object();
  const Json& o = outlet.is_object() ? outlet : noOutlet;
  // Only "z_report" gives a Z report; any other kind is laid out as an X report. The Z form
  // additionally requires a number and a "cash" object.
  const bool z = str(doc, "kind") == "z_report";
  const Json& report = reqObject(doc, "report", "day report");
  const Json* sections = optList(report, "sections", "day report");
  if (!sections) throw LayoutError("day report has no \"sections\"");

  EscPos p(paperWidthOf(o));
  outletHeading(p, o);
  p.center(z ? "Z REPORT" : "X REPORT", true, true);
  if (z) {
    p.pair("No.", reqText(doc, "number", "day report"));
    p.pair("Closed", _fmtDate(doc.contains("closed_at") ? doc.at("closed_at") : Json()));
  } else {
    p.pair("Printed", _fmtDate(doc.contains("at") ? doc.at("at") : Json()));
  }
  p.line("Business day: " + reqText(doc, "business_day", "day report"));
  if (auto v = presentText(doc, "device_name", "day report")) p.line("Terminal: " + *v);
  // Without a first bill neither row is printed. With a first bill but no last one, the same
  // number stands in both, as on a day with a single bill.
  if (auto first = presentText(report, "first_bill", "day report")) {
    p.pair("First bill", *first);
    p.pair("Last bill", presentText(report, "last_bill", "day report").value_or(*first));
  }
  for (const Json& section : *sections) {
    if (!section.is_object()) throw LayoutError("day report section is not an object");
    const Json* lines = optList(section, "lines", "day report section");
    // Tested before the rule and title are printed, so an empty section leaves no trace and does
    // not even need a title.
    if (!lines || lines->empty()) continue;
    p.rule("-");
    p.bold(true);
    p.line(reqText(section, "title", "day report section"));
    p.bold(false);
    for (const Json& l : *lines) {
      if (!l.is_object()) throw LayoutError("day report line is not an object");
      std::string label = reqText(l, "label", "day report line");
      // The count is optional and shown only when it is a whole number: a label "Cash" with count
      // 12 becomes "Cash (12)". A count of 0 is shown too.
      if (const Json& n = field(l, "count"); n.is_number_integer()) label += " (" + std::to_string(n.get<int64_t>()) + ")";
      p.pair(label, rupees(l, "amount", "day report line"));
    }
  }
  if (z) {
    const Json& cash = reqObject(doc, "cash", "day report");
    p.rule("=");
    p.pair("Cash counted", rupees(cash, "counted", "cash"));
    p.bold(true);
    p.pair("Difference", rupees(cash, "difference", "cash"));
    p.bold(false);
    p.rule("=");
    // The warning appears only for a count above zero, with the singular for exactly 1: "Closed
    // with 1 change not yet synced", but "3 changes".
    if (int64_t unsynced = int64(doc, "unsynced"); unsynced > 0)
      for (const std::string& part : EscPos::wrap("Closed with " + std::to_string(unsynced) +
                                                      (unsynced == 1 ? " change" : " changes") + " not yet synced",
                                                  p.width()))
        p.line(part);
  }
  if (auto staff = presentText(doc, "staff_name", "day report")) p.line("By " + *staff);
  p.cut();
  return p.bytes();
}

Bytes drawerPulseBytes() {
  // The width has no bearing here, since no text is laid out; the constructor simply needs one.
  EscPos p(80);
  p.pulseDrawer();
  return p.bytes();
}

// Reads no document, so it cannot fail on missing data. The width still matters, because the
// centred lines are set for it.
Bytes testPageBytes(int paperWidth) {
  EscPos p(paperWidth);
  p.center("Quillo", true, true);
  p.center("Test print OK");
  p.cut();
  return p.bytes();
}

}  // namespace pos
