#include "tools/backoffice/store/pg_sql.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace backoffice::store {

namespace {

// SQLSTATEs of a transaction that lost to another: serialization_failure and deadlock_detected.
bool isConflict(const char* state) {
  return state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0);
}

// Throws the failure of `res` (which it frees) as a DbError.
[[noreturn]] void fail(PGconn* conn, PGresult* res, const std::string& what) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  bool conflict = isConflict(state);
  std::string msg = what + ": " + (res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res) : PQerrorMessage(conn));
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  PQclear(res);
  throw DbError(msg, conflict);
}

bool succeeded(PGresult* res) {
  auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

std::string numberPlaceholders(std::string_view sql, int& count) {
  std::string out;
  out.reserve(sql.size() + 16);
  count = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      // A literal or quoted identifier, its quote doubled inside: copied as it stands.
      size_t end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == c) {
          if (end + 1 < sql.size() && sql[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      out.append(sql.substr(i, end + 1 - i));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size() - 1;
      out.append(sql.substr(i, end + 1 - i));
      i = end;
    } else if (c == '?') {
      out += '$';
      out += std::to_string(++count);
    } else {
      out += c;
    }
  }
  return out;
}

class PgCursor final : public Cursor {
 public:
  PgCursor(PgSql& sql, const std::string& name, int params, bool cached)
      : sql_(sql), name_(name), params_(static_cast<size_t>(params)), cached_(cached) {}
  ~PgCursor() { PQclear(res_); }

  void bindText(int i, std::string_view v) override { slot(i).emplace(v); }
  void bindInteger(int i, int64_t v) override { slot(i).emplace(std::to_string(v)); }
  void bindNull(int i) override { slot(i).reset(); }

  void runUnanswered() override {
    std::vector<const char*> values(params_.size());
    for (size_t i = 0; i < params_.size(); ++i) values[i] = params_[i] ? params_[i]->c_str() : nullptr;
    sql_.enterPipeline();
    // The parameters are copied into the message as it is queued.
    if (PQsendQueryPrepared(sql_.conn_, name_.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                            nullptr, 0) != 1)
      fail(sql_.conn_, nullptr, "statement");
    sql_.pipelined();
  }

  bool step() override {
    if (!res_) {
      sql_.settle();
      // The whole result at once: the records read small results, and a statement in use never
      // holds the connection between its rows.
      std::vector<const char*> values(params_.size());
      for (size_t i = 0; i < params_.size(); ++i) values[i] = params_[i] ? params_[i]->c_str() : nullptr;
      PGresult* res = PQexecPrepared(sql_.conn_, name_.c_str(), static_cast<int>(values.size()), values.data(),
                                     nullptr, nullptr, 0);
      if (!succeeded(res)) fail(sql_.conn_, res, "statement");
      res_ = res;
      rows_ = PQntuples(res_);
      row_ = -1;
      const char* n = PQcmdTuples(res_);
      sql_.changes_ = *n ? std::atoi(n) : 0;
    }
    return ++row_ < rows_;
  }
  bool isNull(int col) const override { return PQgetisnull(res_, row_, col) != 0; }
  std::string text(int col) const override {
    return std::string(PQgetvalue(res_, row_, col), static_cast<size_t>(PQgetlength(res_, row_, col)));
  }
  int64_t integer(int col) const override { return std::strtoll(PQgetvalue(res_, row_, col), nullptr, 10); }

  void release() noexcept override {
    PQclear(res_);
    res_ = nullptr;
    if (!cached_) {
      delete this;
      return;
    }
    for (auto& p : params_) p.reset();
    inUse = false;
  }

  bool inUse = false;

 private:
  std::optional<std::string>& slot(int i) {
    if (i < 1 || static_cast<size_t>(i) > params_.size())
      throw DbError("bind: parameter " + std::to_string(i) + " of " + std::to_string(params_.size()));
    return params_[static_cast<size_t>(i - 1)];
  }

  PgSql& sql_;
  const std::string name_;
  std::vector<std::optional<std::string>> params_;
  const bool cached_;
  PGresult* res_ = nullptr;
  int rows_ = 0;
  int row_ = -1;
};

namespace {

// A connection attempt waits this long for a server that does not answer at all (a host that
// drops packets), unless the URI says otherwise (connect_timeout=…).
const char* kConnectTimeoutSeconds = "10";

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Why a connection failed, in the operator's words, with libpq's own account after it. The
// server's messages are matched in English; in another language the account alone says it.
std::string connectFailure(PGconn* conn, const char* const* keys, const char* const* values) {
  if (!conn) return "Cannot connect to the database server: out of memory";
  std::string detail;
  for (const char* p = PQerrorMessage(conn); *p; ++p) {
    if (*p == '\n' || *p == '\t') {
      if (!detail.empty() && detail.back() != ' ') detail += ' ';
    } else {
      detail += *p;
    }
  }
  while (!detail.empty() && detail.back() == ' ') detail.pop_back();
  std::string host = PQhost(conn) ? PQhost(conn) : "";
  std::string port = PQport(conn) ? PQport(conn) : "";
  std::string where = (host.empty() ? std::string("localhost") : host) + (port.empty() ? "" : ":" + port);
  std::string user = PQuser(conn) ? PQuser(conn) : "";
  std::string db = PQdb(conn) ? PQdb(conn) : "";
  switch (PQpingParams(keys, values, 1)) {
    case PQPING_NO_ATTEMPT:
      return "The database address is not a valid PostgreSQL URI: " + detail;
    case PQPING_NO_RESPONSE:
      return "Cannot reach the database server at " + where + ": " + detail;
    default:
      break;
  }
  if (PQconnectionNeedsPassword(conn))
    return "The database server at " + where + " wants a password for user " + user +
           " and none was given: set PGPASSWORD or put it in ~/.pgpass";
  if (contains(detail, "database \"") && contains(detail, "does not exist"))
    return "The database " + db + " does not exist on the server at " + where + "; create it first (createdb " + db +
           "): " + detail;
  if (PQconnectionUsedPassword(conn) || contains(detail, "authentication failed") ||
      (contains(detail, "role \"") && contains(detail, "does not exist")))
    return "The database server at " + where + " refused user " + user +
           ": authentication failed (check the user, and the password in PGPASSWORD or ~/.pgpass): " + detail;
  return "Cannot connect to the database server at " + where + ": " + detail;
}

}  // namespace

PgSql::PgSql(const std::string& conninfo) {
  // The URI comes after the time-out, so that a connect_timeout of its own wins.
  const char* keys[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {kConnectTimeoutSeconds, conninfo.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string msg = connectFailure(conn_, keys, values);
    PQfinish(conn_);
    conn_ = nullptr;
    throw DbError(msg);
  }
  // Notices ("there is no transaction in progress" and the like) are not the log's business.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  if (PQsetClientEncoding(conn_, "UTF8") != 0) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw DbError("cannot use UTF-8 with this PostgreSQL server");
  }
}

PgSql::~PgSql() {
  prepared_.clear();
  PQfinish(conn_);
}

bool PgSql::healthy() const {
  // A pipeline left open is one whose answers are still to be read, or one that broke.
  return conn_ && PQstatus(conn_) == CONNECTION_OK && (inPipeline_ || PQpipelineStatus(conn_) == PQ_PIPELINE_OFF);
}

void PgSql::enterPipeline() {
  if (inPipeline_) return;
  if (PQenterPipelineMode(conn_) != 1) fail(conn_, nullptr, "pipeline");
  inPipeline_ = true;
  segments_.assign(1, 0);
}

void PgSql::pipelined() {
  ++segments_.back();
  // Sent now, not when the pipeline is settled: the server acts on it meanwhile (an unlock left
  // in the buffer would hold its lock until the connection's next use).
  if (PQflush(conn_) != 0) fail(conn_, nullptr, "pipeline");
}

// Statements of one segment (up to a sync) run as one implicit transaction, which a BEGIN with
// an isolation level may not follow: a transaction starts a segment of its own.
void PgSql::endSegment() {
  if (!inPipeline_ || segments_.back() == 0) return;
  if (PQpipelineSync(conn_) != 1) fail(conn_, nullptr, "pipeline");
  segments_.push_back(0);
}

void PgSql::settle() {
  if (!inPipeline_) return;
  inPipeline_ = false;
  PGresult* failed = nullptr;
  bool broken = PQpipelineSync(conn_) != 1;
  // Each statement's answer is its results and then none; each segment's sync answers last.
  for (int count : segments_) {
    for (int i = 0; i < count && !broken; ++i) {
      while (PGresult* res = PQgetResult(conn_)) {
        auto status = PQresultStatus(res);
        if (status == PGRES_FATAL_ERROR && !failed) {
          failed = res;
          continue;
        }
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
          const char* n = PQcmdTuples(res);
          changes_ = *n ? std::atoi(n) : 0;
        }
        PQclear(res);
      }
      if (PQstatus(conn_) != CONNECTION_OK) broken = true;
    }
    if (broken) break;
    PGresult* sync = PQgetResult(conn_);
    broken = !sync || PQresultStatus(sync) != PGRES_PIPELINE_SYNC;
    PQclear(sync);
  }
  segments_.clear();
  if (!broken) broken = PQexitPipelineMode(conn_) != 1;
  if (failed) fail(conn_, failed, "statement");
  if (broken) fail(conn_, nullptr, "pipeline");
}

