// What a device reads: the outlet's data at bootstrap, then the change log page by page.
#include <algorithm>
#include <map>

#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"

namespace backoffice {

Json Backoffice::outletDoc(const std::string& outletId) {
  auto st = db_.prepare("SELECT doc FROM outlets WHERE id = ?");
  st.args(outletId);
  if (!st.step()) throw ApiFailure(404, "Outlet not found.");
  return Json::parse(st.text(0));
}

Json Backoffice::outletExtras(const std::string& outletId) {
  auto st = db_.prepare("SELECT extras FROM outlets WHERE id = ?");
  st.args(outletId);
  if (!st.step()) return Json::object();
  return Json::parse(st.text(0));
}

Json Backoffice::catalogList(const std::string& kind, const std::string& outletId) {
  Json out = Json::array();
  auto st = db_.prepare("SELECT doc FROM catalog WHERE kind = ? AND outlet_id = ? ORDER BY position, id");
  st.args(kind, outletId);
  while (st.step()) out.push_back(Json::parse(st.text(0)));
  return out;
}

Json Backoffice::staffPublic(const std::string& outletId) {
  Json out = Json::array();
  auto st = db_.prepare("SELECT doc, pin_hash FROM staff WHERE outlet_id = ? ORDER BY position, id");
  st.args(outletId);
  while (st.step()) {
    Json doc = Json::parse(st.text(0));
    out.push_back(Json{{"id", pos::str(doc, "id")},
                       {"name", pos::str(doc, "name")},
                       {"role", pos::str(doc, "role")},
                       {"role_name", pos::str(doc, "role_name")},
                       {"has_pin", !st.isNull(1)}});
  }
  return out;
}

Json Backoffice::bootstrap(const std::string& deviceToken) {
  std::lock_guard lock(mu_);
  // One transaction: the lists and the cursor come from the same moment, so the first pull
  // neither misses nor repeats a change.
  Tx tx(db_);
  Device d = deviceFor(deviceToken);
  db_.prepare("UPDATE devices SET last_seen = ? WHERE id = ?").args(nowIso(), d.id).run();
  Json extras = outletExtras(d.outletId);
  Json boot = Json::object();
  boot["device"] = deviceJson(d.id);
  boot["outlet"] = outletDoc(d.outletId);
  boot["categories"] = catalogList("category", d.outletId);
  boot["items"] = catalogList("item", d.outletId);
  boot["floors"] = catalogList("floor", d.outletId);
  boot["tables"] = catalogList("table", d.outletId);
  boot["printers"] = catalogList("printer", d.outletId);
  boot["staff"] = staffPublic(d.outletId);
  for (auto& [k, v] : extras.items()) boot[k] = v;
  if (!opt_.publicBaseUrl.empty()) boot["public_base_url"] = opt_.publicBaseUrl;
  Json open = Json::array();
  auto st = db_.prepare("SELECT doc FROM orders WHERE outlet_id = ? AND status IN ('open', 'billed') ORDER BY rowid");
  st.args(d.outletId);
  while (st.step()) open.push_back(Json::parse(st.text(0)));
  boot["open_orders"] = open;
  boot["cursor"] = cursorOf(d.outletId);
  tx.commit();
  return boot;
}

Json Backoffice::pull(const std::string& deviceToken, const std::string& sinceText, const std::string& limitText) {
  auto number = [](const std::string& s, const char* field) -> int64_t {
    if (s.empty()) return 0;
    if (s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
      throw fieldError(field, std::string("The ") + field + " must be a whole number.");
    return std::stoll(s);
  };
  int64_t since = number(sinceText, "since");
  int64_t limit = limitText.empty() ? opt_.pullPage : number(limitText, "limit");
  limit = std::clamp<int64_t>(limit, 1, 10000);

  std::lock_guard lock(mu_);
  Tx tx(db_);
  Device d = deviceFor(deviceToken);
  struct Row {
    int64_t seq;
    std::string entity, id, op;
  };
  std::vector<Row> rows;
  auto st = db_.prepare(
      "SELECT seq, entity, entity_id, op FROM changes WHERE outlet_id = ? AND seq > ? ORDER BY seq LIMIT ?");
  st.args(d.outletId, since, limit + 1);
  while (st.step()) rows.push_back({st.integer(0), st.text(1), st.text(2), st.text(3)});
  bool hasMore = static_cast<int64_t>(rows.size()) > limit;
  if (hasMore) rows.pop_back();
  int64_t cursor = rows.empty() ? std::min(since, cursorOf(d.outletId)) : rows.back().seq;

  // Only the last change of each entity in the page counts: its present state is what the
  // device needs, and a delete followed by a re-create must not remove the new entry.
  std::map<std::pair<std::string, std::string>, size_t> last;
  for (size_t i = 0; i < rows.size(); ++i) last[{rows[i].entity, rows[i].id}] = i;

  Json reply = Json::object();
  reply["orders"] = Json::array();
  for (const char* k : {"tables", "items", "categories", "printers"}) reply[k] = Json::array();
  reply["deleted"] = Json::array();
  static const std::map<std::string, std::string> listOf{
      {"table", "tables"}, {"item", "items"}, {"category", "categories"}, {"printer", "printers"}, {"floor", "floors"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (last[{r.entity, r.id}] != i) continue;
    if (r.op == "delete") {
      reply["deleted"].push_back(Json{{"entity", r.entity}, {"id", r.id}});
    } else if (r.entity == "order") {
      auto o = db_.prepare("SELECT doc FROM orders WHERE id = ?");
      o.args(r.id);
      if (o.step()) reply["orders"].push_back(Json::parse(o.text(0)));
    } else if (r.entity == "outlet") {
      reply["outlet"] = outletDoc(d.outletId);
    } else if (r.entity == "discounts") {
      reply["discounts"] = pos::field(outletExtras(d.outletId), "discounts");
    } else if (auto k = listOf.find(r.entity); k != listOf.end()) {
      auto c = db_.prepare("SELECT doc FROM catalog WHERE kind = ? AND id = ?");
      c.args(r.entity, r.id);
      if (c.step()) {
        if (!reply.contains(k->second)) reply[k->second] = Json::array();
        reply[k->second].push_back(Json::parse(c.text(0)));
      }
    }
  }
  reply["cursor"] = cursor;
  reply["has_more"] = hasMore;
  tx.commit();
  return reply;
}

}  // namespace backoffice
