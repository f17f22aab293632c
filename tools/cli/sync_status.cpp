// quillo-cli sync-status: what a terminal has not yet handed to its back office, for the people
// who support outlets. Reads the terminal's own database; never prints its token.
#include <chrono>
#include <filesystem>
#include <ostream>

#include "command.hpp"
#include "pos_core/core/clock.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/domain/invoice.hpp"

namespace {

// Each step rounds down, and the unit changes only at two of the next one: 119 minutes stays "119
// min old", 120 becomes "2 h old", 47 hours stays in hours and 48 becomes "2 days old". A time
// later than now gives negative minutes and so reads "less than a minute old".
std::string ageOf(const std::string& iso, pos::Instant now) {
  auto at = pos::parseInstant(iso);
  if (!at) return "unknown age";
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *at).count();
  if (minutes < 1) return "less than a minute old";
  if (minutes < 120) return std::to_string(minutes) + " min old";
  auto hours = minutes / 60;
  if (hours < 48) return std::to_string(hours) + " h old";
  return std::to_string(hours / 24) + " days old";
}

// Pending or dead entries do not change the result: a finished report returns 0, while bad
// arguments and a missing database leave as UsageError.
int syncStatus(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
  std::filesystem::path dir = pos::LocalDb::defaultDir();
  for (size_t i = 0; i < args.size(); ++i) {
    // A --db with nothing after it fails this test and ends in the usage error below.
    if (args[i] == "--db" && i + 1 < args.size()) {
      std::filesystem::path p = args[++i];
      // The database is opened by its folder, so a path ending in pos.db is cut to its parent; any
      // other path is taken as the folder itself.
      if (p.filename() == "pos.db") p = p.parent_path();
      dir = p;
    } else {
      throw cli::UsageError{"unknown option " + args[i] + " (only --db FILE)"};
    }
  }
  if (!std::filesystem::exists(dir / "pos.db")) throw cli::UsageError{"no terminal database at " + (dir / "pos.db").string()};

  pos::LocalDb db;
  db.open(dir);
  pos::Json server = db.kvJson("server");
  pos::Json token = db.kvJson("token");
  // The type is tested first because get_ref throws on a value that is not a string.
  const bool paired = token.is_string() && !token.get_ref<const std::string&>().empty();
  out << "server:  " << (server.is_string() ? server.get<std::string>() : std::string("(default)")) << "\n";
  out << "paired:  " << (paired ? "yes" : "no") << "\n";

  const int pending = db.outboxCount();
  out << "pending: " << pending;
  if (pending > 0) {
    auto oldest = db.outboxBatch();
    // The count and the batch are separate reads, and front() on an empty batch would be
    // undefined.
    if (!oldest.empty())
      out << " (oldest " << pos::str(oldest.front(), "type") << ", "
          << ageOf(pos::str(oldest.front(), "createdAt"), std::chrono::system_clock::now()) << ")";
  }
  out << "\n";
  auto dead = db.deadAll();
  out << "dead:    " << db.deadCount() << "\n";
  // The type sits inside the nested mutation, the id and message on the dead entry itself.
  for (const pos::Json& d : dead)
    out << "  " << pos::str(pos::field(d, "mutation"), "type") << " " << pos::str(d, "id") << ": "
        << pos::str(d, "message") << "\n";
  return 0;
}

cli::Register syncStatusCommand("sync-status",
                                "what the terminal has not yet synced: [--db FILE] (its pos.db); never shows the token",
                                syncStatus);

}  // namespace
