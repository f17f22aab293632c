// What the top bar says about paper that has not come out: a count on a warning button, and
// behind it each waiting job with the printer it waits for and why, and each printer's trouble.
// Pure: the print queue's waiting jobs and printer states in, texts out.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pos_core/data/print_job.hpp"
#include "pos_core/data/print_queue.hpp"

namespace pos::ui {

struct PrintWaitRow {
  std::string title;    // "KOT A-K0001"
  std::string printer;  // "Waiting for Kitchen printer"
  std::string error;    // the last failure, "" before the first try
  bool operator==(const PrintWaitRow&) const = default;
};

struct PrintStatusView {
  std::string button;                 // "2 tickets not printed"; empty: the button hides
  std::vector<PrintWaitRow> jobs;     // oldest first, as the queue sends them
  std::vector<std::string> problems;  // "Kitchen printer: paper out"
  bool canMove = false;               // some job waits for another printer than the bill printer
  bool operator==(const PrintStatusView&) const = default;
};

// Staff speak of tickets whatever the paper is (a KOT, a bill, a slip): one word for all.
inline std::string notPrintedText(size_t count) {
  if (count == 0) return {};
  return std::to_string(count) + (count == 1 ? " ticket" : " tickets") + " not printed";
}

// `printerOf` names the printer a job's target prints on now (PrintQueue::printerOf): a station
// without a printer of its own waits for the kitchen's.
inline PrintStatusView printStatusView(const std::vector<PrintJob>& waiting,
                                       const std::map<std::string, PrintQueue::PrinterState>& states,
                                       const std::function<std::string(const std::string&)>& printerOf = {}) {
  PrintStatusView v;
  v.button = notPrintedText(waiting.size());
  for (const PrintJob& job : waiting) {
    std::string title = job.title.empty() ? job.kind : job.title;
    if (job.reprint) title += " (reprint)";
    const std::string printer = printerOf ? printerOf(job.target) : job.target;
    // The printer's own line already says it: the job need not say it again.
    auto state = states.find(printer);
    const bool said = state != states.end() && state->second.problem == job.error;
    v.jobs.push_back({std::move(title), "Waiting for " + printerName(printer), said ? std::string() : job.error});
    if (printer != "receipt") v.canMove = true;
  }
  for (const auto& [key, state] : states) {
    if (state.problem.empty()) continue;
    v.problems.push_back(printerName(key) + ": " + state.problem);
  }
  return v;
}

}  // namespace pos::ui
