/*
 * Collects what is needed to add one tapped item, then hands it to the store. `addToOrder` is a
 * coroutine that waits on each dialog in turn and, after each of those waits, checks the screen's
 * token before it goes on. The options dialog keeps its own copy of the item; its row handlers
 * write `selected` and `chosen`, and its response handler turns them into one answer. The dialog
 * object is owned by the task that waits for that answer.
 */
#include "pos_core/ui/sale/item_add.hpp"

#include <cstddef>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"
#include "pos_core/ui/shell/dialogs.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/sale/menu_view.hpp"
#include "pos_core/ui/shell/prompt.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {


// The dialog's own heading: the window title is not shown everywhere (a kiosk session may run
// without a window manager), so the question is repeated inside.
void setHeading(Gtk::Label& label, const std::string& text) {
  label.set_text(text);
  label.set_halign(Gtk::ALIGN_START);
  label.set_line_wrap(true);
  label.set_max_width_chars(30);
  label.get_style_context()->add_class("quillo-title");
}

// A row's content: the name at the start and the price at the end.
Gtk::Box* optionRow(const std::string& name, const std::string& price) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  // A row a finger can hit: 44 pixels with its margins.
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  // 32 here plus the two margins of 6 makes the 44, so the three numbers change together.
  row->set_size_request(-1, 32);
  auto* left = Gtk::manage(new Gtk::Label(name));
  left->set_halign(Gtk::ALIGN_START);
  // A long name is cut with an ellipsis, which leaves the price its room in a list that never
  // scrolls sideways.
  left->set_ellipsize(Pango::ELLIPSIZE_END);
  left->set_xalign(0);
  row->pack_start(*left, true, true);
  if (!price.empty()) {
    auto* right = Gtk::manage(new Gtk::Label(price));
    right->set_halign(Gtk::ALIGN_END);
    right->get_style_context()->add_class("quillo-muted");
    row->pack_end(*right, false, false);
  }
  return row;
}

// ---- options ----

struct OptionsDialog {
  // `variants` and `groups` are read from the member `item`, not from the parameter, which has
  // been moved from by then.
  explicit OptionsDialog(Json menuItem)
      : item(std::move(menuItem)), variants(listOf(item, "variants")), groups(listOf(item, "addon_groups")) {
    const std::string name = str(item, "name");
    dialog.set_title(name);
    setHeading(heading, name);

    selected = optionsPreselection(variants);
    Gtk::RadioButton::Group group;
    // Each variant gets a row, with none skipped, so position i in `variantRows` is also position
    // i in `variants`.
    for (size_t i = 0; i < variants.size(); ++i) {
      const Json& variant = variants[i];
      std::string label = str(variant, "name");
      auto* row = Gtk::manage(new Gtk::RadioButton(group));
      row->add(*optionRow(label, optionPrice(variant)));
      // The button holds a box instead of a plain label, so its accessible name is set by hand.
      row->get_accessible()->set_name(label);
      row->get_style_context()->add_class("quillo-option-row");
      list.pack_start(*row, false, false);
      variantRows.push_back(row);
    }
    // The handlers are connected after this, so the opening choice comes from
    // `optionsPreselection` alone: with three variants and the second marked default, `selected`
    // is 1.
    if (selected) variantRows[*selected]->set_active(true);
    for (size_t i = 0; i < variantRows.size(); ++i) {
      Gtk::RadioButton* row = variantRows[i];
      row->signal_toggled().connect([this, row, i] {
        // A change of variant toggles two rows, one off and one on; only the one turned on may
        // write the index.
        if (row->get_active()) selected = i;
      });
    }

    for (const Json& g : groups) {
      auto* title = Gtk::manage(new Gtk::Label(addonGroupTitle(g)));
      title->set_halign(Gtk::ALIGN_START);
      title->set_attributes(bold);
      title->set_margin_top(12);
      title->get_style_context()->add_class("quillo-option-group");
      list.pack_start(*title, false, false);
      for (const Json& addon : listOf(g, "addons")) {
        if (!addon.is_object()) continue;
        std::string label = str(addon, "name");
        auto* row = Gtk::manage(new Gtk::CheckButton());
        row->add(*optionRow(label, optionPrice(addon, "+")));
        row->get_accessible()->set_name(label);
        row->get_style_context()->add_class("quillo-option-row");
        row->signal_toggled().connect([this, row, key = addonKey(addon)] {
          // The set remembers which add-ons are ticked, not the order of ticking; `chosenAddons`
          // restores the menu's order.
          if (row->get_active()) chosen.insert(key);
          else chosen.erase(key);
        });
        list.pack_start(*row, false, false);
      }
    }

    list.set_size_request(360, -1);
    scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The dialog grows with its list up to 420 pixels, then the list scrolls.
    scroll.set_propagate_natural_height(true);
    scroll.set_max_content_height(420);
    scroll.add(list);
    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(12);
    content->pack_start(heading, false, false);
    content->pack_start(scroll, true, true);

    Gtk::Button* cancel = dialog.add_button("Cancel", Gtk::RESPONSE_CANCEL);
    cancel->get_accessible()->set_name("Cancel");
    add = dialog.add_button("Add", Gtk::RESPONSE_OK);
    add->get_accessible()->set_name("Add");
    add->get_style_context()->add_class("suggested-action");
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.signal_response().connect([this](int response) {
      if (response == Gtk::RESPONSE_OK) {
        OptionsResult result;
        // Without variants the result keeps its null variant.
        if (selected) result.variant = variants[*selected];
        result.addons = chosenAddons(groups, chosen);
        answer.give(std::move(result));
      } else {
        // Cancel, Escape and closing the window all mean: add nothing.
        answer.give(std::nullopt);
      }
      // This still uses the object after the answer was given, so giving an answer must not
      // destroy the dialog on the spot.
      dialog.hide();
    });
  }

