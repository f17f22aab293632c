// Push: the device's outbox mutations, each applied once. A mutation's result is kept under its
// id, so a replay after a lost reply gets the same answer and changes nothing.
#include <algorithm>
#include <cctype>
#include <set>

#include "pos_core/domain/money.hpp"
#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"

namespace backoffice {

namespace {

constexpr size_t kMaxBatch = 200;

// A mutation that cannot be right; it becomes a "rejected" result with this message.
struct Rejection : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int statusRank(const std::string& s) {
  if (s == "paid") return 2;
  if (s == "billed") return 1;
  return 0;
}

bool isOrderStatus(const std::string& s) { return s == "open" || s == "billed" || s == "paid"; }

std::string needText(const Json& doc, const char* key, const char* what) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string() || it->get<std::string>().empty())
    throw Rejection(std::string(what) + " without a text \"" + key + "\"");
  return it->get<std::string>();
}

// Money the server adds up or shows: whole paise within the range the rules accept.
bool isMoney(const Json& v) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(pos::kMaxPaise);
  int64_t x = v.get<int64_t>();
  return x >= -pos::kMaxPaise && x <= pos::kMaxPaise;
}

bool isQuantity(const Json& v) {
  if (!v.is_number()) return false;
  double q = v.get<double>();
  return q >= -1e6 && q <= 1e6;
}

void checkOrder(const Json& p) {
  if (auto t = p.find("order_type"); t != p.end()) {
    static const char* types[] = {"dine_in", "takeaway", "delivery", "counter"};
    if (!t->is_string() || std::none_of(std::begin(types), std::end(types), [&](const char* x) { return *t == x; }))
      throw Rejection("Unknown order type");
  }
  if (auto s = p.find("status"); s != p.end() && (!s->is_string() || !isOrderStatus(s->get<std::string>())))
    throw Rejection("Unknown order status");
  auto lines = p.find("lines");
  if (lines == p.end() || !lines->is_array()) throw Rejection("Order without a list of lines");
  for (const auto& l : *lines) {
    if (!l.is_object()) throw Rejection("An order line is not an object");
    needText(l, "id", "Order line");
    auto q = l.find("qty");
    if (q == l.end() || !isQuantity(*q)) throw Rejection("Order line without a quantity");
    auto u = l.find("unit_price");
    if (u != l.end() && !isMoney(*u)) throw Rejection("Order line price is not whole paise");
  }
}

// The server's copy wins for every field both sides have, except that a line takes the newer
// of the two copies (by its "updated_at"), lines only one side has are kept, and the status
// never moves back (open < billed < paid).
Json mergeOrders(const Json& server, const Json& incoming) {
  Json merged = server;
  for (auto& [k, v] : incoming.items())
    if (!merged.contains(k)) merged[k] = v;
  Json lines = server.contains("lines") && server.at("lines").is_array() ? server.at("lines") : Json::array();
  for (const auto& l : incoming.at("lines")) {
    std::string id = l.at("id").get<std::string>();
    auto it = std::find_if(lines.begin(), lines.end(), [&](const Json& x) { return pos::str(x, "id") == id; });
    if (it == lines.end()) {
      lines.push_back(l);
    } else if (pos::str(*it, "status") != "cancelled" && pos::str(l, "updated_at") > pos::str(*it, "updated_at")) {
      *it = l;
    }
  }
  merged["lines"] = lines;
  std::string a = pos::str(server, "status", "open"), b = pos::str(incoming, "status", "open");
  merged["status"] = statusRank(b) > statusRank(a) ? b : a;
  return merged;
}

