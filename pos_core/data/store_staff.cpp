// Staff: PIN sign-in (the server decides when it answers; a kept salted hash when it cannot be
// reached), locking, discount limits, manager approval and the audit trail.
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>

#include "pos_core/core/async.hpp"
#include "pos_core/core/pbkdf2.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"

namespace pos {

namespace {

// Bound into every PIN hash, so a hash of this system never matches another system's.
constexpr const char* kPinSaltPrefix = "tarvel:";
constexpr int kPinRounds = 120000;

std::string pinKey(const std::string& userId) { return "pin:" + userId; }

// The wrong PINs in a row on this terminal and until when the pad waits:
// {"failures": 5, "until_ms": <Unix milliseconds>}.
constexpr const char* kPinWaitKey = "pin_wait";

int64_t unixMs(Instant t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A refusal of the server's that says the PIN was wrong (not that the person has none, nor its
// own lock-out).
bool wrongPinReply(const ApiError& e) {
  return e.status == 422 && e.errors.is_object() && e.errors.contains("pin");
}

// The server's "staff" object of a sign-in or approval reply.
const Json& staffOf(const Json& reply) {
  const Json& staff = field(reply, "staff");
  if (!staff.is_object()) throw ApiError(0, "The server's reply has no staff record.");
  return staff;
}

bool sameHash(const std::string& a, const std::string& b) {
  // Constant time: how much of a guess matched must not show in how long the check takes.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string PosStore::_pbkdf2(const std::string& pin, const std::string& salt) {
  return pbkdf2Sha256Hex(pin, salt, kPinRounds, 32);
}

Task<std::string> PosStore::pinHash(std::string pin, std::string salt) {
  std::string full = kPinSaltPrefix + salt;
  // 120000 HMAC rounds: on a worker, so the window keeps drawing meanwhile.
  auto job = [pin = std::move(pin), full = std::move(full)] { return _pbkdf2(pin, full); };
  std::string hash = co_await runOnWorker(std::move(job));
  co_return hash;
}

int64_t PosStore::pinWaitSeconds() const {
  const Json kept = _db.kvJson(kPinWaitKey);
  const Json& until = field(kept, "until_ms");
  if (!until.is_number_integer()) return 0;
  const int64_t left = until.get<int64_t>() - unixMs(_clock.now());
  // A wait longer than the longest one comes from a clock set back: it is not kept to.
  if (left <= 0 || left > kPinLongestWaitS * 1000) return 0;
  return (left + 999) / 1000;
}

std::string PosStore::pinWaitText(int64_t seconds) {
  std::string when = seconds < 60 ? std::to_string(seconds) + " s"
                                   : std::to_string(seconds / 60) + " min" +
                                         (seconds % 60 ? " " + std::to_string(seconds % 60) + " s" : "");
  return "Too many wrong PINs. Try again in " + when + ".";
}

void PosStore::_pinWrong() {
  const Json kept = _db.kvJson(kPinWaitKey);
  const int64_t failures = std::max<int64_t>(int64(kept, "failures"), 0) + 1;
  Json next{{"failures", failures}, {"until_ms", nullptr}};
  if (failures >= kPinTriesBeforeWait) {
    int64_t wait = kPinFirstWaitS;
    for (int64_t i = kPinTriesBeforeWait; i < failures && wait < kPinLongestWaitS; ++i) wait *= 2;
    next["until_ms"] = unixMs(_clock.now()) + std::min(wait, kPinLongestWaitS) * 1000;
  }
  _db.setKvJson(kPinWaitKey, next);
  _notify(Change::staff);
}

void PosStore::_pinRight() {
  if (!_db.kvJson(kPinWaitKey).is_null()) _db.setKvJson(kPinWaitKey, nullptr);
}

Task<void> PosStore::staffLogin(Json entry, std::string pin) {
  // Checked before anything is sent: during the wait no PIN is tried, not even the right one.
  if (const int64_t wait = pinWaitSeconds(); wait > 0) throw ApiError(0, pinWaitText(wait));
  const std::string deviceId = str(field(_boot, "device"), "id");
  if (deviceId.empty()) throw ApiError(0, "This device has no outlet data yet.");
  const std::string userId = str(entry, "id");
  if (userId.empty()) throw ApiError(0, "Choose who is signing in.");
  const std::string salt = deviceId + userId;
  const uint64_t pairing = _pairing;

  std::optional<Json> reply;
  try {
    ApiCall how;
    how.body = Json{{"user_id", userId}, {"pin", pin}};
    reply = co_await _api.call("pos/staff-login", std::move(how));
  } catch (const ApiError& e) {
    // Only a request that got no answer at all may fall back to the kept hash: a server that
    // said no (or failed) is never second-guessed.
    if (!e.offline) {
      if (wrongPinReply(e) && pairing == _pairing) _pinWrong();
      throw;
    }
  }
  if (pairing != _pairing) co_return;  // the device was unpaired meanwhile

  if (reply) {
    Json staff = staffOf(*reply);
    std::string hash = co_await pinHash(pin, salt);
    if (pairing != _pairing) co_return;
    _db.setKvJson(pinKey(userId), Json{{"hash", hash}, {"staff", staff}});
    _staff = std::move(staff);
  } else {
    Json cached = _db.kvJson(pinKey(userId));
    if (!field(cached, "hash").is_string() || !field(cached, "staff").is_object())
      throw ApiError(0, str(entry, "name") + " has to sign in once while online before working offline.");
    std::string hash = co_await pinHash(pin, salt);
    if (pairing != _pairing) co_return;
    if (!sameHash(hash, str(cached, "hash"))) {
      _pinWrong();
      Json extra{{"entity", "user"}, {"entity_id", userId}, {"staff_id", userId}, {"what", "Offline sign-in"}};
      std::string action = "staff.pin_failed";
      co_await auditEvent(std::move(action), std::move(extra));
      throw ApiError(0, "Wrong PIN.");
    }
    _staff = field(cached, "staff");
    Json extra{{"entity", "user"}, {"entity_id", userId}, {"staff_id", userId}};
    std::string action = "staff.signed_in_offline";
    co_await auditEvent(std::move(action), std::move(extra));
  }
  _pinRight();
  _notify(Change::staff);
  _go(Screen::pos);
}

void PosStore::lock() {
  if (_staff.is_object()) {
    std::string id = str(_staff, "id");
    auditEvent("staff.signed_out", Json{{"entity", "user"}, {"entity_id", id}, {"staff_id", id}}).detach();
  }
  _staff = nullptr;
  _activeOrderId.reset();
  _notify(Change::staff | Change::activeOrder);
  _go(Screen::lock);
}

std::optional<int64_t> PosStore::discountLimit() const {
  if (!_staff.is_object()) return 0;
  if (auto it = _staff.find("max_discount_bps"); it != _staff.end()) {
    if (it->is_null()) return std::nullopt;
    // Anything but a whole number cannot widen what the person may give alone.
    return it->is_number_integer() ? it->get<int64_t>() : 0;
  }
  const Json& abilities = field(_staff, "abilities");
  auto has = [&abilities](const char* a) {
    if (!abilities.is_array()) return false;
    for (const Json& x : abilities)
      if (x.is_string() && x.get_ref<const std::string&>() == a) return true;
    return false;
  };
  if (has("*") || has("discount")) return std::nullopt;
  if (has("discount.small")) return 1000;
  return 0;
}

Task<Json> PosStore::approve(Json approver, std::string pin, int64_t bps) {
  ApiCall how;
  how.body = Json{{"user_id", str(approver, "id")}, {"pin", std::move(pin)}, {"ability", "discount"}, {"discount_bps", bps}};
  Json reply = co_await _api.call("pos/approve", std::move(how));
  co_return staffOf(reply);
}

Task<Json> PosStore::approveAbility(Json approver, std::string pin, std::string ability) {
  ApiCall how;
  how.body = Json{{"user_id", str(approver, "id")}, {"pin", std::move(pin)}, {"ability", std::move(ability)}};
  Json reply = co_await _api.call("pos/approve", std::move(how));
  co_return staffOf(reply);
}

Task<void> PosStore::auditEvent(std::string action, Json extra) {
  Json payload{{"action", action}, {"staff_id", field(_staff, "id")}, {"at", _now()}};
  if (extra.is_object())
    for (auto& [k, v] : extra.items()) payload[k] = v;
  const Json& entity = field(extra, "entity_id");
  std::string entityId = entity.is_null() ? action : entity.is_string() ? entity.get<std::string>() : entity.dump();
  co_await _queue("audit.event", std::move(entityId), std::move(payload));
}

}  // namespace pos