void PgSql::settleQuietly() noexcept {
  try {
    settle();
  } catch (...) {
  }
}

void PgSql::command(const char* sql) {
  settle();
  PGresult* res = PQexec(conn_, sql);
  if (!succeeded(res)) fail(conn_, res, std::string("exec ") + sql);
  const char* n = PQcmdTuples(res);
  changes_ = *n ? std::atoi(n) : 0;
  PQclear(res);
}

void PgSql::exec(const char* sql) { command(sql); }

Stmt PgSql::prepare(const char* sql) {
  auto it = prepared_.find(std::string_view(sql));
  if (it == prepared_.end()) {
    settle();
    int params = 0;
    std::string text = numberPlaceholders(sql, params);
    std::string name = "q" + std::to_string(prepared_.size() + 1);
    PGresult* res = PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr);
    if (!succeeded(res)) fail(conn_, res, std::string("prepare ") + sql);
    PQclear(res);
    it = prepared_.emplace(sql, Prepared{name, params, nullptr}).first;
    it->second.idle = std::make_unique<PgCursor>(*this, name, params, true);
  }
  Prepared& p = it->second;
  // A statement may be in use twice at once (a loop that runs another query of the same text):
  // the second use gets a cursor of its own over the same prepared statement.
  if (!p.idle->inUse) {
    p.idle->inUse = true;
    return Stmt(p.idle.get());
  }
  return Stmt(new PgCursor(*this, p.name, p.params, false));
}

