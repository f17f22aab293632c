// What a device reads: the outlet's data at bootstrap, then the change log page by page.
#include <algorithm>
#include <map>

#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice {

// Throws instead of returning an empty document, which also rolls back the unit of work it is
// called in.
Json Backoffice::outletDoc(Records& r, const std::string& outletId) {
  auto doc = r.outletDoc(outletId);
  if (!doc) throw ApiFailure(404, "Outlet not found.");
  return std::move(*doc);
}

// Copies named fields one by one, so the PIN hash stays on the server: a device learns only
// whether one is set.
Json Backoffice::staffPublic(Records& r, const std::string& outletId) {
  Json out = Json::array();
  for (const auto& s : r.staffList(outletId))
    out.push_back(Json{{"id", pos::str(s.doc, "id")},
                       {"name", pos::str(s.doc, "name")},
                       {"role", pos::str(s.doc, "role")},
                       {"role_name", pos::str(s.doc, "role_name")},
                       {"has_pin", s.pinHash.has_value()}});
  return out;
}

Json Backoffice::bootstrap(const std::string& deviceToken) {
  // One unit of work: the lists and the cursor come from the same moment, so the first pull
  // neither misses nor repeats a change.
  return storage_->write([&](Records& r) {
    // The device comes first, as its outlet scopes the reads below. Recording its visit is what
    // makes this a write unit.
    Device d = deviceFor(r, deviceToken);
    r.touchDevice(d.id, nowIso());
    Json extras = r.outletExtras(d.outletId).value_or(Json::object());
    Json boot = Json::object();
    boot["device"] = deviceJson(r, d.id);
    boot["outlet"] = outletDoc(r, d.outletId);
    boot["categories"] = r.catalogList("category", d.outletId);
    boot["items"] = r.catalogList("item", d.outletId);
    boot["floors"] = r.catalogList("floor", d.outletId);
    boot["tables"] = r.catalogList("table", d.outletId);
    boot["printers"] = r.catalogList("printer", d.outletId);
    boot["staff"] = staffPublic(r, d.outletId);
    // Extras are merged at the top level after the lists, so an extra named "items" would replace
    // the catalogue's. The keys set below this loop win over extras instead.
    for (auto& [k, v] : extras.items()) boot[k] = v;
    if (!opt_.publicBaseUrl.empty()) boot["public_base_url"] = opt_.publicBaseUrl;
    boot["open_orders"] = r.openOrders(d.outletId);
    boot["cursor"] = r.cursorOf(d.outletId);
    return boot;
  });
}

Json Backoffice::pull(const std::string& deviceToken, const std::string& sinceText, const std::string& limitText) {
  auto number = [](const std::string& s, const char* field) -> int64_t {
    if (s.empty()) return 0;
    // Eighteen digits always fit in int64_t, so stoll cannot overflow; the digit check also
    // refuses signs and spaces.
    if (s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
      throw fieldError(field, std::string("The ") + field + " must be a whole number.");
    return std::stoll(s);
  };
  int64_t since = number(sinceText, "since");
  int64_t limit = limitText.empty() ? opt_.pullPage : number(limitText, "limit");
  // An explicit limit of 0 becomes 1 and 20000 becomes 10000; the configured page size is held to
  // the same range.
  limit = std::clamp<int64_t>(limit, 1, 10000);

  // One unit of work: the page and its cursor come from the same moment.
  return storage_->read([&](Records& r) {
    Device d = deviceFor(r, deviceToken);
    // One row beyond the page shows whether more follow. With limit 2 and changes 5, 8 and 9, row
    // 9 is dropped, the cursor is 8 and has_more is true; the next pull starts after 8.
    std::vector<store::Change> rows = r.changesAfter(d.outletId, since, limit + 1);
    bool hasMore = static_cast<int64_t>(rows.size()) > limit;
    if (hasMore) rows.pop_back();
    // On an empty page the cursor never moves forward, but a device ahead of the log is brought
    // back: since 50 with the outlet's cursor at 40 answers 40.
    int64_t cursor = rows.empty() ? std::min(since, r.cursorOf(d.outletId)) : rows.back().seq;

    // Only the last change of each entity in the page counts: its present state is what the
    // device needs, and a delete followed by a re-create must not remove the new entry.
    std::map<std::pair<std::string, std::string>, size_t> last;
    // Later rows overwrite earlier ones: an item changed at index 0, deleted at 1 and created
    // again at 2 keeps index 2, so the loop below skips the other two.
    for (size_t i = 0; i < rows.size(); ++i) last[{rows[i].entity, rows[i].entityId}] = i;

    Json reply = Json::object();
    reply["orders"] = Json::array();
    // These lists are present even when empty. "floors" is not among them and appears only once a
    // floor has changed.
    for (const char* k : {"tables", "items", "categories", "printers"}) reply[k] = Json::array();
    reply["deleted"] = Json::array();
    static const std::map<std::string, std::string> listOf{{"table", "tables"},
                                                           {"item", "items"},
                                                           {"category", "categories"},
                                                           {"printer", "printers"},
                                                           {"floor", "floors"}};
    for (size_t i = 0; i < rows.size(); ++i) {
      const store::Change& c = rows[i];
      if (last[{c.entity, c.entityId}] != i) continue;
      if (c.op == "delete") {
        reply["deleted"].push_back(Json{{"entity", c.entity}, {"id", c.entityId}});
      } else if (c.entity == "order") {
        // The log holds no documents, so the present one is read here. An entity that no longer
        // exists is left out, and the cursor still passes its change.
        if (auto o = r.orderById(c.entityId)) reply["orders"].push_back(std::move(o->doc));
      } else if (c.entity == "outlet") {
        reply["outlet"] = outletDoc(r, d.outletId);
      } else if (c.entity == "discounts") {
        reply["discounts"] = pos::field(r.outletExtras(d.outletId).value_or(Json::object()), "discounts");
      } else if (auto k = listOf.find(c.entity); k != listOf.end()) {
        if (auto doc = r.catalogDoc(c.entity, c.entityId)) {
          if (!reply.contains(k->second)) reply[k->second] = Json::array();
          reply[k->second].push_back(std::move(*doc));
        }
      }
    }
    // Taken from the rows before duplicates were skipped, so it also covers changes that put
    // nothing in the reply.
    reply["cursor"] = cursor;
    reply["has_more"] = hasMore;
    return reply;
  });
}

}  // namespace backoffice
