/*
 * Drives LocalDb, the terminal's SQLite file, through its public calls and then checks what was
 * stored, often through a second RawDb connection that reads or damages rows behind its back. A
 * mutation's path runs through the outbox tests: it is folded into the newest row or queued, read
 * back in batches, marked as sent, then removed or moved to the dead table. The LocalDbFiles tests
 * open files of their own to check folders, schema, migration and a second connection, while the
 * Db tests share a fixture that starts from an empty database. Later tests rely on rules proved
 * earlier, such as folding stopping at a sent row, so a change to coalesce or transaction shows in
 * several of them.
 */
#include "pos_core/data/db.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "pos_core/core/clock.hpp"
#include "temp_dir.hpp"

using namespace pos;
using pos::test::RawDb;
using pos::test::TempDir;

namespace {

// Masks out the file type and keeps the permission bits, so a folder and a file compare as plain
// 0700 and 0600. A missing path gives 0, which fails such a comparison instead of throwing.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The start of the window of recent documents that start-up loads.
std::string recentSince() { return isoAt(std::chrono::system_clock::now() - std::chrono::hours(36)); }

// Takes fractions of an hour: the hours are held as a double and cast to the clock's own tick, so
// 0.5 becomes 1,800 seconds before now.
std::string hoursAgo(double h) {
  auto d = std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double, std::ratio<3600>>(h));
  return isoAt(std::chrono::system_clock::now() - d);
}

// The order of the keys here counts, because a later test reads a stored mutation's keys back in
// this same order. The fixed creation time lets a test tell which of two folded upserts gave the
// row its time.
Json upsert(const std::string& id, const std::string& order, Json payload, Json baseVersion = 0,
            std::string createdAt = "2025-01-01T10:00:00.000Z") {
  return Json{{"id", id},          {"type", "order.upsert"}, {"entityId", order}, {"baseVersion", baseVersion},
              {"payload", payload}, {"createdAt", createdAt}, {"attempts", 0}};
}

// A mutation that is not an order upsert, so coalesce refuses it whatever its entity. Its payload
// is an empty object inside the envelope, unlike upserts that carry their payload as separate
// text.
Json other(const std::string& id, const std::string& type, const std::string& entity) {
  return Json{{"id", id},          {"type", type},         {"entityId", entity}, {"baseVersion", nullptr},
              {"payload", Json::object()}, {"createdAt", nowIso()}, {"attempts", 0}};
}

// What the store does with an upsert: fold it into the newest row, or queue it.
void offer(LocalDb& db, const Json& m) {
  // coalesce both decides and writes: true means the change is already stored in an existing row.
  // Enqueueing after a true result would queue the same change twice.
  if (!db.coalesce(m)) db.enqueue(m);
}

// A new instance is built for each test, so no rows carry over from one test to the next.
class Db : public ::testing::Test {
 protected:
  // Declared before db on purpose of order: members are destroyed in reverse, so the database goes
  // before its folder does.
  TempDir dir;
  LocalDb db;
  void SetUp() override { db.open(dir.path); }
};

}  // namespace

// ---- files and schema ----

TEST(LocalDbFiles, CreatesPrivateFolderWithParentsAndPrivateFiles) {
  TempDir root;
  auto dir = root.path / "a" / "b" / "in.quillo.pos";
  LocalDb db;
  db.open(dir);
  db.setKvJson("token", "secret");  // a write, so the WAL file exists
  EXPECT_EQ(modeOf(root.path / "a"), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(db.path(), dir / "pos.db");
  EXPECT_EQ(modeOf(dir / "pos.db"), 0600u);
  // An assertion rather than an expectation, because modeOf gives 0 for a missing file and the
  // next check would then look like a wrong mode instead of an absent log.
  ASSERT_TRUE(std::filesystem::exists(dir / "pos.db-wal"));
  EXPECT_EQ(modeOf(dir / "pos.db-wal"), 0600u);
  EXPECT_EQ(modeOf(dir / "pos.db-shm"), 0600u);
}

// Opening must narrow what is already there, not just what it creates: 0755 becomes 0700 and 0644
// becomes 0600. The modes are set with chmod because those given at creation depend on the umask.
// The empty file is a valid empty database, so the open itself succeeds.
TEST(LocalDbFiles, TightensAnExistingFolderAndFile) {
  TempDir root;
  std::filesystem::create_directories(root.path / "d");
  ::chmod((root.path / "d").c_str(), 0755);
  { std::ofstream(root.path / "d" / "pos.db"); }
  ::chmod((root.path / "d" / "pos.db").c_str(), 0644);
  LocalDb db;
  db.open(root.path / "d");
  EXPECT_EQ(modeOf(root.path / "d"), 0700u);
  EXPECT_EQ(modeOf(root.path / "d" / "pos.db"), 0600u);
}

TEST(LocalDbFiles, SchemaIsCreatedOnceWithTheExactStatements) {
  TempDir root;
  {
    // The inner scope ends this connection before the second one opens the file, so the value read
    // below comes from disk and not from memory.
    LocalDb db;
    db.open(root.path);
    db.setKvJson("server", "https://x.example");
  }
  {
    LocalDb db;  // reopening keeps the data: no second schema step
    db.open(root.path);
    EXPECT_EQ(db.kvJson("server"), "https://x.example");
  }
  RawDb raw(root.path / "pos.db");
  // SQLite keeps the text of each CREATE statement, so even a changed space fails here. Ordering
  // by rowid gives the order of creation, which is why the later tables stand after dead.
  // sqlite_sequence is left out because SQLite makes it itself for AUTOINCREMENT.
  EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE type='table' AND name != 'sqlite_sequence' ORDER BY rowid"),
            "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL)|"
            "CREATE TABLE orders (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)|"
            "CREATE TABLE invoices (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)|"
            "CREATE TABLE payments (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)|"
            "CREATE TABLE kots (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)|"
            "CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE, type TEXT, entity_id TEXT, "
            "doc TEXT NOT NULL, sent INTEGER NOT NULL DEFAULT 0, payload TEXT)|"
            "CREATE TABLE dead (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, message TEXT, doc TEXT NOT NULL)|"
            "CREATE TABLE credit_notes (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)|"
            "CREATE TABLE print_jobs (seq INTEGER PRIMARY KEY AUTOINCREMENT, state TEXT NOT NULL, ref TEXT, at TEXT, "
            "doc TEXT NOT NULL)|"
            "CREATE TABLE day_docs (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)");
  EXPECT_EQ(raw.column("PRAGMA user_version"), "6");
  // WAL mode is recorded in the file, so a separate connection sees it without setting it.
  EXPECT_EQ(raw.column("PRAGMA journal_mode"), "wal");
}