// "<prefix>/<yy-yy>/<digits>" → prefix, fy, seq.
bool parseInvoiceNumber(const std::string& n, std::string& prefix, std::string& fy, int64_t& seq) {
  auto a = n.find('/');
  if (a == std::string::npos) return false;
  auto b = n.find('/', a + 1);
  if (b == std::string::npos) return false;
  prefix = n.substr(0, a);
  fy = n.substr(a + 1, b - a - 1);
  std::string digits = n.substr(b + 1);
  if (fy.size() != 5 || !isdigit(static_cast<unsigned char>(fy[0])) || !isdigit(static_cast<unsigned char>(fy[1])) ||
      fy[2] != '-' || !isdigit(static_cast<unsigned char>(fy[3])) || !isdigit(static_cast<unsigned char>(fy[4])))
    return false;
  if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  seq = std::stoll(digits);
  return seq >= 1;
}

}  // namespace

Json Backoffice::push(const std::string& deviceToken, const Json& body) {
  auto ms = body.find("mutations");
  if (ms == body.end() || !ms->is_array()) throw fieldError("mutations", "The mutations must be a list.");
  if (ms->size() > kMaxBatch)
    throw fieldError("mutations", "Send at most " + std::to_string(kMaxBatch) + " mutations at a time.");
  std::lock_guard lock(mu_);
  Device d = deviceFor(deviceToken);
  Json results = Json::array();
  // One transaction per batch: one disk sync for fifty mutations, and a crash keeps none or all.
  Tx tx(db_);
  db_.prepare("UPDATE devices SET last_seen = ? WHERE id = ?").args(nowIso(), d.id).run();
  for (const auto& m : *ms) results.push_back(applyMutation(d, m));
  tx.commit();
  return Json{{"results", results}, {"cursor", cursorOf(d.outletId)}};
}

Json Backoffice::importUnsynced(const std::string& deviceId, const Json& archive) {
  if (!archive.is_object()) throw ApiFailure(422, "The file is not a saved queue of unsent changes.");
  std::vector<Json> mutations;
  for (const char* key : {"outbox", "dead"}) {
    const Json& list = pos::field(archive, key);
    if (list.is_null()) continue;
    if (!list.is_array()) throw ApiFailure(422, std::string("The file's \"") + key + "\" is not a list.");
    for (const Json& e : list) {
      // Rejected changes were saved with their reason around them.
      const Json& m = std::string(key) == "dead" ? pos::field(e, "mutation") : e;
      if (!m.is_object()) throw ApiFailure(422, std::string("The file holds a change that is not an object."));
      mutations.push_back(m);
    }
  }
  if (mutations.empty() && !archive.contains("outbox"))
    throw ApiFailure(422, "The file is not a saved queue of unsent changes.");

  std::lock_guard lock(mu_);
  auto st = db_.prepare("SELECT id, outlet_id, name, kind, series_prefix FROM devices WHERE id = ?");
  st.args(deviceId);
  if (!st.step()) throw ApiFailure(404, "No device " + deviceId + ".");
  Device d{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4)};

  // Every bill and ticket in the file must be of this device's series: a file of another device
  // would put its numbers in the wrong books.
  for (const Json& m : mutations) {
    const std::string type = pos::str(m, "type");
    if (type != "invoice.issue" && type != "kot.create") continue;
    const std::string number = pos::str(pos::field(m, "payload"), "number");
    const bool ours = type == "invoice.issue" ? number.rfind(d.prefix + "/", 0) == 0
                                              : number.rfind(d.prefix + "-K", 0) == 0;
    if (!ours)
      throw ApiFailure(422, "The file's " + std::string(type == "invoice.issue" ? "bill " : "ticket ") + number +
                                " is not in the series " + d.prefix + " of device " + d.name +
                                ": the file comes from another device.");
  }

  int64_t applied = 0, merged = 0, known = 0, refused = 0;
  Json messages = Json::array();
  Tx tx(db_);
  for (const Json& m : mutations) {
    bool seen = false;
    if (const Json& id = pos::field(m, "id"); id.is_string()) {
      auto q = db_.prepare("SELECT 1 FROM mutations WHERE id = ? AND device_id = ?");
      q.args(id.get<std::string>(), d.id);
      seen = q.step();
    }
    Json r = applyMutation(d, m);
    const std::string status = pos::str(r, "status");
    if (seen) {
      ++known;
    } else if (status == "applied") {
      ++applied;
    } else if (status == "conflict") {
      ++merged;
    } else {
      ++refused;
      messages.push_back(pos::str(r, "message"));
    }
  }
  tx.commit();
  return Json{{"device", {{"id", d.id}, {"name", d.name}, {"series_prefix", d.prefix}}},
              {"applied", applied},
              {"merged", merged},
              {"already_there", known},
              {"refused", refused},
              {"messages", messages}};
}

