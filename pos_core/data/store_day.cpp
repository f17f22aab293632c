// The drawer and the day's close: the opening cash of a business day, cash put in and taken out,
// the X report at any time and the Z report that closes the day.
#include <algorithm>
#include <chrono>
#include <utility>

#include "pos_core/core/clock.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/data/wire.hpp"
#include "pos_core/domain/business_day.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

namespace {

// A reason of the drawer is a short note, not a letter.
constexpr size_t kReasonLimit = 140;

// The documents of the day start a little before it: the day's own rows all have later times.
std::string readFrom(const std::string& day, const Json& outlet) {
  const std::optional<Instant> start = businessDayStart(day, outlet);
  return start ? isoAt(*start - std::chrono::seconds(1)) : std::string();
}

std::string unsyncedText(int n) {
  return std::to_string(n) + (n == 1 ? " change" : " changes") + " not yet synced";
}

}  // namespace

std::string PosStore::businessDayNow() const { return businessDay(_clock.now(), outlet()); }

std::vector<Json> PosStore::cashMovesOf(const std::string& day) const {
  std::vector<Json> out;
  for (Json& d : _db.recent("day_docs", readFrom(day, outlet()))) {
    const std::string kind = str(d, "kind");
    if (str(d, "business_day") == day &&
        (kind == cash_kind::opening || kind == cash_kind::in || kind == cash_kind::out))
      out.push_back(std::move(d));
  }
  return out;
}

Json PosStore::zReportOf(const std::string& day) const {
  for (Json& d : _db.recent("day_docs", readFrom(day, outlet())))
    if (str(d, "kind") == "z_report" && str(d, "business_day") == day) return std::move(d);
  return nullptr;
}

bool PosStore::needsOpeningCash() const {
  if (_staff.is_null() || _boot.is_null() || !field(_boot, "outlet").is_object()) return false;
  for (const Json& m : cashMovesOf(businessDayNow()))
    if (str(m, "kind") == cash_kind::opening) return false;
  return true;
}

Json PosStore::_recordCashMove(std::string_view kind, int64_t amount, Json reason) {
  const Instant now = _clock.now();
  const std::string day = businessDay(now, outlet());
  // The check and the write share one transaction: a second copy of the program on this device
  // cannot open the same day's drawer in between.
  auto tx = _db.transaction();
  if (kind == cash_kind::opening)
    for (const Json& m : cashMovesOf(day))
      if (str(m, "kind") == cash_kind::opening)
        throw ApiError(0, "The opening cash of this day was given already (" + formatINR(int64(m, "amount")) + ").");
  const std::string at = isoAt(now);
  Json doc{{"id", uuidv7()},
           {"kind", kind},
           {"amount", amount},
           {"reason", std::move(reason)},
           {"business_day", day},
           {"at", at},
           {"status", "recorded"},
           {"staff_id", field(_staff, "id")},
           {"staff_name", field(_staff, "name")},
           {"device_id", field(field(_boot, "device"), "id")}};
  _db.put("day_docs", doc, at);
  _enqueue(wire::mutation(wire::cashMove, str(doc, "id"), doc, uuidv7(), at));
  tx.commit();
  _notify(Change::orders);
  _committed(1);
  _kick();
  return doc;
}

Task<Json> PosStore::openDrawer(int64_t amount) {
  auto action = [this, amount]() -> Task<Json> {
    if (amount < 0 || amount > kMaxPaise) throw ApiError(0, "Enter the cash in the drawer.");
    co_return _recordCashMove(cash_kind::opening, amount, nullptr);
  };
  return _serial(std::move(action));
}

Task<Json> PosStore::moveCash(std::string kind, int64_t amount, std::string reason) {
  auto action = [this, kind = std::move(kind), amount, reason = std::move(reason)]() -> Task<Json> {
    const bool in = kind == cash_kind::in;
    if (!in && kind != cash_kind::out) throw std::invalid_argument("Cash moves in or out of the drawer");
    if (amount <= 0 || amount > kMaxPaise) throw ApiError(0, "Enter an amount above zero.");
    const std::string why(trimText(reason));
    if (why.empty()) throw ApiError(0, in ? "Give a reason for the cash put in." : "Give a reason for the cash taken out.");
    if (why.size() > kReasonLimit) throw ApiError(0, "The reason is too long.");
    co_return _recordCashMove(kind, amount, why);
  };
  return _serial(std::move(action));
}

