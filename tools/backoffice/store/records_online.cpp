// Online orders: the inbox of web-store, table-QR and aggregator orders.
#include "tools/backoffice/store/records.hpp"

namespace backoffice::store {

// Unfinished orders are listed whatever their age, finished ones only if updated after
// `finishedSince`: with 1000, an order completed at 1000 is left out and one at 1001 is in. The
// limit of 100 counts both kinds together, highest seq first.
Json Records::onlineInbox(const std::string& outletId, int64_t finishedSince) {
  Json out = Json::array();
  auto st = sql_.prepare(
      "SELECT doc FROM online_orders WHERE outlet_id = ? AND (status NOT IN ('completed', 'rejected') OR updated_at > "
      "?) "
      "ORDER BY seq DESC LIMIT 100");
  st.args(outletId, finishedSince);
  while (st.step()) out.push_back(Json::parse(st.text(0)));
  return out;
}

// The outlet is part of the match, so another outlet's order looks the same as an unknown id.
std::optional<Json> Records::onlineOrder(const std::string& id, const std::string& outletId) {
  auto st = sql_.prepare("SELECT doc FROM online_orders WHERE id = ? AND outlet_id = ?");
  st.args(id, outletId);
  if (!st.step()) return std::nullopt;
  return Json::parse(st.text(0));
}

// The id and status columns are copied from `doc`; at() throws if either is missing, and no row is
// written.
void Records::insertOnlineOrder(const std::string& outletId, int64_t seq, const Json& doc, int64_t updatedAt) {
  sql_.prepare("INSERT INTO online_orders(id, outlet_id, seq, status, doc, updated_at) VALUES(?, ?, ?, ?, ?, ?)")
      .args(doc.at("id").get<std::string>(), outletId, seq, doc.at("status").get<std::string>(), doc.dump(), updatedAt)
      .run();
}

// `status` must agree with the one inside `doc`: onlineInbox filters by the column but hands out
// the document. seq is kept, so the order holds its place in the inbox.
void Records::updateOnlineOrder(const std::string& id, const std::string& status, const Json& doc, int64_t updatedAt) {
  sql_.prepare("UPDATE online_orders SET status = ?, doc = ?, updated_at = ? WHERE id = ?")
      .args(status, doc.dump(), updatedAt, id)
      .run();
}

}  // namespace backoffice::store
