// Corrections made while guests are still at the table: kitchen notes, voids of items already
// sent, moving an order to another table (or into the order already there) and splitting a bill.
// Nothing sent to the kitchen is ever deleted: a voided or moved quantity stays on its order as a
// cancelled line, which every merge keeps cancelled.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "pos_core/core/clock.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/data/wire.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

namespace {

// A missing or non-numeric quantity counts as 0, so voiding or splitting off a real amount of such
// a line is refused.
double qtyOf(const Json& line) {
  const Json& q = field(line, "qty");
  return q.is_number() ? q.get<double>() : 0.0;
}

// Quantities are kept to the gram: 1.5 stays 1.5, 2.0 written whole becomes 2.
Json qtyJson(double q) {
  // Rounding to thousandths also removes what floating-point subtraction leaves behind: 0.3 - 0.1
  // gives 0.19999999999999998, which becomes 200 thousandths and is stored as 0.2.
  const int64_t milli = roundJs(q * 1000);
  return milli % 1000 == 0 ? Json(milli / 1000) : Json(static_cast<double>(milli) / 1000);
}

// The trimmed note, null when blank; longer than the limit is refused.
Json noteOf(const std::optional<std::string>& note) {
  if (!note) return nullptr;
  const std::string_view t = trimText(*note);
  if (t.empty()) return nullptr;
  // Measured after trimming, so blanks around a note never push it over the limit.
  if (utf16Length(t) > PosStore::kNoteLimit)
    throw std::invalid_argument("A note holds at most " + std::to_string(PosStore::kNoteLimit) + " characters.");
  return std::string(t);
}

// The pointer leads into the order's own array: writes through it change the order, and inserting
// into that array can invalidate it. Looking up "lines" on an order without them adds a null
// entry.
Json* lineById(Json& order, const std::string& lineId) {
  Json& lines = order["lines"];
  if (!lines.is_array()) return nullptr;
  for (Json& l : lines)
    if (l.is_object() && str(l, "id") == lineId) return &l;
  return nullptr;
}

bool isSent(const Json& line) {
  const std::string s = str(line, "status");
  return s == line_status::fired || s == line_status::served;
}

// Where the order is, as a ticket names it: "T2", or the order's type.
std::string placeOf(const Json& order) {
  const std::string table = str(order, "table_name");
  return table.empty() ? str(order, "order_type") : table;
}

// The stations with items of the order still to come from them, in the order of their lines.
std::vector<std::string> stationsWithItems(const Json& order) {
  std::vector<std::string> out;
  const Json& lines = field(order, "lines");
  if (!lines.is_array()) return out;
  for (const Json& l : lines) {
    // Pending lines have not reached a station and cancelled ones are no longer expected from it,
    // so neither earns a ticket.
    if (!l.is_object() || !isSent(l)) continue;
    std::string s = str(l, "station");
    // An unnamed station means the kitchen, as in voidLine. Lines for "kitchen", "bar" and an
    // unnamed station therefore give two entries, kitchen and bar.
    if (s.empty()) s = "kitchen";
    if (s == "none" || std::find(out.begin(), out.end(), s) != out.end()) continue;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// ---- notes ----

Task<void> PosStore::setLineNote(std::string lineId, std::optional<std::string> note) {
  // Checked before the edit is built, so a note that is too long throws while the order is still
  // untouched.
  Json text = noteOf(note);
  auto edit = [this, lineId = std::move(lineId), text = std::move(text)](Json& order) {
    Json* line = lineById(order, lineId);
    // A sent line's note would never reach the kitchen.
    if (!line || str(*line, "status") != line_status::pending || field(*line, "notes") == text) return false;
    (*line)["notes"] = text;
    (*line)["updated_at"] = _now();
    return true;
  };
  co_await _mutate(_activeOrderId.value_or(""), std::move(edit));
}

Task<void> PosStore::setKitchenNote(std::optional<std::string> note) {
  Json text = noteOf(note);
  auto edit = [text = std::move(text)](Json& order) {
    // False reports that the order was left as it was. Unlike a line's note, this one may change
    // whatever the status of the lines.
    if (field(order, "kitchen_note") == text) return false;
    order["kitchen_note"] = text;
    return true;
  };
  co_await _mutate(_activeOrderId.value_or(""), std::move(edit));
}

// ---- voids ----

bool PosStore::voidNeedsApproval() const {
  // The two roles pass without a look at the abilities; everyone else needs "*" or "orders.void".
  // A missing or malformed abilities list ends in true, so approval is the default.
  const std::string role = str(_staff, "role");
  if (role == "owner" || role == "manager") return false;
  const Json& abilities = field(_staff, "abilities");
  if (abilities.is_array())
    for (const Json& a : abilities)
      if (a == "*" || a == "orders.void") return false;
  return true;
}

Task<Json> PosStore::voidLine(std::string orderId, LineVoid what) {
  // The order is read inside the action, not before it is handed to _serial, so the checks see the
  // order as it is when the action runs. The lambda is a coroutine that reads its captures, so the
  // lambda object has to outlive it.
  auto action = [this, orderId = std::move(orderId), what = std::move(what)]() mutable -> Task<Json> {
    const std::string reason(trimText(what.reason));
    if (reason.empty()) throw ApiError(0, "Give a reason for the void.");
    // The finite test is needed beside the comparison: NaN <= 0 is false, so NaN would otherwise
    // pass as a quantity.
    if (!std::isfinite(what.qty) || what.qty <= 0) throw ApiError(0, "Choose how many to void.");
    if (voidNeedsApproval() && (!what.approvedBy || what.approvedBy->empty()))
      throw ApiError(0, "A manager must approve a void.");

    auto tx = _db.transaction();
    const Json* current = _reloadIfMovedOn(orderId);
    if (!current || str(*current, "status") != order_status::open)
      throw ApiError(0, "Only an open order's items can be voided.");
    // All edits go to a copy. A throw before the commit leaves the order in memory as it was.
    Json copy = *current;
    Json* line = lineById(copy, what.lineId);
    if (!line || !isSent(*line)) throw ApiError(0, "Only an item sent to the kitchen is voided.");
    const double had = qtyOf(*line);
    // The small tolerance absorbs floating-point noise: asking for 0.1 + 0.2 of a line holding 0.3
    // is slightly more than 0.3 in binary, yet must be accepted.
    if (what.qty > had + 1e-9)
      throw ApiError(0, "Only " + quantityText(had) + " of " + str(*line, "name") + " can be voided.");

    const std::string at = _now();
    Json voided;
    // Voiding 3 of 3 cancels the line itself under its own id. Voiding 1 of 3 leaves the line with
    // 2 and makes a cancelled line of 1 with a new id, which is how the two cases are told apart
    // further down.
    if (what.qty + 1e-9 >= had) {
      voided = *line;
    } else {
      // The voided part becomes a line of its own; the rest stays as it was sent.
      voided = *line;
      voided["id"] = uuidv7();
      voided["qty"] = qtyJson(what.qty);
      (*line)["qty"] = qtyJson(had - what.qty);
      (*line)["updated_at"] = at;
    }
    voided["status"] = line_status::cancelled;
    voided["void_reason"] = reason;
    voided["voided_by"] = field(_staff, "id");
    voided["approved_by"] = what.approvedBy ? Json(*what.approvedBy) : Json();
    voided["voided_at"] = at;
    // The terminal's own day report counts the voids made on it.
    voided["voided_on"] = field(field(_boot, "device"), "id");
    voided["updated_at"] = at;
    if (str(voided, "id") == what.lineId) {
      *line = voided;
    } else {
      // Right after the line it came from, so the order reads in the order things happened.
      Json& lines = copy["lines"];
      auto it = std::find_if(lines.begin(), lines.end(), [&](const Json& l) { return str(l, "id") == what.lineId; });
      // The insertion may move the array's elements, so the line pointer must not be used after
      // it. The ticket and the audit entry read from voided instead.
      lines.insert(it + 1, voided);
    }
    copy["updated_at"] = at;

    std::string kotNumber;
    // A line without a ticket id, or whose ticket is not found, leaves the number empty; the void
    // goes ahead all the same.
    if (const std::string kotId = str(voided, "kot_id"); !kotId.empty())
      for (const Json& kot : _db.docsWithIds("kots", {kotId})) kotNumber = str(kot, "number");
    std::string station = str(voided, "station");
    if (station.empty()) station = "kitchen";
    Json ticket{{"kind", "void"},  {"station", station},     {"place", placeOf(copy)}, {"kot_number", kotNumber},
                {"name", field(voided, "name")}, {"qty", field(voided, "qty")}, {"reason", reason}, {"at", at}};

    // The amount is the voided quantity times the unit price, rounded to a whole number: 1.5 at
    // 12000 gives 18000. For a partial void, line_id is the new cancelled line, not the one it
    // came from.
    Json audit{{"action", "order.line_voided"},
               {"staff_id", field(_staff, "id")},
               {"at", at},
               {"entity", "order"},
               {"entity_id", orderId},
               {"line_id", field(voided, "id")},
               {"item", field(voided, "name")},
               {"qty", field(voided, "qty")},
               {"amount", roundHalfUp(qtyOf(voided) * static_cast<double>(int64(voided, "unit_price")))},
               {"reason", reason},
               {"approved_by", field(voided, "approved_by")}};

    // The stored row and the queued message both take their text from this call, so the order must
    // have its final content by now.
    wire::OrderTexts texts = wire::texts(copy);
    _db.put("orders", copy, std::nullopt, &texts.row);
    int queued = _enqueueOrder(copy, texts.wire) ? 1 : 0;
    _enqueue(wire::mutation(wire::auditEvent, orderId, std::move(audit), uuidv7(), at));
    ++queued;
    // The print job is added before the commit, so the void and its ticket are stored together. A
    // line whose station is "none" gets no ticket.
    if (station != "none")
      PrintQueue::add(_db, station, "ticket", str(voided, "id"), "Cancellation of " + str(voided, "name"), ticket, at);
    tx.commit();

    Json saved = copy;
    _orders.put(orderId, std::move(copy));
    _notify(Change::orders);
    _committed(queued);
    _kick();
    // Runs after the commit: a ticket that fails to print raises a message, but the void stands.
    if (_onTicket && station != "none") {
      try {
        _onTicket({std::move(ticket)}, std::move(saved));
      } catch (const std::exception& e) {
        toast("The cancellation ticket did not print: " + std::string(e.what()));
      }
    }
    co_return voided;
  };
  return _serial(std::move(action));
}

// ---- moving and merging tables ----

Task<Json> PosStore::moveOrder(std::string orderId, Json table) {
  auto action = [this, orderId = std::move(orderId), table = std::move(table)]() mutable -> Task<Json> {
    const std::string tableId = str(table, "id");
    if (tableId.empty()) throw ApiError(0, "Choose a table.");
    auto tx = _db.transaction();
    const Json* current = _reloadIfMovedOn(orderId);
    if (!current || str(*current, "status") != order_status::open ||
        str(*current, "order_type") != order_type::dineIn)
      throw ApiError(0, "Only an open table order can move.");
    if (str(*current, "table_id") == tableId) throw ApiError(0, "The order is already at this table.");
    std::string tableName = str(table, "name");
    // The name in the store's own table list wins; the one passed in serves only when the id is
    // not listed.
    for (const Json& t : tables())
      if (str(t, "id") == tableId) tableName = str(t, "name");
    const std::string from = placeOf(*current);

    const Json* there = tableOrder(tableId);
    // A reload that finds no order leaves this null, and the table is then treated as free.
    if (there && str(*there, "id") != orderId) there = _reloadIfMovedOn(str(*there, "id"));
    if (there && str(*there, "status") != order_status::open)
      throw ApiError(0, "Table " + tableName + " has a bill: take its payment or cancel it first.");

    const std::string at = _now();
    Json moved = *current;
    std::vector<Json> changed;
    if (!there) {
      moved["table_id"] = tableId;
      moved["table_name"] = tableName;
      moved["updated_at"] = at;
      changed.push_back(moved);
    } else {
      // The target keeps its id, its guests and its bill; this order's items join it.
      Json target = *there;
      Json& into = target["lines"];
      if (!into.is_array()) into = Json::array();
      Json& mine = moved["lines"];
      if (mine.is_array())
        for (Json& l : mine) {
          // Lines cancelled earlier stay behind, so the target does not take over another order's
          // voids.
          if (!l.is_object() || str(l, "status") == line_status::cancelled) continue;
          // Copied before the original is cancelled, so a fired line arrives as fired. The copy
          // needs a new id because the old one stays in use on the cancelled line; moved_from and
          // moved_to link the two orders.
          Json copy = l;
          copy["id"] = uuidv7();
          copy["moved_from"] = orderId;
          copy["updated_at"] = at;
          into.push_back(std::move(copy));
          // The emptied order keeps its lines as cancelled ones: a stale copy of it elsewhere can
          // never bring them back to be billed twice.
          l["status"] = line_status::cancelled;
          l["moved_to"] = str(target, "id");
          l["updated_at"] = at;
        }
      Json& kots = target["kot_ids"];
      if (!kots.is_array()) kots = Json::array();
      if (const Json& mineKots = field(moved, "kot_ids"); mineKots.is_array())
        for (const Json& k : mineKots)
          if (std::find(kots.begin(), kots.end(), k) == kots.end()) kots.push_back(k);
      // The target's own kitchen note is kept; the incoming one only fills a gap.
      if (str(target, "kitchen_note").empty() && !str(moved, "kitchen_note").empty())
        target["kitchen_note"] = moved["kitchen_note"];
      target["updated_at"] = at;
      moved["status"] = order_status::merged;
      moved["merged_into"] = str(target, "id");
      moved["updated_at"] = at;
      changed.push_back(moved);
      // The target goes in last, so the final element is the order that holds the items, after a
      // merge as after a plain move.
      changed.push_back(target);
    }
    const Json& holder = changed.back();

    std::vector<Json> tickets;
    // Reads the order as it was before the move. In a merge the lines of moved are already
    // cancelled, and asking it would find no station to tell.
    for (std::string& station : stationsWithItems(*current))
      tickets.push_back(Json{{"kind", "moved"}, {"station", std::move(station)}, {"from", from},
                             {"to", tableName}, {"at", at}});
    Json audit{{"action", there ? "order.merged" : "order.moved"},
               {"staff_id", field(_staff, "id")},
               {"at", at},
               {"entity", "order"},
               {"entity_id", orderId},
               {"from", from},
               {"to", tableName},
               {"into", str(holder, "id")}};

    int queued = 0;
    for (const Json& o : changed) {
      wire::OrderTexts texts = wire::texts(o);
      _db.put("orders", o, std::nullopt, &texts.row);
      queued += _enqueueOrder(o, texts.wire) ? 1 : 0;
    }
    _enqueue(wire::mutation(wire::auditEvent, orderId, std::move(audit), uuidv7(), at));
    ++queued;
    for (const Json& ticket : tickets)
      PrintQueue::add(_db, str(ticket, "station"), "ticket", orderId, "Move of table " + from, ticket, at);
    tx.commit();

    // Copied before the loop below moves the documents out, since holder refers to an element of
    // changed.
    Json result = holder;
    for (Json& o : changed) {
      const std::string id = str(o, "id");
      _orders.put(id, std::move(o));
    }
    Changes what = Change::orders;
    // After a merge the old order is empty, so a screen that had it open switches to the target. A
    // plain move keeps the id and the selection.
    if (_activeOrderId == orderId && str(result, "id") != orderId) {
      _activeOrderId = str(result, "id");
      what |= Change::activeOrder;
    }
    _notify(what);
    _committed(queued);
    _kick();
    if (_onTicket && !tickets.empty()) {
      try {
        _onTicket(std::move(tickets), result);
      } catch (const std::exception& e) {
        toast("The kitchen was not told of the move: " + std::string(e.what()));
      }
    }
    co_return result;
  };
  return _serial(std::move(action));
}

// ---- splitting a bill ----

Task<Json> PosStore::splitOrder(std::string orderId, std::vector<SplitPick> picks) {
  auto action = [this, orderId = std::move(orderId), picks = std::move(picks)]() mutable -> Task<Json> {
    // Moving lines issues no document: the commit need not wait for the disk (see _mutateNow).
    auto tx = _db.lazyTransaction();
    const Json* current = _reloadIfMovedOn(orderId);
    if (!current || str(*current, "status") != order_status::open) throw ApiError(0, "Only an open order can be split.");
    Json source = *current;
    Json& lines = source["lines"];
    if (!lines.is_array()) throw ApiError(0, "The order has nothing to split.");

    const std::string at = _now();
    Json part = _newOrder(str(source, "order_type"));
    for (const char* key : {"table_id", "table_name", "covers", "customer_name", "customer_phone"})
      part[key] = field(source, key);
    // Parts point to the first order, not to the one they were split from: splitting a part of A
    // gives another part of A, so one id finds the whole family.
    part["split_of"] = str(source, "split_of").empty() ? Json(orderId) : field(source, "split_of");

    // The next part number of the table (or of the order when it has none).
    int64_t next = 2;
    const std::string tableId = str(source, "table_id");
    const std::string family = str(part, "split_of");
    // An order without a split number counts as 1, so a first split gives 2; with parts 2 and 3
    // still open the next is 4. Orders neither open nor billed do not hold a number.
    for (const auto& [id, o] : _orders) {
      const bool sameTable = !tableId.empty() && str(o, "table_id") == tableId;
      const bool sameFamily = id == family || str(o, "split_of") == family;
      const std::string status = str(o, "status");
      if ((sameTable || sameFamily) && (status == order_status::open || status == order_status::billed))
        next = std::max(next, int64(o, "split_no", 1) + 1);
    }
    part["split_no"] = next;

    Json& moving = part["lines"];
    double kept = 0, taken = 0;
    // Totalled before any pick is applied, since the loop below lowers the quantities it sums.
    for (const Json& l : lines)
      if (l.is_object() && str(l, "status") != line_status::cancelled) kept += qtyOf(l);
    for (const SplitPick& p : picks) {
      // Picks of zero, less than zero or no finite amount are skipped rather than refused; if that
      // leaves none, the empty check below stops the split.
      if (!std::isfinite(p.qty) || p.qty <= 0) continue;
      Json* line = lineById(source, p.lineId);
      if (!line || str(*line, "status") == line_status::cancelled) throw ApiError(0, "The order has no such line.");
      // Read afresh for each pick, so two picks of one line add up: after taking 2 of 3, another
      // pick of 2 is refused because only 1 is left.
      const double had = qtyOf(*line);
      if (p.qty > had + 1e-9)
        throw ApiError(0, "Only " + quantityText(had) + " of " + str(*line, "name") + " can move.");
      Json copy = *line;
      copy["id"] = uuidv7();
      copy["qty"] = qtyJson(p.qty);
      copy["moved_from"] = orderId;
      copy["updated_at"] = at;
      moving.push_back(std::move(copy));
      if (p.qty + 1e-9 >= had) {
        // Kept as a cancelled line, as with a merge: a stale copy cannot bill it twice.
        (*line)["status"] = line_status::cancelled;
        (*line)["moved_to"] = str(part, "id");
      } else {
        (*line)["qty"] = qtyJson(had - p.qty);
      }
      (*line)["updated_at"] = at;
      taken += p.qty;
    }
    if (moving.empty()) throw ApiError(0, "Choose what goes on the new bill.");
    // The tickets its lines were sent on, for a reprint from the new bill.
    Json& kots = part["kot_ids"];
    for (const Json& l : moving)
      if (const Json& k = field(l, "kot_id"); k.is_string() && std::find(kots.begin(), kots.end(), k) == kots.end())
        kots.push_back(k);
    // With lines of 2 and 1, picking all three gives taken 3 against kept 3 and is refused.
    // Nothing has been written yet, so the throw leaves the order whole.
    if (taken + 1e-9 >= kept) throw ApiError(0, "Leave something on this bill: the new one cannot take everything.");
    source["updated_at"] = at;
    part["updated_at"] = at;

    int queued = 0;
    // Both orders are written in one transaction: with only one of them saved, the moved items
    // would be missing or counted twice.
    for (const Json* o : {&source, &part}) {
      wire::OrderTexts texts = wire::texts(*o);
      _db.put("orders", *o, std::nullopt, &texts.row);
      queued += _enqueueOrder(*o, texts.wire) ? 1 : 0;
    }
    tx.commit();

    // The result and the part's id are copied before the part is moved into the map. The active
    // order is left alone, so the screen stays on the original bill.
    Json result = part;
    const std::string partId = str(part, "id");
    _orders.put(orderId, std::move(source));
    _orders.put(partId, std::move(part));
    _notify(Change::orders);
    _committed(queued);
    _kick();
    co_return result;
  };
  return _serial(std::move(action));
}

}  // namespace pos
