// Online orders (web store, table QR, aggregators) and the customer's e-bill page.
#include <algorithm>
#include <cctype>
#include <ctime>

#include "pos_core/domain/gst.hpp"
#include "pos_core/domain/money.hpp"
#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice {

namespace {

// Builds sample online orders, moves them through their states for a terminal, and renders the
// public bill page of an invoice. An order starts as pending in onlineOrderDoc, is listed by
// onlineOrders for the outlet of the asking device, and changes in onlineMove, which onlineAction
// runs inside one storage write. The order's JSON document carries its whole state, so each move
// reads it, checks the step and stores it again. The bill page stands apart: it collects its data
// in one storage read and builds the HTML afterwards.
constexpr int64_t kInboxKeepSeconds = 12 * 3600;

// Yields 0 to n - 1 from six random digits: "000123" is read in base 10 as 123, and 123 % 4 gives
// 3. n must be above zero, or the remainder is undefined; it should also stay within a million,
// the number of values six digits can take.
int64_t randomBelow(int64_t n) { return std::stoll(randomDigits(6)) % n; }

// Accepts a number stored as text or as a JSON number, so "1007" and 1007 both read #1007 in
// messages.
std::string orderLabel(const Json& doc) {
  const Json& n = pos::field(doc, "number");
  return "#" + (n.is_string() ? n.get<std::string>() : n.dump());
}

// "15 Dec 2026, 19:30 IST" for a UTC ISO time stamp; the text itself when it is not one.
std::string istTime(const std::string& iso) {
  std::tm tm{};
  // The first 19 characters hold the date and time to the second; fractions and the zone suffix
  // after them are ignored, which is why the text must already be UTC.
  if (iso.size() < 19 || !strptime(iso.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return iso;
  // Adds 19800 seconds and formats the result as if it were UTC, so the time zone of the host
  // plays no part. 2026-12-15T20:00:00Z becomes 16 Dec 2026, 01:30 IST, with the date rolling over
  // as well.
  std::time_t t = timegm(&tm) + 5 * 3600 + 30 * 60;
  std::tm ist{};
  gmtime_r(&t, &ist);
  char buf[64];
  std::strftime(buf, sizeof buf, "%d %b %Y, %H:%M IST", &ist);
  return buf;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of UTF-8 text have where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ---- inbox ----

Json Backoffice::onlineOrderDoc(Records& r, const std::string& outletId, const std::string& channel, bool paid,
                                const std::string& table) {
  // The draws below use the fixed sizes of these lists: 8 names, 5 riders and 4 notes. Change a
  // list and its randomBelow argument together, or a draw reads past the end or misses the new
  // entries.
  static const char* names[] = {"Ananya Iyer", "Rahul Sharma", "Meera Pillai", "Vikram Rao", "Fatima Sheikh",
                                "Karthik Reddy", "Neha Gupta", "Joseph D'Souza"};
  static const char* riders[] = {"Manjunath", "Imran", "Suresh", "Deepak", "Lokesh"};
  static const char* notes[] = {"Less spicy please", "No onion, no garlic", "Ring the bell twice", "Extra napkins"};
  bool qr = channel == "qr";
  bool aggregator = channel == "swiggy" || channel == "zomato";
  // A channel that is neither qr nor an aggregator is treated as a web store and gets delivery or
  // takeaway at random. The choice matters below for prices, packaging and the steps the order can
  // later take.
  std::string fulfilment = qr ? "dine_in" : aggregator ? "delivery" : (randomBelow(2) ? "delivery" : "takeaway");

  Json tableDoc;
  if (qr) {
    // Without a table name the first table of the outlet is used. With one, the name matches
    // regardless of case and the id exactly; the loop does not stop at a match, so the last of
    // several wins.
    for (const Json& t : r.catalogList("table", outletId)) {
      if (tableDoc.is_null() && table.empty()) tableDoc = t;
      if (!table.empty() && (lower(pos::str(t, "name")) == lower(table) || pos::str(t, "id") == table)) tableDoc = t;
    }
    if (tableDoc.is_null()) throw ApiFailure(404, "No table named " + table + ".");
  }

  // Menu items that a guest can order online: available, sold by the piece, with a station.
  std::map<std::string, std::string> stationOf;
  // A category without a station counts as kitchen, so its items stay on the menu; a category
  // whose station is "none" keeps its items out.
  for (const Json& c : r.catalogList("category", outletId))
    stationOf[pos::str(c, "id")] = pos::str(c, "station", "kitchen");
  std::vector<Json> menu;
  for (Json& it : r.catalogList("item", outletId)) {
    // An item is dropped for availability just when the field is explicitly false; one without the
    // field can be ordered.
    if (pos::boolean(it, "sold_by_weight") || pos::field(it, "is_available") == false) continue;
    if (stationOf[pos::str(it, "category_id")] == "none") continue;
    menu.push_back(std::move(it));
  }
  // Also guards the draw below, where a menu of size zero would make randomBelow divide by zero.
  if (menu.empty()) throw ApiFailure(409, "The outlet has no menu items to order.");

  Json lines = Json::array();
  pos::TaxBillInput bill;
  bill.roundOff = true;
  // Draws one to four items. A repeated item is skipped, not added up, so the order can have fewer
  // lines than count, but never none, as the first draw has nothing to repeat.
  int64_t count = 1 + randomBelow(4);
  for (int64_t i = 0; i < count; ++i) {
    const Json& it = menu[static_cast<size_t>(randomBelow(static_cast<int64_t>(menu.size())))];
    if (std::any_of(lines.begin(), lines.end(), [&](const Json& l) { return l.at("item_id") == it.at("id"); })) continue;
    std::string name = pos::str(it, "name");
    Json variantId = nullptr;
    int64_t price = pos::int64(it, "price");
    Json prices = pos::field(it, "prices");
    // An item with variants is sold as one of them: the one marked default, or the first when none
    // is marked. Its own price replaces the item's if present, and its channel prices replace the
    // item's altogether.
    if (const Json& vs = pos::field(it, "variants"); vs.is_array() && !vs.empty()) {
      Json v = vs.front();
      for (const auto& x : vs)
        if (pos::boolean(x, "is_default")) v = x;
      variantId = pos::field(v, "id");
      name += " (" + pos::str(v, "name") + ")";
      price = pos::int64(v, "price", price);
      prices = pos::field(v, "prices");
    }
    // A price set for this kind of fulfilment overrides the base price. With a base of 20000 and a
    // delivery price of 22000, a delivery order pays 22000; dine-in, or a missing or non-integer
    // entry, keeps 20000.
    if (fulfilment == "takeaway" || fulfilment == "delivery")
      if (const Json& p = pos::field(prices, fulfilment.c_str()); p.is_number_integer()) price = p.get<int64_t>();
    int64_t qty = 1 + randomBelow(2);
    std::string station = stationOf.count(pos::str(it, "category_id")) ? stationOf[pos::str(it, "category_id")] : "kitchen";
    // The line holds its own copy of name, price and tax rate, so the order does not depend on the
    // catalogue after this point.
    Json line{{"id", uuidv7()},
              {"item_id", it.at("id")},
              {"variant_id", variantId},
              {"name", name},
              {"hsn_sac", pos::field(it, "hsn_sac")},
              {"qty", qty},
              {"unit_price", price},
              {"rate_bps", pos::int64(it, "rate_bps")},
              {"price_includes_tax", pos::boolean(it, "price_includes_tax")},
              {"addons", Json::array()},
              {"notes", i == 0 && randomBelow(3) == 0 ? Json(notes[randomBelow(4)]) : Json()},
              {"station", station},
              {"kind", "item"},
              {"packaging", pos::int64(it, "packaging_charge")}};
    // The same figures go to the tax calculation, so the order's total agrees with its lines.
    pos::TaxLineInput in;
    in.id = line.at("id").get<std::string>();
    in.name = name;
    in.qty = static_cast<double>(qty);
    in.unitPrice = price;
    in.rateBps = static_cast<int>(pos::int64(it, "rate_bps"));
    in.priceIncludesTax = pos::boolean(it, "price_includes_tax");
    bill.lines.push_back(in);
    // Packaging is charged per piece, at the tax rate of its item, and not to guests at a table.
    // Two pieces at 500 paise add a second bill line of 2 x 500; nonItem keeps it apart from the
    // dishes.
    if (!qr && pos::int64(it, "packaging_charge") > 0) {
      pos::TaxLineInput pk;
      pk.id = in.id + "-pack";
      pk.name = "Packaging";
      pk.qty = static_cast<double>(qty);
      pk.unitPrice = pos::int64(it, "packaging_charge");
      pk.rateBps = in.rateBps;
      pk.nonItem = true;
      bill.lines.push_back(pk);
    }
    lines.push_back(std::move(line));
  }
  int64_t total = 0;
  try {
    // The total includes tax, packaging and rounding. If the calculation throws, the order is
    // still made, with a total of 0.
    total = pos::calculateBill(bill).total;
  } catch (const std::exception&) {
    total = 0;
  }

  // The sequence is taken through the caller's Records, so it belongs to the same unit of work as
  // the order. Sequence 7 gives the number 1007.
  int64_t seq = r.nextOnlineSeq(outletId);
  std::string customer = names[randomBelow(8)];
  Json doc{{"id", uuidv7()},
           {"channel", channel},
           {"status", "pending"},
           {"number", std::to_string(1000 + seq)},
           {"total", total},
           {"created_at", nowIso()}};
  // A table order has no order_id yet: the terminal that accepts it must supply one, see
  // onlineMove. Other channels get theirs here, together with a suggested preparation time that
  // the terminal may change when it accepts.
  if (qr) {
    doc["table_id"] = tableDoc.at("id");
    doc["table_name"] = tableDoc.at("name");
    doc["fulfilment"] = "dine_in";
  } else {
    doc["fulfilment"] = fulfilment;
    doc["order_id"] = uuidv7();
    doc["prep_minutes"] = aggregator ? 20 : 25;
  }
  if (aggregator) {
    doc["external_ref"] = (channel == "swiggy" ? "SWG" : "ZMT") + randomDigits(8);
    // The rider begins as assigned; onlineMove sets picked_up when the order goes out for
    // delivery.
    doc["aggregator"] = Json{{"otp", randomDigits(4)}, {"rider", {{"name", riders[randomBelow(5)]}, {"state", "assigned"}}}};
  }
  doc["payment_status"] = paid ? "paid" : "pending";
  // The detail behind payment_status: a paid order is paid online, an unpaid one is cash, due at
  // the table for qr and on delivery otherwise.
  doc["payment"] = Json{{"status", paid ? "paid" : (qr ? "pay_at_table" : "cash_on_delivery")},
                        {"method", paid ? "online" : "cash"}};
  // A guest at a table is identified by the table, so name and phone are null. Other orders get a
  // ten-digit phone number: a 9 and nine random digits.
  doc["customer_name"] = qr ? Json() : Json(customer);
  doc["customer_phone"] = qr ? Json() : Json("9" + randomDigits(9));
  doc["notes"] = randomBelow(3) == 0 ? Json(notes[randomBelow(4)]) : Json();
  doc["lines"] = lines;
  return doc;
}

// The outlet comes from the device behind the token, not from the request, so a terminal gets the
// inbox of its own outlet. The enabled flag is reported beside the orders and does not filter
// them.
Json Backoffice::onlineOrders(const std::string& deviceToken) {
  return storage_->read([&](Records& r) {
    Device d = deviceFor(r, deviceToken);
    bool enabled = r.onlineEnabled(d.outletId);
    // Orders still in play, and finished ones for a while so the staff see what happened.
    Json orders = r.onlineInbox(d.outletId, nowUnix() - kInboxKeepSeconds);
    return Json{{"enabled", enabled}, {"orders", orders}};
  });
}

Json Backoffice::onlineAction(const std::string& deviceToken, const std::string& id, const std::string& action,
                              const Json& body) {
  // The lookup, the check of the current state and the update must share one write; apart, two
  // terminals could both find the order pending and both accept it.
  return storage_->write([&](Records& r) { return onlineMove(r, deviceToken, id, action, body); });
}

// One move of an online order, as a unit of work.
Json Backoffice::onlineMove(Records& r, const std::string& deviceToken, const std::string& id,
                            const std::string& action, const Json& body) {
  Device d = deviceFor(r, deviceToken);
  // Searching by id and outlet together makes another outlet's order answer with the same 404 as
  // one that does not exist.
  auto found = r.onlineOrder(id, d.outletId);
  if (!found) throw ApiFailure(404, "This online order was not found.");
  Json doc = std::move(*found);
  std::string status = pos::str(doc, "status");
  std::string label = "Order " + orderLabel(doc);
  bool qr = pos::str(doc, "channel") == "qr";
  if (action == "accept") {
    if (qr) {
      std::string orderId = textField(body, "order_id");
      if (orderId.empty() || orderId.size() > 100) throw fieldError("order_id", "The order id is required.");
      // A retry is recognised by the same order id and gets the stored order back unchanged. An
      // accepted order with a different id means that another acceptance came first, so it falls
      // to the 409 below.
      if (status == "accepted" && pos::str(doc, "order_id") == orderId) return Json{{"order", doc}};
      if (status != "pending") throw ApiFailure(409, label + " is already " + status + ".");
      doc["order_id"] = orderId;
    } else {
      if (status == "accepted") return Json{{"order", doc}};  // a retry after a lost reply
      if (status != "pending") throw ApiFailure(409, label + " is already " + status + ".");
      // A missing or null value keeps the suggestion made when the order was created; 0 and 240
      // are both allowed.
      if (auto pm = body.find("prep_minutes"); pm != body.end() && !pm->is_null()) {
        if (!pm->is_number_integer() || pm->get<int64_t>() < 0 || pm->get<int64_t>() > 240)
          throw fieldError("prep_minutes", "The preparation time must be from 0 to 240 minutes.");
        doc["prep_minutes"] = *pm;
      }
    }
    // Reached by both kinds of order once their checks have passed; the device is recorded so that
    // it is known which terminal took the order.
    doc["status"] = "accepted";
    doc["accepted_at"] = nowIso();
    doc["accepted_by_device"] = d.id;
  } else if (action == "reject") {
    std::string reason = textField(body, "reason");
    if (reason.empty()) throw fieldError("reason", "Give a reason for rejecting the order.");
    if (reason.size() > 300) throw fieldError("reason", "The reason is too long.");
    // Rejecting works from pending alone. An order already accepted, or already rejected, answers
    // 409.
    if (status != "pending") throw ApiFailure(409, label + " is already " + status + " and cannot be rejected.");
    doc["status"] = "rejected";
    doc["reject_reason"] = reason;
  } else if (action == "status") {
    std::string next = textField(body, "status");
    // "accepted" is listed so that asking for the state an accepted order already has succeeds on
    // the next check. No step below leads to it; that move belongs to the accept action.
    static const char* known[] = {"accepted", "ready", "out_for_delivery", "completed"};
    if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return next == k; }))
      throw fieldError("status", "The status must be ready, out_for_delivery or completed.");
    // Repeating the current state changes nothing, not even updated_at, so a terminal can send the
    // same move twice.
    if (next == status) return Json{{"order", doc}};
    // The steps run accepted, ready, out_for_delivery, completed, without skipping. The one
    // shortcut is ready to completed, for takeaway and dine-in; a delivery has to go out first.
    bool ok = (status == "accepted" && next == "ready") || (status == "ready" && next == "out_for_delivery") ||
              (status == "out_for_delivery" && next == "completed") ||
              (status == "ready" && next == "completed" && pos::str(doc, "fulfilment") != "delivery");
    if (!ok) {
      if (status == "pending") throw ApiFailure(409, label + " has not been accepted yet.");
      throw ApiFailure(409, label + " is " + status + "; it cannot become " + next + ".");
    }
    doc["status"] = next;
    // Web store deliveries have no aggregator object, and indexing one here would create it in
    // their document.
    if (next == "out_for_delivery" && doc.contains("aggregator") && doc.at("aggregator").is_object())
      doc["aggregator"]["rider"]["state"] = "picked_up";
  } else {
    throw ApiFailure(404, "Not found.");
  }
  // Moves that changed something meet here. The state is passed separately as well as inside the
  // document, and both come from doc so that they cannot disagree. The repeated requests above
  // returned earlier and write nothing.
  doc["updated_at"] = nowIso();
  r.updateOnlineOrder(id, doc.at("status").get<std::string>(), doc, nowUnix());
  return Json{{"order", doc}};
}

// ---- e-bill page ----

std::optional<std::string> Backoffice::ebillPage(const std::string& publicToken) {
  // A token of the wrong length is turned away before the database is asked. This and an unknown
  // token both give nullopt, so the caller cannot tell them apart.
  if (publicToken.size() != 16) return std::nullopt;
  struct Bill {
    Json inv, outlet;
    int64_t paid = 0;
  };
  // Gathers invoice, outlet and payments in one read so that they belong together, and copies them
  // into Bill so that the HTML is built after the read has ended.
  auto bill = storage_->read([&](Records& r) -> std::optional<Bill> {
    auto row = r.invoiceByPublicToken(publicToken);
    if (!row || !constantTimeEquals(publicToken, pos::str(row->doc, "public_token"))) return std::nullopt;
    return Bill{row->doc, outletDoc(r, row->outletId), r.paidOnInvoice(row->id)};
  });
  if (!bill) return std::nullopt;
  // inv, outlet and totals refer into bill, which therefore has to live until the page is
  // finished.
  const Json& inv = bill->inv;
  const Json& outlet = bill->outlet;
  const int64_t paid = bill->paid;
  const Json& totals = pos::field(inv, "totals");
  auto money = [](int64_t p) { return htmlEscape(pos::formatINR(p)); };
  auto amount = [&](const char* k) { return pos::int64(totals, k); };

  // Taxes by rate: the invoice carries its lines and totals; the rows follow from the same
  // calculation the terminal made.
  std::vector<pos::TaxSummaryRow> rows;
  try {
    pos::TaxBillInput in;
    bool anyTax = false;
    for (const auto& l : pos::field(inv, "lines")) {
      pos::TaxLineInput t;
      t.id = pos::str(l, "order_line_id");
      t.name = pos::str(l, "name");
      t.qty = pos::field(l, "qty").is_number() ? l.at("qty").get<double>() : 0;
      t.unitPrice = pos::int64(l, "unit_price");
      t.rateBps = static_cast<int>(pos::int64(l, "rate_bps"));
      t.priceIncludesTax = pos::boolean(l, "price_includes_tax");
      // A line without a kind counts as an item; other kinds, such as packaging, enter the
      // calculation as nonItem.
      t.nonItem = pos::str(l, "kind", "item") != "item";
      anyTax = anyTax || t.rateBps > 0;
      in.lines.push_back(t);
    }
    // The settings of the original calculation are inferred from its results: IGST above zero
    // means a supply between states, a rounding amount means rounding was on, and no taxed line
    // means composition.
    in.interState = amount("igst") > 0;
    in.discount = amount("discount");
    in.serviceChargeBps = static_cast<int>(pos::int64(inv, "service_charge_bps"));
    in.roundOff = amount("round_off") != 0;
    in.composition = !anyTax;
    auto calc = pos::calculateBill(in);
    // The rows by rate are used just when all three recalculated taxes equal the invoice's to the
    // paisa. Otherwise rows stays empty and the page shows the invoice's own tax totals, so it
    // never contradicts the issued bill.
    if (calc.cgst == amount("cgst") && calc.sgst == amount("sgst") && calc.igst == amount("igst")) rows = calc.byRate;
  } catch (const std::exception&) {
    rows.clear();
  }

  std::string h;
  // Style is inline and there is no script, so the page needs no second request. Texts from the
  // invoice and outlet go through htmlEscape before they are added, and new fields must do the
  // same, since names may hold < or &.
  h += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
       "<meta name=\"robots\" content=\"noindex\"><title>Bill " +
       htmlEscape(pos::str(inv, "number")) + " · " + htmlEscape(pos::str(outlet, "name")) +
       "</title><style>"
       "body{font-family:system-ui,sans-serif;margin:0;background:#f4f1fb;color:#1d1b20}"
       "main{max-width:480px;margin:0 auto;background:#fff;padding:20px 16px 32px}"
       "h1{font-size:1.3em;margin:0 0 4px;color:#6C3BEA}.muted{color:#666;font-size:.9em;margin:2px 0}"
       "table{width:100%;border-collapse:collapse;margin-top:14px;font-size:.95em}"
       "td,th{padding:6px 2px;text-align:left;vertical-align:top}td.n,th.n{text-align:right;white-space:nowrap}"
       "tr.line td{border-bottom:1px solid #eee}tr.total td{font-weight:700;font-size:1.1em;border-top:2px solid #1d1b20}"
       ".badge{display:inline-block;padding:4px 10px;border-radius:12px;font-weight:600;margin-top:12px}"
       ".paid{background:#d7f5dd;color:#176b2c}.due{background:#fde2e1;color:#9b1c1c}"
       "</style></head><body><main>";
  h += "<h1>" + htmlEscape(pos::str(outlet, "name", "Quillo")) + "</h1>";
  std::string addr;
  // Empty parts are left out along with their comma, so a missing city gives "address, pincode".
  for (const char* k : {"address", "city", "pincode"})
    if (!pos::str(outlet, k).empty()) addr += (addr.empty() ? "" : ", ") + pos::str(outlet, k);
  if (!addr.empty()) h += "<p class=\"muted\">" + htmlEscape(addr) + "</p>";
  if (!pos::str(outlet, "gstin").empty()) h += "<p class=\"muted\">GSTIN: " + htmlEscape(pos::str(outlet, "gstin")) + "</p>";
  // Either the invoice's type or the outlet's composition setting makes this a bill of supply.
  bool supply = pos::str(inv, "doc_type") == "bill_of_supply" || pos::boolean(outlet, "composition");
  h += std::string("<p><strong>") + (supply ? "Bill of supply" : "Tax invoice") +
       " " + htmlEscape(pos::str(inv, "number")) + "</strong></p>";
  h += "<p class=\"muted\">" + htmlEscape(istTime(pos::str(inv, "issued_at"))) + "</p>";
  if (!pos::str(inv, "table_name").empty()) h += "<p class=\"muted\">Table " + htmlEscape(pos::str(inv, "table_name")) + "</p>";
  if (!pos::str(inv, "customer_name").empty()) h += "<p class=\"muted\">" + htmlEscape(pos::str(inv, "customer_name")) + "</p>";

  h += "<table><tr><th>Item</th><th class=\"n\">Qty</th><th class=\"n\">Amount</th></tr>";
  for (const auto& l : pos::field(inv, "lines")) {
    const Json& q = pos::field(l, "qty");
    // Whole quantities print as integers and fractions as in the JSON, such as 0.5; a quantity
    // that is not a number leaves the cell empty.
    std::string qty = q.is_number_integer() ? std::to_string(q.get<int64_t>()) : q.is_number() ? q.dump() : "";
    int64_t gross = 0;
    // A line whose amount cannot be calculated shows zero instead of costing the customer the
    // whole page.
    try {
      gross = pos::lineGross(q.is_number() ? q.get<double>() : 0, pos::int64(l, "unit_price"));
    } catch (const std::exception&) {
    }
    h += "<tr class=\"line\"><td>" + htmlEscape(pos::str(l, "name")) + "</td><td class=\"n\">" + htmlEscape(qty) +
         "</td><td class=\"n\">" + money(gross) + "</td></tr>";
  }
  h += "</table><table>";
  // Rows of zero are left out unless always is set, so charges and taxes that do not apply take no
  // space; the subtotal is shown even at zero.
  auto row = [&](const std::string& label, int64_t v, bool always = false) {
    if (v != 0 || always) h += "<tr><td>" + htmlEscape(label) + "</td><td class=\"n\">" + money(v) + "</td></tr>";
  };
  row("Subtotal", amount("subtotal"), true);
  // The invoice stores the discount as a positive amount; the minus sign is added for display.
  if (amount("discount")) row("Discount", -amount("discount"));
  row("Service charge", amount("service_charge"));
  for (const auto& r : rows) {
    // Rates are in hundredths of a percent: 1800 prints as 18 and 750 as 7.5. CGST and SGST each
    // carry half, hence the division by 200: 500 gives 2 with a remainder, printed as 2.5, and
    // 1800 gives 9.
    std::string rate = std::to_string(r.rateBps / 100) + (r.rateBps % 100 ? "." + std::to_string(r.rateBps % 100 / 10) : "");
    if (r.igst) row("IGST " + rate + "% on " + pos::formatINR(r.taxable), r.igst);
    if (r.cgst) row("CGST " + std::to_string(r.rateBps / 200) + (r.rateBps % 200 ? ".5" : "") + "% on " + pos::formatINR(r.taxable), r.cgst);
    if (r.sgst) row("SGST " + std::to_string(r.rateBps / 200) + (r.rateBps % 200 ? ".5" : "") + "% on " + pos::formatINR(r.taxable), r.sgst);
  }
  // The fallback when there are no rows by rate: the tax totals without rates, straight from the
  // invoice.
  if (rows.empty()) {
    row("CGST", amount("cgst"));
    row("SGST", amount("sgst"));
    row("IGST", amount("igst"));
  }
  row("Cess", amount("cess"));
  row("Round off", amount("round_off"));
  h += "<tr class=\"total\"><td>Total</td><td class=\"n\">" + money(amount("total")) + "</td></tr></table>";
  // The payments received can settle a bill whose status does not yet say so, and a total of zero
  // counts as paid. Otherwise the rest is due: 50000 with 20000 paid leaves 30000 paise.
  bool isPaid = pos::str(inv, "status") == "paid" || paid >= amount("total");
  if (isPaid) h += "<span class=\"badge paid\">Paid</span>";
  else h += "<span class=\"badge due\">Payment due: " + money(amount("total") - paid) + "</span>";
  h += "<p class=\"muted\" style=\"margin-top:20px\">" + htmlEscape(pos::str(outlet, "bill_footer", "Thank you!")) + "</p>";
  h += "</main></body></html>";
  return h;
}

}  // namespace backoffice