void PgSql::begin(TxKind kind) {
  // Answered with the unit's first statement.
  enterPipeline();
  endSegment();
  if (PQsendQueryParams(conn_,
                        kind == TxKind::Write ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                              : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY",
                        0, nullptr, nullptr, nullptr, nullptr, 0) != 1)
    fail(conn_, nullptr, "begin");
  pipelined();
}

void PgSql::commit() {
  settle();
  PGresult* res = PQexec(conn_, "COMMIT");
  if (!succeeded(res)) fail(conn_, res, "commit");
  bool rolledBack = std::strcmp(PQcmdStatus(res), "ROLLBACK") == 0;
  PQclear(res);
  if (rolledBack) throw DbError("commit: the transaction had failed and was rolled back");
}

void PgSql::rollback() noexcept {
  settleQuietly();
  if (!conn_ || PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
  PQclear(PQexec(conn_, "ROLLBACK"));
}

void PgSql::savepoint(const char* name) { command((std::string("SAVEPOINT ") + name).c_str()); }
void PgSql::releaseSavepoint(const char* name) { command((std::string("RELEASE SAVEPOINT ") + name).c_str()); }
void PgSql::rollbackToSavepoint(const char* name) {
  command((std::string("ROLLBACK TO SAVEPOINT ") + name).c_str());
}

}  // namespace backoffice::store