// The statements below are the first version's schema as terminals in the field created it.
// They are frozen on purpose: they must not follow LocalDb's current schema, or the test would
// stop proving that such a file still opens.
TEST(LocalDbFiles, AFirstVersionFileIsMigratedWithItsQueueIntact) {
  TempDir root;
  {
    std::ofstream(root.path / "pos.db");  // an empty file is an empty database
    RawDb raw(root.path / "pos.db");
    for (const char* sql :
         {"CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT NOT NULL)",
          "CREATE TABLE orders (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)",
          "CREATE TABLE invoices (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)",
          "CREATE TABLE payments (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)",
          "CREATE TABLE kots (id TEXT PRIMARY KEY, order_id TEXT, status TEXT, at TEXT, doc TEXT NOT NULL)",
          "CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE, type TEXT, entity_id TEXT, "
          "doc TEXT NOT NULL)",
          "CREATE TABLE dead (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, message TEXT, doc TEXT NOT NULL)",
          "INSERT INTO outbox (id, type, entity_id, doc) VALUES ('m1', 'order.upsert', 'A', "
          "'{\"id\":\"m1\",\"type\":\"order.upsert\",\"entityId\":\"A\",\"payload\":{\"v\":1}}')",
          "PRAGMA user_version = 1"})
      raw.exec(sql);
  }
  LocalDb db;
  db.open(root.path);
  // The old row has its payload inside doc, and the column added by the migration is still NULL
  // for it. Reading must therefore fall back to the envelope, giving v 1. After the fold below the
  // column holds v 2 and wins.
  auto batch = db.outboxBatch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["payload"], Json({{"v", 1}}));
  // An old row that was never sent still takes the next change of its order.
  EXPECT_TRUE(db.coalesce(upsert("m2", "A", {{"v", 2}})));
  EXPECT_EQ(db.outboxBatch()[0]["payload"], Json({{"v", 2}}));
  // The sent column did not exist in the old file. Its default of 0 marks the old rows as unsent,
  // which is what allowed the fold above.
  EXPECT_FALSE(db.wasSent("m1"));
  // Bills are found by their printed number, and credit notes have a table of their own.
  db.put("invoices", Json{{"id", "i1"}, {"order_id", "A"}, {"number", "A/26-27/000001"}});
  db.put("credit_notes", Json{{"id", "c1"}, {"order_id", "A"}, {"invoice_id", "i1"}});
  EXPECT_EQ(db.invoiceByNumber("A/26-27/000001")["id"], "i1");
  EXPECT_TRUE(db.invoiceByNumber("A/26-27/000002").is_null());
  EXPECT_EQ(db.docsOfOrders("credit_notes", {"A"}).size(), 1u);
  // And the print queue starts empty.
  EXPECT_TRUE(db.unfinishedPrintJobs().empty());
  // And no day has documents yet.
  EXPECT_TRUE(db.recent("day_docs", "").empty());
  RawDb raw(root.path / "pos.db");
  EXPECT_EQ(raw.column("PRAGMA user_version"), "6");
}

TEST(LocalDbFiles, StartUpQueriesUseTheIndexes) {
  TempDir root;
  LocalDb db;
  db.open(root.path);
  // Joins the steps of a query plan into one text, so a check can search it whichever step names
  // the index.
  auto joined = [](const std::vector<std::string>& plan) {
    std::string s;
    for (auto& p : plan) s += p + "; ";
    return s;
  };
  for (const char* table : {"orders", "invoices", "payments", "kots"}) {
    // Recent documents are chosen by time or by status, so both indexes must appear. With one of
    // them missing SQLite would have to scan the table for that half of the condition, and
    // start-up would slow down as the history grows.
    std::string recent = joined(db.planOfRecent(table));
    EXPECT_NE(recent.find("INDEX " + std::string(table) + "_at"), std::string::npos) << recent;
    EXPECT_NE(recent.find("INDEX " + std::string(table) + "_status"), std::string::npos) << recent;
    EXPECT_EQ(recent.find("SCAN " + std::string(table)), std::string::npos) << recent;
    std::string ofOrders = joined(db.planOfDocsOfOrders(table));
    EXPECT_NE(ofOrders.find("INDEX " + std::string(table) + "_order"), std::string::npos) << ofOrders;
  }
  std::string queued = joined(db.planOfQueuedFor());
  EXPECT_NE(queued.find("INDEX outbox_entity"), std::string::npos) << queued;
}

TEST(LocalDbFiles, AFileThatIsNotADatabaseIsAClearError) {
  TempDir root;
  { std::ofstream(root.path / "pos.db") << "this is not a database, just some text that is long enough"; }
  LocalDb db;
  EXPECT_THROW(db.open(root.path), DbError);
  // A failed open must leave the object closed. The read that follows then throws DbError instead
  // of working on a half-opened file.
  EXPECT_FALSE(db.isOpen());
  EXPECT_THROW(db.kv("x"), DbError);
}

