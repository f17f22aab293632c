/*
 * Reads and writes the day_docs table, where each row holds a JSON document as text beside the
 * columns it is searched by, and lists an outlet's payments and orders in the same way. Every
 * lookup binds its arguments, steps the statement and parses the doc column. Single lookups answer
 * nullopt when no row matches, lists come back empty.
 */
#include "tools/backoffice/store/records.hpp"

namespace backoffice::store {

std::optional<Json> Records::dayDoc(const std::string& id) {
  auto st = sql_.prepare("SELECT doc FROM day_docs WHERE id = ?");
  st.args(id);
  if (!st.step()) return std::nullopt;
  return Json::parse(st.text(0));
}

std::vector<Json> Records::dayDocsOf(const std::string& deviceId, const std::string& day) {
  auto st = sql_.prepare("SELECT doc FROM day_docs WHERE device_id = ? AND business_day = ? ORDER BY rowid");
  st.args(deviceId, day);
  std::vector<Json> out;
  while (st.step()) out.push_back(Json::parse(st.text(0)));
  return out;
}

std::vector<Json> Records::zReportsOfOutlet(const std::string& outletId) {
  auto st = sql_.prepare(
      "SELECT doc FROM day_docs WHERE outlet_id = ? AND kind = 'z_report' ORDER BY device_id, business_day");
  st.args(outletId);
  std::vector<Json> out;
  while (st.step()) out.push_back(Json::parse(st.text(0)));
  return out;
}

// The query does not test the kind, so whichever document carries this number is returned. Rows
// stored without a number hold NULL and never match.
std::optional<Json> Records::zReportByNumber(const std::string& number) {
  auto st = sql_.prepare("SELECT doc FROM day_docs WHERE number = ?");
  st.args(number);
  if (!st.step()) return std::nullopt;
  return Json::parse(st.text(0));
}

// The search columns come from the arguments and are not read out of `doc`, so the caller must
// pass values that agree with it. zReportsOfOutlet finds a row only if `kind` is exactly
// 'z_report'.
void Records::insertDayDoc(const std::string& id, const std::string& outletId, const std::string& deviceId,
                           const std::string& day, const std::string& kind, const std::optional<std::string>& number,
                           const Json& doc) {
  sql_.prepare("INSERT INTO day_docs(id, outlet_id, device_id, business_day, kind, number, doc) VALUES(?, ?, ?, ?, ?, ?, ?)")
      .args(id, outletId, deviceId, day, kind, number, doc.dump())
      .run();
}

std::vector<Json> Records::paymentsOfOutlet(const std::string& outletId) {
  // The outlet is taken from the invoice, so a payment whose invoice_id matches no invoice is left
  // out.
  auto st = sql_.prepare(
      "SELECT p.doc FROM payments p JOIN invoices i ON i.id = p.invoice_id WHERE i.outlet_id = ? ORDER BY p.rowid");
  st.args(outletId);
  std::vector<Json> out;
  while (st.step()) out.push_back(Json::parse(st.text(0)));
  return out;
}

std::vector<Json> Records::ordersOfOutlet(const std::string& outletId) {
  auto st = sql_.prepare("SELECT doc FROM orders WHERE outlet_id = ?");
  st.args(outletId);
  std::vector<Json> out;
  while (st.step()) out.push_back(Json::parse(st.text(0)));
  return out;
}

}  // namespace backoffice::store
