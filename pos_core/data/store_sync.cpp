// The server link: pairing, the bootstrap, pulls and merges, pushes with their verdicts, and the
// sync loop that drives them.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "pos_core/core/async.hpp"
#include "pos_core/core/json_text.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/data/wire.hpp"
#include "pos_core/domain/catalog.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

namespace {

constexpr std::chrono::milliseconds kPushTimeout{30000};
constexpr std::chrono::milliseconds kHealthTimeout{4000};

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The reply's "token" as text, or a refusal the setup screen can show.
std::string tokenOf(const Json& reply) {
  std::string token = str(reply, "token");
  if (token.empty()) throw ApiError(0, "The server did not send a device token");
  return token;
}

// Whole lists merged by "id": stored entries keep their place, a newer one with the same id
// replaces it there, new ids are appended in the reply's order.
Json mergeById(const Json& stored, const Json& incoming) {
  Json out = stored.is_array() ? stored : Json::array();
  if (!incoming.is_array()) return out;
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < out.size(); ++i) at.emplace(field(out[i], "id").dump(), i);
  for (const Json& e : incoming) {
    std::string key = field(e, "id").dump();
    auto it = at.find(key);
    if (it != at.end()) {
      out[it->second] = e;
    } else {
      at.emplace(std::move(key), out.size());
      out.push_back(e);
    }
  }
  return out;
}

// "2.1 MB": bytes in units of 1024 × 1024, as the server counts its limit.
std::string megabytes(size_t bytes) {
  const size_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// What a mutation is, for a message about it.
std::string changeWhat(const Json& mutation) {
  const std::string type = str(mutation, "type");
  if (type == wire::orderUpsert) return "An order change";
  if (type == wire::invoiceIssue) return "A bill";
  if (type == wire::paymentRecord) return "A payment";
  if (type == wire::kotCreate) return "A kitchen ticket";
  if (type == wire::auditEvent) return "An audit record";
  return "A change";
}

std::vector<std::string> idsOf(const std::vector<Json>& mutations) {
  std::vector<std::string> ids;
  ids.reserve(mutations.size());
  for (const Json& m : mutations) ids.push_back(str(m, "id"));
  return ids;
}

// Statuses by which a server refuses a whole push for what it holds: splitting the batch finds
// the mutation it cannot take.
bool refusesContent(int status) { return status == 400 || status == 413 || status == 422; }

// The outlet data lists whose entries are checked before the terminal keeps them.
constexpr const char* kCheckedLists[] = {"items", "categories", "tables", "printers", "floors", "staff", "discounts"};

// A pull follows "has_more" for at most this many pages in one go; the stored cursor lets the
// next pull carry on, so a server that keeps saying "more" cannot hold the sync loop.
constexpr int kMaxPullPages = 200;

std::string idForLog(const Json& entry) {
  const Json& id = field(entry, "id");
  std::string text = id.is_string() ? id.get<std::string>() : id.dump();
  if (text.size() > 64) {
    text.resize(64);
    text += "...";
  }
  return text;
}

// The entries of the server's list that the terminal can keep. One it cannot is logged and
// left out; when `stored` (the list a whole-list reply replaces) has an entry of the same id,
// that copy stays in its place instead.
Json keptEntries(const char* list, const Json& incoming, const Json& stored) {
  if (!incoming.is_array()) return incoming;
  Json kept = Json::array();
  for (const Json& e : incoming) {
    std::optional<std::string> problem = catalogEntryProblem(list, e);
    if (!problem) {
      kept.push_back(e);
      continue;
    }
    g_warning("sync: refused an entry of \"%s\" from the server (id %s): %s", list, idForLog(e).c_str(),
              problem->c_str());
    if (!stored.is_array() || !e.is_object()) continue;
    for (const Json& old : stored)
      if (old.is_object() && field(old, "id") == field(e, "id") && !field(e, "id").is_null()) {
        kept.push_back(old);
        break;
      }
  }
  return kept;
}

void removeById(Json& list, const Json& id) {
  if (!list.is_array()) return;
  Json kept = Json::array();
  for (Json& e : list)
    if (field(e, "id") != id) kept.push_back(std::move(e));
  list = std::move(kept);
}

}  // namespace

