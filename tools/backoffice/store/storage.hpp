// Storage: the one way the back office's rules reach their data. A rule hands a unit of work to
// read() or write(); the unit gets the records (records.hpp) and runs in one transaction, which
// is committed when the unit returns and rolled back when it throws (the exception goes on to
// the caller). What the unit returns, the call returns.
//
//   Json doc = storage.write([&](Records& r) { …; return doc; });
//
// A unit of work may run more than once: an implementation on a database that refuses one of
// two transactions in conflict runs the refused unit again. So a unit has no effects outside the
// transaction — no counters in memory, no messages, no files; those happen after it returns. It
// may compute random values: a run that is undone leaves none of them behind.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "tools/backoffice/store/records.hpp"

namespace backoffice::store {

// The refusal of a database whose schema a newer program made: this one would misread it.
inline std::string newerSchemaMessage(int found, int known) {
  return "The database's schema is version " + std::to_string(found) + ", newer than this program's " +
         std::to_string(known) + "; upgrade quillo-backoffice";
}

class Storage {
 public:
  virtual ~Storage() = default;

  struct Options {
    // Connections to a database server this instance holds at most (0: the storage's default).
    // Units of work beyond it wait for one to come free.
    int maxConnections = 0;
  };

  // The database at `where`, its schema made or brought up to date. A postgresql:// or postgres://
  // URI opens PostgreSQL (pg_storage.hpp), anything else is a SQLite file.
  static std::unique_ptr<Storage> open(const std::string& where, const Options& options);
  static std::unique_ptr<Storage> open(const std::string& where) { return open(where, Options{}); }

  // What opening did to the schema: the version found (0 for none), the version now, and
  // whether the tables were made from nothing.
  struct Schema {
    int before = 0;
    int now = 0;
    bool created = false;
  };
  virtual Schema schema() const = 0;

  // Throws DbError unless the database answers a query: the cheapest unit of work there is.
  void ping();

  // A unit of work that reads only: it sees one consistent state of the data.
  template <class F>
  auto read(F&& work) {
    return run(TxKind::Read, work);
  }
  // A unit of work that may write. Units that write run one after the other.
  template <class F>
  auto write(F&& work) {
    return run(TxKind::Write, work);
  }
  // The same for a unit that logs changes of the outlet `outletId` (a push). On a database whose
  // writers of one outlet would otherwise run together and all but one be refused and run again,
  // such units take turns from their start instead.
  template <class F>
  auto writeForOutlet(const std::string& outletId, F&& work) {
    return run(TxKind::Write, work, &outletId);
  }

 protected:
  // A borrowed reference to a unit of work, so that the implementation need not be a template.
  class Unit {
   public:
    template <class F>
    explicit Unit(F& f) : obj_(&f), call_([](void* o, Records& r) { (*static_cast<F*>(o))(r); }) {}
    void operator()(Records& r) const { call_(obj_, r); }

   private:
    void* obj_;
    void (*call_)(void*, Records&);
  };

  // Runs `unit` in one transaction of the given kind: commits when it returns, rolls back and
  // rethrows when it throws. May run it again after a conflict (see above); what the caller
  // gets is the last run's.
  virtual void transact(TxKind kind, Unit unit) = 0;
  // A write unit that logs changes of `outletId`; as transact() unless the database needs turns.
  virtual void transactForOutlet(const std::string& /*outletId*/, Unit unit) { transact(TxKind::Write, unit); }

 private:
  template <class F>
  auto run(TxKind kind, F& work, const std::string* outletId = nullptr) {
    using Result = std::invoke_result_t<F&, Records&>;
    static_assert(!std::is_reference_v<Result>, "a unit of work returns a value, not a reference into the records");
    auto go = [&](Unit unit) {
      if (outletId)
        transactForOutlet(*outletId, unit);
      else
        transact(kind, unit);
    };
    if constexpr (std::is_void_v<Result>) {
      auto unit = [&work](Records& r) { work(r); };
      go(Unit(unit));
    } else {
      std::optional<Result> out;
      auto unit = [&work, &out](Records& r) { out.emplace(work(r)); };
      go(Unit(unit));
      return std::move(*out);
    }
  }
};

inline void Storage::ping() {
  read([](Records& r) { r.hasOutlet(); });
}

}  // namespace backoffice::store
