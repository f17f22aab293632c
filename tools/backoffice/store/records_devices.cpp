// Devices (the outlet's terminals, their tokens, bill series and counters) and pairing codes.
#include "tools/backoffice/store/records.hpp"

namespace backoffice::store {

namespace {

// Every device query reads the same columns, in this order.
DeviceRecord deviceFrom(const Stmt& st) {
  DeviceRecord d;
  d.id = st.text(0);
  d.outletId = st.text(1);
  d.name = st.text(2);
  d.kind = st.text(3);
  // optText keeps NULL apart from an empty string: a missing version, token or last-seen time
  // becomes nullopt.
  d.appVersion = st.optText(4);
  d.seriesPrefix = st.text(5);
  d.tokenHash = st.optText(6);
  d.revoked = st.integer(7) != 0;
  d.createdAt = st.text(8);
  d.lastSeen = st.optText(9);
  d.kotSeq = st.integer(10);
  return d;
}

}  // namespace

// Takes the hash as stored, not the token itself. Both revoking methods set token_hash to NULL,
// which equals no bound value, so a revoked device is no longer found by its old token.
std::optional<DeviceRecord> Records::deviceByTokenHash(const std::string& tokenHash) {
  auto st = sql_.prepare(
      "SELECT id, outlet_id, name, kind, app_version, series_prefix, token_hash, revoked, created_at, last_seen, "
      "kot_seq FROM devices WHERE token_hash = ?");
  st.args(tokenHash);
  if (!st.step()) return std::nullopt;
  return deviceFrom(st);
}

// Finds revoked devices too; a caller that needs a live one must look at `revoked`.
std::optional<DeviceRecord> Records::deviceById(const std::string& deviceId) {
  auto st = sql_.prepare(
      "SELECT id, outlet_id, name, kind, app_version, series_prefix, token_hash, revoked, created_at, last_seen, "
      "kot_seq FROM devices WHERE id = ?");
  st.args(deviceId);
  if (!st.step()) return std::nullopt;
  return deviceFrom(st);
}

std::vector<DeviceRecord> Records::devices() {
  std::vector<DeviceRecord> out;
  auto st = sql_.prepare(
      "SELECT id, outlet_id, name, kind, app_version, series_prefix, token_hash, revoked, created_at, last_seen, "
      "kot_seq FROM devices ORDER BY created_at");
  while (st.step()) out.push_back(deviceFrom(st));
  return out;
}

int64_t Records::deviceCount() {
  auto st = sql_.prepare("SELECT COUNT(*) FROM devices");
  // COUNT yields one row even on an empty table, so the answer of step() needs no check. Revoked
  // devices are counted as well.
  st.step();
  return st.integer(0);
}

// Looks across all outlets and at revoked devices too, so a prefix stays taken after its device is
// revoked.
bool Records::seriesPrefixTaken(const std::string& prefix) {
  auto st = sql_.prepare("SELECT 1 FROM devices WHERE series_prefix = ?");
  st.args(prefix);
  return st.step();
}

// Unlike the series prefix, a name is only compared within its own outlet. A revoked device still
// holds its name here.
bool Records::deviceNameTaken(const std::string& outletId, const std::string& name) {
  auto st = sql_.prepare("SELECT 1 FROM devices WHERE outlet_id = ? AND name = ?");
  st.args(outletId, name);
  return st.step();
}

// `revoked` and `kotSeq` of the record are not written: a new row starts with the table's defaults
// for both.
void Records::insertDevice(const DeviceRecord& d) {
  sql_.prepare(
          "INSERT INTO devices(id, outlet_id, name, kind, app_version, series_prefix, token_hash, created_at, "
          "last_seen) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .args(d.id, d.outletId, d.name, d.kind, d.appVersion, d.seriesPrefix, d.tokenHash, d.createdAt, d.lastSeen)
      .run();
}

// Revokes every live device that matches outlet, name and kind together. Rows already revoked are
// left untouched, and finding none is not an error.
void Records::revokeDevicesNamed(const std::string& outletId, const std::string& name, const std::string& kind) {
  sql_.prepare(
          "UPDATE devices SET revoked = 1, token_hash = NULL WHERE outlet_id = ? AND name = ? AND kind = ? "
          "AND revoked = 0")
      .args(outletId, name, kind)
      .run();
}

// The update matches by id alone, so revoking a device a second time still answers true; false
// means there is no such device. changes() speaks of the last write on the connection, so no other
// write may come between the two lines.
bool Records::revokeDevice(const std::string& deviceId) {
  sql_.prepare("UPDATE devices SET revoked = 1, token_hash = NULL WHERE id = ?").args(deviceId).run();
  return sql_.changes() > 0;
}

// The write may go out without waiting for its answer, so a failure can surface at a later
// statement or at the commit instead of here.
void Records::touchDevice(const std::string& deviceId, const std::string& at) {
  sql_.prepare("UPDATE devices SET last_seen = ? WHERE id = ?").args(at, deviceId).runUnanswered();
}

// The counter only moves up: with 12 stored, a `seq` of 9 changes nothing and 15 stores 15.
// Numbers that arrive late or twice therefore do no harm.
void Records::raiseKotSeq(const std::string& deviceId, int64_t seq) {
  sql_.prepare("UPDATE devices SET kot_seq = ? WHERE id = ? AND kot_seq < ?").args(seq, deviceId, seq).run();
}

// ---- pairing codes ----

std::optional<PairingCodeRecord> Records::pairingCode(const std::string& code) {
  // A code counts as used once used_at is set. Expiry is not judged here: the record carries
  // expires_at and the caller compares it.
  auto st = sql_.prepare("SELECT outlet_id, expires_at, used_at FROM pairing_codes WHERE code = ?");
  st.args(code);
  if (!st.step()) return std::nullopt;
  return PairingCodeRecord{st.text(0), st.integer(1), !st.isNull(2)};
}

bool Records::pairingCodeExists(const std::string& code) {
  auto st = sql_.prepare("SELECT 1 FROM pairing_codes WHERE code = ?");
  st.args(code);
  return st.step();
}

void Records::insertPairingCode(const std::string& code, const std::string& outletId, int64_t expiresAt) {
  sql_.prepare("INSERT INTO pairing_codes(code, outlet_id, expires_at) VALUES(?, ?, ?)")
      .args(code, outletId, expiresAt)
      .run();
}

// Spent codes stay, whatever their age. The bound is strict: with `before` 1000, an unused code
// expiring at 999 goes and one expiring at 1000 stays.
void Records::dropUnusedPairingCodes(int64_t before) {
  sql_.prepare("DELETE FROM pairing_codes WHERE expires_at < ? AND used_at IS NULL").args(before).run();
}

// The update tests neither expiry nor earlier use, so both checks belong before this call, on the
// record from pairingCode.
void Records::spendPairingCode(const std::string& code, const std::string& at, const std::string& deviceId) {
  sql_.prepare("UPDATE pairing_codes SET used_at = ?, device_id = ? WHERE code = ?").args(at, deviceId, code).run();
}

}  // namespace backoffice::store