const std::string& PosStore::serverUrl() const { return _api.baseUrl; }

// ---- pairing ----

Task<void> PosStore::setServer(std::string url) {
  std::string clean = withoutTrailingSlashes(std::string(trimText(url)));
  _api.baseUrl = clean;
  _db.setKvJson("server", clean);
  co_return;
}

// Requests are built before they are awaited: GCC 12 mishandles braced temporaries inside a
// co_await expression.
Task<void> PosStore::pair(std::string code) {
  ApiCall how;
  how.body = Json{{"code", std::string(trimText(code))}, {"app_version", kAppVersion}};
  how.noAuth = true;
  Json reply = co_await _api.call("pos/pair", std::move(how));
  co_await _adoptToken(tokenOf(reply));
}

Task<void> PosStore::registerWithOwner(std::string email, std::string password, std::string deviceName) {
  ApiCall loginCall;
  loginCall.body = Json{{"email", email}, {"password", password}, {"device_name", "pos-setup"}};
  loginCall.noAuth = true;
  password.clear();
  Json login = co_await _api.call("auth/login", std::move(loginCall));
  const std::string owner = tokenOf(login);
  ApiCall meCall;
  meCall.auth = owner;
  Json me = co_await _api.call("me", std::move(meCall));

  Json outletId;
  const Json& outlets = field(me, "outlets");
  if (outlets.is_array() && !outlets.empty()) outletId = field(outlets.front(), "id");
  if (outletId.is_null()) {
    const Json& ids = field(field(me, "user"), "outlet_ids");
    if (ids.is_array() && !ids.empty()) outletId = ids.front();
  }
  if (outletId.is_null()) throw ApiError(0, "No outlet found for this account. Add one in the admin panel first.");

  ApiCall registerCall;
  registerCall.body = Json{{"name", deviceName}, {"outlet_id", outletId}, {"kind", "pos"}, {"app_version", kAppVersion}};
  registerCall.auth = owner;
  Json registered = co_await _api.call("pos/register-device", std::move(registerCall));
  // The owner's session ends here whatever the server says to it.
  ApiCall logoutCall;
  logoutCall.method = "POST";
  logoutCall.auth = owner;
  try {
    co_await _api.call("auth/logout", std::move(logoutCall));
  } catch (const ApiError&) {
  }
  co_await _adoptToken(tokenOf(registered));
}

