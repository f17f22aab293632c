// The print queue: every ticket, bill and slip is a job stored in the local database with the
// document it prints, and sent from here, in order per printer, until it is on paper.
//
// A printer that cannot be reached holds only its own jobs: they wait and are tried again after
// 1 s, 2 s, 5 s and then every 10 s, while the other printers go on. A send that failed after
// bytes may have reached the printer prints again marked "REPRINT", and so does a job that was
// on its way when the program stopped: a ticket printed twice, marked, is better than none.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pos_core/core/clock.hpp"
#include "pos_core/core/json.hpp"
#include "pos_core/core/signal.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/core/timers.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/print/printers.hpp"

namespace pos {

// What people call the printer of `target`: "Bill printer", "Kitchen printer", "Tandoor printer".
std::string printerName(const std::string& target);

class PrintQueue {
 public:
  // Lays a job out for the printer it goes to; throws when the job cannot be printed at all.
  using Render = std::function<Bytes(const PrintJob&, const PrinterConfig&)>;
  // Delivers bytes; fails with PrintError. Printers::send unless a test scripts a failure.
  using Send = std::function<Task<>(PrinterConfig, Bytes)>;

  // The back-off between tries of a printer that fails, in milliseconds; the last one repeats.
  static constexpr unsigned kBackoffMs[] = {1000, 2000, 5000, 10000};

  // `timers` gives the waits their time, so tests can fire them at once. Each kind of job ("kot",
  // "ticket", "bill", "cancel_slip", "credit_note") has its layout here.
  PrintQueue(LocalDb& db, Printers& printers, Timers& timers, Clock& clock = systemClock());
  ~PrintQueue();
  PrintQueue(const PrintQueue&) = delete;
  PrintQueue& operator=(const PrintQueue&) = delete;

  void setSender(Send send) { _send = std::move(send); }
  // Runs once a job is on paper (a bill's copy is counted then).
  void setOnPrinted(std::function<void(const PrintJob&)> fn) { _onPrinted = std::move(fn); }
  // Where notices go: the first failure of a job, a printer's own trouble ("Kitchen printer: paper out").
  void setNotice(std::function<void(std::string)> fn) { _notice = std::move(fn); }

  // Stores a job: inside the caller's transaction when there is one, which is how a document
  // and its paper are written together. Call kick() after the commit.
  static PrintJob add(LocalDb& db, std::string target, std::string kind, std::string ref, std::string title,
                      Json payload, const std::string& at);
  // Stores a job on its own and starts sending it.
  PrintJob enqueue(std::string target, std::string kind, std::string ref, std::string title, Json payload);

  // Start-up: a job that was on its way when the program stopped is marked to print again as
  // a REPRINT; finished jobs older than a week are forgotten; then everything waiting is sent.
  void start();
  // Sends what waits, on every printer that is not already busy or waiting to try again.
  void kick();
  // Tries every waiting printer now, without waiting out its back-off.
  void retryNow();
  // Moves every waiting job to the bill printer and tries it now.
  void moveToBillPrinter();
  // Prints the document `ref` again, marked REPRINT, from its last job. False when it never had one.
  bool reprint(const std::string& ref);

  // The jobs not yet on paper, oldest first.
  const std::vector<PrintJob>& waiting() const { return _waiting; }

  // A printer's state, by the name it is set up under (printerOf): printerName of that names it.
  struct PrinterState {
    std::string problem;  // the last failure's text, "" while it prints
    std::string at;       // when it last printed or failed (ISO)
  };
  // Each printer's last state, by the name it is set up under.
  const std::map<std::string, PrinterState>& states() const { return _states; }

  // Speaks (with Change::printing) when the waiting jobs or a printer's state change.
  Subscription subscribe(ChangeSignal::Listener fn) { return _changes.subscribe(std::move(fn)); }

  // Which printer a job goes to now: its station's own, else the kitchen's, else the bill printer.
  PrinterConfig printerFor(const std::string& target) const;
  // The same printer by the settings it is set up under: "receipt", "kitchen" or a station. One
  // printer standing in for another keeps one order of jobs and one state under this name.
  std::string printerOf(const std::string& target) const;

 private:
  struct Lane;
  Task<> _pump(std::string key);
  void _reload();
  void _failed(Lane& lane, PrintJob& job, const std::string& key, const std::string& text, bool maybePrinted,
               bool printerTrouble);
  void _notify();

  LocalDb& _db;
  Printers& _printers;
  Timers& _timers;
  Clock& _clock;
  std::map<std::string, Render> _renderers;
  Send _send;
  std::function<void(const PrintJob&)> _onPrinted;
  std::function<void(std::string)> _notice;
  std::map<std::string, Lane> _lanes;
  std::vector<PrintJob> _waiting;
  std::map<std::string, PrinterState> _states;
  ChangeSignal _changes;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace pos
