// The terminals' business days: the drawer's opening cash, cash put in and taken out, and the Z
// report that closes a terminal's day. A Z report is kept as the terminal made it, once per
// terminal and day; the figures worked out here from the documents held are set beside it, and a
// report whose figures differ from them is flagged for the owner to look at.
#include "pos_core/domain/business_day.hpp"
#include "pos_core/domain/invoice.hpp"
#include "pos_core/domain/money.hpp"
#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/push_rules.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice {

using namespace push_rules;

namespace {

// Checks the text by asking businessDayStart for the day's start with empty settings: no result
// means the text is not a date. `what` names the document in the rejection.
std::string needDay(const Json& p, const char* what) {
  std::string day = needText(p, "business_day", what);
  if (!pos::businessDayStart(day, Json::object())) throw Rejection(std::string(what) + " business day is not a date");
  return day;
}

}  // namespace

// Each check throws Rejection ahead of the single insert at the end, so a refused move stores
// nothing.
Json Backoffice::applyCashMove(Records& r, const Device& d, const Json& m) {
  const Json& p = m.at("payload");
  const std::string id = needText(p, "id", "Cash move");
  if (pos::str(m, "entityId") != id) throw Rejection("Cash move id differs from entityId");
  const std::string kind = needText(p, "kind", "Cash move");
  const bool opening = kind == pos::cash_kind::opening;
  if (!opening && kind != pos::cash_kind::in && kind != pos::cash_kind::out)
    throw Rejection("Unknown cash move \"" + kind + "\"");
  const Json& amount = pos::field(p, "amount");
  // An opening of 0 is accepted, since a drawer may start empty, but cash in or out must be above
  // 0. The amount carries no sign: the direction is in `kind`.
  if (!isMoney(amount) || amount.get<int64_t>() < 0 || (!opening && amount.get<int64_t>() == 0))
    throw Rejection("Cash move amount is out of range");
  if (!opening) needText(p, "reason", "Cash move");
  needText(p, "at", "Cash move");
  const std::string day = needDay(p, "Cash move");
  // A move sent again by the same device is answered as applied and the stored copy stays. This
  // has to come before the opening check, where a resent opening would find itself and be
  // rejected.
  if (auto same = r.dayDoc(id)) {
    if (pos::str(*same, "device_id") != d.id) throw Rejection("Cash move " + id + " was recorded by another device");
    return Json{{"status", "applied"}, {"entity", {{"id", id}}}};
  }
  if (opening)
    for (const Json& earlier : r.dayDocsOf(d.id, day))
      if (pos::str(earlier, "kind") == pos::cash_kind::opening)
        throw Rejection("The opening cash of " + day + " is already recorded");

  // The device and outlet are written over the copied payload, so the stored values are those of
  // the device `d`, whatever the terminal put there.
  Json doc = p;
  doc["device_id"] = d.id;
  doc["outlet_id"] = d.outletId;
  doc["received_at"] = nowIso();
  r.insertDayDoc(id, d.outletId, d.id, day, kind, std::nullopt, doc);
  return Json{{"status", "applied"}, {"entity", {{"id", id}}}};
}

