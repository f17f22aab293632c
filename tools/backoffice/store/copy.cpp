#include "tools/backoffice/store/copy.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "tools/backoffice/store/pg_sql.hpp"
#include "tools/backoffice/store/pg_storage.hpp"
#include "tools/backoffice/store/sqlite_sql.hpp"
#include "tools/backoffice/store/sqlite_storage.hpp"

namespace backoffice::store {

namespace {

// The PostgreSQL database's own bookkeeping, which the file has no table for: the schema's
// version, and the change counters, which the copy sets from the file's change log.
bool bookkeeping(const std::string& table) { return table == "schema_version" || table == "change_counters"; }

// Table and column names go into the SQL text, so only plain ones are taken.
std::string quoted(const std::string& name) {
  if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
    throw DbError("The table or column name \"" + name + "\" is not one of the back office's");
  return "\"" + name + "\"";
}

std::string joined(const std::vector<std::string>& names, const std::string& each = "%") {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    std::string item = each;
    item.replace(item.find('%'), 1, n);
    out += item;
  }
  return out;
}

std::vector<std::string> column0(Stmt st) {
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

std::vector<std::string> sqliteTables(SqliteSql& sql) {
  auto names = column0(sql.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'"));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> pgTables(PgSql& sql) {
  auto names = column0(sql.prepare(
      "SELECT table_name::text FROM information_schema.tables WHERE table_schema = current_schema() "
      "AND table_type = 'BASE TABLE'"));
  std::sort(names.begin(), names.end());
  return names;
}

// A table as both databases hold it: the columns they share, by name, and whether the
// PostgreSQL table numbers its rows in a column `rowid`, which takes the file's own rowid.
struct Layout {
  std::string table;
  std::vector<std::string> columns;
  bool rowid = false;
  // The columns as read and written: rowid first when there is one.
  std::vector<std::string> all() const {
    std::vector<std::string> out;
    if (rowid) out.push_back("rowid");
    out.insert(out.end(), columns.begin(), columns.end());
    return out;
  }
};

std::vector<Layout> layouts(SqliteSql& src, PgSql& dst) {
  std::vector<std::string> ours;
  for (auto& t : pgTables(dst))
    if (!bookkeeping(t)) ours.push_back(t);
  const auto theirs = sqliteTables(src);
  if (ours != theirs)
    throw DbError("The file's tables (" + joined(theirs) + ") are not the database's (" + joined(ours) +
                  "): they were made by different versions of the back office");
  std::vector<Layout> out;
  for (const auto& t : ours) {
    Layout l{t, {}, false};
    std::string pragma = "PRAGMA table_info(" + quoted(t) + ")";
    {
      auto st = src.prepare(pragma.c_str());
      while (st.step()) l.columns.push_back(st.text(1));
    }
    std::set<std::string> file(l.columns.begin(), l.columns.end());
    std::set<std::string> db;
    {
      auto st = dst.prepare(
          "SELECT column_name::text FROM information_schema.columns WHERE table_schema = current_schema() "
          "AND table_name::text = ?");
      st.args(t);
      while (st.step()) db.insert(st.text(0));
    }
    if (db.count("rowid") && !file.count("rowid")) {
      l.rowid = true;
      db.erase("rowid");
    }
    if (file != db)
      throw DbError("The table " + t + " has the columns " + joined({file.begin(), file.end()}) + " in the file but " +
                    joined({db.begin(), db.end()}) + " in the database");
    std::sort(l.columns.begin(), l.columns.end());
    for (const auto& c : l.columns) quoted(c);
    out.push_back(std::move(l));
  }
  return out;
}

std::string selectAll(const Layout& l) {
  return "SELECT " + joined(l.all(), "\"%\"") + " FROM " + quoted(l.table) + (l.rowid ? " ORDER BY rowid" : "");
}

// An order-independent digest of a table: each row's SHA-256 over its columns (name, then null
// or length and bytes, so that no two rows read alike), added up in four 64-bit lanes. The same
// rows in any order give the same sum; a row missing, added or changed in any byte changes it.
class TableDigest {
 public:
  void add(const Stmt& st, const std::vector<std::string>& names) {
    row_.clear();
    for (size_t i = 0; i < names.size(); ++i) {
      row_ += names[i];
      row_ += '\0';
      const int col = static_cast<int>(i);
      if (st.isNull(col)) {
        row_ += 'N';
      } else {
        std::string v = st.text(col);
        row_ += 'V' + std::to_string(v.size()) + ':';
        row_ += v;
      }
    }
    unsigned char hash[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(row_.data()), row_.size(), hash);
    for (size_t lane = 0; lane < sum_.size(); ++lane) {
      uint64_t v = 0;
      for (size_t b = 0; b < 8; ++b) v = (v << 8) | hash[lane * 8 + b];
      sum_[lane] += v;
    }
    ++rows;
  }
  std::string hex() const {
    std::string out;
    char buf[17];
    for (uint64_t v : sum_) {
      std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
      out += buf;
    }
    return out;
  }
  int64_t rows = 0;

 private:
  std::array<uint64_t, 4> sum_{};
  std::string row_;
};

template <class S>
TableDigest digestOf(S& sql, const Layout& l) {
  TableDigest d;
  const std::string query = selectAll(l);
  const auto names = l.all();
  auto st = sql.prepare(query.c_str());
  while (st.step()) d.add(st, names);
  return d;
}

void requireFile(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw DbError("There is no back office file at " + file);
}

// The highest change-log position the file ever gave out, whether or not its row is still there.
int64_t topPosition(SqliteSql& src) {
  int64_t top = 0;
  {
    auto st = src.prepare("SELECT COALESCE(MAX(seq), 0) FROM changes");
    if (st.step()) top = st.integer(0);
  }
  try {
    auto st = src.prepare("SELECT seq FROM sqlite_sequence WHERE name = 'changes'");
    if (st.step()) top = std::max(top, st.integer(0));
  } catch (const DbError&) {
    // No AUTOINCREMENT row was ever given out: MAX(seq) is all there is.
  }
  return top;
}

}  // namespace

std::vector<CopiedTable> copySqliteToPostgres(const std::string& file, const std::string& uri) {
  requireFile(file);
  // A file of an earlier version is brought up to date as the server would on start (a newer
  // one is refused), and the database gets its schema.
  { SqliteStorage current(file); }
  { PgStorage made(uri, 1); }

  SqliteSql src(file, SqliteSql::Role::Reader);
  PgSql dst(uri);
  std::vector<CopiedTable> copied;
  src.begin(TxKind::Read);
  try {
    dst.begin(TxKind::Write);
    const auto tables = layouts(src, dst);
    for (const auto& t : pgTables(dst)) {
      if (t == "schema_version") continue;
      std::string any = "SELECT 1 FROM " + quoted(t) + " LIMIT 1";
      if (dst.prepare(any.c_str()).step())
        throw DbError("The database " + PgStorage::redacted(uri) + " is not empty: its table " + t +
                      " holds rows. Copy only into a new, empty database.");
    }
    // The log keeps the file's positions; its trigger would number the rows anew.
    dst.exec("ALTER TABLE changes DISABLE TRIGGER USER");
    for (const Layout& l : tables) {
      const auto names = l.all();
      std::string placeholders;
      for (size_t i = 0; i < names.size(); ++i) placeholders += i ? ", ?" : "?";
      const std::string insert = "INSERT INTO " + quoted(l.table) + "(" + joined(names, "\"%\"") + ")" +
                                 (l.rowid ? " OVERRIDING SYSTEM VALUE" : "") + " VALUES(" + placeholders + ")";
      const std::string select = selectAll(l);
      CopiedTable done{l.table, 0};
      auto st = src.prepare(select.c_str());
      while (st.step()) {
        auto in = dst.prepare(insert.c_str());
        for (size_t i = 0; i < names.size(); ++i) {
          const int col = static_cast<int>(i);
          if (st.isNull(col)) in.bindNull(col + 1);
          else in.bind(col + 1, st.text(col));
        }
        in.run();
        ++done.rows;
      }
      if (l.rowid) {
        // Rows that arrive from now on are numbered after the copied ones.
        std::string next = "SELECT setval(pg_get_serial_sequence(?, 'rowid'), COALESCE(MAX(rowid), 1), "
                           "MAX(rowid) IS NOT NULL) FROM " + quoted(l.table);
        dst.prepare(next.c_str()).args(l.table).run();
      }
      copied.push_back(done);
    }
    dst.exec("ALTER TABLE changes ENABLE TRIGGER USER");
    if (const int64_t top = topPosition(src); top > 0)
      dst.prepare(
             "INSERT INTO change_counters(outlet_id, last_seq) SELECT o, ?::bigint FROM "
             "(SELECT id AS o FROM outlets UNION SELECT outlet_id FROM changes) AS known")
          .args(top)
          .run();
    dst.commit();
  } catch (...) {
    dst.rollback();
    src.rollback();
    throw;
  }
  src.rollback();
  return copied;
}

std::vector<TableComparison> compareSqliteWithPostgres(const std::string& file, const std::string& uri) {
  requireFile(file);
  SqliteSql src(file, SqliteSql::Role::Reader);
  PgSql dst(uri);
  std::vector<TableComparison> out;
  src.begin(TxKind::Read);
  try {
    dst.begin(TxKind::Read);
    for (const Layout& l : layouts(src, dst)) {
      TableDigest a = digestOf(src, l), b = digestOf(dst, l);
      out.push_back(TableComparison{l.table, a.rows, b.rows, a.hex(), b.hex()});
    }
    dst.rollback();
  } catch (...) {
    dst.rollback();
    src.rollback();
    throw;
  }
  src.rollback();
  return out;
}

}  // namespace backoffice::store
