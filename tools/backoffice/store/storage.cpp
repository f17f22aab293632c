/*
 * Whatever PgStorage does not recognise as a URI becomes a SQLite path, including ":memory:";
 * maxConnections reaches PostgreSQL alone, and SQLite ignores the options.
 */
#include "tools/backoffice/store/storage.hpp"

#include "tools/backoffice/store/pg_storage.hpp"
#include "tools/backoffice/store/sqlite_storage.hpp"

namespace backoffice::store {

std::unique_ptr<Storage> Storage::open(const std::string& where, const Options& options) {
  if (PgStorage::isUri(where)) return std::make_unique<PgStorage>(where, options.maxConnections);
  return std::make_unique<SqliteStorage>(where);
}

}  // namespace backoffice::store