// Malformed, foreign or duplicate reports are rejected; numbering jumps and differing figures only
// add flags, and the report is still stored.
Json Backoffice::applyDayClose(Records& r, const Device& d, const Json& m) {
  const Json& p = m.at("payload");
  const std::string id = needText(p, "id", "Z report");
  if (pos::str(m, "entityId") != id) throw Rejection("Z report id differs from entityId");
  const std::string number = needText(p, "number", "Z report");
  const std::string day = needDay(p, "Z report");
  needText(p, "closed_at", "Z report");
  std::string prefix, fy;
  int64_t seq = 0;
  if (!parseSideNumber(number, 'Z', prefix, fy, seq)) throw Rejection("Z report number " + number + " is malformed");
  if (prefix != d.prefix) throw Rejection("Z report number " + number + " is not in this device's series " + d.prefix);
  const Json& cash = pos::field(p, "cash");
  for (const char* key : {"expected", "counted", "difference"})
    if (!isMoney(pos::field(cash, key))) throw Rejection(std::string("Z report cash without \"") + key + "\"");
  // With 50000 expected and 49800 counted, the difference must be -200: negative means cash is
  // short.
  if (pos::int64(cash, "difference") != pos::int64(cash, "counted") - pos::int64(cash, "expected"))
    throw Rejection("Z report difference is not counted less expected");
  const Json& figures = pos::field(p, "report");
  if (!pos::field(figures, "sections").is_array()) throw Rejection("Z report without its figures");

  // Comes before the number and day checks because a resent report would collide with its own
  // stored number. The reply to a repeat carries no flags.
  if (auto same = r.dayDoc(id)) {
    if (pos::str(*same, "device_id") != d.id) throw Rejection("Z report " + id + " was recorded by another device");
    return Json{{"status", "applied"}, {"entity", {{"id", id}, {"number", number}}}};
  }
  if (auto taken = r.zReportByNumber(number)) throw Rejection("Z report number " + number + " is already used");
  for (const Json& earlier : r.dayDocsOf(d.id, day))
    if (pos::str(earlier, "kind") == "z_report") throw Rejection("This day is already closed");

  Json flags = Json::array();
  // Z reports count in a series of their own, keyed by the prefix with "/Z" and the financial
  // year. If the last was 7, then 8 gets no flag, 10 gets "number_gap" and 5 gets "out_of_order".
  const int64_t lastSeq = r.lastInvoiceSeq(prefix + "/Z", fy);
  if (seq > lastSeq + 1) flags.push_back("number_gap");
  if (seq < lastSeq) flags.push_back("out_of_order");
  // The documents of the day reached this server before the report that sums them (the outbox
  // keeps its order), unless the terminal closed with some of them refused: then the two differ.
  const Json here = pos::toJson(dayFigures(r, d.outletId, d.id, day));
  // Of the cash, only the expected amount is compared: the counted amount comes from the drawer,
  // and the documents cannot yield it.
  if (here.at("sections") != figures.at("sections") || pos::field(here.at("cash"), "expected") != cash.at("expected"))
    flags.push_back("figures_differ");

  Json doc = p;
  // Other methods here tell a Z report from a cash move by this value, as both come back from
  // dayDocsOf.
  doc["kind"] = "z_report";
  doc["device_id"] = d.id;
  doc["outlet_id"] = d.outletId;
  doc["received_at"] = nowIso();
  doc["flags"] = flags;
  r.insertDayDoc(id, d.outletId, d.id, day, "z_report", number, doc);
  // Has to follow the reading of lastSeq above, or the report would be measured against its own
  // number.
  r.raiseInvoiceSeq(prefix + "/Z", fy, seq);
  return Json{{"status", "applied"}, {"entity", {{"id", id}, {"number", number}, {"flags", flags}}}};
}

// Gathers the documents and leaves the sums to pos::dayReport. Invoices, credit notes and payments
// are narrowed to the device but not to the day, which is passed on instead; orders go in for the
// whole outlet.
pos::DayReport Backoffice::dayFigures(Records& r, const std::string& outletId, const std::string& deviceId,
                                      const std::string& day) {
  const Json outlet = r.outletDoc(outletId).value_or(Json::object());
  pos::DayDocs docs;
  docs.deviceId = deviceId;
  for (store::InvoiceRecord& inv : r.invoicesOfOutlet(outletId))
    if (inv.deviceId == deviceId) docs.invoices.push_back(std::move(inv.doc));
  for (store::CreditNoteRecord& c : r.creditNotesOfOutlet(outletId))
    if (c.deviceId == deviceId) docs.creditNotes.push_back(std::move(c.doc));
  for (Json& pay : r.paymentsOfOutlet(outletId))
    if (pos::str(pay, "device_id") == deviceId) docs.payments.push_back(std::move(pay));
  docs.orders = r.ordersOfOutlet(outletId);
  // Z reports share this store with the cash moves and must not be counted as one.
  for (Json& m : r.dayDocsOf(deviceId, day))
    if (pos::str(m, "kind") != "z_report") docs.cashMoves.push_back(std::move(m));
  return pos::dayReport(docs, outlet, day);
}

Json Backoffice::dayReport(const std::string& deviceId, const std::string& day) {
  return storage_->read([&](Records& r) {
    // A device's day is of the outlet the device belongs to.
    auto device = r.deviceById(deviceId);
    if (!device) throw ApiFailure(404, "No device " + deviceId + ".");
    const std::string outletId = device->outletId;
    // Stays null, and is returned so, while the day has no Z report.
    Json z;
    for (Json& doc : r.dayDocsOf(deviceId, day))
      if (pos::str(doc, "kind") == "z_report") z = std::move(doc);
    return Json{{"device", device->name},
                {"business_day", day},
                {"figures", pos::toJson(dayFigures(r, outletId, deviceId, day))},
                {"z_report", z}};
  });
}

Json Backoffice::zReports(const std::string& outletId) {
  return storage_->read([&](Records& r) {
    Json out = Json::array();
    // The outlet asked for goes through operatorOutlet first, and the reports listed are those of
    // the outlet it returns.
    for (Json& z : r.zReportsOfOutlet(operatorOutlet(r, outletId))) out.push_back(std::move(z));
    return out;
  });
}

}  // namespace backoffice
