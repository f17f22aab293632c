// The corrections made during service, each a dialog and the flow around it: voiding a sent item
// (with a manager's approval below manager), moving an order to another table or merging it into
// the order there, splitting its bill, and the notes for the kitchen.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/ui/sale/corrections_view.hpp"

namespace pos::ui {

struct VoidAnswer {
  double qty = 0;
  std::string reason;
};

// "Void item": how many of the line (when there is a choice) and why; nothing when the cashier
// backs out.
Task<std::optional<VoidAnswer>> askVoid(Gtk::Widget& context, VoidView view);

// "Move table": the table chosen, from `rows`; nothing when the cashier backs out.
Task<std::optional<MoveRow>> askMoveTable(Gtk::Widget& context, std::string title, std::vector<MoveRow> rows);

// "Split bill": what moves to the new bill; nothing when the cashier backs out.
Task<std::optional<std::vector<PosStore::SplitPick>>> askSplit(Gtk::Widget& context, std::string title,
                                                               std::vector<SplitRow> rows);

// A note for the kitchen: the note to store (none clears it), or nothing at all when the cashier
// backs out. `title` is the dialog's ("Note for Dal Makhani", "Kitchen note").
using NoteAnswer = std::optional<std::optional<std::string>>;
Task<NoteAnswer> askNote(Gtk::Widget& context, std::string title, std::string current);

// "Reprint KOT": the KOT picked from `rows`; nothing when the cashier backs out.
Task<std::optional<KotRow>> askReprintKot(Gtk::Widget& context, std::string title, std::vector<KotRow> rows);

// The flows, from the cart. `alive` is the asking screen's token; failures show as notices.
Task<void> voidLineFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::string lineId,
                        std::weak_ptr<void> alive);
Task<void> moveTableFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::weak_ptr<void> alive);
Task<void> splitBillFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::weak_ptr<void> alive);
Task<void> lineNoteFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::string lineId,
                        std::weak_ptr<void> alive);
// Prints a KOT of the order again, marked REPRINT: the only one at once, else the one picked.
Task<void> reprintKotFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::weak_ptr<void> alive);
Task<void> kitchenNoteFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::weak_ptr<void> alive);

}  // namespace pos::ui