Json Backoffice::applyMutation(const Device& d, const Json& m) {
  Json id = m.is_object() ? pos::field(m, "id") : Json();
  if (!id.is_string() || id.get<std::string>().empty() || id.get<std::string>().size() > 100)
    return Json{{"id", id}, {"status", "rejected"}, {"message", "Mutation without an id"}};
  std::string mid = id.get<std::string>();
  {
    auto seen = db_.prepare("SELECT result, device_id FROM mutations WHERE id = ?");
    seen.args(mid);
    if (seen.step()) {
      // A replay from the device that sent it; another device never sees that answer.
      if (seen.text(1) == d.id) return Json::parse(seen.text(0));
      return Json{{"id", mid}, {"status", "rejected"}, {"message", "Mutation id already used by another device"}};
    }
  }

  std::string type = pos::str(m, "type");
  Json result;
  // Each mutation has its own savepoint: a rejection found half-way leaves nothing behind.
  db_.exec("SAVEPOINT mutation");
  try {
    if (!pos::field(m, "payload").is_object()) throw Rejection("Mutation without a payload object");
    if (type == "order.upsert") result = applyOrderUpsert(d, m);
    else if (type == "kot.create") result = applyKot(d, m);
    else if (type == "invoice.issue") result = applyInvoice(d, m);
    else if (type == "payment.record") result = applyPayment(d, m);
    else if (type == "audit.event") result = applyAudit(d, m);
    else throw Rejection("Unknown mutation type \"" + type + "\"");
    db_.exec("RELEASE mutation");
  } catch (const Rejection& r) {
    db_.exec("ROLLBACK TO mutation");
    db_.exec("RELEASE mutation");
    result = Json{{"status", "rejected"}, {"message", r.what()}};
  } catch (const Json::exception& e) {
    db_.exec("ROLLBACK TO mutation");
    db_.exec("RELEASE mutation");
    result = Json{{"status", "rejected"}, {"message", "Malformed payload"}};
  }
  Json out{{"id", mid}};
  for (auto& [k, v] : result.items()) out[k] = v;
  db_.prepare("INSERT INTO mutations(id, device_id, type, status, result, at) VALUES(?, ?, ?, ?, ?, ?)")
      .args(mid, d.id, type, pos::str(out, "status"), out.dump(), nowIso())
      .run();
  return out;
}

void Backoffice::saveOrder(const std::string& outletId, const std::string& deviceId, const Json& doc,
                           int64_t version, bool exists) {
  std::string id = doc.at("id").get<std::string>();
  std::string status = pos::str(doc, "status", "open");
  if (exists) {
    db_.prepare("UPDATE orders SET version = ?, status = ?, doc = ? WHERE id = ?")
        .args(version, status, doc.dump(), id)
        .run();
  } else {
    db_.prepare("INSERT INTO orders(id, outlet_id, version, status, doc) VALUES(?, ?, ?, ?, ?)")
        .args(id, outletId, version, status, doc.dump())
        .run();
  }
  db_.prepare("INSERT OR REPLACE INTO order_versions(order_id, version, device_id) VALUES(?, ?, ?)")
      .args(id, version, deviceId)
      .run();
  logChange(outletId, "order", id);
}