TEST(LocalDbFiles, DefaultDirFollowsXdgThenHomeThenTheExecutableFolder) {
  TempDir root;
  std::string oldXdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  // Kept apart from oldXdg, which is empty both when the variable was unset and when it was set to
  // nothing. The environment belongs to the whole process, so the end of the test must put back
  // the right one of the two for the tests after it.
  bool hadXdg = std::getenv("XDG_DATA_HOME") != nullptr;

  g_setenv("XDG_DATA_HOME", root.path.c_str(), TRUE);
  // Neither folder exists yet, so the answer is the place to create and not one that was found.
  EXPECT_EQ(LocalDb::defaultDir(), root.path / QUILLO_APP_ID_FOR_TESTS);

  // Only a folder named after the executable exists: that one is used.
  auto exe = std::filesystem::read_symlink("/proc/self/exe").filename();
  std::filesystem::create_directories(root.path / exe);
  EXPECT_EQ(LocalDb::defaultDir(), root.path / exe);
  // Once the identifier folder exists it wins.
  std::filesystem::create_directories(root.path / QUILLO_APP_ID_FOR_TESTS);
  EXPECT_EQ(LocalDb::defaultDir(), root.path / QUILLO_APP_ID_FOR_TESTS);

  // An empty XDG_DATA_HOME counts as unset, and the path moves on to .local/share under HOME. The
  // two folders made above no longer play a part, since they lie outside this home.
  g_setenv("XDG_DATA_HOME", "", TRUE);
  g_setenv("HOME", (root.path / "home").c_str(), TRUE);
  EXPECT_EQ(LocalDb::defaultDir(), root.path / "home" / ".local" / "share" / QUILLO_APP_ID_FOR_TESTS);

  if (hadXdg)
    g_setenv("XDG_DATA_HOME", oldXdg.c_str(), TRUE);
  else
    g_unsetenv("XDG_DATA_HOME");
  g_setenv("HOME", oldHome.c_str(), TRUE);
}

// ---- key-value ----

TEST_F(Db, KvReadsNullForAbsentKeysAndStoredNulls) {
  EXPECT_FALSE(db.kv("token").has_value());
  EXPECT_TRUE(db.kvJson("token").is_null());
  db.setKvJson("token", nullptr);
  EXPECT_TRUE(db.kvJson("token").is_null());
  // kv gives the stored text, so a stored null is the four letters "null" and has a value, while
  // an absent key has none. kvJson turns both into a null, so code that must tell them apart has
  // to use kv.
  EXPECT_EQ(db.kv("token"), "null");
}

TEST_F(Db, KvKeepsValueTypesAndKeyOrder) {
  Json boot = Json::parse(R"({"z":1,"a":{"qty":2.0,"n":2},"m":[1,"x"]})");
  db.setKvJson("boot", boot);
  db.setKvJson("cursor", 42);
  db.setKv("printer:receipt", R"({"kind":"none"})");
  Json back = db.kvJson("boot");
  // Comparing the dumped texts also checks the key order, z before a, and that 2.0 was not written
  // back as 2. Comparing values alone could miss both.
  EXPECT_EQ(back.dump(), boot.dump());
  EXPECT_TRUE(back["a"]["qty"].is_number_float());
  EXPECT_TRUE(back["a"]["n"].is_number_integer());
  EXPECT_EQ(db.kvJson("cursor"), 42);
  EXPECT_EQ(db.kvJson("printer:receipt")["kind"], "none");
  db.setKvJson("cursor", 43);  // replaces
  EXPECT_EQ(db.kvJson("cursor"), 43);
}

// The text is checked before it is written, so a refused value leaves no row. The broken row is
// put in through the raw connection, past that check, and reading it throws: a damaged setting
// must not pass for an absent one. Document rows behave differently and are skipped.
TEST_F(Db, KvRefusesTextThatIsNotJsonAndReportsCorruptRows) {
  EXPECT_THROW(db.setKv("server", "http://not-json"), std::invalid_argument);
  EXPECT_FALSE(db.kv("server").has_value());
  RawDb raw(db.path());
  raw.exec("INSERT INTO kv (k, v) VALUES ('boot', '{broken')");
  EXPECT_THROW(db.kvJson("boot"), std::runtime_error);
}

TEST_F(Db, KeysAreBoundNotSpliced) {
  std::string evil = "x'); DROP TABLE kv; --";
  db.setKvJson(evil, "v");
  // The whole text, quote and semicolon included, comes back as one key. The lookup of plain x
  // below finds nothing, which shows that the key was not cut at its quote.
  EXPECT_EQ(db.kvJson(evil), "v");
  EXPECT_TRUE(db.kvJson("x").is_null());
}

// ---- documents ----

TEST_F(Db, PutFillsTheSelectionColumns) {
  struct Case {
    const char* name;
    Json doc;
    std::optional<std::string> at;
    const char* row;  // order_id|status|at
  };
  const Case cases[] = {
      {"order by updated_at", {{"id", "o1"}, {"status", "open"}, {"updated_at", "U"}, {"issued_at", "I"}}, {},
       "NULL|open|U"},
      {"invoice by issued_at", {{"id", "i1"}, {"order_id", "o1"}, {"status", "issued"}, {"issued_at", "I"}}, {},
       "o1|issued|I"},
      {"payment by received_at", {{"id", "p1"}, {"order_id", "o1"}, {"received_at", "R"}}, {}, "o1|NULL|R"},
      {"explicit time wins", {{"id", "k1"}, {"order_id", "o1"}, {"updated_at", "U"}}, "F", "o1|NULL|F"},
      {"no time at all", {{"id", "x1"}, {"status", "open"}}, {}, "NULL|open|NULL"},
      {"non-text values are not copied", {{"id", "x2"}, {"order_id", 7}, {"status", nullptr}, {"updated_at", 5}}, {},
       "NULL|NULL|NULL"},
  };
  RawDb raw(db.path());
  for (auto& c : cases) {
    db.put("kots", c.doc, c.at);
    std::string id = c.doc["id"];
    // In SQL, joining text with NULL gives NULL, so without COALESCE a single empty column would
    // hide the other two.
    EXPECT_EQ(raw.column("SELECT COALESCE(order_id,'NULL') || '|' || COALESCE(status,'NULL') || '|' || "
                         "COALESCE(at,'NULL') FROM kots WHERE id = '" + id + "'"),
              c.row)
        << c.name;
    EXPECT_EQ(raw.column("SELECT doc FROM kots WHERE id = '" + id + "'"), c.doc.dump()) << c.name;
  }
}

