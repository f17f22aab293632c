// The operator's commands (main.cpp's command line): pairing codes, test online orders, menu
// prices, devices, and bringing back a terminal's unsent changes. They act on the first outlet
// unless told otherwise and answer in the same JSON as the endpoints.
#include <cctype>
#include <optional>

#include "pos_core/domain/money.hpp"
#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"

namespace backoffice {

namespace {

constexpr int64_t kPairingSeconds = 15 * 60;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The menu item an operator names by its id or, ignoring case, by its name.
std::optional<Backoffice::ItemRow> Backoffice::findItem(const std::string& item) {
  auto st = db_.prepare("SELECT id, outlet_id, doc FROM catalog WHERE kind = 'item' ORDER BY position");
  while (st.step()) {
    Json d = Json::parse(st.text(2));
    if (st.text(0) == item || lower(pos::str(d, "name")) == lower(item)) return ItemRow{st.text(0), st.text(1), d};
  }
  return std::nullopt;
}

std::string Backoffice::newPairingCode(const std::string& outletId) {
  std::lock_guard lock(mu_);
  std::string outlet = outletId.empty() ? firstOutlet() : outletId;
  Tx tx(db_);
  db_.prepare("DELETE FROM pairing_codes WHERE expires_at < ? AND used_at IS NULL").args(nowUnix() - 86400).run();
  for (;;) {
    std::string code = randomDigits(6);
    auto exists = db_.prepare("SELECT 1 FROM pairing_codes WHERE code = ?");
    exists.args(code);
    if (exists.step()) continue;
    db_.prepare("INSERT INTO pairing_codes(code, outlet_id, expires_at) VALUES(?, ?, ?)")
        .args(code, outlet, nowUnix() + kPairingSeconds)
        .run();
    tx.commit();
    return code;
  }
}

Json Backoffice::createOnlineOrder(const std::string& channel, bool paid, const std::string& table) {
  if (channel != "swiggy" && channel != "zomato" && channel != "store" && channel != "qr")
    throw fieldError("channel", "The channel must be swiggy, zomato, store or qr.");
  std::lock_guard lock(mu_);
  Tx tx(db_);
  std::string outletId = firstOutlet();
  Json doc = onlineOrderDoc(outletId, channel, paid, table);
  db_.prepare("INSERT INTO online_orders(id, outlet_id, seq, status, doc, updated_at) VALUES(?, ?, ?, 'pending', ?, ?)")
      .args(doc.at("id").get<std::string>(), outletId, std::stoll(doc.at("number").get<std::string>()), doc.dump(),
            nowUnix())
      .run();
  tx.commit();
  return doc;
}

Json Backoffice::setPrice(const std::string& item, int64_t paise) {
  if (paise < 0 || paise > pos::kMaxPaise) throw fieldError("price", "The price must be a positive amount in paise.");
  std::lock_guard lock(mu_);
  Tx tx(db_);
  auto found = findItem(item);
  if (!found) throw ApiFailure(404, "No item " + item + ".");
  Json doc = found->doc;
  doc["price"] = paise;
  db_.prepare("UPDATE catalog SET doc = ? WHERE kind = 'item' AND id = ?").args(doc.dump(), found->id).run();
  logChange(found->outletId, "item", found->id);
  tx.commit();
  return doc;
}

Json Backoffice::removeItem(const std::string& item) {
  std::lock_guard lock(mu_);
  Tx tx(db_);
  auto found = findItem(item);
  if (!found) throw ApiFailure(404, "No item " + item + ".");
  db_.prepare("DELETE FROM catalog WHERE kind = 'item' AND id = ?").args(found->id).run();
  logChange(found->outletId, "item", found->id, "delete");
  tx.commit();
  return Json{{"id", found->id}, {"name", pos::str(found->doc, "name")}};
}

Json Backoffice::revokeDevice(const std::string& deviceId) {
  std::lock_guard lock(mu_);
  db_.prepare("UPDATE devices SET revoked = 1, token_hash = NULL WHERE id = ?").args(deviceId).run();
  if (db_.changes() == 0) throw ApiFailure(404, "No device " + deviceId + ".");
  return Json{{"id", deviceId}, {"revoked", true}};
}

Json Backoffice::devices() {
  std::lock_guard lock(mu_);
  Json out = Json::array();
  auto st = db_.prepare(
      "SELECT id, name, kind, series_prefix, revoked, created_at, last_seen, app_version, kot_seq FROM devices "
      "ORDER BY created_at");
  while (st.step())
    out.push_back(Json{{"id", st.text(0)},
                       {"name", st.text(1)},
                       {"kind", st.text(2)},
                       {"series_prefix", st.text(3)},
                       {"revoked", st.integer(4) != 0},
                       {"created_at", st.text(5)},
                       {"last_seen", st.optText(6) ? Json(*st.optText(6)) : Json()},
                       {"app_version", st.optText(7) ? Json(*st.optText(7)) : Json()},
                       {"last_kot_seq", st.integer(8)}});
  return out;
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

}  // namespace backoffice
