// A print job as the device keeps it: what to print, where, and how far it got. Jobs are written
// in the transaction of the document they print, so a document and its paper never part.
#pragma once
#include <cstdint>
#include <string>

#include "pos_core/core/json.hpp"

namespace pos {

namespace job_state {
inline constexpr const char* waiting = "waiting";  // not printed yet
inline constexpr const char* sending = "sending";  // on its way: after a crash it may be on paper
inline constexpr const char* printed = "printed";
inline constexpr const char* skipped = "skipped";  // nothing prints it here (no printer set up)
inline constexpr const char* failed = "failed";    // cannot be laid out: sending it again will not help
}  // namespace job_state

struct PrintJob {
  int64_t seq = 0;             // the queue's order; given when stored
  std::string target;          // "receipt" (the bill printer) or a kitchen station
  std::string kind;            // "kot", "ticket", "bill", "cancel_slip", "credit_note", "day_report"
  std::string ref;             // the printed document's id
  std::string title;           // what staff call it: "KOT A-K0001", "Bill A/26-27/000005"
  Json payload;                // what the layout needs
  std::string state = job_state::waiting;
  bool reprint = false;        // printed again after a send that may have reached the paper
  int attempts = 0;
  std::string error;           // the last failure's text
  std::string createdAt;
  std::string doneAt;          // when it printed (or was given up)

  Json toJson() const;
  static PrintJob fromJson(const Json& j, int64_t seq);
};

}  // namespace pos