// A table name cannot be a bound parameter, so put has to compare it with the document tables
// before it goes into a statement. kv is refused although it exists, because it holds no
// documents. The id must be text: a missing one and the number 5 are both refused.
TEST_F(Db, PutRefusesUnknownTablesAndDocumentsWithoutId) {
  EXPECT_THROW(db.put("kv", Json{{"id", "a"}}), std::invalid_argument);
  EXPECT_THROW(db.put("orders; DROP TABLE orders", Json{{"id", "a"}}), std::invalid_argument);
  EXPECT_THROW(db.put("orders", Json{{"status", "open"}}), std::invalid_argument);
  EXPECT_THROW(db.put("orders", Json::array()), std::invalid_argument);
  EXPECT_THROW(db.put("orders", Json{{"id", 5}}), std::invalid_argument);
}

TEST_F(Db, PutReplacesTheRowOfTheSameId) {
  db.put("orders", Json{{"id", "a"}, {"status", "open"}, {"updated_at", nowIso()}});
  db.put("orders", Json{{"id", "a"}, {"status", "billed"}, {"updated_at", nowIso()}});
  auto docs = db.recent("orders", recentSince());
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["status"], "billed");
}

TEST_F(Db, RecentTakesTheLast36HoursAndEveryOpenOrBilledDocument) {
  struct Case {
    const char* id;
    const char* status;
    std::optional<double> hoursAgo;  // none: the document has no time
    bool loaded;
  };
  // The paid rows stand an hour on either side of the 36-hour limit, so the time the test takes
  // cannot move one across it. A document without a time has NULL in its time column, which
  // matches no time comparison: open-no-time loads by its status alone and paid-no-time stays out.
  const Case cases[] = {
      {"paid-35h", "paid", 35, true},
      {"open-month", "open", 24 * 30, true},
      {"billed-month", "billed", 24 * 30, true},
      {"paid-37h", "paid", 37, false},
      {"open-no-time", "open", {}, true},
      {"paid-no-time", "paid", {}, false},
      {"paid-now", "paid", 0, true},
  };
  for (auto& c : cases) {
    Json doc{{"id", c.id}, {"status", c.status}};
    if (c.hoursAgo) doc["updated_at"] = hoursAgo(*c.hoursAgo);
    db.put("orders", doc);
  }
  std::string got;
  for (auto& d : db.recent("orders", recentSince())) got += d["id"].get<std::string>() + " ";
  std::string want;
  for (auto& c : cases)
    if (c.loaded) want += std::string(c.id) + " ";
  EXPECT_EQ(got, want);  // in row order
}

TEST_F(Db, DocumentsByIdAndByOrder) {
  db.put("invoices", Json{{"id", "i1"}, {"order_id", "o1"}, {"issued_at", "2020-01-01T00:00:00.000Z"}});
  db.put("invoices", Json{{"id", "i2"}, {"order_id", "o2"}, {"issued_at", "2020-01-01T00:00:00.000Z"}});
  db.put("payments", Json{{"id", "p1"}, {"order_id", "o1"}, {"received_at", "2020-01-01T00:00:00.000Z"}});
  db.put("payments", Json{{"id", "p2"}, {"order_id", "o3"}, {"received_at", "2020-01-01T00:00:00.000Z"}});
  db.put("payments", Json{{"id", "p3"}, {"order_id", "o1"}, {"received_at", "2020-01-01T00:00:00.000Z"}});
  auto ids = [](const std::vector<Json>& v) {
    std::string s;
    for (auto& d : v) s += d["id"].get<std::string>() + " ";
    return s;
  };
  // The rows come back in table order, not in the order asked for, and an unknown id is left out
  // without an error. A caller that needs to pair ids with documents must match them by id.
  EXPECT_EQ(ids(db.docsWithIds("invoices", {"i2", "nope", "i1"})), "i1 i2 ");
  EXPECT_EQ(ids(db.docsOfOrders("payments", {"o1", "o9"})), "p1 p3 ");
  // An empty list means no orders and gives no documents; it must not widen into the whole table.
  EXPECT_EQ(ids(db.docsOfOrders("payments", {})), "");
  EXPECT_EQ(ids(db.docsWithIds("invoices", {"x' OR 1=1 --"})), "");
}

TEST_F(Db, ACorruptDocumentRowIsSkippedNotFatal) {
  db.put("orders", Json{{"id", "a"}, {"status", "open"}});
  RawDb raw(db.path());
  raw.exec("INSERT INTO orders (id, status, doc) VALUES ('b', 'open', '{not json')");
  db.put("orders", Json{{"id", "c"}, {"status", "open"}});
  auto docs = db.recent("orders", recentSince());
  // The damaged row lies between two good ones, so finding c in second place proves that reading
  // went on past it instead of stopping there.
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[1]["id"], "c");
}

// ---- outbox ----

TEST_F(Db, TwoUpsertsOfOneOrderBecomeOneRowWithTheSecondPayload) {
  offer(db, upsert("m1", "A", {{"v", 1}}, 3, "2025-01-01T10:00:00.000Z"));
  Json second = upsert("m2", "A", {{"v", 2}}, 4, "2025-01-01T10:05:00.000Z");
  EXPECT_TRUE(db.coalesce(second));
  auto batch = db.outboxBatch();
  ASSERT_EQ(batch.size(), 1u);
  // The fold takes just the payload from m2. The row keeps m1's id, its base version 3 rather than
  // 4, and its creation time of 10:00 rather than 10:05.
  EXPECT_EQ(batch[0]["id"], "m1");
  EXPECT_EQ(batch[0]["baseVersion"], 3);
  EXPECT_EQ(batch[0]["createdAt"], "2025-01-01T10:00:00.000Z");
  EXPECT_EQ(batch[0]["payload"], Json({{"v", 2}}));
  EXPECT_EQ(db.outboxCount(), 1);
}

