#include "tools/backoffice/backoffice.hpp"

#include <algorithm>
#include <cstdio>

#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice {

namespace {

// An owner session only has to last through setting up a terminal.
constexpr int64_t kSessionSeconds = 12 * 3600;
constexpr const char* kAppVersion = "0.1.0";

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

Backoffice::Backoffice(Options options) : opt_(std::move(options)), storage_(store::Storage::open(opt_.dbPath, {opt_.dbConnections})) {}

Backoffice::~Backoffice() = default;

bool Backoffice::hasOutlet() {
  return storage_->read([](Records& r) { return r.hasOutlet(); });
}

std::string Backoffice::firstOutlet(Records& r) {
  auto id = r.firstOutletId();
  if (!id) throw ApiFailure(503, "The back office has no outlet yet.");
  return *id;
}

Json Backoffice::health() {
  Json out{{"status", "ok"}, {"time", nowIso()}, {"version", kAppVersion}, {"database", "ok"}};
  try {
    storage_->ping();
  } catch (const store::DbError& e) {
    std::fprintf(stderr, "quillo-backoffice: health: the database does not answer: %s\n", e.what());
    out["status"] = "unavailable";
    out["database"] = "unreachable";
    out["message"] = "The back office cannot reach its database.";
  }
  return out;
}

void Backoffice::requireDevice(const std::string& deviceToken) {
  storage_->read([&](Records& r) { deviceFor(r, deviceToken); });
}

void Backoffice::requireOwner(const std::string& ownerToken) {
  storage_->read([&](Records& r) { ownerFor(r, ownerToken); });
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

// The account an e-mail names: owners are found by e-mail folding ASCII letters only
// (Records::ownerByEmail), so the same folding makes one key per account.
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

Device Backoffice::deviceFor(Records& r, const std::string& token) {
  if (token.empty()) throw ApiFailure(401, "This device is not signed in. Pair it with the back office.");
  std::string hash = sha256Hex(token);
  auto row = r.deviceByTokenHash(hash);
  if (!row || !constantTimeEquals(row->tokenHash.value_or(""), hash))
    throw ApiFailure(401, "This device is no longer paired. Pair it again.");
  if (row->revoked) throw ApiFailure(401, "This device was removed from the outlet. Pair it again.");
  return Device{row->id, row->outletId, row->name, row->kind, row->seriesPrefix};
}

std::string Backoffice::ownerFor(Records& r, const std::string& token) {
  if (token.empty()) throw ApiFailure(401, "Sign in first.");
  std::string hash = sha256Hex(token);
  auto session = r.sessionByTokenHash(hash);
  if (!session || !constantTimeEquals(session->tokenHash, hash) || session->revoked || session->expiresAt < nowUnix())
    throw ApiFailure(401, "Your session has ended. Sign in again.");
  return session->ownerId;
}

Json Backoffice::deviceJson(Records& r, const std::string& deviceId) {
  auto d = r.deviceById(deviceId);
  if (!d) throw ApiFailure(404, "Device not found.");
  std::string fy = financialYearNow();
  int64_t last = r.lastInvoiceSeq(d->seriesPrefix, fy);
  return Json{{"id", d->id},
              {"name", d->name},
              {"kind", d->kind},
              {"outlet_id", d->outletId},
              {"series_prefix", d->seriesPrefix},
              {"fy", fy},
              {"next_invoice_seq", last + 1},
              {"next_kot_seq", d->kotSeq + 1},
              // Where the device's order summaries, credit notes and Z reports stand, for a terminal that
              // lost its own count.
              {"side_series",
               {{"S", {{"fy", fy}, {"next_seq", r.lastInvoiceSeq(d->seriesPrefix + "/S", fy) + 1}}},
                {"C", {{"fy", fy}, {"next_seq", r.lastInvoiceSeq(d->seriesPrefix + "/C", fy) + 1}}},
                {"Z", {{"fy", fy}, {"next_seq", r.lastInvoiceSeq(d->seriesPrefix + "/Z", fy) + 1}}}}}};
}

// Makes a new device with a series prefix of its own and gives back its token. With
// `replaceByName`, the outlet's devices of the same name and kind are revoked first.
std::string Backoffice::issueDevice(Records& r, const std::string& outletId, const std::string& name,
                                    const std::string& kind, const std::string& appVersion, bool replaceByName,
                                    Json& device) {
  std::string token = newToken();
  std::string hash = sha256Hex(token);
  // A device registered again under the name of one in service takes its place: the old one is
  // revoked and the new one gets a series of its own. Carrying on the old counters would hand out
  // again every number the old device issued offline and the server has not seen yet.
  if (replaceByName) r.revokeDevicesNamed(outletId, name, kind);
  int64_t n = r.deviceCount();
  std::string prefix;
  for (;; ++n) {
    if (n >= kSeriesPrefixes)
      throw ApiFailure(409, "Every bill series of the back office is in use; no further device can be added.");
    prefix = prefixFor(n);
    if (!r.seriesPrefixTaken(prefix)) break;
  }
  store::DeviceRecord d;
  d.id = uuidv7();
  d.outletId = outletId;
  d.name = name;
  d.kind = kind;
  d.appVersion = appVersion;
  d.seriesPrefix = prefix;
  d.tokenHash = hash;
  d.createdAt = nowIso();
  d.lastSeen = nowIso();
  r.insertDevice(d);
  device = deviceJson(r, d.id);
  return token;
}

Json Backoffice::pair(const Json& body, const std::string& clientAddr) {
  std::string code = requiredText(body, "code", "pairing code");
  std::string appVersion = textField(body, "app_version");
  const std::string from = "pair-from:" + clientAddr;
  {
    std::lock_guard books(booksMu_);
    if (tooMany(pairFailures_, from, kPairFailuresPerAddress) || tooMany(pairFailures_, "pair", kPairFailuresOverall))
      throw ApiFailure(429, "Too many wrong pairing codes. Wait a few minutes and try again.");
  }
  // An unknown code is booked as a failure once the unit of work is over; the other refusals
  // are thrown from inside it.
  std::optional<Json> paired = storage_->write([&](Records& r) -> std::optional<Json> {
    auto pc = r.pairingCode(code);
    if (!pc) return std::nullopt;
    if (pc->used) throw fieldError("code", "That pairing code was already used. Ask for a new one.");
    if (pc->expiresAt < nowUnix()) throw fieldError("code", "That pairing code has expired. Ask for a new one.");
    // A code always pairs a new terminal, under the first free "POS n" name.
    std::string name;
    for (int64_t n = 1;; ++n) {
      name = "POS " + std::to_string(n);
      if (!r.deviceNameTaken(pc->outletId, name)) break;
    }
    Json device;
    std::string token = issueDevice(r, pc->outletId, name, "pos", appVersion, false, device);
    r.spendPairingCode(code, nowIso(), device.value("id", ""));
    return Json{{"token", token}, {"device", device}};
  });
  if (!paired) {
    std::lock_guard books(booksMu_);
    noteFailure(pairFailures_, from);
    noteFailure(pairFailures_, "pair");
    throw fieldError("code", "That pairing code is not valid. Check the code in the back office.");
  }
  return *paired;
}

Json Backoffice::login(const Json& body, const std::string& clientAddr) {
  std::string email = requiredText(body, "email", "e-mail address");
  auto pw = body.find("password");
  if (pw == body.end() || !pw->is_string() || pw->get<std::string>().empty())
    throw fieldError("password", "The password is required.");
  std::string deviceName = textField(body, "device_name");
  const std::string account = accountKey(email);
  const std::string from = "login-from:" + clientAddr;
  int64_t accountAt = 0, fromAt = 0;
  {
    std::lock_guard books(booksMu_);
    if (tooMany(pinFailures_, account, kLoginFailuresPerAccount) ||
        tooMany(pinFailures_, from, kLoginFailuresPerAddress))
      throw ApiFailure(429, "Too many failed sign-ins. Wait a few minutes and try again.");
    // Booked as a failure before the hash runs and taken back on success: guesses sent side by
    // side would otherwise all pass the check while their hashes run.
    accountAt = noteFailure(pinFailures_, account);
    fromAt = noteFailure(pinFailures_, from);
  }
  auto owner = storage_->read([&](Records& r) { return r.ownerByEmail(email); });
  // The hash runs outside any unit of work so a sign-in never stalls the terminals' syncs. An
  // unknown e-mail is checked against a dummy hash of the same cost, so timing does not tell.
  std::call_once(dummyOnce_, [this] { dummyHash_ = hashSecret(newToken(), opt_.hashRounds); });
  bool ok = verifySecret(pw->get<std::string>(), owner ? owner->passwordHash : dummyHash_);
  if (!owner || !ok) throw fieldError("email", "These credentials do not match our records.");
  {
    std::lock_guard books(booksMu_);
    forgetFailure(pinFailures_, account, accountAt);
    forgetFailure(pinFailures_, from, fromAt);
  }
  std::string token = newToken();
  store::SessionRecord session{sha256Hex(token), owner->id, false, nowUnix() + kSessionSeconds};
  storage_->write([&](Records& r) { r.insertSession(session, deviceName, nowIso()); });
  return Json{{"token", token}, {"user", {{"id", owner->id}, {"name", owner->name}, {"email", owner->email}}}};
}

Json Backoffice::me(const std::string& ownerToken) {
  return storage_->read([&](Records& r) {
    std::string ownerId = ownerFor(r, ownerToken);
    auto owner = r.ownerById(ownerId);
    if (!owner) throw ApiFailure(401, "Your session has ended. Sign in again.");
    Json user{{"id", ownerId}, {"name", owner->name}, {"email", owner->email}, {"outlet_ids", Json::array()}};
    Json outlets = Json::array();
    for (const auto& o : r.outletsOf(ownerId)) {
      user["outlet_ids"].push_back(o.id);
      outlets.push_back(Json{{"id", o.id}, {"name", pos::str(o.doc, "name")}, {"city", pos::str(o.doc, "city")}});
    }
    return Json{{"user", user}, {"outlets", outlets}};
  });
}

Json Backoffice::registerDevice(const std::string& ownerToken, const Json& body) {
  return storage_->write([&](Records& r) {
    std::string ownerId = ownerFor(r, ownerToken);
    std::string name = requiredText(body, "name", "device name");
    std::string outletId = requiredText(body, "outlet_id", "outlet");
    std::string kind = textField(body, "kind");
    if (kind.empty()) kind = "pos";
    if (kind != "pos") throw fieldError("kind", "Only point-of-sale devices can be registered.");
    std::string appVersion = textField(body, "app_version");
    if (!r.ownsOutlet(ownerId, outletId)) throw ApiFailure(403, "This outlet does not belong to your account.");
    Json device;
    std::string token = issueDevice(r, outletId, name, kind, appVersion, true, device);
    return Json{{"token", token}, {"device", device}};
  });
}

Json Backoffice::logout(const std::string& ownerToken) {
  storage_->write([&](Records& r) {
    ownerFor(r, ownerToken);
    r.revokeSession(sha256Hex(ownerToken));
  });
  return Json{{"message", "Signed out."}};
}

}  // namespace backoffice