std::optional<std::string> PosStore::_keepUnsynced() {
  std::vector<Json> queued = _db.outboxAll();
  std::vector<Json> dead = _db.deadAll();
  if (queued.empty() && dead.empty()) return std::nullopt;
  Json doc{{"server", _api.baseUrl}, {"saved_at", _now()}, {"outbox", queued}, {"dead", dead}};
  std::string stamp = _now();
  for (char& c : stamp)
    if (c == ':') c = '-';  // a file name without colons travels to any disk
  std::filesystem::path file = _db.path().parent_path() / ("unsynced-" + stamp + ".json");
  std::string text = jsonText(doc);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Could not save the unsent changes to " + file.string());
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (ok && left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  // Without the copy on disk the wipe must not happen: the caller stops here.
  if (!ok) throw std::runtime_error("Could not save the unsent changes to " + file.string());
  return file.string();
}

void PosStore::_forgetDevice() {
  std::optional<std::string> kept = _keepUnsynced();
  ++_pairing;
  const std::string server = _api.baseUrl;
  _db.wipe();
  _db.setKvJson("server", server);
  _orders.clear();
  _invoices.clear();
  _payments.clear();
  _series.reset();
  _activeOrderId.reset();
  _pendingCount = 0;
  _deadCount = 0;
  _flushing = false;
  _pulling = false;
  _inbox = Json::array();
  _inboxEnabled = false;
  _lastSyncAt.reset();
  _notify(Change::orders | Change::activeOrder | Change::counts | Change::outlet | Change::inbox);
  if (kept) toast("Unsent changes were saved to " + *kept);
}

Task<void> PosStore::_adoptToken(std::string token) {
  _forgetDevice();
  _db.setKvJson("token", token);
  _api.token = token;
  co_await refreshBootstrap();
  _go(Screen::lock);
  _startSync();
}

Task<void> PosStore::unpair() {
  _timers->cancel(_syncTimer);
  _syncTimer = 0;
  _forgetDevice();
  _api.token.reset();
  _boot = nullptr;
  _staff = nullptr;
  _notify(Change::outlet | Change::staff);
  _go(Screen::setup);
  co_return;
}

// ---- bootstrap and pull ----

Task<void> PosStore::refreshBootstrap() {
  const uint64_t pairing = _pairing;
  Json reply = co_await _api.call("pos/bootstrap");
  if (pairing != _pairing) co_return;  // an answer for a pairing that is gone
  if (!reply.is_object()) throw std::runtime_error("The server's outlet data is not readable");
  // Entries the terminal cannot keep (a negative price, a name of megabytes) are left out, and
  // the last good copy of each stays; without any usable outlet the reply is refused whole.
  for (const char* list : kCheckedLists)
    if (reply.contains(list)) reply[list] = keptEntries(list, reply[list], field(_boot, list));
  if (std::optional<std::string> problem = outletProblem(field(reply, "outlet"))) {
    const Json& stored = field(_boot, "outlet");
    if (!stored.is_object())
      throw std::runtime_error("The server's outlet data is not usable (the outlet: " + *problem + ")");
    g_warning("sync: kept the stored outlet; the server's is not usable: %s", problem->c_str());
    reply["outlet"] = stored;
  }
  // The numbering is worked out before anything is stored: a reply without a usable "device"
  // leaves the last good bootstrap in place.
  std::optional<DeviceSeries> local;
  if (Json stored = _db.kvJson("series"); !stored.is_null())
    local = deviceSeriesFromJson(stored);
  else
    local = _series;
  DeviceSeries series;
  try {
    series = reconcileSeries(field(reply, "device"), local, _clock.now());
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("The server's outlet data has no usable device numbering (") + e.what() +
                             ")");
  }
  {
    auto tx = _db.transaction();
    _db.setKvJson("boot", reply);
    _db.setKvJson("series", toJson(series));
    tx.commit();
  }
  _series = std::move(series);
  Json open = field(reply, "open_orders");
  _boot = std::move(reply);
  _notify(Change::outlet);
  if (open.is_array()) {
    auto tx = _db.transaction();  // one commit for the lot, not one per order
    for (const Json& order : open) _mergeServerOrderNow(order);
    tx.commit();
  }
  _online = true;
  _synced();
  _notify(Change::counts);
}

void PosStore::_synced() {
  _lastSyncAt = _now();
  _db.setKvJson("last_sync_at", *_lastSyncAt);
}