// The push request is put together from the stored texts; it must say exactly what the
// mutations read back say, with one payload each: the folded-in one where a row has its own.
TEST_F(Db, APushBodyCarriesEachMutationOnceWithItsNewestPayload) {
  offer(db, upsert("m1", "A", {{"v", 1}}));
  EXPECT_TRUE(db.coalesce(upsert("m2", "A", {{"v", 2}, {"name", "Dal \"Tadka\" ₹"}})));
  db.enqueue(other("m3", "audit.event", "e"));
  // The second argument is the payload as ready-made text, stored in its own column, while the
  // envelope's payload stays null. The body must join the two.
  db.enqueue(upsert("m4", "B", nullptr), R"({"lines":[{"qty":1.5}],"id":"B"})");
  LocalDb::PushBatch batch = db.pushBatch(50, 1 << 20);
  ASSERT_EQ(batch.mutations.size(), 3u);
  const Json body = Json::parse(batch.body);
  // Keys may come in another order; the values must be the same.
  Json whole = Json::array();
  for (size_t i = 0; i < batch.mutations.size(); ++i) whole.push_back(batch.whole(i));
  // Plain nlohmann::json sorts its keys, so this comparison ignores their order; Json keeps them
  // as inserted, and comparing that directly would fail on order alone.
  EXPECT_EQ(nlohmann::json::parse(batch.body), nlohmann::json::parse(Json({{"mutations", whole}}).dump()));
  // A payload of its own is carried as text, not decoded.
  EXPECT_FALSE(batch.mutations[0].contains("payload"));
  EXPECT_EQ(body["mutations"][0]["payload"]["v"], 2);
  EXPECT_EQ(body["mutations"][2]["payload"]["lines"][0]["qty"], 1.5);
  size_t payloads = 0;
  // Counted in the raw text because a parser hides a repeated key by keeping one of its values.
  // Three mutations must give exactly three; a fourth would mean that an old payload was sent
  // beside the new one.
  for (size_t at = 0; (at = batch.body.find("\"payload\":", at)) != std::string::npos; ++at) ++payloads;
  EXPECT_EQ(payloads, 3u);
  EXPECT_TRUE(db.pushBatch(50, 1 << 20).body.size() > 0);
  db.wipe();
  // An empty queue gives an empty text, not an object with an empty list, so a caller can see that
  // there is nothing to send.
  EXPECT_EQ(db.pushBatch(50, 1 << 20).body, "");
}

// The request carries each stored envelope as it stands, with its payload column's text put in
// place of the envelope's "payload" — wherever the key stands, whatever look-alikes its other
// texts hold — and a row whose texts are not JSON stays behind.
TEST_F(Db, APushBodySplicesThePayloadColumnIntoAnyStoredEnvelope) {
  struct Case {
    const char* name;
    const char* doc;
    const char* payload;  // nullptr: the envelope holds it
    const char* sent;     // the mutation as the body carries it; nullptr: left out
  };
  // Just the key at the top level of the envelope counts. In the look-alikes case the escaped text
  // in note, the 7 inside meta and the 1 inside x stay as they are, and the null between them
  // becomes "p". Without such a key the payload is added at the end, and with a NULL column the
  // envelope goes out unchanged.
  const Case cases[] = {
      {"payload first", R"({"payload":null,"id":"m","type":"order.upsert"})", R"({"v":1})",
       R"({"payload":{"v":1},"id":"m","type":"order.upsert"})"},
      {"payload last, spaced", R"({ "id" : "m", "payload" : null })", R"([1,{"a":"}"}])",
       R"({"id":"m","payload":[1,{"a":"}"}]})"},
      {"look-alikes before it",
       R"({"id":"m","note":"\"payload\":null","meta":{"payload":7},"payload":null,"x":[{"payload":1}]})",
       R"("p")", R"({"id":"m","note":"\"payload\":null","meta":{"payload":7},"payload":"p","x":[{"payload":1}]})"},
      {"a payload held in the envelope is replaced", R"({"id":"m","payload":{"old":[1,2]},"b":0})", "2",
       R"({"id":"m","payload":2,"b":0})"},
      {"no payload key", R"({"id":"m"})", R"({"v":3})", R"({"id":"m","payload":{"v":3}})"},
      {"own envelope only", R"({"id":"m","payload":{"q":"\\"}})", nullptr, R"({"id":"m","payload":{"q":"\\"}})"},
      {"envelope not JSON", R"({"id":"m","payload":nul)", R"({"v":1})", nullptr},
      {"payload not JSON", R"({"id":"m","payload":null})", R"({"v":)", nullptr},
      {"envelope not an object", R"(["id","m"])", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    db.wipe();
    RawDb raw(db.path());
    // RawDb takes whole statements, so the texts become SQL literals here, with each single quote
    // doubled.
    auto quoted = [](const char* t) {
      std::string q = "'";
      for (const char* p = t; *p; ++p) q += *p == '\'' ? std::string("''") : std::string(1, *p);
      return q + "'";
    };
    raw.exec(std::string("INSERT INTO outbox (id, type, entity_id, doc, payload) VALUES ('m', 'order.upsert', 'A', ") +
             quoted(c.doc) + ", " + (c.payload ? quoted(c.payload) : std::string("NULL")) + ")");
    // A good row after the one under test. When that one is left out, the body must still be a
    // valid list holding n alone.
    raw.exec("INSERT INTO outbox (id, type, entity_id, doc) VALUES ('n', 'audit.event', 'e', '{\"id\":\"n\"}')");
    LocalDb::PushBatch batch = db.pushBatch(50, 1 << 20);
    const nlohmann::json body = nlohmann::json::parse(batch.body);
    nlohmann::json expected = nlohmann::json::array();
    if (c.sent) expected.push_back(nlohmann::json::parse(c.sent));
    expected.push_back(nlohmann::json::parse(R"({"id":"n"})"));
    EXPECT_EQ(body, (nlohmann::json{{"mutations", expected}})) << c.name;
    ASSERT_EQ(batch.mutations.size(), expected.size()) << c.name;
    // Type and entity come from the row's columns, since the stored envelope of n holds nothing
    // but its id. The body above still carries that envelope as it was, without the two added
    // fields.
    EXPECT_EQ(batch.mutations.back(), Json({{"id", "n"}, {"type", "audit.event"}, {"entityId", "e"}})) << c.name;
    if (c.sent) {
      EXPECT_EQ(str(batch.mutations[0], "type"), "order.upsert") << c.name;
      EXPECT_EQ(nlohmann::json::parse(batch.whole(0).dump()), nlohmann::json::parse(c.sent)) << c.name;
    }
  }
}