  // Must stay declared before `variants` and `groups`: members are initialised in declaration
  // order, and both read it.
  const Json item;
  const Json variants;
  const Json groups;
  std::optional<size_t> selected;
  std::set<std::string> chosen;
  Answer<std::optional<OptionsResult>> answer;
  Pango::AttrList bold = boldText();

  Gtk::Dialog dialog;
  Gtk::Label heading;
  Gtk::ScrolledWindow scroll;
  Gtk::Box list{Gtk::ORIENTATION_VERTICAL, 4};
  // Not owned here: the rows are managed widgets that belong to `list`.
  std::vector<Gtk::RadioButton*> variantRows;
  Gtk::Button* add = nullptr;
};

// ---- number ----

// True once the asking screen is gone; a flow started without a token never stops early.
bool gone(const std::weak_ptr<void>& alive) { return detail::hasOwner(alive) && alive.expired(); }

}  // namespace

// Not a coroutine itself: the dialog opens during the call, before the task is awaited.
Task<std::optional<OptionsResult>> optionsDialog(Gtk::Widget& context, Json item) {
  auto d = std::make_unique<OptionsDialog>(std::move(item));
  prepareDialog(d->dialog, context);
  d->dialog.show_all();
  d->add->grab_focus();
  // Taken out before `d` is moved: argument order is unspecified, so reading `d->answer` in the
  // call below could meet an empty pointer.
  Answer<std::optional<OptionsResult>> answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}

Task<std::optional<double>> askWeight(Gtk::Widget& context, std::string title, std::string initial) {
  // A number pad with a decimal point where the device has an on-screen keyboard.
  TextQuestion question{std::move(title), std::move(initial), "OK", Gtk::INPUT_PURPOSE_NUMBER};
  // `problem` judges the whole text, `allowed` only what is being typed: after "1.5" another "."
  // is refused at once, while "1.2345" is refused for its fourth decimal.
  question.problem = [](const std::string& text) { return weightProblem(text); };
  question.allowed = [](const std::string& current, const std::string& typed) { return weightInput(current, typed); };
  question.typingHint = kWeightDigitsOnly;
  Task<std::optional<std::string>> asking = askText(context, std::move(question));
  std::optional<std::string> text = co_await std::move(asking);
  if (!text) co_return std::nullopt;
  // Text that passes `weightProblem` also parses here, because that check calls `readQuantity`
  // itself.
  co_return readQuantity(*text);
}

namespace {

// "7.5" for 7.5, "0.25" for 0.25: the weight as it was typed, without trailing zeros.
std::string kgText(double kg) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", kg);
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  // The point stops the loop above, so whole numbers keep their zeros: 100 goes from "100.000" to
  // "100." and then "100".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

Task<void> addToOrder(Gtk::Widget& context, PosStore& store, Json item, std::weak_ptr<void> alive) {
  Json variant;
  Json addons = Json::array();
  // `listOf` gives an empty list for a missing or malformed entry, so such an item skips the
  // dialog and keeps the null variant and empty add-ons.
  if (!listOf(item, "variants").empty() || !listOf(item, "addon_groups").empty()) {
    // The item is copied here because the steps below still need it.
    Task<std::optional<OptionsResult>> asking = optionsDialog(context, item);
    std::optional<OptionsResult> options = co_await std::move(asking);
    if (!options || gone(alive)) co_return;
    variant = std::move(options->variant);
    addons = std::move(options->addons);
  }

  double qty = 1;
  if (isTrue(item, "sold_by_weight")) {
    std::string initial = "1";
    for (;;) {
      std::string title = "Quantity (kg) for " + str(item, "name");
      Task<std::optional<double>> asking = askWeight(context, std::move(title), initial);
      std::optional<double> weight = co_await std::move(asking);
      if (!weight || gone(alive)) co_return;
      // Exactly 50 passes without a question; 75 is asked about.
      if (*weight <= kWeightConfirmAboveKg) {
        qty = *weight;
        break;
      }
      // An unusual weight is said back before it is billed; "Cancel" returns to the field.
      initial = kgText(*weight);
      // The 50 in this text is written out, so it must change together with
      // `kWeightConfirmAboveKg`.
      std::string question = initial + " kg of " + str(item, "name") + " is more than 50 kg. Add it?";
      Task<bool> asked = confirm(context, std::move(question), "Add");
      const bool sure = co_await std::move(asked);
      // Checked before the reply is used, since a "no" opens the weight dialog again over
      // `context`.
      if (gone(alive)) co_return;
      if (sure) {
        qty = *weight;
        break;
      }
    }
  }

  NoticeSink show = noticesOf(store);
  // The last use of `item`, which may be moved from only now that the loop is done.
  Task<void> adding = store.addItem(std::move(item), std::move(addons), qty, std::move(variant));
  Task<bool> guarded = guard(std::move(show), std::move(adding), std::move(alive));
  // The result is dropped: the flow ends here whether or not the item was added.
  co_await std::move(guarded);
}

}  // namespace pos::ui
