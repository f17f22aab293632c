// A database connection as the back office's records see it: statements with `?` placeholders
// and bound parameters only, rows read column by column, transactions and savepoints. Nothing
// here names a database; each one has its own implementation behind these classes.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace backoffice::store {

// The database refused or failed a statement. The HTTP layer answers it with 503.
struct DbError : std::runtime_error {
  explicit DbError(const std::string& what, bool conflict = false) : std::runtime_error(what), conflict_(conflict) {}
  // The transaction lost to another one running at the same time (a serialization failure or a
  // deadlock): nothing of it stands, and running the unit of work again may well succeed.
  bool conflict() const { return conflict_; }

 private:
  bool conflict_;
};

// Read: a consistent view of the data, no writes. Write: may write, and holds the right to do so
// from its start, so a reader never has to upgrade half-way.
enum class TxKind { Read, Write };

// The database's side of one prepared statement in use. Columns count from 0, parameters from 1.
class Cursor {
 public:
  virtual void bindText(int i, std::string_view v) = 0;
  virtual void bindInteger(int i, int64_t v) = 0;
  virtual void bindNull(int i) = 0;
  // True while a row is available.
  virtual bool step() = 0;
  // Runs a statement whose rows and count of changes nobody reads. A database over the network
  // may send it without waiting for its answer; a failure then comes from the next statement
  // that waits, or the commit, in the same unit of work.
  virtual void runUnanswered() {
    while (step()) {
    }
  }
  virtual bool isNull(int col) const = 0;
  virtual std::string text(int col) const = 0;
  virtual int64_t integer(int col) const = 0;
  // Ends this use: a cached statement is made ready for its next use, any other freed.
  virtual void release() noexcept = 0;

 protected:
  ~Cursor() = default;  // ended by release(), never deleted by its user
};

// One use of a prepared statement: bind, then step through the rows or run it.
//   auto st = sql.prepare("SELECT doc FROM orders WHERE id = ?");
//   st.args(id);
//   while (st.step()) use(st.text(0));
class Stmt {
 public:
  explicit Stmt(Cursor* cursor) : c_(cursor) {}
  Stmt(Stmt&& other) noexcept : c_(std::exchange(other.c_, nullptr)) {}
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt() {
    if (c_) c_->release();
  }

  Stmt& bind(int i, std::string_view v) {
    c_->bindText(i, v);
    return *this;
  }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, int64_t v) {
    c_->bindInteger(i, v);
    return *this;
  }
  Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, long long v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bindNull(int i) {
    c_->bindNull(i);
    return *this;
  }
  Stmt& bind(int i, const std::optional<std::string>& v) { return v ? bind(i, *v) : bindNull(i); }
  Stmt& bind(int i, const std::optional<int64_t>& v) { return v ? bind(i, *v) : bindNull(i); }

  // Binds all arguments from index 1 on.
  template <typename... A>
  Stmt& args(const A&... a) {
    int i = 0;
    (bind(++i, a), ...);
    return *this;
  }

  // True while a row is available.
  bool step() { return c_->step(); }
  // Runs a statement that returns no rows.
  void run() {
    while (step()) {
    }
  }
  // Runs it without waiting, where the database can (see Cursor::runUnanswered).
  void runUnanswered() { c_->runUnanswered(); }

  bool isNull(int col) const { return c_->isNull(col); }
  std::string text(int col) const { return c_->text(col); }
  int64_t integer(int col) const { return c_->integer(col); }
  std::optional<int64_t> optInteger(int col) const {
    if (isNull(col)) return std::nullopt;
    return integer(col);
  }
  std::optional<std::string> optText(int col) const {
    if (isNull(col)) return std::nullopt;
    return text(col);
  }

 private:
  Cursor* c_;
};

// One connection. Not safe for two threads at once: whoever holds it serialises its users.
class Sql {
 public:
  virtual ~Sql() = default;

  // Constant SQL only (schema, settings); data always goes through prepare + bind.
  virtual void exec(const char* sql) = 0;
  // A statement for `sql`, whose parameters are written `?`. An implementation may keep it
  // prepared for the next use of the same text.
  virtual Stmt prepare(const char* sql) = 0;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  virtual int changes() const = 0;

  virtual void begin(TxKind kind) = 0;
  virtual void commit() = 0;
  // Undoes the open transaction; quiet, for it runs while an error is already on its way.
  virtual void rollback() noexcept = 0;

  // Savepoints inside a transaction. `name` is a constant identifier, never input.
  virtual void savepoint(const char* name) = 0;
  virtual void releaseSavepoint(const char* name) = 0;
  virtual void rollbackToSavepoint(const char* name) = 0;
};

}  // namespace backoffice::store