TEST_F(Db, AFoldedPayloadKeepsItsNumbersTextsAndKeyOrder) {
  offer(db, upsert("m1", "A", {{"v", 1}}));
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: passing through one would turn it
  // into 9007199254740992. The 2.0 must likewise not come back as the integer 2.
  Json payload = Json::parse(R"({"z":1,"qty":2.0,"w":0.1,"big":9007199254740993,"name":"Zoë \"q\" \u0001",
                                 "lines":[{"a":null,"b":true}]})");
  EXPECT_TRUE(db.coalesce(upsert("m2", "A", payload)));
  Json stored = db.outboxBatch()[0];
  EXPECT_EQ(stored["payload"].dump(), payload.dump());
  EXPECT_TRUE(stored["payload"]["qty"].is_number_float());
  std::string keys;
  for (auto& [k, v] : stored.items()) keys += k + " ";
  // The payload stands where it stood in the envelope, before createdAt, although it was stored in
  // a separate column.
  EXPECT_EQ(keys, "id type entityId baseVersion payload createdAt attempts ");
}

TEST_F(Db, AnUnreadableNewestRowIsNeverRewritten) {
  RawDb raw(db.path());
  raw.exec("INSERT INTO outbox (id, type, entity_id, doc) VALUES ('bad', 'order.upsert', 'A', '{cut')");
  // With a false result the change is queued as a row of its own, so it is not lost, and the
  // damaged text stays available for inspection.
  EXPECT_FALSE(db.coalesce(upsert("m2", "A", {{"v", 2}})));
  EXPECT_EQ(raw.column("SELECT doc FROM outbox WHERE id = 'bad'"), "{cut");
}

TEST_F(Db, OnlyTheNewestRowIsEverFoldedInto) {
  struct Case {
    const char* name;
    std::vector<Json> queued;
    int rows;
  };
  // The row compared is the newest of the whole queue, not the newest of that order. In the second
  // case B lies last, so the third change gets its own row and the queue holds 3. Folding it into
  // row 1 would move a later change ahead of what was queued between them.
  const Case cases[] = {
      {"upsert A, kot A, upsert A", {upsert("1", "A", {}), other("2", "kot.create", "A"), upsert("3", "A", {})}, 3},
      {"upsert A, upsert B, upsert A", {upsert("1", "A", {}), upsert("2", "B", {}), upsert("3", "A", {})}, 3},
      {"kot A then upsert A", {other("1", "kot.create", "A"), upsert("2", "A", {})}, 2},
      {"upsert A, upsert A, upsert A", {upsert("1", "A", {}), upsert("2", "A", {}), upsert("3", "A", {})}, 1},
  };
  for (auto& c : cases) {
    db.wipe();
    for (auto& m : c.queued) offer(db, m);
    EXPECT_EQ(db.outboxCount(), c.rows) << c.name;
  }
}

// Sharing an entity is not enough: two tickets of one order are two events, and folding them would
// lose one. Input without a type or an entity gets a plain false, not an exception.
TEST_F(Db, OtherMutationTypesNeverCoalesce) {
  db.enqueue(other("1", "kot.create", "A"));
  EXPECT_FALSE(db.coalesce(other("2", "kot.create", "A")));
  EXPECT_FALSE(db.coalesce(Json::array()));
  EXPECT_FALSE(db.coalesce(Json{{"type", "order.upsert"}}));  // no entity
}

TEST_F(Db, ARowOnceSentIsNeverFoldedInto) {
  offer(db, upsert("m1", "A", {{"v", 1}}));
  db.markSent({"m1"});
  EXPECT_TRUE(db.wasSent("m1"));
  // Had v 2 been folded into m1, the removal of m1 below would have deleted it together with the
  // answered row, and the change would not have reached the server.
  EXPECT_FALSE(db.coalesce(upsert("m2", "A", {{"v", 2}})));
  db.enqueue(upsert("m2", "A", {{"v", 2}}));
  // The next change folds into the new row, which was never sent.
  EXPECT_TRUE(db.coalesce(upsert("m3", "A", {{"v", 3}})));
  EXPECT_FALSE(db.wasSent("m2"));
  // The push answers m1 and removes it: the later change is still queued.
  db.removeOutbox("m1");
  auto batch = db.outboxBatch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["id"], "m2");
  EXPECT_EQ(batch[0]["payload"], Json({{"v", 3}}));

  // The mark outlives the connection: a reopened database still refuses to fold into m2.
  db.markSent({"m2"});
  db.close();
  db.open(dir.path);
  EXPECT_FALSE(db.coalesce(upsert("m4", "A", {{"v", 4}})));
}

TEST_F(Db, BatchIsTheFiftyOldestOldestFirst) {
  for (int i = 0; i < 120; ++i) db.enqueue(other("m" + std::to_string(i), "audit.event", "e" + std::to_string(i)));
  auto batch = db.outboxBatch();
  ASSERT_EQ(batch.size(), 50u);
  // The order is that of queueing, not of the id text, in which m10 would come before m2. The
  // other 70 rows wait for a later batch.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(batch[i]["id"], "m" + std::to_string(i));
}