DayReport PosStore::dayReport(std::optional<std::string> day) const {
  const Json& o = outlet();
  const std::string which = day ? *day : businessDayNow();
  const std::string from = readFrom(which, o);
  DayDocs docs;
  // Read from the database, not memory: the day's documents are there whatever the recent
  // window of start-up kept.
  docs.invoices = _db.recent("invoices", from);
  docs.payments = _db.recent("payments", from);
  docs.creditNotes = _db.recent("credit_notes", from);
  docs.orders = _db.recent("orders", from);
  docs.cashMoves = cashMovesOf(which);
  docs.deviceId = str(field(_boot, "device"), "id");
  return ::pos::dayReport(docs, o, which);
}

PosStore::CloseCheck PosStore::closeCheck() const {
  CloseCheck c;
  c.day = businessDayNow();
  c.closed = !zReportOf(c.day).is_null();
  c.unsynced = _db.outboxCount();
  for (const auto& [id, inv] : _invoices)
    if (str(inv, "status") == invoice_status::issued) c.unpaid.push_back(str(inv, "number"));
  std::sort(c.unpaid.begin(), c.unpaid.end());
  return c;
}

Task<Json> PosStore::closeDay(DayClose what) {
  auto action = [this, what = std::move(what)]() -> Task<Json> {
    if (what.counted < 0 || what.counted > kMaxPaise) throw ApiError(0, "Enter the cash counted in the drawer.");
    // The checks, the number and the writes share one transaction: a second copy of the program
    // on this device cannot close the same day or draw the same number in between.
    auto tx = _db.transaction();
    const CloseCheck check = closeCheck();
    if (check.closed) throw ApiError(0, "This day is already closed");
    if (check.unsynced > 0 && !what.approvedBy)
      throw ApiError(0, unsyncedText(check.unsynced) + ": a manager must approve closing the day now.");
    if (!check.unpaid.empty() && !what.unpaidSeen) {
      std::string text = "Bills not paid yet: ";
      for (size_t i = 0; i < check.unpaid.size(); ++i) text += (i ? ", " : "") + check.unpaid[i];
      throw ApiError(0, text);
    }
    const Instant now = _clock.now();
    const std::string at = isoAt(now);
    const DayReport report = dayReport(check.day);
    const Json& device = field(_boot, "device");
    Json z{{"id", uuidv7()},
           {"number", _nextSideNumber(SideKind::zReport, now)},
           {"kind", "z_report"},
           {"status", "closed"},
           {"business_day", check.day},
           {"at", at},
           {"closed_at", at},
           {"staff_id", field(_staff, "id")},
           {"staff_name", field(_staff, "name")},
           {"approved_by", what.approvedBy ? Json(*what.approvedBy) : Json()},
           {"device_id", field(device, "id")},
           {"device_name", field(device, "name")},
           {"unsynced", check.unsynced},
           {"unpaid", check.unpaid},
           {"report", toJson(report)},
           {"cash", closedCash(report, what.counted)}};
    _db.put("day_docs", z, at);
    _enqueue(wire::mutation(wire::dayClose, str(z, "id"), z, uuidv7(), at));
    // The paper commits with the report: a crash cannot leave a Z report that never prints.
    PrintQueue::add(_db, "receipt", "day_report", str(z, "id"), "Z report " + str(z, "number"),
                    Json{{"report", z}, {"outlet", outlet()}}, at);
    tx.commit();
    if (_printQueue) _printQueue->kick();
    _notify(Change::orders);
    _committed(1);
    _kick();
    co_return z;
  };
  return _serial(std::move(action));
}

bool PosStore::printXReport() {
  // Without a bill printer the report would only wait in the queue: the screen shows it instead.
  if (!_printQueue || _printQueue->printerFor("receipt").kind == "none") return false;
  const Instant now = _clock.now();
  const Json& device = field(_boot, "device");
  Json x{{"kind", "x_report"},
         {"business_day", businessDay(now, outlet())},
         {"at", isoAt(now)},
         {"staff_name", field(_staff, "name")},
         {"device_name", field(device, "name")},
         {"report", toJson(dayReport())}};
  _printQueue->enqueue("receipt", "day_report", "x-report:" + uuidv7(), "X report",
                       Json{{"report", std::move(x)}, {"outlet", outlet()}});
  return true;
}

}  // namespace pos