Task<void> PosStore::pull() {
  if (_pulling) co_return;  // cursors are stored in order: one pull at a time
  _pulling = true;
  struct Done {
    PosStore& s;
    uint64_t pairing;
    ~Done() {
      if (pairing == s._pairing) s._pulling = false;
    }
  } done{*this, _pairing};
  const uint64_t pairing = _pairing;

  int pages = 0;
  for (bool more = true; more;) {
    int64_t cursor = 0;
    if (Json stored = _db.kvJson("cursor"); stored.is_number_integer())
      cursor = stored.get<int64_t>();
    else if (const Json& c = field(_boot, "cursor"); c.is_number_integer())
      cursor = c.get<int64_t>();

    Json reply;
    bool offline = false, refused = false;
    try {
      reply = co_await _api.call("pos/sync/pull?since=" + std::to_string(cursor));
    } catch (const ApiError& e) {
      offline = e.offline;
      refused = !e.offline;
    }
    if (pairing != _pairing) co_return;
    if (offline) {
      _online = false;
      _notify(Change::counts);
      co_return;
    }
    if (refused) co_return;  // the push notices a lost pairing; a pull only waits for the next turn
    if (!reply.is_object()) throw std::runtime_error("The server's changes are not readable");

    const Json& c = field(reply, "cursor");
    more = field(reply, "has_more") == true;
    // Another page only from a cursor that moved on: asking again from the same place would
    // bring the same page for ever.
    const std::optional<int64_t> to =
        c.is_number_integer() ? wholeNumber(c, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())
                              : std::nullopt;
    const bool advanced = to && *to > cursor;
    if (more && !advanced) {
      g_warning("sync: the server has more changes but its cursor did not move past %lld; the next pull asks again",
                static_cast<long long>(cursor));
      more = false;
    }
    if (more && ++pages >= kMaxPullPages) more = false;

    // A page commits whole: its orders, the outlet data and the cursor. Only the last page of
    // a pull waits for the disk: what a power cut takes of the pages before it (cursor
    // included, the log keeps its order) is pulled again.
    auto tx = more ? _db.lazyTransaction() : _db.transaction();
    // Orders first: their table names come from the bootstrap as it was before this pull.
    if (const Json& orders = field(reply, "orders"); orders.is_array())
      for (const Json& order : orders) _mergeServerOrderNow(order);

    // Most pages hold only orders; the outlet data is copied and written again only for a page
    // that changes it.
    bool outletChanged = !field(reply, "outlet").is_null() || !field(reply, "discounts").is_null();
    for (const char* key : {"tables", "items", "categories", "printers", "deleted"})
      if (const Json& list = field(reply, key); !list.is_null() && !(list.is_array() && list.empty()))
        outletChanged = true;
    if (_boot.is_object() && outletChanged) {
      Json next = _boot;
      // An entry the terminal cannot keep is left out of the merge: the stored copy stays.
      for (const char* key : {"tables", "items", "categories", "printers"})
        next[key] = mergeById(field(_boot, key), keptEntries(key, field(reply, key), Json()));
      if (const Json& outlet = field(reply, "outlet"); !outlet.is_null()) {
        if (std::optional<std::string> problem = outletProblem(outlet))
          g_warning("sync: kept the stored outlet; the server's is not usable: %s", problem->c_str());
        else
          next["outlet"] = outlet;
      }
      if (const Json& discounts = field(reply, "discounts"); !discounts.is_null())
        next["discounts"] = keptEntries("discounts", discounts, field(_boot, "discounts"));
      if (const Json& deleted = field(reply, "deleted"); deleted.is_array())
        for (const Json& d : deleted) {
          const std::string entity = str(d, "entity");
          if (entity == "item") removeById(next["items"], field(d, "id"));
          if (entity == "category") removeById(next["categories"], field(d, "id"));
        }
      _db.setKvJson("boot", next);
      _boot = std::move(next);
      _notify(Change::outlet);
    }
    if (c.is_number_integer()) _db.setKvJson("cursor", c);
    _synced();
    tx.commit();
    _online = true;
    _notify(Change::counts);
  }
}

Task<void> PosStore::_mergeServerOrder(Json server) {
  _mergeServerOrderNow(server);
  co_return;
}

namespace {

int statusRank(const std::string& s) {
  // An order ended with its cancelled bill, or merged into another, never opens again.
  if (s == order_status::cancelled || s == order_status::merged) return 3;
  if (s == order_status::paid) return 2;
  if (s == order_status::billed) return 1;
  return 0;
}

}  // namespace

