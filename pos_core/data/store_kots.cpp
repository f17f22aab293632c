// Kitchen order tickets: grouping an order's pending lines by station, numbering the tickets,
// and committing the fired order with its tickets and their mutations.
#include <exception>
#include <stdexcept>
#include <utility>

#include "pos_core/core/clock.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/data/wire.hpp"
#include "pos_core/domain/words.hpp"

namespace pos {

namespace {

// The station a pending line is prepared at; a line without one goes to the kitchen.
std::string stationOf(const Json& line) {
  std::string s = str(line, "station");
  return s.empty() ? "kitchen" : s;
}

bool isPending(const Json& line) { return line.is_object() && str(line, "status") == line_status::pending; }

Json kotLine(const Json& line) {
  Json addons = Json::array();
  const Json& list = field(line, "addons");
  if (list.is_array())
    for (auto& a : list) addons.push_back(a.is_object() ? field(a, "name") : Json());
  return Json{{"order_line_id", field(line, "id")},
              {"name", field(line, "name")},
              {"qty", field(line, "qty")},
              {"notes", field(line, "notes")},
              {"addons", std::move(addons)}};
}

}  // namespace

Task<std::vector<Json>> PosStore::sendKot(std::optional<std::string> orderId) {
  // "The active order" is the one on screen when the button was pressed.
  std::optional<std::string> id = orderId ? std::move(orderId) : _activeOrderId;
  auto action = [this, id = std::move(id)]() { return _sendKotNow(id); };
  return _serial(std::move(action));
}

DeviceSeries PosStore::_currentSeries() {
  Json stored = _db.kvJson("series");
  if (!stored.is_null()) {
    DeviceSeries s = deviceSeriesFromJson(stored);
    if (!_series || s != *_series) {
      _series = s;
      _notify(Change::outlet);
    }
    return s;
  }
  if (!_series) throw std::logic_error("This device has no numbering series yet");
  return *_series;
}

std::string PosStore::_nextKot() {
  NumberedSeries next = nextKotNumber(_currentSeries());
  _advanceSeries(std::move(next.series));
  return std::move(next.number);
}

std::string PosStore::_nextSideNumber(SideKind kind, Instant at) {
  const std::string key(1, static_cast<char>(kind));
  SideSeries local;
  if (Json stored = _db.kvJson("series." + key); stored.is_object()) {
    local.fy = str(stored, "fy");
    local.lastSeq = int64(stored, "lastSeq");
  }
  // A reinstalled device learns from the back office where its series stands.
  const Json& server = field(field(field(_boot, "device"), "side_series"), key.c_str());
  const std::string fy = financialYear(at);
  if (str(server, "fy") == fy) {
    const int64_t serverLast = int64(server, "next_seq", 1) - 1;
    if (local.fy != fy) local = SideSeries{fy, serverLast};
    else local.lastSeq = std::max(local.lastSeq, serverLast);
  }
  NumberedSide next = nextSideNumber(_currentSeries().prefix, kind, local, at);
  _db.setKvJson("series." + key, Json{{"fy", next.series.fy}, {"lastSeq", next.series.lastSeq}});
  return std::move(next.number);
}

void PosStore::_advanceSeries(DeviceSeries next) {
  _db.setKvJson("series", toJson(next));
  _series = std::move(next);
  _notify(Change::outlet);
}

Task<std::vector<Json>> PosStore::_sendKotNow(std::optional<std::string> orderId) {
  std::vector<Json> kots;
  if (!orderId) co_return kots;
  // The numbers, the fired order, its tickets and their mutations commit together: a crash
  // leaves a ticket whole and queued, or the lines still pending and the numbers not drawn.
  // The write lock is taken first, so another copy of the program on this device can neither
  // draw the same numbers nor bill the order in between.
  auto tx = _db.transaction();
  SeriesUndo undo{*this};
  const Json* current = _reloadIfMovedOn(*orderId);
  if (!current) co_return kots;
  const Json& currentLines = field(*current, "lines");
  if (!currentLines.is_array()) co_return kots;

  // Stations in the order of their first pending line, each with its lines' positions.
  std::vector<std::pair<std::string, std::vector<size_t>>> groups;
  bool anyPending = false;
  for (size_t i = 0; i < currentLines.size(); ++i) {
    const Json& line = currentLines[i];
    if (!isPending(line)) continue;
    anyPending = true;
    std::string station = stationOf(line);
    if (station == "none") continue;
    auto g = groups.begin();
    while (g != groups.end() && g->first != station) ++g;
    if (g == groups.end()) g = groups.insert(g, {std::move(station), {}});
    g->second.push_back(i);
  }
  if (!anyPending) co_return kots;

  Json copy = _deepCopy(*current);
  Json& lines = copy["lines"];
  for (auto& line : lines)
    if (isPending(line) && str(line, "station") == "none") line["status"] = line_status::fired;

  Json& kotIds = copy["kot_ids"];
  if (!kotIds.is_array()) kotIds = Json::array();
  for (auto& [station, positions] : groups) {
    std::string number = _nextKot();
    std::string firedAt = _now();
    Json entries = Json::array();
    for (size_t i : positions) entries.push_back(kotLine(lines[i]));
    Json kot{{"id", uuidv7()},         {"order_id", *orderId}, {"number", std::move(number)},
             {"station", station},     {"fired_at", firedAt},  {"status", line_status::fired},
             {"lines", std::move(entries)}};
    kotIds.push_back(kot["id"]);
    for (size_t i : positions) {
      lines[i]["status"] = line_status::fired;
      lines[i]["kot_id"] = kot["id"];
      lines[i]["updated_at"] = firedAt;
    }
    kots.push_back(std::move(kot));
  }
  copy["updated_at"] = _now();

  const Json& staffId = field(_staff, "id");
  int queued = 0;
  wire::OrderTexts texts = wire::texts(copy);
  _db.put("orders", copy, std::nullopt, &texts.row);
  queued += _enqueueOrder(copy, texts.wire) ? 1 : 0;
  // What a ticket's heading needs of its order.
  Json heading{{"table_name", field(copy, "table_name")},
               {"order_type", field(copy, "order_type")},
               {"kitchen_note", field(copy, "kitchen_note")}};
  for (auto& kot : kots) {
    _db.put("kots", kot, kot["fired_at"].get<std::string>());
    _enqueue(wire::mutation(wire::kotCreate, *orderId, wire::kotPayload(kot, staffId), uuidv7(), _now()));
    ++queued;
    // The ticket's print job commits with the KOT: neither is ever there without the other.
    PrintQueue::add(_db, str(kot, "station"), "kot", str(kot, "id"), "KOT " + str(kot, "number"),
                    Json{{"kot", kot}, {"order", heading}}, str(kot, "fired_at"));
  }
  tx.commit();
  undo.kept = true;
  const bool print = !kots.empty() && _onKot;
  Json saved = print ? copy : Json();
  _orders.put(*orderId, std::move(copy));
  _notify(Change::orders);
  _committed(queued);
  _kick();

  if (print) {
    // Printing runs on its own and reports its own failures; a hook that throws at once must
    // not turn a committed send into a failed one.
    try {
      _onKot(kots, std::move(saved));
    } catch (const std::exception& e) {
      for (auto& kot : kots) toast("KOT " + str(kot, "number") + " not printed: " + e.what());
    }
  }
  co_return kots;
}

std::vector<Json> PosStore::kotsOf(const Json& order) {
  std::vector<std::string> ids;
  if (const Json& kotIds = field(order, "kot_ids"); kotIds.is_array())
    for (const Json& k : kotIds)
      if (k.is_string()) ids.push_back(k.get<std::string>());
  return _db.docsWithIds("kots", ids);
}

}  // namespace pos
