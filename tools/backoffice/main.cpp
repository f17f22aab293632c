// quillo-backoffice: the outlet's back office for development, demos and end-to-end tests,
// and its operator commands on the same database.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pos_core/domain/business_day.hpp"
#include "pos_core/domain/money.hpp"
#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/http_server.hpp"
#include "tools/backoffice/store/copy.hpp"
#include "tools/backoffice/store/pg_storage.hpp"
#include "tools/backoffice/store/storage.hpp"

using backoffice::ApiFailure;
using backoffice::Backoffice;
using backoffice::Json;

namespace {

// Parses the command line, then runs one operator command or serves the back office over HTTP
// until a signal arrives. Options are read in full first and may stand before or after the
// command; the remaining words land in rest, whose first word is the command. The copy command
// leaves before --db is touched, and migrate opens the storage without building a Backoffice.
// Other commands and the server share one Backoffice, seeded first if its database is empty. Exit
// codes are 0 for success, 1 for failure and 2 for wrong usage.
const char* kUsage =
    "Usage: quillo-backoffice [options]                    run the back office\n"
    "       quillo-backoffice [--db FILE|URI] migrate     make or upgrade the database's schema, and say so\n"
    "       quillo-backoffice copy --from FILE --to URI [--check]\n"
    "                                                    copy a back office file into an empty PostgreSQL\n"
    "                                                    database and compare every table (--check: only compare)\n"
    "       quillo-backoffice [--db FILE] pair-code        print a new pairing code\n"
    "       quillo-backoffice [--db FILE] online-order --channel swiggy|zomato|store|qr [--paid] [--table T3]\n"
    "       quillo-backoffice [--db FILE] set-price ITEM PAISE\n"
    "       quillo-backoffice [--db FILE] remove-item ITEM\n"
    "       quillo-backoffice [--db FILE] revoke-device ID\n"
    "       quillo-backoffice [--db FILE] import-unsynced DEVICE-ID FILE   apply a terminal's saved unsent changes\n"
    "       quillo-backoffice [--db FILE] devices\n"
    "       quillo-backoffice [--db FILE] sales [FROM [TO]]   the documents of business days YYYY-MM-DD (today)\n"
    "       quillo-backoffice [--db FILE] day-report DEVICE DAY  a terminal's figures of a business day and its\n"
    "                                                    Z report, as JSON\n"
    "       quillo-backoffice [--db FILE] z-reports          the Z reports received, as JSON, one a line\n"
    "\n"
    "Options:\n"
    "  --port N          port to listen on (default 8787; 0 picks a free one)\n"
    "  --listen ADDR     address to listen on (default 127.0.0.1)\n"
    "  --db FILE|URI     database file (default $XDG_DATA_HOME/quillo-backoffice/backoffice.db), or a\n"
    "                    PostgreSQL URI postgresql://USER@HOST:PORT/DB. Give the password in PGPASSWORD\n"
    "                    or ~/.pgpass, not in the URI: every user of the computer sees a command line\n"
    "                    (one in the URI is never printed, but a warning is)\n"
    "  --db-connections N  PostgreSQL connections this instance holds at most (default 16, or\n"
    "                    QUILLO_DB_CONNECTIONS); requests beyond them wait for one\n"
    "  --seed demo|demo-chain|none\n"
    "                    seed the demo outlet, or the demo chain (one owner, three outlets in two\n"
    "                    states), into an empty database (default demo)\n"
    "  --outlet ID       the outlet that pair-code, online-order, set-price, remove-item, sales and\n"
    "                    z-reports act on (default the first), and devices lists (default all)\n"
    "  --public-url URL  base address of e-bill links handed to terminals\n"
    "  --quiet           do not log requests\n"
    "  --help            show this help\n";

// Creates every missing folder of the path with mode 0700; errno tells why it failed.
bool makeDirs(const std::string& dir) {
  // An empty path counts as made: a database at /x.db has nothing before its slash, and there is
  // no folder to create for it.
  if (dir.empty()) return true;
  std::string path;
  // The search starts at pos + 1, so a leading slash is never taken as a folder of its own. For
  // "/a/b" the rounds make "/a" and then, once find returns npos and substr takes the whole text,
  // "/a/b".
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    path = dir.substr(0, pos);
    if (path.empty()) continue;
    // A folder that is already there is fine, so running again with the same path succeeds;
    // another errno ends the walk and is left for the caller to print.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes back when the name belongs to a plain file, so the final path is checked to
  // be a folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    // stat succeeded here and left no useful errno, so one is set for the caller's strerror.
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// Picks the data folder from XDG_DATA_HOME, then from HOME, then the working directory. A variable
// that is set but empty counts as unset, otherwise the path would start at the root. The folders
// are made later by makeDirs, from the final value of --db.
std::string defaultDb() {
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.local/share";
  else base = ".";
  return base + "/quillo-backoffice/backoffice.db";
}

// Reads a whole decimal number with an optional minus sign; out is written on success and keeps
// its old value on failure. "12a", "+5" and "-" are refused.
bool parseInt(const std::string& s, long long& out) {
  // At most 18 characters, sign included, so that std::stoll cannot overflow and throw: 18 nines
  // are still below the 64-bit limit of about 9.2 * 10^18.
  if (s.empty() || s.size() > 18) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size() || s.find_first_not_of("0123456789", i) != std::string::npos) return false;
  out = std::stoll(s);
  return true;
}

// Checks the shape YYYY-MM-DD, with dashes at positions 4 and 7 and digits elsewhere. It does not
// consult a calendar, so 2026-02-31 passes.
bool isDate(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

// Prints the message with the full usage text to stderr and returns the exit code, so callers can
// write it as one return statement.
int usageError(const std::string& msg) {
  std::fprintf(stderr, "quillo-backoffice: %s\n\n%s", msg.c_str(), kUsage);
  return 2;
}

// copy --from FILE --to URI [--check]: the copy, then the comparison of every table; exit 1 when
// anything differs or failed.
int copyCommand(const std::string& from, const std::string& to, bool check, size_t words) {
  using backoffice::store::PgStorage;
  // words counts the command itself, so 1 means that nothing but options came with it; a file
  // given as a bare word is refused instead of being ignored.
  if (words != 1) return usageError("copy takes its file and database as --from FILE --to URI");
  if (from.empty() || to.empty()) return usageError("copy needs --from FILE and --to URI");
  if (!PgStorage::isUri(to)) return usageError("copy --to takes a PostgreSQL URI (postgresql://…)");
  try {
    // With --check the copying is skipped and just the comparison below runs, so the target is
    // read as it stands. Both headings print the URI through redacted, since it may hold a
    // password.
    if (!check) {
      std::printf("Copying %s into %s\n", from.c_str(), PgStorage::redacted(to).c_str());
      int64_t total = 0;
      auto copied = backoffice::store::copySqliteToPostgres(from, to);
      for (const auto& t : copied) {
        std::printf("  %-16s %10lld row(s)\n", t.table.c_str(), static_cast<long long>(t.rows));
        total += t.rows;
      }
      std::printf("Copied %lld row(s) in %zu tables\n", static_cast<long long>(total), copied.size());
    }
    std::printf("Comparing every table of %s with %s\n", from.c_str(), PgStorage::redacted(to).c_str());
    // Collects the names of differing tables so that the comparison runs to its end and the last
    // line can name them together, after the row-by-row output.
    std::vector<std::string> differ;
    for (const auto& t : backoffice::store::compareSqliteWithPostgres(from, to)) {
      // The precision .16 shows the first 16 characters of each digest to keep the line short; the
      // verdict comes from same(), not from the shortened text.
      std::printf("  %-16s rows %8lld | %-8lld  digest %.16s | %.16s  %s\n", t.table.c_str(),
                  static_cast<long long>(t.sourceRows), static_cast<long long>(t.targetRows), t.sourceDigest.c_str(),
                  t.targetDigest.c_str(), t.same() ? "same" : "DIFFERENT");
      if (!t.same()) differ.push_back(t.table);
    }
    if (!differ.empty()) {
      std::string list;
      for (const auto& t : differ) list += (list.empty() ? "" : ", ") + t;
      std::printf("The database differs from the file in %zu table(s): %s\n", differ.size(), list.c_str());
      return 1;
    }
    std::printf("The database holds the same rows as the file in every table\n");
    return 0;
  } catch (const std::exception& e) {
    // Progress lines may still sit in the stdout buffer; flushing them first keeps them ahead of
    // the error when both streams go to one terminal or log.
    std::fflush(stdout);
    std::fprintf(stderr, "quillo-backoffice: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string host = "127.0.0.1", db = defaultDb(), seed = "demo", publicUrl, channel, table, outlet, from, to;
  // A dbConnections of 0 means that the option was not given, because --db-connections itself
  // accepts 1 to 1000. It is handed on as 0 to whatever opens the database.
  long long port = 8787, dbConnections = 0;
  bool quiet = false, paid = false, check = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the word after the current option and moves i past it, so the loop does not read it
    // again as an option or command. Returns false at the end of the line and leaves out as it
    // was. The word is taken whatever it looks like, even when it starts with dashes.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--port") {
      if (!value(v) || !parseInt(v, port) || port < 0 || port > 65535) return usageError("--port needs a port number");
    } else if (a == "--listen") {
      if (!value(host)) return usageError("--listen needs an address");
    } else if (a == "--db") {
      if (!value(db)) return usageError("--db needs a file");
    } else if (a == "--seed") {
      if (!value(seed) || (seed != "demo" && seed != "demo-chain" && seed != "none"))
        return usageError("--seed takes demo, demo-chain or none");
    } else if (a == "--outlet") {
      if (!value(outlet)) return usageError("--outlet needs an outlet id");
    } else if (a == "--public-url") {
      if (!value(publicUrl)) return usageError("--public-url needs an address");
    } else if (a == "--channel") {
      if (!value(channel)) return usageError("--channel needs a channel");
    } else if (a == "--table") {
      if (!value(table)) return usageError("--table needs a table name");
    } else if (a == "--db-connections") {
      if (!value(v) || !parseInt(v, dbConnections) || dbConnections < 1 || dbConnections > 1000)
        return usageError("--db-connections needs a number from 1 to 1000");
    } else if (a == "--from") {
      if (!value(from)) return usageError("--from needs a back office file");
    } else if (a == "--to") {
      if (!value(to)) return usageError("--to needs a PostgreSQL URI");
    } else if (a == "--check") {
      check = true;
    } else if (a == "--paid") {
      paid = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a.rfind("--", 0) == 0) {
      // Just words starting with two dashes are treated as options here; one starting with a
      // single dash, such as a negative number, falls through to the command's words.
      return usageError("unknown option " + a);
    } else {
      rest.push_back(a);
    }
  }

  using backoffice::store::PgStorage;
  const std::string command = rest.empty() ? std::string() : rest[0];
  // Comes before the handling of --db because copy works on --from and --to: it must not create
  // the default database's folder or open that database.
  if (command == "copy") return copyCommand(from, to, check, rest.size());

  if (PgStorage::hasPassword(db))
    std::fprintf(stderr,
                 "quillo-backoffice: warning: the database URI holds a password, which every user of this computer "
                 "can read in the list of processes; put it in PGPASSWORD or ~/.pgpass instead\n");
  // A PostgreSQL URI names a server, not a folder of ours.
  auto slash = db.rfind('/');
  // A bare file name has no slash and lies in the working directory, so no folder is needed. For
  // data/shop/a.db the folders data and data/shop are made.
  if (!PgStorage::isUri(db) && slash != std::string::npos && !makeDirs(db.substr(0, slash))) {
    std::fprintf(stderr, "quillo-backoffice: Cannot create the folder %s for the database: %s\n",
                 db.substr(0, slash).c_str(), std::strerror(errno));
    return 1;
  }

  try {
    // Handled before the Backoffice is built, so that migrating never seeds demo data into the
    // database it has just made.
    if (command == "migrate") {
      if (rest.size() != 1) return usageError("migrate takes no argument");
      auto storage = backoffice::store::Storage::open(db, {static_cast<int>(dbConnections)});
      auto s = storage->schema();
      // A new schema is reported as created whatever its version numbers say; the two versions are
      // compared for a database that existed before.
      std::string what = s.created            ? "created"
                         : s.before < s.now ? "upgraded from version " + std::to_string(s.before)
                                            : "already up to date";
      std::printf("Schema at version %d (%s): %s\n", s.now, what.c_str(), PgStorage::redacted(db).c_str());
      return 0;
    }
    Backoffice::Options opt;
    opt.dbPath = db;
    opt.dbConnections = static_cast<int>(dbConnections);
    opt.publicBaseUrl = publicUrl;
    Backoffice bo(opt);
    // Seeding runs ahead of the commands as well as the server, and demo is the default: a command
    // such as devices run on an empty database fills it first. Pass --seed none to keep it empty.
    if (seed == "demo") bo.seedDemoIfEmpty();
    if (seed == "demo-chain") bo.seedDemoChainIfEmpty();

    if (!rest.empty()) {
      const std::string& cmd = rest[0];
      // Counts the words after the command, hence n + 1. The status 2 it throws is not an HTTP
      // status: the handler at the end of main turns it into exit code 2.
      auto argsWant = [&](size_t n) {
        if (rest.size() != n + 1) throw ApiFailure(2, cmd + " takes " + std::to_string(n) + " argument(s)");
      };
      if (cmd == "pair-code") {
        argsWant(0);
        std::printf("%s\n", bo.newPairingCode(outlet).c_str());
      } else if (cmd == "online-order") {
        argsWant(0);
        // Channel, payment and table come from options rather than words, which is why argsWant(0)
        // applies here.
        Json o = bo.createOnlineOrder(channel, paid, table, outlet);
        std::printf("Online order #%s (%s) with %zu line(s), id %s\n", o.value("number", "").c_str(),
                    channel.c_str(), o.at("lines").size(), o.value("id", "").c_str());
      } else if (cmd == "set-price") {
        argsWant(2);
        long long paise = 0;
        if (!parseInt(rest[2], paise)) return usageError("PAISE must be a whole number");
        Json item = bo.setPrice(rest[1], paise, outlet);
        std::printf("%s now costs %lld paise\n", item.value("name", "").c_str(), paise);
      } else if (cmd == "remove-item") {
        argsWant(1);
        Json item = bo.removeItem(rest[1], outlet);
        std::printf("%s removed from the menu\n", item.value("name", "").c_str());
      } else if (cmd == "revoke-device") {
        argsWant(1);
        bo.revokeDevice(rest[1]);
        std::printf("Device %s revoked\n", rest[1].c_str());
      } else if (cmd == "import-unsynced") {
        argsWant(2);
        std::ifstream in(rest[2], std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + rest[2]);
        // Parsing with exceptions off yields a discarded value for malformed text, so the message
        // can name the file instead of showing a parser error.
        Json archive = Json::parse(in, nullptr, false);
        if (archive.is_discarded()) throw std::runtime_error(rest[2] + " is not JSON");
        Json r = bo.importUnsynced(rest[1], archive);
        std::printf("Device %s (series %s): %lld applied, %lld merged, %lld already there, %lld refused\n",
                    r["device"]["name"].get<std::string>().c_str(),
                    r["device"]["series_prefix"].get<std::string>().c_str(), r["applied"].get<long long>(),
                    r["merged"].get<long long>(), r["already_there"].get<long long>(), r["refused"].get<long long>());
        for (const auto& m : r["messages"]) std::printf("  refused: %s\n", m.get<std::string>().c_str());
      } else if (cmd == "devices") {
        argsWant(0);
        // last_seen may be other than a string, such as null for a device that has not connected,
        // and then reads "never". "active " is padded to the width of "revoked" to keep the
        // columns aligned.
        for (const auto& d : bo.devices(outlet))
          std::printf("%s  %-12s prefix %-3s %s  last seen %s\n", d.value("id", "").c_str(), d.value("name", "").c_str(),
                      d.value("series_prefix", "").c_str(), d.value("revoked", false) ? "revoked" : "active ",
                      d.at("last_seen").is_string() ? d.at("last_seen").get<std::string>().c_str() : "never");
      } else if (cmd == "sales") {
        if (rest.size() > 3) throw ApiFailure(2, "sales takes at most two dates");
        const std::string today = pos::businessDay(std::chrono::system_clock::now(), Json::object());
        // A missing end repeats the start: no date gives today to today, one date gives that
        // single day, two give the range. These names hide the --from and --to texts of the copy
        // command inside this branch.
        const std::string from = rest.size() > 1 ? rest[1] : today, to = rest.size() > 2 ? rest[2] : from;
        for (const std::string& d : {from, to})
          if (!isDate(d)) throw ApiFailure(2, "sales takes dates as YYYY-MM-DD, not " + d);
        Json r = bo.salesReport(from, to, outlet);
        std::printf("%s, business days %s to %s\n", r["outlet"].get<std::string>().c_str(), from.c_str(), to.c_str());
        // Prints one line of sums. Amounts are integers in the JSON and become rupee text just
        // here; withTax decides whether the tax columns appear between the taxable value and the
        // total.
        auto row = [&](const char* label, const Json& sums, bool withTax) {
          std::printf("%-18s %5lld  taxable %14s", label, sums["count"].get<long long>(),
                      pos::formatINR(sums["taxable"].get<int64_t>()).c_str());
          if (withTax)
            std::printf("  CGST %12s  SGST %12s  IGST %12s  cess %10s", pos::formatINR(sums["cgst"].get<int64_t>()).c_str(),
                        pos::formatINR(sums["sgst"].get<int64_t>()).c_str(),
                        pos::formatINR(sums["igst"].get<int64_t>()).c_str(),
                        pos::formatINR(sums["cess"].get<int64_t>()).c_str());
          std::printf("  total %14s\n", pos::formatINR(sums["total"].get<int64_t>()).c_str());
        };
        row("Tax invoices", r["tax_invoices"], true);
        row("Order summaries", r["order_summaries"], false);
        std::printf("  (GST on order summaries is paid by the e-commerce operator under section 9(5))\n");
        row("Credit notes", r["credit_notes"], true);
        row("Cancelled bills", r["cancelled"], false);
      } else if (cmd == "day-report") {
        argsWant(2);
        if (!isDate(rest[2])) throw ApiFailure(2, "day-report takes the day as YYYY-MM-DD, not " + rest[2]);
        std::printf("%s\n", bo.dayReport(rest[1], rest[2]).dump(2).c_str());
      } else if (cmd == "z-reports") {
        argsWant(0);
        // Dumped without indentation so that each report stays on one line and the output can be
        // read line by line, unlike the indented day-report above.
        for (const Json& z : bo.zReports(outlet)) std::printf("%s\n", z.dump().c_str());
      } else {
        return usageError("unknown command " + cmd);
      }
      // A command ends the program here; what follows runs when no command was given.
      return 0;
    }

    // SIGINT and SIGTERM are taken by one waiting thread, so no handler runs inside a worker.
    sigset_t stopSignals;
    // The mask must be set before the server and the waiter start, because new threads inherit it.
    // sigwait also needs its signals blocked: an unblocked SIGTERM would end the process at once,
    // without the orderly stop.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    backoffice::HttpServer server(bo, !quiet);
    // Binding comes before the start-up text, so the address printed below is already bound and,
    // with --port 0, shows the port actually picked.
    int bound = server.bind(host, static_cast<int>(port));
    if (bound < 0) {
      std::fprintf(stderr, "quillo-backoffice: cannot listen on %s:%lld\n", host.c_str(), port);
      return 1;
    }
    std::string url = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                      std::to_string(bound);
    std::printf("Quillo back office listening on %s\n", url.c_str());
    std::printf("Database: %s\n", PgStorage::redacted(db).c_str());
    // The chain is tested before the single outlet, because a chain database has outlets too and
    // would otherwise show one pairing code instead of one for each outlet. The codes are newly
    // made at this start.
    if (bo.hasDemoChain()) {
      auto chain = Backoffice::demoChainLogin();
      std::printf("Owner login: %s / %s\n", chain.email.c_str(), chain.password.c_str());
      for (const auto& o : chain.outlets) {
        std::printf("Outlet %s: %s, %s (state %s), pairing code %s\n", o.id.c_str(), o.name.c_str(), o.city.c_str(),
                    o.stateCode.c_str(), bo.newPairingCode(o.id).c_str());
        std::printf("  Staff PINs:");
        for (const auto& p : o.staff) std::printf("  %s %s", p.label.c_str(), p.pin.c_str());
        std::printf("\n");
      }
    } else if (bo.hasOutlet()) {
      std::printf("Pairing code: %s (single use, valid 15 minutes)\n", bo.newPairingCode().c_str());
      if (bo.hasDemoOutlet()) {
        auto demo = Backoffice::demoLogin();
        std::printf("Owner login: %s / %s\n", demo.email.c_str(), demo.password.c_str());
        std::printf("Staff PINs:");
        for (const auto& [who, pin] : demo.pins) std::printf("  %s %s", who.c_str(), pin.c_str());
        std::printf("\n");
      }
    } else {
      std::printf("The database has no outlet; start with --seed demo to create the demo outlet.\n");
    }
    // Stdout to a pipe or file is buffered in blocks; without the flush, a program that started
    // this one and waits for the address would not see it while the server runs.
    std::fflush(stdout);

    // The signal set is captured by value and the server by reference, which holds because the
    // thread is joined before the server goes out of scope.
    std::thread waiter([&server, stopSignals] {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      server.stop();
    });
    bool ok = server.run();
    // Wake the waiter if the server ended without a signal.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // After a signal the waiter has called stop() and run() has returned; after a failed start the
    // pthread_kill above supplies the signal. Either way sigwait returns and the join finishes.
    waiter.join();
    std::printf("Quillo back office stopped\n");
    return ok ? 0 : 1;
  } catch (const ApiFailure& f) {
    std::fprintf(stderr, "quillo-backoffice: %s\n", f.what());
    // Status 2 marks wrong arguments found inside a command; other statuses come from the back
    // office's own refusals and exit with 1.
    return f.status == 2 ? 2 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillo-backoffice: %s\n", e.what());
    return 1;
  }
}
