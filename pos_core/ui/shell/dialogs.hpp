// Small modal questions shared by the screens: a manager's approval with their PIN, and a yes/no
// confirmation. Both return at once with a task; the main loop keeps running while they are
// open, and the dialog is gone by the time the task completes.
#pragma once
#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"

namespace pos::ui {

// Asks another member of staff to approve a discount of `bps` basis points with their PIN.
// Gives the approver's staff record as the server returned it, or nothing when the dialog was
// closed without an approval. `context` is any widget of the asking screen; it is only used
// while opening.
Task<std::optional<Json>> askApproval(Gtk::Widget& context, PosStore& store, int64_t bps);
// The same for another ability ("bill.cancel"): the server decides who may approve it.
Task<std::optional<Json>> askApprovalFor(Gtk::Widget& context, PosStore& store, std::string ability);

// Asks a yes/no question: true for "OK", false for "Cancel", Escape or closing the window.
Task<bool> confirm(Gtk::Widget& context, std::string text = "Unpair this device? Unsynced data on it will be lost.");

}  // namespace pos::ui
