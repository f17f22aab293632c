// Outlets, owners and their sessions, staff, and the catalog (menu, tables, floors, printers).
#include "tools/backoffice/store/records.hpp"

namespace backoffice::store {

namespace {

// Columns are read by position, so both owner queries must select id, email, name and
// password_hash in this order. All four are strings, so a swapped column would still compile and
// could put the hash into the name.
OwnerRecord ownerFrom(const Stmt& st) { return OwnerRecord{st.text(0), st.text(1), st.text(2), st.text(3)}; }

// The same agreement on positions holds here, with staffMember and staffList both selecting id,
// doc and pin_hash. The hash is the one column read as optional.
StaffRecord staffFrom(const Stmt& st) { return StaffRecord{st.text(0), Json::parse(st.text(1)), st.optText(2)}; }

}  // namespace

// ---- outlets ----

bool Records::hasOutlet() { return sql_.prepare("SELECT 1 FROM outlets LIMIT 1").step(); }

bool Records::outletExists(const std::string& outletId) {
  // Selecting the constant 1 answers the question without reading or parsing the outlet's
  // document.
  auto st = sql_.prepare("SELECT 1 FROM outlets WHERE id = ?");
  st.args(outletId);
  return st.step();
}

std::optional<std::string> Records::firstOutletId() {
  // LIMIT 1 alone would leave it open which outlet is returned, so the ordering decides it. An
  // empty table gives nullopt.
  auto st = sql_.prepare("SELECT id FROM outlets ORDER BY rowid LIMIT 1");
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

std::optional<Json> Records::outletDoc(const std::string& outletId) {
  auto st = sql_.prepare("SELECT doc FROM outlets WHERE id = ?");
  st.args(outletId);
  if (!st.step()) return std::nullopt;
  return Json::parse(st.text(0));
}

std::optional<Json> Records::outletExtras(const std::string& outletId) {
  // Extras sit in a column apart from the document, so a caller of outletDoc never receives them
  // and has to ask for them here.
  auto st = sql_.prepare("SELECT extras FROM outlets WHERE id = ?");
  st.args(outletId);
  if (!st.step()) return std::nullopt;
  return Json::parse(st.text(0));
}

void Records::insertOutlet(const std::string& outletId, const Json& doc, const Json& extras) {
  // online_enabled and online_seq are not named, so a new outlet starts with whatever the schema
  // gives those columns.
  sql_.prepare("INSERT INTO outlets(id, doc, extras) VALUES(?, ?, ?)").args(outletId, doc.dump(), extras.dump()).run();
}

bool Records::onlineEnabled(const std::string& outletId) {
  auto st = sql_.prepare("SELECT online_enabled FROM outlets WHERE id = ?");
  st.args(outletId);
  // The row test must come first, as there is no column to read without a row. An unknown outlet
  // therefore counts as not enabled.
  return st.step() && st.integer(0) != 0;
}

int64_t Records::nextOnlineSeq(const std::string& outletId) {
  // The update runs before the read, so a counter at 7 becomes 8 and 8 is returned. Both
  // statements belong to the caller's unit of work, and rolling it back takes the number back too.
  // outletId must name an existing outlet.
  sql_.prepare("UPDATE outlets SET online_seq = online_seq + 1 WHERE id = ?").args(outletId).run();
  auto st = sql_.prepare("SELECT online_seq FROM outlets WHERE id = ?");
  st.args(outletId);
  st.step();
  return st.integer(0);
}

// ---- owners and sessions ----

std::optional<OwnerRecord> Records::ownerById(const std::string& ownerId) {
  auto st = sql_.prepare("SELECT id, email, name, password_hash FROM owners WHERE id = ?");
  st.args(ownerId);
  if (!st.step()) return std::nullopt;
  return ownerFrom(st);
}

// Both sides are folded inside the query, so the record carries the address as it was stored, not
// as the caller typed it.
std::optional<OwnerRecord> Records::ownerByEmail(const std::string& email) {
  // lower() folds ASCII letters only, as the column's unique constraint does when it compares.
  auto st = sql_.prepare("SELECT id, email, name, password_hash FROM owners WHERE lower(email) = lower(?)");
  st.args(email);
  if (!st.step()) return std::nullopt;
  return ownerFrom(st);
}

void Records::insertOwner(const OwnerRecord& owner) {
  sql_.prepare("INSERT INTO owners(id, email, name, password_hash) VALUES(?, ?, ?, ?)")
      .args(owner.id, owner.email, owner.name, owner.passwordHash)
      .run();
}

void Records::linkOwnerOutlet(const std::string& ownerId, const std::string& outletId) {
  // This row is all that ownsOutlet and outletsOf go by; inserting the owner and the outlet does
  // not connect them.
  sql_.prepare("INSERT INTO owner_outlets(owner_id, outlet_id) VALUES(?, ?)").args(ownerId, outletId).run();
}

bool Records::ownsOutlet(const std::string& ownerId, const std::string& outletId) {
  auto st = sql_.prepare("SELECT 1 FROM owner_outlets WHERE owner_id = ? AND outlet_id = ?");
  st.args(ownerId, outletId);
  return st.step();
}

std::vector<OutletEntry> Records::outletsOf(const std::string& ownerId) {
  std::vector<OutletEntry> out;
  // The order follows the outlets' rows, not the links', so an outlet made first but linked last
  // still comes first.
  auto st = sql_.prepare(
      "SELECT o.id, o.doc FROM owner_outlets x JOIN outlets o ON o.id = x.outlet_id WHERE x.owner_id = ? "
      "ORDER BY o.rowid");
  st.args(ownerId);
  while (st.step()) out.push_back(OutletEntry{st.text(0), Json::parse(st.text(1))});
  return out;
}

std::optional<SessionRecord> Records::sessionByTokenHash(const std::string& tokenHash) {
  // Revoked and expired sessions are returned like any other, so the caller must check revoked and
  // expiresAt before accepting one.
  auto st = sql_.prepare("SELECT token_hash, owner_id, revoked, expires_at FROM sessions WHERE token_hash = ?");
  st.args(tokenHash);
  if (!st.step()) return std::nullopt;
  return SessionRecord{st.text(0), st.text(1), st.integer(2) != 0, st.integer(3)};
}

void Records::insertSession(const SessionRecord& session, const std::string& deviceName, const std::string& createdAt) {
  // session.revoked is not written; the new row takes the schema's value for it, and revokeSession
  // is what sets it later.
  sql_.prepare("INSERT INTO sessions(token_hash, owner_id, device_name, created_at, expires_at) VALUES(?, ?, ?, ?, ?)")
      .args(session.tokenHash, session.ownerId, deviceName, createdAt, session.expiresAt)
      .run();
}

void Records::revokeSession(const std::string& tokenHash) {
  // The row is marked and kept, so a later lookup finds the session with revoked set instead of
  // finding nothing. Revoking twice leaves the same state.
  sql_.prepare("UPDATE sessions SET revoked = 1 WHERE token_hash = ?").args(tokenHash).run();
}

// ---- staff ----

std::optional<StaffRecord> Records::staffMember(const std::string& outletId, const std::string& userId) {
  // The outlet is part of the condition, so the id of someone on another outlet's staff gives
  // nullopt although the row exists.
  auto st = sql_.prepare("SELECT id, doc, pin_hash FROM staff WHERE id = ? AND outlet_id = ?");
  st.args(userId, outletId);
  if (!st.step()) return std::nullopt;
  return staffFrom(st);
}

std::vector<StaffRecord> Records::staffList(const std::string& outletId) {
  std::vector<StaffRecord> out;
  // The id settles ties, so members with equal positions come out in the same order on every call.
  auto st = sql_.prepare("SELECT id, doc, pin_hash FROM staff WHERE outlet_id = ? ORDER BY position, id");
  st.args(outletId);
  while (st.step()) out.push_back(staffFrom(st));
  return out;
}

void Records::insertStaff(const std::string& outletId, int64_t position, const StaffRecord& staff) {
  // Position and PIN hash have columns of their own: staffList can sort without opening the JSON,
  // and the hash is handed over separately from the document.
  sql_.prepare("INSERT INTO staff(id, outlet_id, position, doc, pin_hash) VALUES(?, ?, ?, ?, ?)")
      .args(staff.id, outletId, position, staff.doc.dump(), staff.pinHash)
      .run();
}

// ---- catalog ----

Json Records::catalogList(const std::string& kind, const std::string& outletId) {
  // Starting from an array means that an outlet without entries gives an empty list and not a null
  // value.
  Json out = Json::array();
  auto st = sql_.prepare("SELECT doc FROM catalog WHERE kind = ? AND outlet_id = ? ORDER BY position, id");
  st.args(kind, outletId);
  while (st.step()) out.push_back(Json::parse(st.text(0)));
  return out;
}

std::optional<Json> Records::catalogDoc(const std::string& kind, const std::string& id) {
  // The kind is part of the key, so an id stored under another kind is not found. The outlet is
  // not, and the result does not name it.
  auto st = sql_.prepare("SELECT doc FROM catalog WHERE kind = ? AND id = ?");
  st.args(kind, id);
  if (!st.step()) return std::nullopt;
  return Json::parse(st.text(0));
}

std::vector<CatalogEntry> Records::catalogEntries(const std::string& kind) {
  std::vector<CatalogEntry> out;
  // Positions are compared across outlets, so their entries mix: two outlets with positions 1 and
  // 2 give both 1s, then both 2s. Each entry carries its outletId to tell them apart.
  auto st = sql_.prepare("SELECT id, outlet_id, doc FROM catalog WHERE kind = ? ORDER BY position");
  st.args(kind);
  while (st.step()) out.push_back(CatalogEntry{st.text(0), st.text(1), Json::parse(st.text(2))});
  return out;
}

void Records::insertCatalogEntry(const std::string& kind, const CatalogEntry& entry, int64_t position) {
  // Only the catalog row is written. Entering the addition in the change log is a separate call to
  // logChange, and the same goes for updating and deleting an entry.
  sql_.prepare("INSERT INTO catalog(kind, id, outlet_id, position, doc) VALUES(?, ?, ?, ?, ?)")
      .args(kind, entry.id, entry.outletId, position, entry.doc.dump())
      .run();
}

void Records::updateCatalogDoc(const std::string& kind, const std::string& id, const Json& doc) {
  // Outlet and position stay as they were, so an edited entry keeps its place in catalogList. If
  // no entry matches, nothing changes.
  sql_.prepare("UPDATE catalog SET doc = ? WHERE kind = ? AND id = ?").args(doc.dump(), kind, id).run();
}

void Records::deleteCatalogEntry(const std::string& kind, const std::string& id) {
  // The row is really removed. The catalog queries sort by position and not by rowid, so deleting
  // here does not upset an order that they depend on.
  sql_.prepare("DELETE FROM catalog WHERE kind = ? AND id = ?").args(kind, id).run();
}

}  // namespace backoffice::store
