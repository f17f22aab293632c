// A temporary folder for a test's database files, removed with everything in it afterwards.
#pragma once
#include <glib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pos::test {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    GError* err = nullptr;
    gchar* p = g_dir_make_tmp("quillo-data-XXXXXX", &err);
    if (!p) {
      std::string msg = err ? err->message : "g_dir_make_tmp failed";
      g_clear_error(&err);
      throw std::runtime_error(msg);
    }
    path = p;
    g_free(p);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A second, independent connection to look at what is really stored.
struct RawDb {
  sqlite3* db = nullptr;
  explicit RawDb(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file.string());
  }
  ~RawDb() { sqlite3_close_v2(db); }
  // The first column of every row, as text ("NULL" for SQL NULL), joined with "|".
  std::string column(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
    std::string out;
    bool first = true;
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (!first) out += "|";
      first = false;
      auto* t = sqlite3_column_text(s, 0);
      out += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(s);
    return out;
  }
  // The first column of every row decoded as JSON (the stored documents).
  std::vector<nlohmann::ordered_json> docs(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
    std::vector<nlohmann::ordered_json> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      out.push_back(nlohmann::ordered_json::parse(t ? t : "null"));
    }
    sqlite3_finalize(s);
    return out;
  }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
};

}  // namespace pos::test
