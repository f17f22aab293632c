#include "tools/backoffice/backoffice.hpp"

#include <algorithm>

#include "tools/backoffice/crypto.hpp"

namespace backoffice {

namespace {

// An owner session only has to last through setting up a terminal.
constexpr int64_t kSessionSeconds = 12 * 3600;
constexpr const char* kAppVersion = "0.1.0";

const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS outlets(id TEXT PRIMARY KEY, doc TEXT NOT NULL, extras TEXT NOT NULL,
  online_enabled INTEGER NOT NULL DEFAULT 1, online_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS owners(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL, password_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS owner_outlets(owner_id TEXT NOT NULL, outlet_id TEXT NOT NULL,
  PRIMARY KEY(owner_id, outlet_id));
CREATE TABLE IF NOT EXISTS sessions(token_hash TEXT PRIMARY KEY, owner_id TEXT NOT NULL,
  device_name TEXT, created_at TEXT NOT NULL, expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS devices(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, name TEXT NOT NULL,
  kind TEXT NOT NULL, app_version TEXT, series_prefix TEXT NOT NULL UNIQUE, token_hash TEXT UNIQUE,
  revoked INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, last_seen TEXT,
  kot_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS invoice_seqs(series_prefix TEXT NOT NULL, fy TEXT NOT NULL,
  last_seq INTEGER NOT NULL, PRIMARY KEY(series_prefix, fy));
CREATE TABLE IF NOT EXISTS pairing_codes(code TEXT PRIMARY KEY, outlet_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL, used_at TEXT, device_id TEXT);
CREATE TABLE IF NOT EXISTS catalog(kind TEXT NOT NULL, id TEXT NOT NULL, outlet_id TEXT NOT NULL,
  position INTEGER NOT NULL, doc TEXT NOT NULL, PRIMARY KEY(kind, id));
CREATE TABLE IF NOT EXISTS staff(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, position INTEGER NOT NULL,
  doc TEXT NOT NULL, pin_hash TEXT);
CREATE TABLE IF NOT EXISTS orders(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, version INTEGER NOT NULL,
  status TEXT NOT NULL, doc TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS orders_open ON orders(outlet_id, status);
CREATE TABLE IF NOT EXISTS order_versions(order_id TEXT NOT NULL, version INTEGER NOT NULL,
  device_id TEXT NOT NULL, PRIMARY KEY(order_id, version));
CREATE TABLE IF NOT EXISTS kots(id TEXT PRIMARY KEY, order_id TEXT NOT NULL, device_id TEXT NOT NULL,
  number TEXT NOT NULL UNIQUE, doc TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS invoices(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, order_id TEXT NOT NULL,
  device_id TEXT NOT NULL, number TEXT NOT NULL UNIQUE, public_token TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL, doc TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS payments(id TEXT PRIMARY KEY, invoice_id TEXT NOT NULL, order_id TEXT NOT NULL,
  amount INTEGER NOT NULL, status TEXT NOT NULL, doc TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS payments_invoice ON payments(invoice_id);
CREATE TABLE IF NOT EXISTS moved_lines(line_id TEXT PRIMARY KEY, from_order TEXT NOT NULL,
  to_order TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS invoices_order ON invoices(order_id);
CREATE TABLE IF NOT EXISTS audit(id TEXT PRIMARY KEY, device_id TEXT NOT NULL, doc TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mutations(id TEXT PRIMARY KEY, device_id TEXT NOT NULL, type TEXT,
  status TEXT NOT NULL, result TEXT NOT NULL, at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, outlet_id TEXT NOT NULL,
  entity TEXT NOT NULL, entity_id TEXT NOT NULL, op TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS changes_outlet ON changes(outlet_id, seq);
CREATE TABLE IF NOT EXISTS online_orders(id TEXT PRIMARY KEY, outlet_id TEXT NOT NULL, seq INTEGER NOT NULL,
  status TEXT NOT NULL, doc TEXT NOT NULL, updated_at INTEGER NOT NULL);
)SQL";

}  // namespace

std::string textField(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) throw fieldError(key, std::string("The ") + key + " must be text.");
  std::string s = it->get<std::string>();
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string requiredText(const Json& body, const char* key, const char* label) {
  std::string s = textField(body, key);
  if (s.empty()) throw fieldError(key, std::string("The ") + label + " is required.");
  if (s.size() > 200) throw fieldError(key, std::string("The ") + label + " is too long.");
  return s;
}

namespace {

// Series prefixes are handed out in order: A..Z, then two and three characters. Three
// characters keep an invoice number within 16 characters ("ABC/26-27/000001"); a fourth would
// make seventeen, so there are no more than these.
constexpr int64_t kSeriesPrefixes = 26 + 26 * 36 + 26 * 36 * 36;

std::string prefixFor(int64_t n) {
  static const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (n < 26) return std::string(1, static_cast<char>('A' + n));
  n -= 26;
  if (n < 26 * 36) return std::string(1, static_cast<char>('A' + n / 36)) + alnum[n % 36];
  n -= 26 * 36;
  return std::string(1, static_cast<char>('A' + n / (36 * 36))) + alnum[(n / 36) % 36] + alnum[n % 36];
}

}  // namespace

ApiFailure fieldError(const std::string& field, const std::string& message) {
  Json errors = Json::object();
  errors[field] = Json::array({message});
  return ApiFailure(422, message, errors);
}

std::string htmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Backoffice::Backoffice(Options options)
    : opt_(std::move(options)), db_(opt_.dbPath) {
  db_.exec(kSchema);
}

bool Backoffice::hasOutlet() {
  std::lock_guard lock(mu_);
  auto st = db_.prepare("SELECT 1 FROM outlets LIMIT 1");
  return st.step();
}

std::string Backoffice::firstOutlet() {
  auto st = db_.prepare("SELECT id FROM outlets ORDER BY rowid LIMIT 1");
  if (!st.step()) throw ApiFailure(503, "The back office has no outlet yet.");
  return st.text(0);
}

int64_t Backoffice::cursorOf(const std::string& outletId) {
  auto st = db_.prepare("SELECT COALESCE(MAX(seq), 0) FROM changes WHERE outlet_id = ?");
  st.args(outletId);
  st.step();
  return st.integer(0);
}

void Backoffice::logChange(const std::string& outletId, const std::string& entity, const std::string& id,
                           const char* op) {
  db_.prepare("INSERT INTO changes(outlet_id, entity, entity_id, op) VALUES(?, ?, ?, ?)")
      .args(outletId, entity, id, op)
      .run();
}

Json Backoffice::health() {
  return Json{{"status", "ok"}, {"time", nowIso()}, {"version", kAppVersion}};
}

void Backoffice::requireDevice(const std::string& deviceToken) {
  std::lock_guard lock(mu_);
  deviceFor(deviceToken);
}

void Backoffice::requireOwner(const std::string& ownerToken) {
  std::lock_guard lock(mu_);
  ownerFor(ownerToken);
}

// ---- failure books (wrong PINs, passwords and pairing codes) ----

namespace {

// Wrong passwords within a book's ten minutes: for one account whatever the spelling of its
// e-mail, and from one client address whichever accounts it tries.
constexpr size_t kLoginFailuresPerAccount = 10;
constexpr size_t kLoginFailuresPerAddress = 20;
// Wrong pairing codes from one client address, so that a flood from one place does not stop the
// outlet's other terminals from pairing. All addresses together stay under a ceiling that keeps
// a six-digit code out of reach: 500 guesses in ten minutes against a million codes.
constexpr size_t kPairFailuresPerAddress = 20;
constexpr size_t kPairFailuresOverall = 500;

// The account an e-mail names: the owners table compares e-mails with SQLite's NOCASE, which
// folds ASCII letters only, so the same folding makes one key per account.
std::string accountKey(const std::string& email) {
  std::string key = "login:";
  for (char c : email) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return key;
}

}  // namespace

bool Backoffice::tooMany(std::map<std::string, std::vector<int64_t>>& book, const std::string& key, size_t limit) {
  auto it = book.find(key);
  if (it == book.end()) return false;
  int64_t since = nowUnix() - 600;
  std::erase_if(it->second, [since](int64_t t) { return t < since; });
  return it->second.size() >= limit;
}

int64_t Backoffice::noteFailure(std::map<std::string, std::vector<int64_t>>& book, const std::string& key) {
  int64_t now = nowUnix();
  // Random e-mail addresses must not grow the book without end.
  if (book.size() > 1000)
    std::erase_if(book, [now](const auto& kv) { return kv.second.empty() || kv.second.back() < now - 600; });
  book[key].push_back(now);
  return now;
}

void Backoffice::forgetFailure(std::map<std::string, std::vector<int64_t>>& book, const std::string& key,
                               int64_t at) {
  auto it = book.find(key);
  if (it == book.end()) return;
  auto& times = it->second;
  if (auto t = std::find(times.rbegin(), times.rend(), at); t != times.rend()) times.erase(std::next(t).base());
}

// ---- devices and owners ----

Device Backoffice::deviceFor(const std::string& token) {
  if (token.empty()) throw ApiFailure(401, "This device is not signed in. Pair it with the back office.");
  std::string hash = sha256Hex(token);
  auto st = db_.prepare(
      "SELECT id, outlet_id, name, kind, series_prefix, token_hash, revoked FROM devices WHERE token_hash = ?");
  st.args(hash);
  if (!st.step() || !constantTimeEquals(st.text(5), hash))
    throw ApiFailure(401, "This device is no longer paired. Pair it again.");
  if (st.integer(6) != 0) throw ApiFailure(401, "This device was removed from the outlet. Pair it again.");
  Device d{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4)};
  return d;
}

std::string Backoffice::ownerFor(const std::string& token) {
  if (token.empty()) throw ApiFailure(401, "Sign in first.");
  std::string hash = sha256Hex(token);
  auto st = db_.prepare("SELECT owner_id, token_hash, revoked, expires_at FROM sessions WHERE token_hash = ?");
  st.args(hash);
  if (!st.step() || !constantTimeEquals(st.text(1), hash) || st.integer(2) != 0 || st.integer(3) < nowUnix())
    throw ApiFailure(401, "Your session has ended. Sign in again.");
  return st.text(0);
}

Json Backoffice::deviceJson(const std::string& deviceId) {
  auto st = db_.prepare("SELECT id, name, kind, series_prefix, kot_seq, outlet_id FROM devices WHERE id = ?");
  st.args(deviceId);
  if (!st.step()) throw ApiFailure(404, "Device not found.");
  std::string prefix = st.text(3);
  std::string fy = financialYearNow();
  auto seq = db_.prepare("SELECT last_seq FROM invoice_seqs WHERE series_prefix = ? AND fy = ?");
  seq.args(prefix, fy);
  int64_t last = seq.step() ? seq.integer(0) : 0;
  return Json{{"id", st.text(0)},          {"name", st.text(1)},         {"kind", st.text(2)},
              {"outlet_id", st.text(5)},   {"series_prefix", prefix},    {"fy", fy},
              {"next_invoice_seq", last + 1}, {"next_kot_seq", st.integer(4) + 1}};
}

// Makes a new device with its own series prefix, or hands a new token to the outlet's device of
// the same name and kind: that device keeps its prefix and counters, so a re-paired terminal
// continues its numbering instead of reissuing numbers the server already holds.
std::string Backoffice::issueDevice(const std::string& outletId, const std::string& name, const std::string& kind,
                                    const std::string& appVersion, bool replaceByName, Json& device) {
  std::string token = newToken();
  std::string hash = sha256Hex(token);
  // A device registered again under the name of one in service takes its place: the old one is
  // revoked and the new one gets a series of its own. Carrying on the old counters would hand out
  // again every number the old device issued offline and the server has not seen yet.
  if (replaceByName)
    db_.prepare("UPDATE devices SET revoked = 1, token_hash = NULL WHERE outlet_id = ? AND name = ? AND kind = ? "
                "AND revoked = 0")
        .args(outletId, name, kind)
        .run();
  auto count = db_.prepare("SELECT COUNT(*) FROM devices");
  count.step();
  int64_t n = count.integer(0);
  std::string prefix;
  for (;; ++n) {
    if (n >= kSeriesPrefixes)
      throw ApiFailure(409, "Every bill series of the back office is in use; no further device can be added.");
    prefix = prefixFor(n);
    auto used = db_.prepare("SELECT 1 FROM devices WHERE series_prefix = ?");
    used.args(prefix);
    if (!used.step()) break;
  }
  std::string id = uuidv7();
  db_.prepare(
         "INSERT INTO devices(id, outlet_id, name, kind, app_version, series_prefix, token_hash, created_at, "
         "last_seen) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .args(id, outletId, name, kind, appVersion, prefix, hash, nowIso(), nowIso())
      .run();
  device = deviceJson(id);
  return token;
}

Json Backoffice::pair(const Json& body, const std::string& clientAddr) {
  std::lock_guard lock(mu_);
  std::string code = requiredText(body, "code", "pairing code");
  std::string appVersion = textField(body, "app_version");
  const std::string from = "pair-from:" + clientAddr;
  if (tooMany(pairFailures_, from, kPairFailuresPerAddress) || tooMany(pairFailures_, "pair", kPairFailuresOverall))
    throw ApiFailure(429, "Too many wrong pairing codes. Wait a few minutes and try again.");
  Tx tx(db_);
  auto st = db_.prepare("SELECT outlet_id, expires_at, used_at FROM pairing_codes WHERE code = ?");
  st.args(code);
  if (!st.step()) {
    noteFailure(pairFailures_, from);
    noteFailure(pairFailures_, "pair");
    throw fieldError("code", "That pairing code is not valid. Check the code in the back office.");
  }
  std::string outletId = st.text(0);
  int64_t expires = st.integer(1);
  bool used = !st.isNull(2);
  if (used) throw fieldError("code", "That pairing code was already used. Ask for a new one.");
  if (expires < nowUnix()) throw fieldError("code", "That pairing code has expired. Ask for a new one.");
  // A code always pairs a new terminal, under the first free "POS n" name.
  std::string name;
  for (int64_t n = 1;; ++n) {
    name = "POS " + std::to_string(n);
    auto taken = db_.prepare("SELECT 1 FROM devices WHERE outlet_id = ? AND name = ?");
    taken.args(outletId, name);
    if (!taken.step()) break;
  }
  Json device;
  std::string token = issueDevice(outletId, name, "pos", appVersion, false, device);
  db_.prepare("UPDATE pairing_codes SET used_at = ?, device_id = ? WHERE code = ?")
      .args(nowIso(), device.value("id", ""), code)
      .run();
  tx.commit();
  return Json{{"token", token}, {"device", device}};
}

Json Backoffice::login(const Json& body, const std::string& clientAddr) {
  std::string email = requiredText(body, "email", "e-mail address");
  auto pw = body.find("password");
  if (pw == body.end() || !pw->is_string() || pw->get<std::string>().empty())
    throw fieldError("password", "The password is required.");
  std::string deviceName = textField(body, "device_name");
  const std::string account = accountKey(email);
  const std::string from = "login-from:" + clientAddr;
  std::string ownerId, stored;
  int64_t accountAt = 0, fromAt = 0;
  {
    std::lock_guard lock(mu_);
    if (tooMany(pinFailures_, account, kLoginFailuresPerAccount) ||
        tooMany(pinFailures_, from, kLoginFailuresPerAddress))
      throw ApiFailure(429, "Too many failed sign-ins. Wait a few minutes and try again.");
    // Booked as a failure before the hash runs and taken back on success: guesses sent side by
    // side would otherwise all pass the check while their hashes run.
    accountAt = noteFailure(pinFailures_, account);
    fromAt = noteFailure(pinFailures_, from);
    auto st = db_.prepare("SELECT id, password_hash FROM owners WHERE email = ?");
    st.args(email);
    if (st.step()) {
      ownerId = st.text(0);
      stored = st.text(1);
    }
  }
  // The hash runs outside the lock so a sign-in never stalls the terminals' syncs. An unknown
  // e-mail is checked against a dummy hash of the same cost, so timing does not tell.
  std::call_once(dummyOnce_, [this] { dummyHash_ = hashSecret(newToken(), opt_.hashRounds); });
  bool ok = verifySecret(pw->get<std::string>(), stored.empty() ? dummyHash_ : stored);
  std::lock_guard lock(mu_);
  if (ownerId.empty() || !ok) throw fieldError("email", "These credentials do not match our records.");
  forgetFailure(pinFailures_, account, accountAt);
  forgetFailure(pinFailures_, from, fromAt);
  std::string token = newToken();
  db_.prepare("INSERT INTO sessions(token_hash, owner_id, device_name, created_at, expires_at) VALUES(?, ?, ?, ?, ?)")
      .args(sha256Hex(token), ownerId, deviceName, nowIso(), nowUnix() + kSessionSeconds)
      .run();
  auto st = db_.prepare("SELECT name, email FROM owners WHERE id = ?");
  st.args(ownerId);
  st.step();
  return Json{{"token", token}, {"user", {{"id", ownerId}, {"name", st.text(0)}, {"email", st.text(1)}}}};
}

Json Backoffice::me(const std::string& ownerToken) {
  std::lock_guard lock(mu_);
  std::string ownerId = ownerFor(ownerToken);
  auto st = db_.prepare("SELECT name, email FROM owners WHERE id = ?");
  st.args(ownerId);
  if (!st.step()) throw ApiFailure(401, "Your session has ended. Sign in again.");
  Json user{{"id", ownerId}, {"name", st.text(0)}, {"email", st.text(1)}, {"outlet_ids", Json::array()}};
  Json outlets = Json::array();
  auto os = db_.prepare(
      "SELECT o.id, o.doc FROM owner_outlets x JOIN outlets o ON o.id = x.outlet_id WHERE x.owner_id = ? "
      "ORDER BY o.rowid");
  os.args(ownerId);
  while (os.step()) {
    Json doc = Json::parse(os.text(1));
    user["outlet_ids"].push_back(os.text(0));
    outlets.push_back(Json{{"id", os.text(0)}, {"name", pos::str(doc, "name")}, {"city", pos::str(doc, "city")}});
  }
  return Json{{"user", user}, {"outlets", outlets}};
}

Json Backoffice::registerDevice(const std::string& ownerToken, const Json& body) {
  std::lock_guard lock(mu_);
  std::string ownerId = ownerFor(ownerToken);
  std::string name = requiredText(body, "name", "device name");
  std::string outletId = requiredText(body, "outlet_id", "outlet");
  std::string kind = textField(body, "kind");
  if (kind.empty()) kind = "pos";
  if (kind != "pos") throw fieldError("kind", "Only point-of-sale devices can be registered.");
  std::string appVersion = textField(body, "app_version");
  auto own = db_.prepare("SELECT 1 FROM owner_outlets WHERE owner_id = ? AND outlet_id = ?");
  own.args(ownerId, outletId);
  if (!own.step()) throw ApiFailure(403, "This outlet does not belong to your account.");
  Tx tx(db_);
  Json device;
  std::string token = issueDevice(outletId, name, kind, appVersion, true, device);
  tx.commit();
  return Json{{"token", token}, {"device", device}};
}

Json Backoffice::logout(const std::string& ownerToken) {
  std::lock_guard lock(mu_);
  ownerFor(ownerToken);
  db_.prepare("UPDATE sessions SET revoked = 1 WHERE token_hash = ?").args(sha256Hex(ownerToken)).run();
  return Json{{"message", "Signed out."}};
}

}  // namespace backoffice
