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

// Asks for a weight in kilograms under `title`, starting from `initial`. The field takes digits
// and one decimal point; a weight of 0, over 1000 kg or with more than three decimals is refused
// with a message, and the dialog stays open. Nothing when the dialog was closed without a weight.
Task<std::optional<double>> askWeight(Gtk::Widget& context, std::string title, std::string initial = "1");

// The whole flow for a tapped item; a weight above 50 kg is confirmed before it is added.
// Completes when the item was added, or when the user backed
// out. `context` must live as long as `alive`, the asking screen's token: once it has expired
// the flow stops before its next step and a failure shows no notice.
Task<void> addToOrder(Gtk::Widget& context, PosStore& store, Json item, std::weak_ptr<void> alive);

}  // namespace pos::ui
