/*
 * Runs the approval and confirmation dialogs as tasks. An opener builds the dialog on the heap,
 * shows it, and hands it with a copy of its answer to closeWhenAnswered, which deletes it once the
 * answer is in. For an approval, the user picks a person from the list, the pad passes the PIN to
 * check, and settle gives the answer if the store accepts it. A refused PIN leaves the dialog open
 * for another try, while any dialog response ends it without approval.
 */
#include "pos_core/ui/shell/lifetime.hpp"
#include "pos_core/ui/shell/dialogs.hpp"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/lock/lock_view.hpp"
#include "pos_core/ui/widgets/pin_pad.hpp"

namespace pos::ui {

namespace {


// ---- approval ----

// Basis points as the percentage a person says: 1250 → "12.5", 1000 → "10".
std::string discountPercent(int64_t bps) {
  std::string text = std::to_string(bps / 100);
  if (int64_t frac = bps % 100; frac > 0) {
    // The leading zero keeps the place value: 1205 leaves 5, which becomes "05" and gives "12.05".
    // As the remainder is above zero, at most one trailing zero has to go.
    std::string digits = (frac < 10 ? "0" : "") + std::to_string(frac);
    if (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

// Completes the pad's check: an approval closes the dialog with the approver's record, as long
// as the dialog is still open to take it.
Task<bool> settle(Answer<std::optional<Json>> answer, Task<std::optional<Json>> check) {
  std::optional<Json> approver = co_await std::move(check);
  // The dialog may have been cancelled while the check was running, so the answer is tested after
  // the await. False covers both a failed check and an approval that came too late.
  if (!approver || answer.given()) co_return false;
  answer.give(std::move(approver));
  co_return true;
}

// Checks an approver's PIN for what is being approved: the approver's record, or an error.
using ApproveWith = std::function<Task<Json>(Json approver, std::string pin)>;

// Whether the staff list entry has one of `roles` (any role when there are none).
bool listed(const Json& staffList, const ApproverRow& row, const std::vector<std::string>& roles) {
  if (roles.empty()) return true;
  const std::string role = str(staffEntry(staffList, row.id), "role");
  for (const std::string& r : roles)
    if (r == role) return true;
  return false;
}

// The approval dialog with its two steps, list and pad. Its callbacks capture `this`, so the
// object must stay at one address for as long as it lives; the opener keeps it in a unique_ptr and
// moves only the pointer.
struct ApprovalDialog {
  ApprovalDialog(PosStore& s, ApproveWith checkPin, const ApprovalAsk& ask)
      : store(s),
        approveWith(std::move(checkPin)),
        staffList(s.staffList()),
        pad([this](std::string pin) { return check(std::move(pin)); }, [this] { backToList(); }) {
    dialog.set_title(ask.heading);
    dialog.set_default_size(360, -1);
    dialog.signal_response().connect([this](int) {
      // Any response but an approval ("Cancel", closing, Escape) means: not approved.
      answer.give(std::nullopt);
      // Only hidden here: this handler runs inside the dialog's own signal, and deleting it is
      // left to closeWhenAnswered.
      dialog.hide();
    });

    // The window title is not shown everywhere (a kiosk session may run without a window
    // manager): the heading says inside what is asked.
    heading.set_text(ask.heading);
    heading.set_xalign(0);
    heading.get_style_context()->add_class("quillo-title");
    why.set_text(ask.why.empty() ? std::string("Choose who approves, then enter their PIN.") : ask.why);
    why.set_xalign(0);
    why.set_line_wrap(true);
    why.set_max_width_chars(40);
    why.get_style_context()->add_class("quillo-muted");

    list.set_margin_top(8);
    list.set_margin_bottom(8);
    for (const ApproverRow& row : approverRows(staffList, s.staff()))
      if (listed(staffList, row, ask.roles)) addRow(row);
    scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The list takes the height its rows need up to 420 pixels and scrolls beyond that, so a short
    // staff list leaves no empty space.
    scroll.set_propagate_natural_height(true);
    scroll.set_max_content_height(420);
    scroll.add(list);

    stack.add(scroll, "list");
    stack.add(pad, "pad");
    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(8);
    content->pack_start(heading, false, false);
    content->pack_start(why, false, false);
    content->pack_start(stack, true, true);
    heading.show();
    why.show();
    stack.show_all();
    stack.set_visible_child("list");
    // A way out by touch, whichever step is shown.
    Gtk::Button* cancel = dialog.add_button("Cancel", Gtk::RESPONSE_CANCEL);
    cancel->get_accessible()->set_name("Cancel");
  }

  // Adds one person to the list. GTK owns the managed button once it is packed, and `rows` keeps a
  // plain pointer to it for moving the focus.
  void addRow(const ApproverRow& row) {
    auto* button = Gtk::manage(new Gtk::Button());
    auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* name = Gtk::manage(new Gtk::Label(row.name));
    auto* role = Gtk::manage(new Gtk::Label(row.role));
    name->set_halign(Gtk::ALIGN_START);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    role->set_halign(Gtk::ALIGN_START);
    role->set_ellipsize(Pango::ELLIPSIZE_END);
    role->get_style_context()->add_class("quillo-muted");
    lines->pack_start(*name, false, false);
    if (!row.role.empty()) lines->pack_start(*role, false, false);
    button->add(*lines);
    button->get_style_context()->add_class("quillo-list-row");
    button->get_accessible()->set_name(row.name);
    // The id is copied into the handler because `row` refers to an element that is gone after the
    // constructor's loop.
    button->signal_clicked().connect([this, id = row.id] { choose(id); });
    list.pack_start(*button, false, false);
    rows.push_back({row.id, button});
  }

  // Moves from the list to the PIN step. An id without a staff entry leaves the list showing.
  // `chosen` is set before the pad appears, because check sends whatever it holds along with the
  // PIN.
  void choose(const std::string& id) {
    const Json& entry = staffEntry(staffList, id);
    if (entry.is_null()) return;
    chosen = entry;
    pad.reset();
    pad.set_title(str(entry, "name") + ": PIN");
    stack.set_visible_child("pad");
    pad.grab_focus();
  }

  void backToList() {
    // The id is read before `chosen` is cleared, so the keyboard focus can return to the row the
    // user came from.
    std::string was = str(chosen, "id");
    chosen = nullptr;
    pad.reset();
    stack.set_visible_child("list");
    for (auto& [id, button] : rows)
      if (id == was) button->grab_focus();
  }

  // Starts one PIN attempt and returns its outcome to the pad. guard turns an exception into a
  // notice and an empty result, which settle reports as false. `chosen` is passed by value, so
  // going back to the list during the check doesn't change who is being checked.
  Task<bool> check(std::string pin) {
    PosStore& s = store;
    // The sink points to the store and not to the dialog, so it can still be held by a check that
    // outlasts the dialog.
    NoticeSink show = noticesOf(s);
    std::weak_ptr<void> open = lifetime.token();
    Task<std::optional<Json>> approving = guard(std::move(show), approveWith(chosen, std::move(pin)), std::move(open));
    return settle(answer, std::move(approving));
  }

  PosStore& store;
  const ApproveWith approveWith;
  const Json staffList;  // as it was when the dialog opened: the rows and the entries agree
  Json chosen;           // the approver whose PIN the pad takes; null while the list shows
  Answer<std::optional<Json>> answer;
  // Gone with the dialog: a check that fails after the dialog closed shows nothing.
  Lifetime lifetime;

  Gtk::Dialog dialog;
  Gtk::Label heading;
  Gtk::Label why;
  Gtk::Stack stack;
  Gtk::ScrolledWindow scroll;
  Gtk::Box list{Gtk::ORIENTATION_VERTICAL, 8};
  // Staff id and button in list order; the first one gets the focus when the dialog opens.
  std::vector<std::pair<std::string, Gtk::Button*>> rows;
  PinPad pad;
};

// ---- confirmation ----

struct ConfirmDialog {
  ConfirmDialog(const std::string& question, const std::string& yes) : text(question) {
    dialog.set_title(yes);
    text.set_line_wrap(true);
    text.set_max_width_chars(40);
    text.set_margin_top(8);
    text.set_margin_bottom(8);
    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(16);
    content->pack_start(text, true, true);

    Gtk::Button* cancel = dialog.add_button("Cancel", Gtk::RESPONSE_CANCEL);
    cancel->get_accessible()->set_name("Cancel");
    ok = dialog.add_button(yes, Gtk::RESPONSE_OK);
    ok->get_accessible()->set_name(yes);
    ok->get_style_context()->add_class("suggested-action");
    // Enter confirms, Escape cancels.
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.signal_response().connect([this](int response) {
      // Escape and closing the window arrive as other response codes, so they count as "no" just
      // like Cancel.
      answer.give(response == Gtk::RESPONSE_OK);
      dialog.hide();
    });
  }

  Gtk::Dialog dialog;
  Gtk::Label text;
  Gtk::Button* ok = nullptr;
  Answer<bool> answer;
};

}  // namespace

// Opens the dialog for both kinds of approval. This is a plain function and not a coroutine:
// `context` and `ask` are read before it returns, so callers may pass a local ApprovalAsk.
static Task<std::optional<Json>> askApproval(Gtk::Widget& context, PosStore& store, ApproveWith check,
                                             const ApprovalAsk& ask) {
  auto d = std::make_unique<ApprovalDialog>(store, std::move(check), ask);
  prepareDialog(d->dialog, context);
  d->dialog.show();
  // With nobody to list there is no row to focus, and Cancel is the way out.
  if (!d->rows.empty()) d->rows.front().second->grab_focus();
  // Copied while `d` still owns the dialog; after the move below, `d` is null.
  Answer<std::optional<Json>> answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}

Task<std::optional<Json>> askApproval(Gtk::Widget& context, PosStore& store, int64_t bps) {
  ApprovalAsk ask;
  ask.why = "A discount of " + discountPercent(bps) + "% needs another person's approval.";
  return askApproval(
      context, store,
      [&store, bps](Json approver, std::string pin) { return store.approve(std::move(approver), std::move(pin), bps); },
      ask);
}

Task<std::optional<Json>> askApprovalFor(Gtk::Widget& context, PosStore& store, std::string ability) {
  return askApprovalFor(context, store, std::move(ability), ApprovalAsk{});
}

Task<std::optional<Json>> askApprovalFor(Gtk::Widget& context, PosStore& store, std::string ability,
                                         ApprovalAsk ask) {
  return askApproval(
      context, store,
      [&store, ability = std::move(ability)](Json approver, std::string pin) {
        // `ability` is copied and not moved, since the same check runs again for each further PIN
        // attempt.
        return store.approveAbility(std::move(approver), std::move(pin), ability);
      },
      ask);
}

Task<bool> confirm(Gtk::Widget& context, std::string text, std::string yes) {
  auto d = std::make_unique<ConfirmDialog>(text, yes);
  prepareDialog(d->dialog, context);
  d->dialog.show_all();
  // The focus starts on the confirming button, so Enter or Space right after opening means yes.
  d->ok->grab_focus();
  Answer<bool> answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}

}  // namespace pos::ui