Json Backoffice::applyOrderUpsert(const Device& d, const Json& m) {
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

  std::optional<std::string> outlet;
  int64_t current = 0;
  Json server;
  {
    auto st = db_.prepare("SELECT outlet_id, version, doc FROM orders WHERE id = ?");
    st.args(orderId);
    if (st.step()) {
      outlet = st.text(0);
      current = st.integer(1);
      server = Json::parse(st.text(2));
    }
  }
  if (!outlet) {
    payload["version"] = 1;
    saveOrder(d.outletId, d.id, payload, 1, false);
    return Json{{"status", "applied"}, {"entity", payload}};
  }
  if (*outlet != d.outletId) throw Rejection("Order belongs to another outlet");
  if (statusRank(pos::str(server, "status", "open")) > 0) return applyToClosedOrder(d, server, current, payload);

  // A change based on an older version is still a plain update when every version since its
  // base came from this same device: the payload already holds those changes.
  auto others = db_.prepare("SELECT COUNT(*) FROM order_versions WHERE order_id = ? AND version > ? AND device_id <> ?");
  others.args(orderId, base, d.id);
  others.step();
  bool fromOthers = others.integer(0) > 0;
  int64_t next = current + 1;
  if (base == current || !fromOthers) {
    std::string a = pos::str(server, "status", "open"), b = pos::str(payload, "status", "open");
    if (statusRank(a) > statusRank(b)) payload["status"] = a;
    payload["version"] = next;
    saveOrder(d.outletId, d.id, payload, next, true);
    return Json{{"status", "applied"}, {"entity", payload}};
  }
  Json merged = mergeOrders(server, payload);
  merged["version"] = next;
  saveOrder(d.outletId, d.id, merged, next, true);
  return Json{{"status", "conflict"}, {"message", "The order was also changed on another device"}, {"entity", merged}};
}

// A billed or paid order is what its bill says: a stale device's copy changes none of its lines.
// Lines the bill never saw (a dish added on a device that had not heard of the bill yet) would be
// cooked and never paid for, so they move to a new open order at the same table, which every
// device gets by its next pull and the sender at once. A line moved once stays moved: a later copy
// of it updates the new order while that is open.
Json Backoffice::applyToClosedOrder(const Device& d, const Json& server, int64_t current, const Json& payload) {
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
    auto moved = db_.prepare("SELECT to_order FROM moved_lines WHERE line_id = ?");
    moved.args(lineId);
    if (moved.step()) {
      again[moved.text(0)].push_back(l);
    } else if (pos::str(l, "status") != "cancelled") {
      fresh.push_back(l);
    }
  }

  Json spilled;
  for (auto& [toId, lines] : again) {
    auto st = db_.prepare("SELECT version, status, doc FROM orders WHERE id = ?");
    st.args(toId);
    if (!st.step() || st.text(1) != "open") continue;  // billed in its turn: its bill stands
    int64_t version = st.integer(0);
    Json doc = Json::parse(st.text(2));
    Json merged = mergeOrders(doc, Json{{"lines", lines}});
    if (merged.at("lines") == doc.at("lines")) continue;
    merged["version"] = version + 1;
    saveOrder(d.outletId, d.id, merged, version + 1, true);
    spilled = merged;
  }
  if (!fresh.empty()) spilled = moveLines(d, payload, std::move(fresh));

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

