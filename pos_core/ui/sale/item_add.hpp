// Adding a menu item to the open order: the item's options first when it has variants or
// add-ons, then its weight when it is sold by weight, then the store's addItem. The dialogs are
// modal over the asking screen; the main loop runs on while they are open, and each dialog is
// gone by the time its task completes.
#pragma once
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/data/store.hpp"

namespace pos::ui {

// What the options dialog gives: the chosen variant (null when the item has none) and the
// ticked add-ons, group by group in the menu's order.
struct OptionsResult {
  Json variant;
  Json addons = Json::array();
};

// Asks for the item's variant and add-ons. Nothing when the dialog was cancelled or closed.
// `context` is any widget of the asking screen; it is only used while opening.
Task<std::optional<OptionsResult>> optionsDialog(Gtk::Widget& context, Json item);

// Asks for a number above 0 under `title`. Nothing when the dialog was closed another way than
// with "OK", or when the text is not such a number (nothing is said about it).
Task<std::optional<double>> askNumber(Gtk::Widget& context, std::string title);

// The whole flow for a tapped item. Completes when the item was added, or when the user backed
// out. `context` must live as long as `alive`, the asking screen's token: once it has expired
// the flow stops before its next step and a failure shows no notice.
Task<void> addToOrder(Gtk::Widget& context, PosStore& store, Json item, std::weak_ptr<void> alive);

}  // namespace pos::ui
