// Push: the device's outbox mutations, each applied once. A mutation's result is kept under its
// id, so a replay after a lost reply gets the same answer and changes nothing.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <vector>

#include "pos_core/domain/money.hpp"
#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/push_rules.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice {

namespace {

constexpr size_t kMaxBatch = 200;
// The size of a usual order's text (a few lines), to reserve room for it in one go.
constexpr size_t kTypicalOrderText = 1024;

// `text` as a JSON string, as dump() writes it (nothing escaped but what must be).
void appendString(std::string& out, const std::string& text) {
  bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += Json(text).dump();
  }
}

}  // namespace

using namespace push_rules;

Json Backoffice::push(const std::string& deviceToken, const Json& body) {
  return Json::parse(pushReply(deviceToken, body));
}

std::string Backoffice::pushReply(const std::string& deviceToken, const Json& body) {
  auto ms = body.find("mutations");
  if (ms == body.end() || !ms->is_array()) throw fieldError("mutations", "The mutations must be a list.");
  if (ms->size() > kMaxBatch)
    throw fieldError("mutations", "Send at most " + std::to_string(kMaxBatch) + " mutations at a time.");
  // Serialising the orders and answers is most of a push's work. For the usual mutation, one
  // that makes a new order, it is done here, before the unit of work, so that writers hold the
  // database only to check that the order is still new and to store the texts; any other
  // mutation takes the full path inside.
  const std::string outletId = storage_->read([&](Records& r) { return deviceFor(r, deviceToken).outletId; });
  std::vector<std::optional<PreparedOrder>> prepared;
  prepared.reserve(ms->size());
  for (const auto& m : *ms) prepared.push_back(prepareNewOrder(outletId, m));

  struct Applied {
    std::vector<std::optional<Json>> results;  // none where the prepared answer stands
    int64_t cursor = 0;
  };
  // One unit of work per batch: one disk sync for fifty mutations, and a crash keeps none or all.
  // It leaves `prepared` as it found it, for it may run again.
  Applied applied = storage_->writeForOutlet(outletId, [&](Records& r) {
    Device d = deviceFor(r, deviceToken);
    Applied out;
    out.results.reserve(ms->size());
    const std::string at = nowIso();
    r.touchDevice(d.id, at);
    // Whether the prepared orders are still new, looked up for the whole batch at once; they are
    // then stored together, a few rows to a statement.
    std::set<std::string> storedOrders, storedMutations;
    if (d.outletId == outletId) {
      std::vector<std::string_view> orderIds, mutationIds;
      for (const auto& p : prepared)
        if (p) {
          orderIds.push_back(p->orderId);
          mutationIds.push_back(p->mutationId);
        }
      if (!orderIds.empty()) {
        auto stored = r.storedIds(orderIds, mutationIds);
        storedOrders = std::move(stored.orders);
        storedMutations = std::move(stored.mutations);
      }
    }
    std::vector<Records::NewOrder> pending;
    std::set<std::string_view> pendingOrders, pendingMutations;
    auto flush = [&] {
      if (pending.empty()) return;
      r.saveNewOrders(d.outletId, d.id, pending, at);
      pending.clear();
    };
    // After a mutation on the full path the lookups above may be out of date (it may have made
    // an order or used a mutation id): each prepared order is then checked on its own.
    bool lookupsHold = true;
    for (size_t i = 0; i < ms->size(); ++i) {
      const auto& p = prepared[i];
      if (p && d.outletId == outletId && lookupsHold && !storedOrders.count(p->orderId) &&
          !storedMutations.count(p->mutationId) && !pendingOrders.count(p->orderId) &&
          !pendingMutations.count(p->mutationId)) {
        pending.push_back({p->orderId, p->status, p->docText, p->mutationId, p->resultText});
        pendingOrders.insert(p->orderId);
        pendingMutations.insert(p->mutationId);
        out.results.emplace_back();
        continue;
      }
      // Whatever comes next sees the batch's earlier orders stored.
      flush();
      if (p && d.outletId == outletId && !lookupsHold && storeNewOrder(r, d, *p)) {
        out.results.emplace_back();
        continue;
      }
      out.results.emplace_back(applyMutation(r, d, (*ms)[i]));
      lookupsHold = false;
    }
    flush();
    out.cursor = r.cursorOf(d.outletId);
    return out;
  });
  // {"results": [...], "cursor": n}, as the HTTP layer would write it, with the prepared answers
  // put in as they were stored.
  std::vector<std::string> dumped(ms->size());
  size_t size = 64;
  for (size_t i = 0; i < ms->size(); ++i) {
    if (applied.results[i])
      dumped[i] = applied.results[i]->dump(-1, ' ', false, Json::error_handler_t::replace);
    size += (applied.results[i] ? dumped[i] : prepared[i]->resultText).size() + 1;
  }
  std::string reply;
  reply.reserve(size);
  reply = "{\"results\":[";
  for (size_t i = 0; i < ms->size(); ++i) {
    if (i) reply += ',';
    reply += applied.results[i] ? dumped[i] : prepared[i]->resultText;
  }
  reply += "],\"cursor\":" + std::to_string(applied.cursor) + "}";
  return reply;
}