void PosStore::_mergeServerOrderNow(const Json& server) {
  if (!server.is_object()) return;
  const std::string id = str(server, "id");
  if (id.empty()) return;
  // Another outlet's order has no place on this outlet's tables.
  const Json& outletId = field(outlet(), "id");
  if (const Json& theirs = field(server, "outlet_id"); !theirs.is_null() && !outletId.is_null() && theirs != outletId) {
    g_warning("sync: order %s of another outlet ignored", id.c_str());
    return;
  }
  const std::string& status = str(server, "status");
  if (status != order_status::open && status != order_status::billed && status != order_status::paid &&
      status != order_status::cancelled && status != order_status::merged) {
    g_warning("sync: order %s with an unknown status ignored", id.c_str());
    return;
  }
  // The local copy wins until its own changes have reached the server.
  if (_db.outboxCount(id) > 0) return;
  const Json* local = _orders.find(id);
  const Json& version = field(server, "version");
  if (local && int64(*local, "server_version", 0) >= int64(server, "version", 0) &&
      field(*local, "status") == field(server, "status"))
    return;
  // A bill closes its order: no answer reopens it or changes what it holds. Only a cancelled
  // bill would, and that is the server's to decide through the bill, not through a stale copy.
  // A bill cancelled on another terminal: the order comes back open, naming the bills it had. A
  // terminal that billed the order itself holds the bill; one that only heard of it does not.
  const Json& gone = field(server, "cancelled_invoice_ids");
  auto named = [&gone](const Json& invoiceId) {
    return gone.is_array() && std::find(gone.begin(), gone.end(), invoiceId) != gone.end();
  };
  const Json* cancelledHere = nullptr;
  if (const Json* inv = local ? invoiceFor(id) : nullptr;
      inv && str(*inv, "status") != invoice_status::cancelled && named(field(*inv, "id")))
    cancelledHere = inv;
  const bool reopenedThere = local && gone.is_array() && !gone.empty() &&
                             (field(*local, "invoice_id").is_null() || named(field(*local, "invoice_id")));
  if (cancelledHere) {
    Json copy = *cancelledHere;
    copy["status"] = invoice_status::cancelled;
    const std::string invoiceId = str(copy, "id");
    // Its payments were given back there; the refunds are that terminal's records.
    for (Json& back : paymentsOn(invoiceId, payment_status::success)) {
      back["status"] = payment_status::refunded;
      _db.put("payments", back, str(back, "received_at"));
      const std::string pid = str(back, "id");
      _payments.put(pid, std::move(back));
    }
    _db.put("invoices", copy, str(copy, "issued_at"));
    _invoices.put(invoiceId, std::move(copy));
  }
  if (local && statusRank(str(*local, "status")) > statusRank(status)) {
    const Json* inv = invoiceFor(id);
    if (!reopenedThere && (!inv || str(*inv, "status") != invoice_status::cancelled)) {
      g_warning("sync: a %s copy of the %s order %s ignored", status.c_str(), str(*local, "status").c_str(),
                id.c_str());
      return;
    }
  }

  Json merged = local ? *local : Json{{"invoice_id", nullptr}, {"staff_name", nullptr}, {"kot_ids", Json::array()}};
  for (auto& [key, value] : server.items()) merged[key] = value;
  merged["server_version"] = version;
  Json tableName = local ? field(*local, "table_name") : Json();
  for (const Json& t : tables())
    if (field(t, "id") == field(server, "table_id")) {
      tableName = field(t, "name");
      break;
    }
  merged["table_name"] = std::move(tableName);
  merged["invoice_id"] = local ? field(*local, "invoice_id") : Json();
  // Open again after its bill was cancelled: the next bill is a new one.
  if (const Json* inv = local ? invoiceFor(id) : nullptr;
      inv && str(*inv, "status") == invoice_status::cancelled && status == order_status::open)
    merged["invoice_id"] = nullptr;
  const Json& kots = local ? field(*local, "kot_ids") : Json();
  merged["kot_ids"] = kots.is_array() ? kots : Json::array();
  _db.put("orders", merged);
  _orders.put(id, std::move(merged));
  _notify(Change::orders);
}

// ---- push ----

