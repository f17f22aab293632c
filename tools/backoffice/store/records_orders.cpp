// The change log that feeds pulls, orders with their versions and moved lines, and the pushed
// mutations kept under their ids.
#include "tools/backoffice/store/records.hpp"

#include <algorithm>
#include <set>
#include <mutex>

namespace backoffice::store {

// ---- change log ----

void Records::logChange(const std::string& outletId, const std::string& entity, const std::string& id, const char* op) {
  // seq is left for the database to assign; cursorOf and changesAfter read it as the position in
  // the log.
  sql_.prepare("INSERT INTO changes(outlet_id, entity, entity_id, op) VALUES(?, ?, ?, ?)")
      .args(outletId, entity, id, op)
      .run();
}

// MAX over no rows is NULL, which COALESCE turns into 0, so an outlet without changes has cursor
// 0.
int64_t Records::cursorOf(const std::string& outletId) {
  auto st = sql_.prepare("SELECT COALESCE(MAX(seq), 0) FROM changes WHERE outlet_id = ?");
  st.args(outletId);
  st.step();
  return st.integer(0);
}

// `since` is exclusive, so the last seq received is the next call's `since`. With rows 4, 7 and 9,
// since 4 and count 1 give 7, and since 7 then gives 9. Gaps are normal, as one table serves all
// outlets.
std::vector<Change> Records::changesAfter(const std::string& outletId, int64_t since, int64_t count) {
  std::vector<Change> out;
  auto st = sql_.prepare(
      "SELECT seq, entity, entity_id, op FROM changes WHERE outlet_id = ? AND seq > ? ORDER BY seq LIMIT ?");
  st.args(outletId, since, count);
  while (st.step()) out.push_back(Change{st.integer(0), st.text(1), st.text(2), st.text(3)});
  return out;
}

// ---- orders ----

std::optional<OrderRecord> Records::orderById(const std::string& orderId) {
  auto st = sql_.prepare("SELECT outlet_id, version, status, doc FROM orders WHERE id = ?");
  st.args(orderId);
  if (!st.step()) return std::nullopt;
  return OrderRecord{st.text(0), st.integer(1), st.text(2), Json::parse(st.text(3))};
}

Json Records::openOrders(const std::string& outletId) {
  Json out = Json::array();
  auto st =
      sql_.prepare("SELECT doc FROM orders WHERE outlet_id = ? AND status IN ('open', 'billed') ORDER BY rowid");
  st.args(outletId);
  while (st.step()) out.push_back(Json::parse(st.text(0)));
  return out;
}

// `doc` must hold an id: at() throws before any statement runs if it is missing.
void Records::saveOrder(const std::string& outletId, const std::string& deviceId, const Json& doc, int64_t version,
                        bool exists) {
  saveOrderText(outletId, deviceId, doc.at("id").get<std::string>(), pos::str(doc, "status", "open"), doc.dump(),
                version, exists);
}

bool Records::orderExists(const std::string& orderId) {
  auto st = sql_.prepare("SELECT 1 FROM orders WHERE id = ?");
  st.args(orderId);
  return st.step();
}

// Makes three writes that belong together: the order, who saved this version, and the change log
// entry that lets pulls see it. No transaction is opened here, so the caller needs one around the
// call for them to stand or fall as a unit.
void Records::saveOrderText(const std::string& outletId, const std::string& deviceId, const std::string& id,
                            const std::string& status, const std::string& docText, int64_t version, bool exists) {
  // `exists` is taken on the caller's word. If it is true for an unknown id, the update touches no
  // row, yet the version and change rows are still written. An update leaves the order's outlet_id
  // as it was.
  if (exists) {
    sql_.prepare("UPDATE orders SET version = ?, status = ?, doc = ? WHERE id = ?")
        .args(version, status, docText, id)
        .run();
  } else {
    sql_.prepare(
            "INSERT INTO orders(id, outlet_id, version, status, doc) VALUES(?, ?, ?, ?, ?)")
        .args(id, outletId, version, status, docText)
        .run();
  }
  // Saving the same version again keeps one row and names the latest device, so
  // changedByOthersSince sees a single author per version.
  sql_.prepare(
          "INSERT INTO order_versions(order_id, version, device_id) VALUES(?, ?, ?) "
          "ON CONFLICT(order_id, version) DO UPDATE SET device_id = excluded.device_id")
      .args(id, version, deviceId)
      .run();
  logChange(outletId, "order", id);
}

// Tells whether another device saved a version after `base`. With base 3, version 4 from the
// asking device and 5 from another, the answer is true because of 5; with version 4 alone it is
// false.
bool Records::changedByOthersSince(const std::string& orderId, int64_t base, const std::string& deviceId) {
  auto st = sql_.prepare("SELECT COUNT(*) FROM order_versions WHERE order_id = ? AND version > ? AND device_id <> ?");
  st.args(orderId, base, deviceId);
  st.step();
  return st.integer(0) > 0;
}

std::optional<std::string> Records::movedLineTarget(const std::string& lineId) {
  auto st = sql_.prepare("SELECT to_order FROM moved_lines WHERE line_id = ?");
  st.args(lineId);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

// Holds one row per line, the latest move. A line moved from A to B and then from B to C ends as B
// to C, and movedLineTarget answers C.
void Records::noteMovedLine(const std::string& lineId, const std::string& fromOrder, const std::string& toOrder) {
  sql_.prepare(
          "INSERT INTO moved_lines(line_id, from_order, to_order) VALUES(?, ?, ?) "
          "ON CONFLICT(line_id) DO UPDATE SET from_order = excluded.from_order, to_order = excluded.to_order")
      .args(lineId, fromOrder, toOrder)
      .run();
}

// ---- mutations ----

std::optional<StoredMutation> Records::mutationResult(const std::string& mutationId) {
  auto st = sql_.prepare("SELECT result, device_id FROM mutations WHERE id = ?");
  st.args(mutationId);
  if (!st.step()) return std::nullopt;
  return StoredMutation{st.text(1), Json::parse(st.text(0))};
}

// An id recorded by a different device answers false here, whereas mutationResult finds it
// whichever device sent it.
bool Records::mutationSeenFrom(const std::string& mutationId, const std::string& deviceId) {
  auto st = sql_.prepare("SELECT 1 FROM mutations WHERE id = ? AND device_id = ?");
  st.args(mutationId, deviceId);
  return st.step();
}

void Records::recordMutation(const std::string& mutationId, const std::string& deviceId, const std::string& type,
                             const Json& result, const std::string& at) {
  recordMutationText(mutationId, deviceId, type, pos::str(result, "status"), result.dump(), at);
}

// `resultText` must be valid JSON, since mutationResult parses it when the result is read back.
void Records::recordMutationText(const std::string& mutationId, const std::string& deviceId, const std::string& type,
                                 const std::string& status, const std::string& resultText, const std::string& at) {
  sql_.prepare("INSERT INTO mutations(id, device_id, type, status, result, at) VALUES(?, ?, ?, ?, ?, ?)")
      .args(mutationId, deviceId, type, status, resultText, at)
      .run();
}

// ---- a batch of new orders ----
//
// A batch's rows go a few dozen to a statement: on a database over the network each statement is
// a round trip, and a push of fifty orders would otherwise take two hundred of them.

namespace {

// Rows per statement at most, within every database's limit on parameters.
constexpr size_t kRowsPerStatement = 50;

// `text`, kept for the program's life: statements are prepared and kept by their text, and a
// batch's statements come in a few dozen sizes.
const char* kept(const std::string& text) {
  // A set never moves its elements, so the returned pointer stays valid while other texts are
  // added. The lock is needed because all connections, on whatever thread, share this one set.
  // Nothing is ever removed, so only texts made of placeholders belong here, never ones with data
  // in them.
  static std::mutex mu;
  static std::set<std::string> texts;
  std::lock_guard lock(mu);
  return texts.insert(text).first->c_str();
}

// "<head>(?, …, ?), (…)…" for `rows` rows of `columns` parameters each.
std::string rowsStatement(const char* head, int columns, size_t rows) {
  // Two columns and three rows give "(?, ?), (?, ?), (?, ?)" after the head. With one column and
  // an empty head it gives the "(?), (?)" list that storedIds puts inside IN.
  std::string row = "(";
  for (int c = 0; c < columns; ++c) row += c ? ", ?" : "?";
  row += ')';
  std::string text = head;
  for (size_t r = 0; r < rows; ++r) {
    if (r) text += ", ";
    text += row;
  }
  return text;
}

}  // namespace

// Finds which of the given ids are already in the tables, so that a batch can be split into new
// and known ones without a query for each id.
Records::StoredIds Records::storedIds(const std::vector<std::string_view>& orderIds,
                                      const std::vector<std::string_view>& mutationIds) {
  StoredIds out;
  // Both lists advance together, so the longer one sets the number of passes. With 120 orders and
  // 60 mutations the passes take 50 and 50, then 50 and 10, then 20 and 0.
  const size_t rows = std::max(orderIds.size(), mutationIds.size());
  for (size_t from = 0; from < rows; from += kRowsPerStatement) {
    const size_t o = from < orderIds.size() ? std::min(kRowsPerStatement, orderIds.size() - from) : 0;
    const size_t m = from < mutationIds.size() ? std::min(kRowsPerStatement, mutationIds.size() - from) : 0;
    // Both tables in one statement; an empty list matches nothing.
    std::string text = "SELECT 'o', id FROM orders WHERE id IN (";
    text += o ? rowsStatement("", 1, o) : "NULL";
    text += ") UNION ALL SELECT 'm', id FROM mutations WHERE id IN (";
    text += m ? rowsStatement("", 1, m) : "NULL";
    text += ')';
    auto st = sql_.prepare(kept(text));
    // Placeholders are numbered through the whole statement, so the count runs on from one list to
    // the other: with two orders and three mutations, the mutations bind at 3 to 5.
    int i = 0;
    for (size_t k = 0; k < o; ++k) st.bind(++i, orderIds[from + k]);
    for (size_t k = 0; k < m; ++k) st.bind(++i, mutationIds[from + k]);
    while (st.step()) (st.text(0) == "o" ? out.orders : out.mutations).insert(st.text(1));
  }
  return out;
}

// Writes for each order what saveOrderText and recordMutationText would write for one applied
// upsert. Every order and mutation id must be new, as the inserts have no conflict clause;
// storedIds can tell beforehand. The caller's transaction must span the whole call, because the
// rows are spread over several statements.
void Records::saveNewOrders(const std::string& outletId, const std::string& deviceId,
                            const std::vector<NewOrder>& orders, const std::string& at) {
  for (size_t from = 0; from < orders.size(); from += kRowsPerStatement) {
    const size_t n = std::min(kRowsPerStatement, orders.size() - from);
    // Runs one insert for the current slice. `bindRow` receives the number of parameters before
    // its row: with 5 columns, row 2 counted from 0 gets 10 and binds 11 to 15. `columns` must
    // therefore equal both the columns in the head and the values bound.
    auto each = [&](const char* head, int columns, auto&& bindRow) {
      auto st = sql_.prepare(kept(rowsStatement(head, columns, n)));
      for (size_t i = 0; i < n; ++i) bindRow(st, static_cast<int>(i) * columns, orders[from + i]);
      // A failed insert may only show at a later statement or at the commit, so returning from
      // here does not prove that the rows stand.
      st.runUnanswered();
    };
    each("INSERT INTO orders(id, outlet_id, version, status, doc) VALUES ", 5,
         [&](Stmt& st, int at0, const NewOrder& o) {
           st.bind(at0 + 1, o.orderId).bind(at0 + 2, outletId).bind(at0 + 3, int64_t{1}).bind(at0 + 4, o.status);
           st.bind(at0 + 5, o.docText);
         });
    // Version 1 gets its author row as well, which changedByOthersSince needs when asked with a
    // base of 0.
    each("INSERT INTO order_versions(order_id, version, device_id) VALUES ", 3,
         [&](Stmt& st, int at0, const NewOrder& o) {
           st.bind(at0 + 1, o.orderId).bind(at0 + 2, int64_t{1}).bind(at0 + 3, deviceId);
         });
    each("INSERT INTO changes(outlet_id, entity, entity_id, op) VALUES ", 4,
         [&](Stmt& st, int at0, const NewOrder& o) {
           st.bind(at0 + 1, outletId).bind(at0 + 2, "order").bind(at0 + 3, o.orderId).bind(at0 + 4, "upsert");
         });
    // The result is stored with the order, so mutationResult can give the same answer if the
    // mutation is sent again.
    each("INSERT INTO mutations(id, device_id, type, status, result, at) VALUES ", 6,
         [&](Stmt& st, int at0, const NewOrder& o) {
           st.bind(at0 + 1, o.mutationId).bind(at0 + 2, deviceId).bind(at0 + 3, "order.upsert");
           st.bind(at0 + 4, "applied").bind(at0 + 5, o.resultText).bind(at0 + 6, at);
         });
  }
}

}  // namespace backoffice::store