TEST_F(Db, EnqueueOfAnExistingIdFails) {
  db.enqueue(other("m1", "audit.event", "e"));
  EXPECT_THROW(db.enqueue(other("m1", "audit.event", "e")), DbError);
  // The failed insert leaves the first row in place, so an id stands for one mutation in the
  // queue.
  EXPECT_EQ(db.outboxCount(), 1);
}

TEST_F(Db, BumpAttemptsCountsFromZeroAndChangesNothingElse) {
  Json m = other("m1", "payment.record", "p");
  // A missing count is read as 0, so the first bump gives 1. The bump changes both the caller's
  // copy and the stored row, which is why the same m can be passed again.
  m.erase("attempts");
  db.enqueue(m);
  db.bumpAttempts(m);
  EXPECT_EQ(m["attempts"], 1);
  db.bumpAttempts(m);
  EXPECT_EQ(m["attempts"], 2);
  EXPECT_EQ(db.outboxBatch()[0]["attempts"], 2);

  // A batch read before a later change was folded in must not write its old payload back.
  offer(db, upsert("u1", "A", {{"v", 1}}));
  // Index 1, because m1 still holds index 0. This copy keeps v 1 while the next line folds v 2
  // into the stored row.
  Json stale = db.outboxBatch()[1];
  offer(db, upsert("u2", "A", {{"v", 2}}));
  db.bumpAttempts(stale);
  Json stored = db.outboxBatch()[1];
  EXPECT_EQ(stored["payload"], Json({{"v", 2}}));
  EXPECT_EQ(stored["attempts"], 1);
}

TEST_F(Db, ToDeadMovesTheMutationAtomically) {
  Json m = other("m1", "payment.record", "p");
  db.enqueue(m);
  // Throws at the insert into dead, in the middle of the move. The transaction is then undone, so
  // the mutation remains in the outbox and is not found in both tables or in neither.
  db.setAfterWriteHook([](std::string_view sql) {
    if (sql.starts_with("INSERT INTO dead")) throw std::runtime_error("crash");
  });
  EXPECT_THROW(db.toDead(m, "bad"), std::runtime_error);
  // The hook has to go before the second attempt, or that one would throw as well.
  db.setAfterWriteHook(nullptr);
  EXPECT_EQ(db.deadCount(), 0);
  EXPECT_EQ(db.outboxCount(), 1);

  db.toDead(m, "Amount mismatch");
  EXPECT_EQ(db.deadCount(), 1);
  EXPECT_EQ(db.outboxCount(), 0);
  RawDb raw(db.path());
  EXPECT_EQ(raw.column("SELECT id || '|' || message FROM dead"), "m1|Amount mismatch");
}

TEST_F(Db, OutboxCountByEntityCountsEveryTypeOfThatEntity) {
  offer(db, upsert("1", "A", {}));
  db.enqueue(other("2", "kot.create", "A"));
  offer(db, upsert("3", "A", {}));
  offer(db, upsert("4", "B", {}));
  // The third line is not folded, as the kitchen ticket lies between the two upserts. That makes
  // two upserts and one ticket for A.
  EXPECT_EQ(db.outboxCount("A"), 3);
  EXPECT_EQ(db.outboxCount("B"), 1);
  EXPECT_EQ(db.outboxCount("C"), 0);
  EXPECT_EQ(db.outboxCount(), 4);
}

TEST_F(Db, WipeEmptiesEverythingAndKeepsTheOutboxNumbering) {
  db.setKvJson("token", "t");
  db.put("orders", Json{{"id", "o"}, {"status", "open"}});
  db.enqueue(other("1", "audit.event", "e"));
  db.enqueue(other("2", "audit.event", "e"));
  db.toDead(other("2", "audit.event", "e"), "no");
  RawDb raw(db.path());
  // Read after the second row went to dead, so it is the number of the first. If the wipe also
  // reset SQLite's counter, the new row would get that number again and the last check would fail.
  std::string lastSeq = raw.column("SELECT MAX(seq) FROM outbox");
  db.wipe();
  EXPECT_EQ(db.outboxCount(), 0);
  EXPECT_EQ(db.deadCount(), 0);
  EXPECT_TRUE(db.kvJson("token").is_null());
  EXPECT_TRUE(db.recent("orders", recentSince()).empty());
  db.enqueue(other("3", "audit.event", "e"));
  EXPECT_GT(std::stoi(raw.column("SELECT seq FROM outbox")), std::stoi(lastSeq));
}

// ---- transactions ----

TEST_F(Db, ATransactionLeftWithoutCommitLeavesNothing) {
  {
    auto tx = db.transaction();
    db.put("orders", Json{{"id", "a"}, {"status", "open"}});
    db.enqueue(other("m", "order.upsert", "a"));
  }
  EXPECT_TRUE(db.recent("orders", recentSince()).empty());
  EXPECT_EQ(db.outboxCount(), 0);
  {
    auto tx = db.transaction();
    db.put("orders", Json{{"id", "a"}, {"status", "open"}});
    {
      // A transaction inside another one can be undone by itself. Leaving it without a commit
      // drops the queued mutation, while the order written before it stays for the outer commit.
      auto inner = db.transaction();
      db.enqueue(other("m", "order.upsert", "a"));
    }  // the inner part is undone, the outer part stays
    tx.commit();
  }
  EXPECT_EQ(db.recent("orders", recentSince()).size(), 1u);
  EXPECT_EQ(db.outboxCount(), 0);
}