Task<void> PosStore::flush() {
  if (_flushing || !_api.token) co_return;
  _flushing = true;
  const uint64_t pairing = _pairing;
  struct Done {
    PosStore& s;
    uint64_t pairing;
    ~Done() {
      if (pairing != s._pairing) return;
      s._flushing = false;
      try {
        s._pendingCount = s._db.outboxCount();
        s._deadCount = s._db.deadCount();
      } catch (const std::exception& e) {
        g_warning("sync: %s", e.what());
      }
      s._notify(Change::counts);
    }
  } done{*this, pairing};
  _notify(Change::counts);
  LocalDb::CheckpointHold hold(_db);

  // How many mutations one request may carry: halved while the server refuses batches as a
  // whole, so that a mutation it cannot take ends up alone; doubled again after each answer.
  size_t cap = kPushBatch;
  bool splitShown = false;
  // Reads the batch after queue position `after` and marks it sent, in the caller's
  // transaction. From its first send on, a mutation takes no further changes (a server answers
  // a replayed id with its first result).
  auto take = [&](int64_t after) {
    for (;;) {
      LocalDb::PushBatch next = _db.pushBatch(static_cast<int>(cap), kPushBatchBytes, after);
      const std::vector<Json>& batch = next.mutations;
      // A mutation larger than any request the server takes would hold up everything after it.
      if (batch.size() == 1 && next.bytes > kPushBatchBytes) {
        if (const size_t body = next.body.size(); body > kServerBodyLimit) {
          _setAside(next.whole(0), changeWhat(batch.front()) + " is too large to send (" + megabytes(body) +
                                       "; the server takes at most " + megabytes(kServerBodyLimit) + ")");
          continue;
        }
      }
      if (!batch.empty()) _db.markSent(idsOf(batch));
      return next;
    }
  };
  // Keeps an answered batch's verdicts, in the caller's transaction; what the server rejected
  // is told afterwards.
  std::vector<std::string> rejected;
  auto keepVerdicts = [&](const LocalDb::PushBatch& sent, const Json& reply) {
    const std::vector<Json>& batch = sent.mutations;
    std::unordered_map<std::string, size_t> byId;
    for (size_t i = 0; i < batch.size(); ++i) byId.emplace(str(batch[i], "id"), i);
    _synced();
    const Json& results = field(reply, "results");
    if (!results.is_array()) return;
    for (const Json& r : results) {
      auto it = byId.find(str(r, "id"));
      if (it == byId.end()) continue;
      const size_t i = it->second;
      const Json& mutation = batch[i];
      byId.erase(it);
      if (str(r, "status") == "rejected") {
        const Json& m = field(r, "message");
        std::string message = m.is_string() ? m.get<std::string>() : m.dump();
        _db.toDead(sent.whole(i), message);
        rejected.push_back(std::move(message));
      } else {
        _db.removeOutbox(str(mutation, "id"));
        _onEntity(r, mutation);
      }
    }
  };
  auto tellRejected = [&] {
    for (const std::string& message : rejected) toast("Sync rejected: " + message);
    rejected.clear();
  };

  // The batches go one after another, each once its previous one was answered, but the
  // terminal's own work is done while the server works: an answer's verdicts are kept, and
  // the batch after the one on its way is read, while that one is on its way.
  std::optional<LocalDb::PushBatch> ready;  // read and marked sent, not sent yet
  struct Answered {
    LocalDb::PushBatch batch;
    Json reply;
  };
  std::optional<Answered> answered;  // its verdicts not kept yet
  // The transaction that marks a batch sent. The mark need not wait for the disk itself (a
  // power cut that takes it back also ends the program, and a start counts every queued row as
  // sent), but order edits commit without waiting: while one is not yet on the disk, this
  // commit waits, which in WAL makes the edits durable too, so the server never holds a change
  // that a power cut could take from this device.
  auto markingTransaction = [&] { return _db.lazyPending() ? _db.transaction() : _db.lazyTransaction(); };
  for (;;) {
    if (!ready) {
      auto tx = markingTransaction();
      ready = take(0);
      tx.commit();
    }
    if (ready->mutations.empty()) break;
    LocalDb::PushBatch sending = std::move(*ready);
    ready.reset();
    std::vector<Json>& batch = sending.mutations;
    const std::vector<std::string> ids = idsOf(batch);
    const size_t bodyBytes = sending.body.size();
    ApiCall push;
    push.bodyText = std::move(sending.body);
    push.timeout = kPushTimeout;
    Task<Json> call = _api.call("pos/sync/push", std::move(push));

    // Once the request is written (its I/O runs first), the previous answer's verdicts and the
    // next batch commit together. The verdicts need not wait for the disk: those a power cut
    // undoes leave their mutations queued, counted as sent at the next start; they go again,
    // and the server answers each id from the result it stored the first time.
    co_await yieldNow(G_PRIORITY_DEFAULT_IDLE);
    std::exception_ptr localFailure;
    if (pairing == _pairing) {
      try {
        auto tx = markingTransaction();
        if (answered) keepVerdicts(answered->batch, answered->reply);
        answered.reset();
        if (sending.more) ready = take(sending.lastSeq);
        tx.commit();
      } catch (...) {
        localFailure = std::current_exception();
        ready.reset();
      }
      tellRejected();
    }

    Json reply;
    std::optional<ApiError> failure;
    try {
      reply = co_await std::move(call);
    } catch (const ApiError& e) {
      failure.emplace(e);
    }
    if (pairing != _pairing) co_return;  // the device was re-paired or unpaired meanwhile
    if (localFailure) std::rethrow_exception(localFailure);
    if (failure || !reply.is_object()) {
      // The batch read behind this one was never sent: its rows take later changes again.
      if (ready && !ready->mutations.empty()) _db.markUnsent(idsOf(ready->mutations));
      ready.reset();
    }
    if (failure) {
      const int status = failure->status;
      // A request that never reached the server whole, or that it refused as a whole, applied
      // nothing: its rows take later changes again. After a time-out, a reset once it was
      // written, or a server error, the server may have applied it, and they stay marked.
      if (failure->unsent || (status >= 400 && status < 500 && status != 401)) _db.markUnsent(ids);
      if (failure->offline) {
        _online = false;
        break;
      }
      if (status == 401) {
        co_await unpair();
        co_return;
      }
      if (refusesContent(status)) {
        if (batch.size() > 1) {
          cap = batch.size() / 2;
          if (!splitShown)
            toast("The server would not take " + std::to_string(batch.size()) +
                  " changes at once; they are being sent in smaller groups.");
          splitShown = true;
          continue;
        }
        _setAside(sending.whole(0), status == 413 ? changeWhat(batch.front()) + " is too large for the server (" +
                                                        megabytes(bodyBytes) + ")"
                                                  : failure->first());
        continue;
      }
      for (Json& m : batch) _db.bumpAttempts(m);
      // Any other refusal is about the request, not what it holds (a wrong address, a server
      // that is not the back office): the queue is kept, and the staff hear of it once.
      if (status >= 400 && status < 500 && status != 408 && status != 429) {
        std::string text = "The server refused this terminal's changes (" + failure->first() +
                           "). They are kept here and sent again automatically; if this goes on, "
                           "check the server address in Settings.";
        if (text != _pushRefusal) toast(text);
        _pushRefusal = std::move(text);
      }
      break;
    }
    if (!reply.is_object()) throw std::runtime_error("The server's answer to a push is not readable");
    _online = true;
    _pushRefusal.clear();
    cap = std::min(kPushBatch, cap * 2);
    answered = Answered{std::move(sending), std::move(reply)};
    // After a short batch the queue was empty when it was read.
    if (!ready) break;
  }
  if (answered) {
    auto tx = _db.lazyTransaction();
    keepVerdicts(answered->batch, answered->reply);
    tx.commit();
    tellRejected();
  }
}

