// Staff on the terminals: signing in with a PIN, and a manager's PIN approving what the signed-in
// person may not do alone (a discount above their limit, a void).
#include <algorithm>
#include <optional>

#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice {

Json Backoffice::staffRecord(Records& r, const std::string& outletId, const std::string& userId, std::string& pinHash) {
  auto row = r.staffMember(outletId, userId);
  if (!row) throw fieldError("user_id", "This staff member is not on the outlet's staff list.");
  pinHash = row->pinHash.value_or("");
  const Json& doc = row->doc;
  Json staff{{"id", pos::str(doc, "id")},
             {"name", pos::str(doc, "name")},
             {"role", pos::str(doc, "role")},
             {"role_name", pos::str(doc, "role_name")},
             {"abilities", doc.contains("abilities") ? doc.at("abilities") : Json::array()}};
  // Present only when the outlet set one: the terminal reads a present null as "no limit".
  if (doc.contains("max_discount_bps")) staff["max_discount_bps"] = doc.at("max_discount_bps");
  return staff;
}

namespace {

std::string pinField(const Json& body) {
  auto pinIt = body.find("pin");
  if (pinIt == body.end() || !pinIt->is_string() || pinIt->get<std::string>().empty())
    throw fieldError("pin", "Enter the PIN.");
  return pinIt->get<std::string>();
}

}  // namespace

// The one PIN check, for signing in and for approving: the staff member's record when the PIN is
// right. Wrong PINs are counted per staff member, and ten within ten minutes lock them out. The
// hash runs outside any unit of work so a PIN never stalls the terminals' syncs.
Json Backoffice::checkStaffPin(const std::string& deviceToken, const std::string& userId, const std::string& pin) {
  std::string hash;
  Json staff = storage_->read([&](Records& r) {
    Device d = deviceFor(r, deviceToken);
    return staffRecord(r, d.outletId, userId, hash);
  });
  if (hash.empty()) throw fieldError("pin", pos::str(staff, "name") + " has no PIN yet. Set one in the back office.");
  {
    std::lock_guard books(booksMu_);
    if (tooMany(pinFailures_, userId, 10))
      throw ApiFailure(429, "Too many wrong PINs for " + pos::str(staff, "name") + ". Wait a few minutes.");
  }
  bool ok = pin.size() <= 32 && verifySecret(pin, hash);
  std::lock_guard books(booksMu_);
  if (!ok) {
    noteFailure(pinFailures_, userId);
    throw fieldError("pin", "Wrong PIN.");
  }
  pinFailures_.erase(userId);
  return staff;
}

Json Backoffice::staffLogin(const std::string& deviceToken, const Json& body) {
  std::string userId = requiredText(body, "user_id", "staff member");
  std::string pin = pinField(body);
  return Json{{"staff", checkStaffPin(deviceToken, userId, pin)}};
}

bool mayApprove(const Json& staff, const std::string& ability) {
  const Json& abilities = pos::field(staff, "abilities");
  auto has = [&abilities](const std::string& a) {
    return abilities.is_array() && std::find(abilities.begin(), abilities.end(), Json(a)) != abilities.end();
  };
  if (has("*") || has(ability)) return true;
  // Cancelling a bill, crediting one, voiding a sent item and unpairing a terminal are a
  // manager's decisions: the owner and managers may without the ability.
  const std::string role = pos::str(staff, "role");
  const bool managersOnly = ability == "bill.cancel" || ability == "bill.credit" || ability == "orders.void" ||
                            ability == "device.unpair";
  return managersOnly && (role == "owner" || role == "manager");
}

Json Backoffice::approve(const std::string& deviceToken, const Json& body) {
  std::string userId = requiredText(body, "user_id", "approver");
  std::string pin = pinField(body);
  std::string ability = textField(body, "ability");
  if (ability.empty()) ability = "discount";
  auto bpsIt = body.find("discount_bps");
  int64_t bps = 0;
  if (ability == "discount") {
    if (bpsIt == body.end() || !bpsIt->is_number_integer() || bpsIt->get<int64_t>() < 0 ||
        bpsIt->get<int64_t>() > 10000)
      throw fieldError("discount_bps", "The discount must be a whole number of basis points from 0 to 10000.");
    bps = bpsIt->get<int64_t>();
  }
  Json staff = checkStaffPin(deviceToken, userId, pin);
  std::string name = pos::str(staff, "name");
  Json abilities = pos::field(staff, "abilities");
  auto has = [&abilities](const char* a) {
    return abilities.is_array() && std::find(abilities.begin(), abilities.end(), Json(a)) != abilities.end();
  };
  if (ability != "discount") {
    if (!mayApprove(staff, ability)) throw ApiFailure(403, name + " cannot approve this.");
    return Json{{"staff", staff}};
  }
  // The same limit the terminal applies to its own signed-in person: an explicit
  // max_discount_bps decides (null = no limit); otherwise the abilities.
  std::optional<int64_t> limit;
  if (staff.contains("max_discount_bps")) {
    const Json& max = staff.at("max_discount_bps");
    if (!max.is_null()) limit = max.is_number_integer() ? max.get<int64_t>() : 0;
  } else if (!has("*") && !has("discount")) {
    limit = has("discount.small") ? 1000 : 0;
  }
  if (limit && bps > *limit) {
    if (*limit == 0) throw ApiFailure(403, name + " cannot approve discounts.");
    std::string pct = std::to_string(*limit / 100);
    if (*limit % 100) pct += "." + std::to_string(*limit % 100 / 10) + (*limit % 10 ? std::to_string(*limit % 10) : "");
    throw ApiFailure(403, name + " can approve discounts up to " + pct + "%.");
  }
  return Json{{"staff", staff}};
}

}  // namespace backoffice