// A lazy commit only skips the wait for the disk: it is kept like any other, and every commit
// after it waits for the disk again, whether it was committed, undone or part of another.
// Under a hold, a long run of commits leaves the log to grow rather than copying it into the
// database every thousand pages; the last hold to go copies it once, and commits go back to
// copying it as usual. A hold outliving its opening of the file does nothing.
TEST_F(Db, ACheckpointHoldCopiesTheLogOnceWhenItGoes) {
  // The size of the main file alone, without the log beside it. As long as it does not change, no
  // grown part of the log has been copied in.
  const auto fileBytes = [&] { return std::filesystem::file_size(db.path()); };
  // Two rows of this size do not fit in one 4 KiB page, so each order takes about a page of its
  // own, and 1,200 of them pass SQLite's usual limit of 1,000 pages.
  const std::string bulk(3000, 'x');
  auto writeOrders = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) {
      auto tx = db.lazyTransaction();
      db.put("orders", Json{{"id", "o" + std::to_string(i)}, {"status", "open"}, {"note", bulk}});
      tx.commit();
    }
  };
  const auto before = fileBytes();
  {
    LocalDb::CheckpointHold outer(db);
    {
      LocalDb::CheckpointHold inner(db);
      writeOrders(0, 1200);  // about 1,200 pages of 4 KiB
    }
    EXPECT_EQ(fileBytes(), before) << "the inner hold went, the outer one still holds";
    EXPECT_GE(db.heldLogPages(), 1000);
  }
  // Half-way proof would not do: 1,000 rows of 3,000 bytes are 3,000,000 bytes, below the roughly
  // 4.9 million that 1,200 full pages take, so the check leaves room while still requiring most of
  // the log to have been copied.
  EXPECT_GT(fileBytes(), before + 1000u * 3000u) << "copied when the last hold went";
  EXPECT_EQ(db.heldLogPages(), 0);
  // Back to the usual: a further thousand pages are copied at commit.
  const auto after = fileBytes();
  // New ids from 2000 on, so that the rows need new pages. Replacing the first 1,200 could reuse
  // their space and leave the size as it was.
  writeOrders(2000, 1200);
  EXPECT_GT(fileBytes(), after);

  // Held by pointer so that it can end at a chosen moment, after the file was closed and opened
  // again.
  auto stale = std::make_unique<LocalDb::CheckpointHold>(db);
  db.close();
  db.open(dir.path);
  LocalDb::CheckpointHold fresh(db);
  stale.reset();  // of the closed opening: the fresh hold stays
  const auto held = fileBytes();
  writeOrders(4000, 1200);
  // If the stale hold had released the fresh one, these 1,200 commits would have been copied and
  // the file would have grown.
  EXPECT_EQ(fileBytes(), held);
}

TEST_F(Db, ALazyTransactionCommitsAndPutsTheDiskWaitBack) {
  // In SQLite 2 is FULL, which waits for the disk at each commit, and 1 is NORMAL, which in WAL
  // mode leaves that wait to a later sync.
  ASSERT_EQ(db.synchronousSetting(), 2);
  EXPECT_FALSE(db.lazyPending());
  {
    auto tx = db.lazyTransaction();
    EXPECT_EQ(db.synchronousSetting(), 1);
    db.put("orders", Json{{"id", "a"}, {"status", "open"}});
    tx.commit();
  }
  EXPECT_EQ(db.synchronousSetting(), 2);
  // Pending means that a commit was made whose bytes may not be on the disk yet. A power cut could
  // still lose it, though the file itself would stay consistent.
  EXPECT_TRUE(db.lazyPending());
  {
    auto tx = db.lazyTransaction();
    db.put("orders", Json{{"id", "b"}, {"status", "open"}});
  }  // undone
  EXPECT_EQ(db.synchronousSetting(), 2);
  {
    auto tx = db.transaction();
    db.put("orders", Json{{"id", "b"}, {"status", "open"}});
  }  // undone: nothing was synced
  EXPECT_TRUE(db.lazyPending());
  {
    auto tx = db.transaction();
    {
      auto inner = db.lazyTransaction();  // part of the outer one, which waits for the disk
      EXPECT_EQ(db.synchronousSetting(), 2);
      db.put("orders", Json{{"id", "c"}, {"status", "open"}});
      inner.commit();
    }
    tx.commit();
  }
  EXPECT_FALSE(db.lazyPending()) << "a commit that waited for the disk synced the lazy one before it";
  db.close();
  LocalDb again;
  again.open(dir.path);
  // The two are a and c. Both writes of b were undone, one in a lazy transaction and one in an
  // ordinary one.
  EXPECT_EQ(again.recent("orders", recentSince()).size(), 2u);
  EXPECT_EQ(again.synchronousSetting(), 2);
}

// toDead uses a transaction of its own for its move, and SQLite refuses a second BEGIN inside an
// open one. As a savepoint it leaves the final decision to the outer commit, which keeps the dead
// row and the order together.
TEST_F(Db, ToDeadInsideAnOuterTransactionCommitsWithIt) {
  db.enqueue(other("m1", "audit.event", "e"));
  {
    auto tx = db.transaction();
    db.toDead(other("m1", "audit.event", "e"), "x");  // nested: a savepoint
    db.put("orders", Json{{"id", "a"}, {"status", "open"}});
    tx.commit();
  }
  EXPECT_EQ(db.deadCount(), 1);
  EXPECT_EQ(db.recent("orders", recentSince()).size(), 1u);
}

TEST(LocalDbFiles, AWriteOfAnotherConnectionIsNoticed) {
  TempDir root;
  LocalDb a, b;
  a.open(root.path);
  b.open(root.path);
  a.setKvJson("x", 1);
  EXPECT_FALSE(a.changedElsewhere());  // its own write
  {
    auto tx = a.transaction();
    a.put("orders", Json{{"id", "o"}, {"status", "open"}});
    tx.commit();
  }
  EXPECT_FALSE(a.changedElsewhere());

  // Written while a has no transaction open, as SQLite lets one connection write at a time.
  b.put("orders", Json{{"id", "o"}, {"status", "billed"}});
  {
    auto tx = a.transaction();  // the snapshot the check and the write share
    // Checked inside the transaction, so that b cannot write between this answer and a's own
    // change. Asked before it, the answer could already be out of date when a writes.
    EXPECT_TRUE(a.changedElsewhere());
    EXPECT_EQ(a.statusOf("orders", "o"), "billed");
    a.setKvJson("y", 2);
    tx.commit();
  }
  // Once a has seen b's write and committed its own, the same change is not reported a second
  // time.
  EXPECT_FALSE(a.changedElsewhere());
}