void PosStore::_setAside(const Json& mutation, const std::string& reason) {
  g_warning("sync: set aside mutation %s: %s", str(mutation, "id").c_str(), reason.c_str());
  _db.toDead(mutation, reason);
  toast("Sync rejected: " + reason);
}

void PosStore::_onEntity(const Json& result, const Json& mutation) {
  const Json& entity = field(result, "entity");
  if (!entity.is_object()) return;
  const std::string type = str(mutation, "type");
  if (type == wire::orderUpsert) {
    const std::string id = str(mutation, "entityId");
    const Json* local = _orders.find(id);
    if (!local) return;
    Json copy = *local;
    copy["server_version"] = field(entity, "version");
    const std::string& serverStatus = str(entity, "status");
    // A billed order's lines are its bill's, whatever else is queued for it here: those later
    // copies can no longer change it.
    const bool closedThere = statusRank(serverStatus) > statusRank(str(*local, "status"));
    if (str(result, "status") == "conflict" && (statusRank(serverStatus) > 0 || _db.outboxCount(id) <= 1)) {
      copy["lines"] = field(entity, "lines");
      copy["status"] = statusRank(str(*local, "status")) > statusRank(serverStatus) ? field(*local, "status")
                                                                                    : field(entity, "status");
      copy["version"] = field(entity, "version");
      if (statusRank(serverStatus) == 0) toast("Order was also changed on another device; changes were merged.");
    }
    const std::string table = str(copy, "table_name");
    _db.put("orders", copy);
    _orders.put(id, std::move(copy));
    _notify(Change::orders);
    if (const Json& moved = field(result, "moved_to"); moved.is_object()) {
      // Dishes added on this device after another one billed the order: the kitchen has them,
      // so they must be billed on an order of their own.
      _mergeServerOrderNow(moved);
      const std::string where = table.empty() ? std::string("the order") : table;
      toast(where + " was already " + serverStatus + " on another terminal. The items added here are on a new order at " +
            (table.empty() ? std::string("the same table") : table) + ": bill them separately.");
    } else if (closedThere) {
      toast((table.empty() ? std::string("This order") : table) + " was already " + serverStatus +
            " on another terminal; its bill stands.");
    }
  } else if (type == wire::invoiceIssue) {
    const std::string id = str(entity, "id");
    const Json* local = _invoices.find(id);
    if (!local) return;
    Json copy = *local;
    copy["synced"] = true;
    copy["flags"] = field(entity, "flags");
    const Json& standing = field(entity, "superseded_by");
    if (str(entity, "status") == invoice_status::cancelled && standing.is_object()) {
      // Two terminals billed one order; the other bill reached the back office first and stands.
      copy["status"] = invoice_status::cancelled;
      copy["superseded_by"] = standing;
      int64_t taken = 0;
      for (const Json& p : paymentsOn(id, payment_status::success))
        taken = std::min(kMaxPaise, taken + std::clamp(int64(p, "amount"), int64_t{0}, kMaxPaise));
      std::string text = "Bill " + str(copy, "number") + " is cancelled: the order was already billed as " +
                         str(standing, "number") + " on another terminal, and that bill stands.";
      text += taken > 0 ? " Give back the " + paiseToRupees(taken) + " taken for " + str(copy, "number") + "."
                        : " Nothing was paid on " + str(copy, "number") + ".";
      toast(std::move(text));
    }
    _db.put("invoices", copy, str(copy, "issued_at"));
    _invoices.put(id, std::move(copy));
    _notify(Change::orders);
  }
}

// ---- the sync loop ----

void PosStore::_startSync() {
  if (_syncTimer) return;
  _syncTimer = _timers->every("sync", kSyncTickMs, [this] { _tick().detach(); });
  flush().detach();
}

Task<void> PosStore::_tick() {
  const int n = ++_syncTick;
  if (!_api.token) co_return;
  try {
    if (_db.outboxCount() == 0) {
      if (!_online || n % 3 == 0) {
        bool reached = true;
        ApiCall health;
        health.noAuth = true;
        health.timeout = kHealthTimeout;
        try {
          co_await _api.call("health", std::move(health));
        } catch (const ApiError&) {
          reached = false;
        }
        if (reached != _online || !reached) {
          _online = reached;
          _notify(Change::counts);
        }
      }
    } else {
      co_await flush();
    }
    if (n % 6 == 0 && _online) co_await pull();
    if (n % 2 == 0 && _online && _screen == Screen::pos) co_await refreshInbox();
  } catch (const std::exception& e) {
    // A failed step ends this tick only; the loop goes on.
    g_warning("sync: %s", e.what());
  }
}

}  // namespace pos
