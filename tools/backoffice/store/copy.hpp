// Moving a back office from its SQLite file to a PostgreSQL database (an outlet joining a chain
// whose back office runs on PostgreSQL), and checking that the two hold the same rows.
//
// Every table is copied row by row with its ids as they are, the rows of the tables read in
// arrival order with their arrival numbers (SQLite's rowid), and the change log with its
// positions, so that a paired terminal keeps its token and goes on pulling from its cursor. Each
// outlet's change counter starts above the highest position the file ever gave out, so the next
// change is numbered after every cursor a terminal can hold.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace backoffice::store {

struct CopiedTable {
  std::string table;
  int64_t rows = 0;
};

// One table of both databases compared: its row count and an order-independent digest of every
// column of every row on each side.
struct TableComparison {
  std::string table;
  int64_t sourceRows = 0;
  int64_t targetRows = 0;
  std::string sourceDigest;
  std::string targetDigest;
  bool same() const { return sourceRows == targetRows && sourceDigest == targetDigest; }
};

// Copies the back office file `file` into the empty PostgreSQL database `uri` (its schema made
// first), in one transaction: all of it or, on any failure, nothing. Refuses (DbError) a missing
// file, a target that holds any row, and tables or columns that do not match. The file is read
// in one snapshot, so a server still running on it does not tear the copy; what it writes after
// that snapshot is not copied.
std::vector<CopiedTable> copySqliteToPostgres(const std::string& file, const std::string& uri);

// Every table of the file and of the database, counted and digested on both sides.
std::vector<TableComparison> compareSqliteWithPostgres(const std::string& file, const std::string& uri);

}  // namespace backoffice::store
