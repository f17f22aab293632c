/*
 * Moves print jobs from the database to the printers. kick() marks jobs without a printer as
 * skipped and starts one _pump() for each idle lane that has work. The pump reads the database
 * again for each job, lays it out, stores it as sending, awaits the sender and stores the result.
 * A failed send goes to _failed(), which puts the job back and sets a timer that ends in kick()
 * again. The jobs live in the database; a lane holds only what this run of the program needs.
 */
#include "pos_core/data/print_queue.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "pos_core/domain/text.hpp"
#include "pos_core/print/layouts.hpp"

namespace pos {

namespace {

constexpr auto kKeepFinished = std::chrono::hours(24 * 7);

// The bill printer's copy count at the time it prints: a copy that waited behind an earlier one
// is a duplicate once that one is on paper.
Bytes billBytes(const PrintJob& job, const PrinterConfig& printer, int printedBefore) {
  const Json& p = job.payload;
  Json invoice = field(p, "invoice");
  // With a stored count of 0 and one copy printed since, the second copy is laid out with 1. A
  // higher stored count stays, and only this copy of the invoice changes, not the job.
  if (invoice.is_object() && printedBefore > int64(invoice, "prints")) invoice["prints"] = printedBefore;
  std::optional<std::string> upi;
  if (const Json& u = field(p, "upi"); u.is_string()) upi = u.get<std::string>();
  const Json& drawer = field(p, "drawer");
  // The drawer opens only if the job asks for it and the printer has one; a value that is not a
  // boolean counts as no.
  const bool open = drawer.is_boolean() && drawer.get<bool>() && printer.drawer;
  return receiptBytes(invoice, field(p, "outlet"), open, str(p, "ebill"), upi);
}

}  // namespace

std::string printerName(const std::string& target) {
  if (target == "receipt") return "Bill printer";
  std::string name = target;
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + " printer";
}

// One per name from printerOf(). kick() starts a pump only when the lane is neither busy nor has a
// timer; timer 0 means none is set.
struct PrintQueue::Lane {
  bool busy = false;        // a job of this printer is on its way
  unsigned failures = 0;    // failed tries in a row
  Timers::Id timer = 0;     // the next try, while it waits
};

PrintQueue::PrintQueue(LocalDb& db, Printers& printers, Timers& timers, Clock& clock)
    : _db(db), _printers(printers), _timers(timers), _clock(clock), _send(&Printers::send) {
  _renderers["kot"] = [](const PrintJob& j, const PrinterConfig& c) {
    return kotBytes(field(j.payload, "kot"), field(j.payload, "order"), c.paperWidth);
  };
  _renderers["ticket"] = [](const PrintJob& j, const PrinterConfig& c) {
    return kitchenTicketBytes(j.payload, c.paperWidth);
  };
  _renderers["cancel_slip"] = [](const PrintJob& j, const PrinterConfig&) {
    return cancelSlipBytes(field(j.payload, "invoice"), field(j.payload, "outlet"), field(j.payload, "refunds"));
  };
  _renderers["credit_note"] = [](const PrintJob& j, const PrinterConfig&) {
    return creditNoteBytes(field(j.payload, "note"), field(j.payload, "outlet"));
  };
  _renderers["day_report"] = [](const PrintJob& j, const PrinterConfig&) {
    return dayReportBytes(field(j.payload, "report"), field(j.payload, "outlet"));
  };
  _renderers["bill"] = [this](const PrintJob& j, const PrinterConfig& c) {
    int printed = 0;
    // Counted when the job is laid out, not when it was queued, and without the job itself, so
    // copies waiting in one lane each see those printed before them.
    for (const PrintJob& earlier : _db.printJobsOf(j.ref))
      if (earlier.seq != j.seq && earlier.kind == "bill" && earlier.state == job_state::printed) ++printed;
    return billBytes(j, c, printed);
  };
}

PrintQueue::~PrintQueue() {
  *_alive = false;
  // A pump suspended in a send is not stopped here; it finds the flag false when it resumes and
  // leaves without touching the queue.
  for (auto& [key, lane] : _lanes) _timers.cancel(lane.timer);
}

PrintJob PrintQueue::add(LocalDb& db, std::string target, std::string kind, std::string ref, std::string title,
                         Json payload, const std::string& at) {
  PrintJob job;
  job.target = std::move(target);
  job.kind = std::move(kind);
  job.ref = std::move(ref);
  job.title = std::move(title);
  job.payload = std::move(payload);
  job.createdAt = at;
  db.addPrintJob(job);
  return job;
}

PrintJob PrintQueue::enqueue(std::string target, std::string kind, std::string ref, std::string title, Json payload) {
  PrintJob job = add(_db, std::move(target), std::move(kind), std::move(ref), std::move(title), std::move(payload),
                     _clock.iso());
  kick();
  return job;
}

PrinterConfig PrintQueue::printerFor(const std::string& target) const {
  const std::string role = printerOf(target);
  if (role == "receipt") return _printers.receipt();
  return role == "kitchen" ? _printers.kitchen() : _printers.station(role);
}

// With only a kitchen printer set up, "tandoor" gives "kitchen"; with neither it gives "receipt",
// even when that printer is missing too, and kick() then skips the job.
std::string PrintQueue::printerOf(const std::string& target) const {
  if (target == "receipt") return "receipt";
  if (_printers.station(target).kind != "none") return target;
  if (_printers.kitchen().kind != "none") return "kitchen";
  return "receipt";
}

void PrintQueue::start() {
  for (PrintJob& job : _db.unfinishedPrintJobs()) {
    // kick() and _pump() pass over jobs in this state, so one left as sending would never go out.
    // That is why this comes before the kick.
    if (job.state != job_state::sending) continue;
    // It was on its way when the program stopped: it may be on paper, or not.
    job.state = job_state::waiting;
    job.reprint = true;
    _db.updatePrintJob(job);
  }
  _db.prunePrintJobs(isoAt(_clock.now() - kKeepFinished));
  kick();
}

void PrintQueue::kick() {
  std::vector<std::string> lanes;
  for (PrintJob& job : _db.unfinishedPrintJobs()) {
    if (job.state == job_state::sending) continue;  // its lane is busy with it
    if (printerFor(job.target).kind == "none") {
      // Nothing here prints it: as before there was a queue, it is not printed and nothing is said.
      job.state = job_state::skipped;
      job.error = "No printer";
      job.doneAt = _clock.iso();
      _db.updatePrintJob(job);
      continue;
    }
    std::string key = printerOf(job.target);
    if (std::find(lanes.begin(), lanes.end(), key) == lanes.end()) lanes.push_back(std::move(key));
  }
  _reload();
  // Each lane is started once, however many jobs it has. A busy pump finds new jobs by itself, and
  // a lane with a timer gets its kick when that fires.
  for (const std::string& key : lanes) {
    Lane& lane = _lanes[key];
    if (!lane.busy && !lane.timer) _pump(key).detach();
  }
}

void PrintQueue::retryNow() {
  for (auto& [key, lane] : _lanes) {
    _timers.cancel(lane.timer);
    lane.timer = 0;
    // The next failure then waits 1 s again instead of the longest delay.
    lane.failures = 0;
  }
  kick();
}

void PrintQueue::moveToBillPrinter() {
  for (PrintJob& job : _db.unfinishedPrintJobs()) {
    // A job being sent is left alone: the pump holds its own copy and would write the old target
    // back after the send.
    if (job.state == job_state::sending || job.target == "receipt") continue;
    job.target = "receipt";
    _db.updatePrintJob(job);
  }
  retryNow();
}

bool PrintQueue::reprint(const std::string& ref) {
  std::vector<PrintJob> jobs = _db.printJobsOf(ref);
  if (jobs.empty()) return false;
  // The last job brings its payload, kind and target along; only the traces of its earlier run are
  // reset, and it is stored as a new job.
  PrintJob again = jobs.back();
  again.seq = 0;
  again.state = job_state::waiting;
  again.reprint = true;
  again.attempts = 0;
  again.error.clear();
  again.doneAt.clear();
  again.createdAt = _clock.iso();
  _db.addPrintJob(again);
  kick();
  return true;
}

Task<> PrintQueue::_pump(std::string key) {
  // The coroutine keeps its own share of the flag, so it can still be read after the queue is
  // destroyed.
  std::shared_ptr<bool> alive = _alive;
  _lanes[key].busy = true;
  for (;;) {
    std::optional<PrintJob> next;
    PrinterConfig printer;
    // Read afresh each round, so jobs added or moved during the last send, and changed printer
    // settings, count at once.
    for (PrintJob& job : _db.unfinishedPrintJobs()) {
      if (job.state != job_state::waiting || printerOf(job.target) != key) continue;
      printer = printerFor(job.target);
      if (printer.kind == "none") continue;
      next = std::move(job);
      break;
    }
    if (!next) break;
    PrintJob job = std::move(*next);

    Bytes bytes;
    std::string failure;
    try {
      auto render = _renderers.find(job.kind);
      if (render == _renderers.end()) throw std::runtime_error("nothing lays out a " + job.kind);
      bytes = render->second(job, printer);
      if (job.reprint) bytes = reprintMarked(bytes, printer.paperWidth);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) {
      // Sending it again would fail the same way: say so once and go on with the next.
      job.state = job_state::failed;
      job.error = failure;
      job.doneAt = _clock.iso();
      _db.updatePrintJob(job);
      if (_notice) _notice(job.title + " not printed: " + failure);
      _reload();
      continue;
    }

    // Stored before the first byte goes out. If the program stops during the send, start() finds
    // this state and marks the job as a reprint.
    job.state = job_state::sending;
    ++job.attempts;
    _db.updatePrintJob(job);
    bool maybePrinted = false, trouble = false;
    try {
      co_await _send(printer, std::move(bytes));
    } catch (const PrintError& e) {
      failure = e.what();
      maybePrinted = e.maybePrinted;
      trouble = e.printerTrouble;
    } catch (const std::exception& e) {
      failure = e.what();
      // An error of another type does not tell whether bytes went out, so the job is treated as
      // possibly printed.
      maybePrinted = true;
    }
    // The queue may have been destroyed during the send; no member may be used before this check.
    if (!*alive) co_return;
    Lane& lane = _lanes[key];
    PrinterState& state = _states[key];
    state.at = _clock.iso();
    if (failure.empty()) {
      job.state = job_state::printed;
      job.error.clear();
      job.doneAt = state.at;
      _db.updatePrintJob(job);
      state.problem.clear();
      lane.failures = 0;
      // Called after the job is stored as printed, so the callback finds it so in the database.
      if (_onPrinted) _onPrinted(job);
      _reload();
      continue;
    }
    _failed(lane, job, key, failure, maybePrinted, trouble);
    // The failed job stays first in its lane; going on would let later jobs overtake it.
    break;
  }
  if (!*alive) co_return;
  // Cleared only after _failed() has set the timer, so a kick() from within the notice callback
  // cannot start a second pump for this lane.
  _lanes[key].busy = false;
  _reload();
}

void PrintQueue::_failed(Lane& lane, PrintJob& job, const std::string& key, const std::string& text,
                         bool maybePrinted, bool printerTrouble) {
  job.state = job_state::waiting;
  job.error = text;
  // Only ever set here: once a send may have reached the paper, later tries keep the mark even if
  // they fail earlier.
  if (maybePrinted) job.reprint = true;
  _db.updatePrintJob(job);

  PrinterState& state = _states[key];
  // Compared before the old text is overwritten. A successful print clears the text, so the same
  // trouble coming back later is news again.
  const bool news = state.problem != text;
  state.problem = text;
  if (_notice) {
    // The printer's own trouble is news once; a ticket that cannot reach it is news once per ticket.
    if (printerTrouble && news)
      _notice(printerName(key) + ": " + text);
    else if (!printerTrouble && job.attempts == 1)
      _notice(job.title + " not printed: " + text);
  }

  // Taken before the count goes up: failures 0, 1, 2 and 3 wait 1, 2, 5 and 10 s, and any higher
  // count stays at 10 s.
  const unsigned step = std::min<unsigned>(lane.failures, std::size(kBackoffMs) - 1);
  ++lane.failures;
  std::weak_ptr<bool> alive = _alive;
  lane.timer = _timers.once("print", kBackoffMs[step], [this, alive, key] {
    if (auto a = alive.lock(); !a || !*a) return;
    // Must be zero before kick(), which passes over lanes that have a timer.
    _lanes[key].timer = 0;
    kick();
  });
}

void PrintQueue::_reload() {
  // Includes the job being sent, as it is not finished either.
  _waiting = _db.unfinishedPrintJobs();
  _notify();
}

void PrintQueue::_notify() { _changes.notify(Change::printing); }

}  // namespace pos