// What applyMutation and applyOrderUpsert would store and answer for `m` if its order is new,
// when the mutation passes their checks; none when it does not (the full path then gives the
// reason). The texts are written here key by key as the full path's edits and dump() would
// leave them, without copying the payload.
std::optional<Backoffice::PreparedOrder> Backoffice::prepareNewOrder(const std::string& outletId, const Json& m) {
  if (!m.is_object() || pos::str(m, "type") != "order.upsert") return std::nullopt;
  const Json& id = pos::field(m, "id");
  if (!id.is_string() || id.get<std::string>().empty() || id.get<std::string>().size() > 100) return std::nullopt;
  const Json& payload = pos::field(m, "payload");
  if (!payload.is_object()) return std::nullopt;
  try {
    PreparedOrder p;
    p.mutationId = id.get<std::string>();
    p.orderId = needText(m, "entityId", "Mutation");
    if (payload.contains("id") && payload.at("id") != p.orderId) return std::nullopt;
    checkOrder(payload);
    const Json& bv = pos::field(m, "baseVersion");
    if (!bv.is_null() && !bv.is_number_integer()) return std::nullopt;
    p.status = pos::str(payload, "status", "open");

    // The payload without the device's own fields, with its id, the device's outlet and
    // version 1: kept in place when present, added at the end in that order when not. Values
    // are written straight into the text by one serialiser, as dump() writes them.
    std::string& doc = p.docText;
    doc.reserve(2 * kTypicalOrderText);
    doc = "{";
    using Serializer = nlohmann::detail::serializer<Json>;
    Serializer out(nlohmann::detail::output_adapter<char, std::string>(doc), ' ', Json::error_handler_t::strict);
    bool hasId = false, hasOutlet = false, hasVersion = false;
    auto key = [&doc](const std::string& k) {
      if (doc.size() > 1) doc += ',';
      appendString(doc, k);
      doc += ':';
    };
    for (const auto& [k, value] : payload.items()) {
      if (k == "server_version" || k == "invoice_id" || k == "kot_ids") continue;
      key(k);
      if (k == "id") {
        appendString(doc, p.orderId);
        hasId = true;
      } else if (k == "outlet_id") {
        appendString(doc, outletId);
        hasOutlet = true;
      } else if (k == "version") {
        doc += '1';
        hasVersion = true;
      } else {
        out.dump(value, false, false, 0);
      }
    }
    if (!hasId) {
      key("id");
      appendString(doc, p.orderId);
    }
    if (!hasOutlet) {
      key("outlet_id");
      appendString(doc, outletId);
    }
    if (!hasVersion) {
      key("version");
      doc += '1';
    }
    doc += '}';
    // {"id": …, "status": "applied", "entity": the order}, as applyMutation answers.
    static constexpr std::string_view kApplied = ",\"status\":\"applied\",\"entity\":";
    std::string& result = p.resultText;
    result.reserve(doc.size() + p.mutationId.size() + kApplied.size() + 16);
    result = "{\"id\":";
    appendString(result, p.mutationId);
    result += kApplied;
    result += doc;
    result += '}';
    return p;
  } catch (const Rejection&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Stores a prepared new order, unless its mutation id was seen or its order exists by now: those
// take the full path. Nothing here can be rejected half-way, so no savepoint is needed.
bool Backoffice::storeNewOrder(Records& r, const Device& d, const PreparedOrder& p) {
  if (r.mutationResult(p.mutationId) || r.orderExists(p.orderId)) return false;
  r.saveOrderText(d.outletId, d.id, p.orderId, p.status, p.docText, 1, false);
  r.recordMutationText(p.mutationId, d.id, "order.upsert", "applied", p.resultText, nowIso());
  return true;
}

Json Backoffice::applyMutation(Records& r, const Device& d, const Json& m) {
  Json id = m.is_object() ? pos::field(m, "id") : Json();
  if (!id.is_string() || id.get<std::string>().empty() || id.get<std::string>().size() > 100)
    return Json{{"id", id}, {"status", "rejected"}, {"message", "Mutation without an id"}};
  std::string mid = id.get<std::string>();
  if (auto seen = r.mutationResult(mid)) {
    // A replay from the device that sent it; another device never sees that answer.
    if (seen->deviceId == d.id) return std::move(seen->result);
    return Json{{"id", mid}, {"status", "rejected"}, {"message", "Mutation id already used by another device"}};
  }

  std::string type = pos::str(m, "type");
  Json result;
  // Each mutation has its own savepoint: a rejection found half-way leaves nothing behind.
  r.savepoint("mutation");
  try {
    if (!pos::field(m, "payload").is_object()) throw Rejection("Mutation without a payload object");
    if (type == "order.upsert")
      result = applyOrderUpsert(r, d, m);
    else if (type == "kot.create")
      result = applyKot(r, d, m);
    else if (type == "invoice.issue")
      result = applyInvoice(r, d, m);
    else if (type == "payment.record")
      result = applyPayment(r, d, m);
    else if (type == "invoice.cancel")
      result = applyCancel(r, d, m);
    else if (type == "credit_note.issue")
      result = applyCreditNote(r, d, m);
    else if (type == "audit.event")
      result = applyAudit(r, d, m);
    else if (type == "cash.move")
      result = applyCashMove(r, d, m);
    else if (type == "day.close")
      result = applyDayClose(r, d, m);
    else throw Rejection("Unknown mutation type \"" + type + "\"");
    r.releaseSavepoint("mutation");
  } catch (const Rejection& e) {
    r.rollbackToSavepoint("mutation");
    r.releaseSavepoint("mutation");
    result = Json{{"status", "rejected"}, {"message", e.what()}};
  } catch (const Json::exception& e) {
    r.rollbackToSavepoint("mutation");
    r.releaseSavepoint("mutation");
    result = Json{{"status", "rejected"}, {"message", "Malformed payload"}};
  }
  Json out{{"id", mid}};
  for (auto& [k, v] : result.items()) out[k] = std::move(v);
  r.recordMutation(mid, d.id, type, out, nowIso());
  return out;
}

Json Backoffice::applyOrderUpsert(Records& r, const Device& d, const Json& m) {
  std::string orderId = needText(m, "entityId", "Mutation");
  Json payload = m.at("payload");
  if (payload.contains("id") && payload.at("id") != orderId) throw Rejection("Payload id differs from entityId");
  checkOrder(payload);
  const Json& bv = pos::field(m, "baseVersion");
  if (!bv.is_null() && !bv.is_number_integer()) throw Rejection("baseVersion is not a whole number");
  int64_t base = bv.is_number_integer() ? bv.get<int64_t>() : 0;
  // Fields that only mean something on the device that sent them.
  for (const char* k : {"server_version", "invoice_id", "kot_ids"}) payload.erase(k);
  payload["id"] = orderId;
  // An order belongs to the outlet of the device that sent it, whatever the payload says.
  payload["outlet_id"] = d.outletId;

  auto stored = r.orderById(orderId);
  if (!stored) {
    payload["version"] = 1;
    r.saveOrder(d.outletId, d.id, payload, 1, false);
    return Json{{"status", "applied"}, {"entity", payload}};
  }
  if (stored->outletId != d.outletId) throw Rejection("Order belongs to another outlet");
  const int64_t current = stored->version;
  const Json& server = stored->doc;
  if (statusRank(pos::str(server, "status", "open")) > 0) return applyToClosedOrder(r, d, server, current, payload);

  // A change based on an older version is still a plain update when every version since its
  // base came from this same device: the payload already holds those changes.
  bool fromOthers = r.changedByOthersSince(orderId, base, d.id);
  int64_t next = current + 1;
  if (base == current || !fromOthers) {
    std::string a = pos::str(server, "status", "open"), b = pos::str(payload, "status", "open");
    if (statusRank(a) > statusRank(b)) payload["status"] = a;
    payload["version"] = next;
    r.saveOrder(d.outletId, d.id, payload, next, true);
    return Json{{"status", "applied"}, {"entity", payload}};
  }
  Json merged = mergeOrders(server, payload);
  Json spilled;
  if (pos::str(merged, "status") == "merged") {
    // Items another device added while this one merged the order away would never be billed
    // with the order they joined: they go to a new open order at the same table instead.
    Json kept = Json::array(), fresh = Json::array();
    const Json& sent = payload.at("lines");
    for (auto& l : merged.at("lines")) {
      const std::string lineId = pos::str(l, "id");
      const bool seen = std::any_of(sent.begin(), sent.end(), [&](const Json& x) { return pos::str(x, "id") == lineId; });
      (seen || pos::str(l, "status") == "cancelled" ? kept : fresh).push_back(l);
    }
    merged["lines"] = std::move(kept);
    if (!fresh.empty()) spilled = moveLines(r, d, merged, std::move(fresh));
  }
  merged["version"] = next;
  r.saveOrder(d.outletId, d.id, merged, next, true);
  Json result{{"status", "conflict"}, {"message", "The order was also changed on another device"}, {"entity", merged}};
  if (spilled.is_object()) result["moved_to"] = spilled;
  return result;
}

// A billed or paid order is what its bill says: a stale device's copy changes none of its lines.
// Lines the bill never saw (a dish added on a device that had not heard of the bill yet) would be
// cooked and never paid for, so they move to a new open order at the same table, which every
// device gets by its next pull and the sender at once. A line moved once stays moved: a later copy
// of it updates the new order while that is open.
Json Backoffice::applyToClosedOrder(Records& r, const Device& d, const Json& server, int64_t current,
                                    const Json& payload) {
  const std::string orderId = server.at("id").get<std::string>();
  const Json& serverLines = pos::field(server, "lines");
  auto known = [&](const std::string& lineId) {
    if (!serverLines.is_array()) return false;
    return std::any_of(serverLines.begin(), serverLines.end(),
                       [&](const Json& l) { return pos::str(l, "id") == lineId; });
  };
  Json fresh = Json::array();
  std::map<std::string, Json> again;  // moved before: the new order's id → its lines from this copy
  for (const auto& l : payload.at("lines")) {
    const std::string lineId = l.at("id").get<std::string>();
    if (known(lineId)) continue;
    if (auto movedTo = r.movedLineTarget(lineId)) {
      // Line ids come from the devices: one that moved in another outlet is none of this order's.
      if (auto target = r.orderById(*movedTo); target && target->outletId != d.outletId)
        throw Rejection("Order line " + lineId + " belongs to another outlet");
      again[*movedTo].push_back(l);
    } else if (pos::str(l, "status") != "cancelled") {
      fresh.push_back(l);
    }
  }

  Json spilled;
  for (auto& [toId, lines] : again) {
    auto to = r.orderById(toId);
    if (!to || to->status != "open") continue;  // billed in its turn: its bill stands
    const Json& doc = to->doc;
    Json merged = mergeOrders(doc, Json{{"lines", lines}});
    if (merged.at("lines") == doc.at("lines")) continue;
    merged["version"] = to->version + 1;
    r.saveOrder(d.outletId, d.id, merged, to->version + 1, true);
    spilled = merged;
  }
  if (!fresh.empty()) spilled = moveLines(r, d, payload, std::move(fresh));

  Json result{{"status", "conflict"}, {"entity", server}};
  result["entity"]["version"] = current;
  const std::string status = pos::str(server, "status");
  if (spilled.is_object()) {
    result["message"] = "The order was already " + status + "; new items moved to a new order at the same table";
    result["moved_to"] = spilled;
  } else {
    result["message"] = "The order was already " + status + " on another device";
  }
  return result;
}

// A new open order, at the table of `from`, for lines its bill does not hold.
Json Backoffice::moveLines(Records& r, const Device& d, const Json& from, Json lines) {
  const std::string fromId = from.at("id").get<std::string>();
  Json order{{"id", uuidv7()},
             {"outlet_id", d.outletId},
             {"status", "open"},
             {"version", 1},
             {"created_at", nowIso()},
             {"updated_at", nowIso()},
             {"moved_from", fromId},
             {"lines", std::move(lines)}};
  for (const char* key : {"order_type", "table_id", "covers", "staff_id", "customer_name", "customer_phone"})
    if (auto it = from.find(key); it != from.end()) order[key] = *it;
  for (const auto& l : order.at("lines"))
    if (auto movedTo = r.movedLineTarget(l.at("id").get<std::string>()))
      if (auto target = r.orderById(*movedTo); target && target->outletId != d.outletId)
        throw Rejection("Order line " + l.at("id").get<std::string>() + " belongs to another outlet");
  r.saveOrder(d.outletId, d.id, order, 1, false);
  const std::string toId = order.at("id").get<std::string>();
  for (const auto& l : order.at("lines")) r.noteMovedLine(l.at("id").get<std::string>(), fromId, toId);
  return order;
}

}  // namespace backoffice