Json Backoffice::applyKot(const Device& d, const Json& m) {
  const Json& p = m.at("payload");
  std::string id = needText(p, "id", "Ticket");
  std::string orderId = needText(p, "order_id", "Ticket");
  std::string number = needText(p, "number", "Ticket");
  if (!pos::field(p, "lines").is_array()) throw Rejection("Ticket without a list of lines");
  std::string head = d.prefix + "-K";
  std::string digits = number.substr(std::min(number.size(), head.size()));
  if (number.compare(0, head.size(), head) != 0 || digits.empty() || digits.size() > 12 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    throw Rejection("KOT number " + number + " is not in this device's series " + d.prefix);
  auto same = db_.prepare("SELECT id FROM kots WHERE number = ?");
  same.args(number);
  if (same.step()) {
    if (same.text(0) == id) return Json{{"status", "applied"}};
    throw Rejection("KOT number " + number + " is already used");
  }
  auto byId = db_.prepare("SELECT number FROM kots WHERE id = ?");
  byId.args(id);
  if (byId.step()) throw Rejection("Ticket " + id + " was already recorded with number " + byId.text(0));
  db_.prepare("INSERT INTO kots(id, order_id, device_id, number, doc) VALUES(?, ?, ?, ?, ?)")
      .args(id, orderId, d.id, number, p.dump())
      .run();
  db_.prepare("UPDATE devices SET kot_seq = MAX(kot_seq, ?) WHERE id = ?").args(std::stoll(digits), d.id).run();
  return Json{{"status", "applied"}};
}

Json Backoffice::applyInvoice(const Device& d, const Json& m) {
  Json p = m.at("payload");
  std::string id = needText(p, "id", "Invoice");
  std::string orderId = needText(p, "order_id", "Invoice");
  std::string number = needText(p, "number", "Invoice");
  std::string token = needText(p, "public_token", "Invoice");
  if (token.size() != 16 || std::any_of(token.begin(), token.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }))
    throw Rejection("Invoice public token is not 16 letters and digits");
  const Json& totals = pos::field(p, "totals");
  if (!isMoney(pos::field(totals, "total")) || pos::field(totals, "total").get<int64_t>() < 0)
    throw Rejection("Invoice without a total");
  for (const auto& [k, v] : totals.items())
    if (v.is_number() && !isMoney(v)) throw Rejection("Invoice total \"" + k + "\" is not whole paise");
  if (!pos::field(p, "lines").is_array()) throw Rejection("Invoice without a list of lines");
  for (const auto& l : p.at("lines")) {
    if (!l.is_object()) throw Rejection("An invoice line is not an object");
    if (l.contains("qty") && !isQuantity(l.at("qty"))) throw Rejection("Invoice line quantity is out of range");
    if (l.contains("unit_price") && !isMoney(l.at("unit_price"))) throw Rejection("Invoice line price is not whole paise");
  }
  std::string prefix, fy;
  int64_t seq = 0;
  if (!parseInvoiceNumber(number, prefix, fy, seq)) throw Rejection("Invoice number " + number + " is malformed");
  if (prefix != d.prefix)
    throw Rejection("Invoice number " + number + " is not in this device's series " + d.prefix);

  auto same = db_.prepare("SELECT id, doc FROM invoices WHERE number = ?");
  same.args(number);
  if (same.step()) {
    if (same.text(0) != id) throw Rejection("Invoice number " + number + " is already used by another bill");
    Json stored = Json::parse(same.text(1));
    return Json{{"status", "applied"},
                {"entity", {{"id", id}, {"number", number}, {"flags", pos::field(stored, "flags")}}}};
  }
  auto byId = db_.prepare("SELECT number FROM invoices WHERE id = ?");
  byId.args(id);
  if (byId.step()) throw Rejection("Invoice " + id + " was already recorded with number " + byId.text(0));
  auto tok = db_.prepare("SELECT 1 FROM invoices WHERE public_token = ?");
  tok.args(token);
  if (tok.step()) throw Rejection("Invoice public token is already in use");

  auto last = db_.prepare("SELECT last_seq FROM invoice_seqs WHERE series_prefix = ? AND fy = ?");
  last.args(prefix, fy);
  int64_t lastSeq = last.step() ? last.integer(0) : 0;
  Json flags = Json::array();
  // Gaps and late arrivals are legal (a device can push out of order after a crash) but an
  // accountant wants to see them.
  if (seq > lastSeq + 1) flags.push_back("number_gap");
  if (seq < lastSeq) flags.push_back("out_of_order");

  // An order has one live bill. When two devices billed it, the bill that reached the back office
  // first stands; the later one is kept, for its number was printed, but cancelled, so neither
  // its total nor its payments count in the books.
  Json standing;
  {
    auto live = db_.prepare(
        "SELECT id, number, doc FROM invoices WHERE order_id = ? AND outlet_id = ? AND status <> 'cancelled' "
        "ORDER BY rowid LIMIT 1");
    live.args(orderId, d.outletId);
    if (live.step())
      standing = Json{{"id", live.text(0)},
                      {"number", live.text(1)},
                      {"total", pos::field(pos::field(Json::parse(live.text(2)), "totals"), "total")}};
  }
  const bool duplicate = standing.is_object();
  if (duplicate) flags.push_back("duplicate_bill");

  const char* status = duplicate ? "cancelled" : "issued";
  p["status"] = status;
  p["device_id"] = d.id;
  p["received_at"] = nowIso();
  p["flags"] = flags;
  if (duplicate) {
    p["cancel_reason"] = "The order was already billed as " + standing.at("number").get<std::string>();
    p["superseded_by"] = standing;
  }
  db_.prepare(
         "INSERT INTO invoices(id, outlet_id, order_id, device_id, number, public_token, status, doc) "
         "VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
      .args(id, d.outletId, orderId, d.id, number, token, status, p.dump())
      .run();
  db_.prepare(
         "INSERT INTO invoice_seqs(series_prefix, fy, last_seq) VALUES(?, ?, ?) "
         "ON CONFLICT(series_prefix, fy) DO UPDATE SET last_seq = MAX(last_seq, excluded.last_seq)")
      .args(prefix, fy, seq)
      .run();
  Json entity{{"id", id}, {"number", number}, {"flags", flags}, {"status", status}};
  if (duplicate) {
    entity["superseded_by"] = standing;
    return Json{{"status", "conflict"},
                {"message", "The order was already billed as " + standing.at("number").get<std::string>()},
                {"entity", entity}};
  }
  markOrderBilled(d, orderId, p);
  return Json{{"status", "applied"}, {"entity", entity}};
}

// A new open order, at the table of `from`, for lines its bill does not hold.
Json Backoffice::moveLines(const Device& d, const Json& from, Json lines) {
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
  saveOrder(d.outletId, d.id, order, 1, false);
  const std::string toId = order.at("id").get<std::string>();
  for (const auto& l : order.at("lines"))
    db_.prepare("INSERT OR REPLACE INTO moved_lines(line_id, from_order, to_order) VALUES(?, ?, ?)")
        .args(l.at("id").get<std::string>(), fromId, toId)
        .run();
  return order;
}

// The bill closes its order to further changes; every device learns it by its next pull. Lines
// the order gained after the bill was drawn up (another device's dish that arrived first) are
// not on the bill: they move to an order of their own rather than ride on a closed one unpaid.
void Backoffice::markOrderBilled(const Device& d, const std::string& orderId, const Json& invoice) {
  auto ord = db_.prepare("SELECT version, doc, outlet_id FROM orders WHERE id = ?");
  ord.args(orderId);
  if (!ord.step() || ord.text(2) != d.outletId) return;
  int64_t next = ord.integer(0) + 1;
  Json doc = Json::parse(ord.text(1));
  if (statusRank(pos::str(doc, "status", "open")) >= statusRank("billed")) return;

  std::set<std::string> onBill;
  for (const auto& l : invoice.at("lines"))
    if (const Json& id = pos::field(l, "order_line_id"); id.is_string()) onBill.insert(id.get<std::string>());
  Json kept = Json::array(), left = Json::array();
  if (const Json& lines = pos::field(doc, "lines"); lines.is_array())
    for (const auto& l : lines) {
      // A bill that names none of its order's lines is one the server cannot compare.
      const bool missing = !onBill.empty() && pos::str(l, "status") != "cancelled" && !onBill.count(pos::str(l, "id"));
      (missing ? left : kept).push_back(l);
    }
  doc["status"] = "billed";
  doc["version"] = next;
  if (!left.empty()) doc["lines"] = kept;
  saveOrder(d.outletId, d.id, doc, next, true);
  if (!left.empty()) moveLines(d, doc, std::move(left));
}

Json Backoffice::applyPayment(const Device& d, const Json& m) {
  Json p = m.at("payload");
  std::string id = needText(p, "id", "Payment");
  std::string invoiceId = needText(p, "invoice_id", "Payment");
  std::string orderId = needText(p, "order_id", "Payment");
  std::string method = needText(p, "method", "Payment");
  static const char* methods[] = {"cash", "upi_static", "card", "credit", "other"};
  if (std::none_of(std::begin(methods), std::end(methods), [&](const char* x) { return method == x; }))
    throw Rejection("Unknown payment method \"" + method + "\"");
  const Json& amountField = pos::field(p, "amount");
  if (!isMoney(amountField) || amountField.get<int64_t>() <= 0)
    throw Rejection("Payment amount must be a positive whole number of paise");
  const int64_t amount = amountField.get<int64_t>();
  std::string status = pos::str(p, "status", "success");

  auto inv = db_.prepare("SELECT order_id, doc, outlet_id FROM invoices WHERE id = ?");
  inv.args(invoiceId);
  if (!inv.step()) throw Rejection("Payment for an unknown invoice " + invoiceId);
  if (inv.text(0) != orderId) throw Rejection("Payment order does not match its invoice");
  if (inv.text(2) != d.outletId) throw Rejection("Invoice belongs to another outlet");
  Json invoice = Json::parse(inv.text(1));

  auto dup = db_.prepare("SELECT 1 FROM payments WHERE id = ?");
  dup.args(id);
  if (dup.step()) return Json{{"status", "applied"}, {"entity", {{"id", id}, {"invoice_status", pos::str(invoice, "status")}}}};
  p["device_id"] = d.id;
  if (pos::str(invoice, "status") == "cancelled") {
    // Money taken against a bill that does not stand: recorded, owed back to the guest, never
    // counted as a sale.
    p["status"] = "refund_due";
    db_.prepare("INSERT INTO payments(id, invoice_id, order_id, amount, status, doc) VALUES(?, ?, ?, ?, 'refund_due', ?)")
        .args(id, invoiceId, orderId, amount, p.dump())
        .run();
    return Json{{"status", "applied"},
                {"entity", {{"id", id}, {"invoice_status", "cancelled"}, {"payment_status", "refund_due"}}}};
  }
  db_.prepare("INSERT INTO payments(id, invoice_id, order_id, amount, status, doc) VALUES(?, ?, ?, ?, ?, ?)")
      .args(id, invoiceId, orderId, amount, status, p.dump())
      .run();

  // The paid state is the server's own conclusion from the payments it holds.
  auto sum = db_.prepare("SELECT COALESCE(SUM(amount), 0) FROM payments WHERE invoice_id = ? AND status = 'success'");
  sum.args(invoiceId);
  sum.step();
  int64_t paid = sum.integer(0);
  int64_t total = pos::int64(pos::field(invoice, "totals"), "total");
  if (paid >= total && pos::str(invoice, "status") != "paid") {
    invoice["status"] = "paid";
    db_.prepare("UPDATE invoices SET status = 'paid', doc = ? WHERE id = ?").args(invoice.dump(), invoiceId).run();
    std::optional<Json> order;
    int64_t next = 0;
    {
      auto ord = db_.prepare("SELECT version, doc FROM orders WHERE id = ?");
      ord.args(orderId);
      if (ord.step()) {
        next = ord.integer(0) + 1;
        order = Json::parse(ord.text(1));
      }
    }
    if (order) {
      Json doc = *order;
      doc["status"] = "paid";
      doc["version"] = next;
      saveOrder(d.outletId, d.id, doc, next, true);
    }
  }
  return Json{{"status", "applied"}, {"entity", {{"id", id}, {"invoice_status", pos::str(invoice, "status")}}}};
}

Json Backoffice::applyAudit(const Device& d, const Json& m) {
  const Json& p = m.at("payload");
  needText(p, "action", "Audit event");
  std::string id = pos::str(m, "id");
  db_.prepare("INSERT OR IGNORE INTO audit(id, device_id, doc) VALUES(?, ?, ?)").args(id, d.id, p.dump()).run();
  return Json{{"status", "applied"}};
}

}  // namespace backoffice
