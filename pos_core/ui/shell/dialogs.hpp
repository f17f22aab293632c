// Small modal questions shared by the screens: a manager's approval with their PIN, and a yes/no
// confirmation. Both return at once with a task; the main loop keeps running while they are
// open, and the dialog is gone by the time the task completes.
#pragma once
#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"

namespace pos::ui {

// What the approval dialog says and whom it lists.
struct ApprovalAsk {
  std::string heading = "Manager approval";
  std::string why;                 // one line under the heading: what is being approved
  std::vector<std::string> roles;  // the roles listed ("owner", "manager"); empty: everyone with a PIN
};

// Asks another member of staff to approve a discount of `bps` basis points with their PIN.
// Gives the approver's staff record as the server returned it, or nothing when the dialog was
// closed without an approval ("Cancel", Escape). `context` is any widget of the asking screen; it
// is only used while opening.
Task<std::optional<Json>> askApproval(Gtk::Widget& context, PosStore& store, int64_t bps);
// The same for another ability ("bill.cancel"): the server decides who may approve it. (Two
// overloads rather than a default argument: a temporary made for a default argument inside a
// co_await is destroyed twice by the compiler.)
Task<std::optional<Json>> askApprovalFor(Gtk::Widget& context, PosStore& store, std::string ability);
Task<std::optional<Json>> askApprovalFor(Gtk::Widget& context, PosStore& store, std::string ability,
                                         ApprovalAsk ask);

// Asks a yes/no question: true for `yes` (or Enter), false for "Cancel", Escape or closing the
// window. `yes` names what the answer does ("Unpair").
Task<bool> confirm(Gtk::Widget& context, std::string text, std::string yes = "OK");

}  // namespace pos::ui
