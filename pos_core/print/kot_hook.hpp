// The KOT print hook: prints the tickets that a send to the kitchen just made.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/print/printers.hpp"

namespace pos {

// Prints each KOT of the order on the kitchen printer, or on the bill printer when the kitchen
// printer is "none"; with both "none" nothing is printed and nothing is said. One ticket at a
// time, each waiting for the previous send. A ticket that cannot be laid out or sent gives the
// notice "KOT <number> not printed: <reason>" through `toast`, and the next ticket is printed.
// Nobody awaits it: it never fails itself. `printers` must outlive the task (it lives for the run).
Task<> printKots(Printers& printers, std::vector<Json> kots, Json order, std::function<void(std::string)> toast);

// The same for kitchen tickets that are not KOTs (a void's cancellation, a table move): the
// notice is "<what> ticket not printed: <reason>".
Task<> printKitchenTickets(Printers& printers, std::vector<Json> tickets, std::function<void(std::string)> toast);

}  // namespace pos
