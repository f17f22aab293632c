/*
 * Asks for amounts of cash in dialogs, hands them to the store and shows reports in a dialog. Each
 * dialog object holds its widgets and an Answer; the function that opens it shows the dialog
 * without blocking, moves the object into closeWhenAnswered() and returns a task for the outcome.
 * The cash flows await that task, stop when the user backed out or the caller is gone, call the
 * store through guard() and end with a toast. xReportFlow() reads and prints the figures before it
 * shows them.
 */
#include "pos_core/ui/day/drawer_dialogs.hpp"

#include <utility>

#include "pos_core/ui/day/report_view.hpp"
#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/widgets/label_util.hpp"
#include "pos_core/ui/widgets/reason_picker.hpp"

namespace pos::ui {

namespace {

struct AmountAsk {
  std::string title;
  std::string note;
  std::string no;   // the button that backs out
  std::string yes;  // the button that answers
  bool zeroAllowed = false;
  std::unique_ptr<ReasonPicker> reason;  // asked under the amount when given
};

// An amount in rupees (and a reason, when asked for one); the dialog stays open while the amount
// or the reason is missing and says so.
struct AmountDialog {
  // The handlers capture this, so the object must stay at one address once built; askAmount()
  // therefore keeps it on the heap and passes on the pointer alone.
  explicit AmountDialog(AmountAsk a) : ask(std::move(a)) {
    dialog.set_title(ask.title);
    dialog.set_default_size(380, -1);
    // The window title is not shown everywhere (a kiosk session may run without a window
    // manager): the heading says inside what is asked.
    heading.set_text(ask.title);
    heading.set_xalign(0);
    heading.get_style_context()->add_class("quillo-title");
    note.set_text(ask.note);
    note.set_xalign(0);
    note.set_line_wrap(true);
    note.set_max_width_chars(40);
    note.get_style_context()->add_class("quillo-muted");
    amountLabel.set_xalign(0);
    amountLabel.get_style_context()->add_class("quillo-field-label");
    rupee.get_style_context()->add_class("quillo-muted");
    name(amount, "Amount");
    amount.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    amount.set_activates_default(true);
    amount.set_hexpand(true);
    amountRow.pack_start(rupee, false, false);
    amountRow.pack_start(amount, true, true);
    problem.set_xalign(0);
    problem.set_line_wrap(true);
    problem.set_max_width_chars(40);
    problem.get_style_context()->add_class("quillo-error");
    // Keeps the empty complaint hidden through the show_all() at the end of the constructor; say()
    // brings it up.
    problem.set_no_show_all(true);
    // A corrected field takes the complaint away.
    amount.signal_changed().connect([this] { problem.hide(); });

    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(8);
    content->pack_start(heading, false, false);
    content->pack_start(note, false, false);
    content->pack_start(amountLabel, false, false);
    content->pack_start(amountRow, false, false);
    if (ask.reason) {
      ask.reason->entry().set_activates_default(true);
      ask.reason->entry().signal_changed().connect([this] { problem.hide(); });
      content->pack_start(*ask.reason, false, false, 4);
    }
    content->pack_start(problem, false, false);

    Gtk::Button* no = dialog.add_button(ask.no, Gtk::RESPONSE_CANCEL);
    name(*no, ask.no);
    Gtk::Button* yes = dialog.add_button(ask.yes, Gtk::RESPONSE_OK);
    name(*yes, ask.yes);
    yes->get_style_context()->add_class("suggested-action");
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.signal_response().connect([this](int r) {
      // Closing the window counts as backing out too, since whatever is not OK gives an empty
      // answer.
      if (r != Gtk::RESPONSE_OK) {
        answer.give(std::nullopt);
        dialog.hide();
        return;
      }
      // A complaint returns without giving an answer, so the dialog stays and the task goes on
      // waiting. "12.50" becomes 1250 paise; "0" passes for the opening cash but is refused for
      // cash put in or taken out.
      AmountAnswer typed = drawerAmount(amount.get_text().raw(), ask.zeroAllowed);
      if (!typed.paise) {
        say(typed.problem);
        amount.grab_focus();
        return;
      }
      CashMove move{*typed.paise, ask.reason ? ask.reason->reason() : std::string()};
      if (ask.reason && move.reason.empty()) {
        say("Give a reason.");
        ask.reason->entry().grab_focus();
        return;
      }
      answer.give(std::move(move));
      dialog.hide();
    });
    content->show_all();
  }

  void say(const std::string& text) {
    problem.set_text(text);
    name(problem, text);
    problem.show();
  }

  // Owns the reason picker and is declared ahead of the dialog, so it is destroyed after it and
  // the picker outlives the box it is packed into.
  AmountAsk ask;
  Gtk::Dialog dialog;
  Gtk::Label heading, note;
  Gtk::Label amountLabel{"Amount"};
  Gtk::Box amountRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label rupee{"\u20B9"};
  Gtk::Entry amount;
  Gtk::Label problem;
  Answer<std::optional<CashMove>> answer;
};

Task<std::optional<CashMove>> askAmount(Gtk::Widget& context, AmountAsk ask) {
  auto d = std::make_unique<AmountDialog>(std::move(ask));
  prepareDialog(d->dialog, context);
  d->dialog.show();
  d->amount.grab_focus();
  // Copied before the pointer is moved: within one call, std::move(d) could take effect first and
  // leave d->answer reading through null.
  Answer<std::optional<CashMove>> answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}

// Keeps an answer of 0 apart from no answer: typing 0 for the opening cash gives 0 paise, while
// backing out gives nullopt.
Task<std::optional<int64_t>> amountOnly(Task<std::optional<CashMove>> asking) {
  std::optional<CashMove> move = co_await std::move(asking);
  if (!move) co_return std::nullopt;
  co_return move->amount;
}

// ---- a report in a dialog ----

struct ReportDialog {
  ReportDialog(const std::string& title, const ReportPageView& report) {
    dialog.set_title(title);
    view.display(report);
    // The gap before the scroll bar is inside a box: the dialog paints its boxes.
    view.set_margin_end(8);
    holder.pack_start(view, true, true);
    // A scroll bar of its own beside the figures: an overlaid one leaves its strip unpainted
    // in a dialog's window.
    scroll.set_overlay_scrolling(false);
    scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // A short report gets a dialog of its own height; past 520 pixels the figures scroll instead.
    // Sideways nothing scrolls, so the width follows the content and is at least 400.
    scroll.set_propagate_natural_height(true);
    scroll.set_min_content_width(400);
    scroll.set_max_content_height(520);
    scroll.add(holder);
    if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroll.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->pack_start(scroll, true, true);
    Gtk::Button* close = dialog.add_button("Close", Gtk::RESPONSE_CLOSE);
    name(*close, "Close");
    close->get_style_context()->add_class("suggested-action");
    dialog.set_default_response(Gtk::RESPONSE_CLOSE);
    // Whichever way the dialog is closed, the answer is the same; the value only marks that it is
    // done.
    dialog.signal_response().connect([this](int) {
      answer.give(true);
      dialog.hide();
    });
    content->show_all();
  }

  Gtk::Dialog dialog;
  Gtk::ScrolledWindow scroll;
  Gtk::Box holder;
  ReportView view;
  Answer<bool> answer;
};

Task<void> waitClosed(Task<bool> closing) { co_await std::move(closing); }

}  // namespace

Task<std::optional<int64_t>> askOpeningCash(Gtk::Widget& context) {
  AmountAsk ask{"Opening cash", "Cash in the drawer at the start of the day", "Later", "Start the day", true, nullptr};
  return amountOnly(askAmount(context, std::move(ask)));
}

Task<void> openingCashFlow(Gtk::Widget& context, PosStore& store, std::weak_ptr<void> alive) {
  std::optional<int64_t> amount = co_await askOpeningCash(context);
  // The wait may outlast the caller, so alive is looked at before the store is changed. Typing 500
  // opens the drawer with 50000 paise, and the toast says ₹500.00.
  if (!amount || alive.expired()) co_return;
  std::optional<Json> opened = co_await guard(noticesOf(store), store.openDrawer(*amount), alive);
  if (!opened) co_return;
  store.toast("The day starts with " + formatINR(*amount) + " in the drawer");
}

Task<std::optional<CashMove>> askCashMove(Gtk::Widget& context, std::string kind) {
  // A kind other than cash_kind::in is treated as cash out.
  const bool in = kind == cash_kind::in;
  AmountAsk ask{in ? "Cash in" : "Cash out", in ? "Cash put into the drawer." : "Cash taken out of the drawer.",
                "Cancel", "Save", false, nullptr};
  ask.reason = in ? std::make_unique<ReasonPicker>(std::initializer_list<const char*>{"Change from bank"}, 120)
                  : std::make_unique<ReasonPicker>(std::initializer_list<const char*>{"Vegetables"}, 120);
  return askAmount(context, std::move(ask));
}

// kind is taken by value because the coroutine reads it again after both waits. The reason in the
// toast is never empty, as the dialog refuses to answer without one.
Task<void> cashMoveFlow(Gtk::Widget& context, PosStore& store, std::string kind, std::weak_ptr<void> alive) {
  std::optional<CashMove> move = co_await askCashMove(context, kind);
  if (!move || alive.expired()) co_return;
  std::optional<Json> moved = co_await guard(noticesOf(store), store.moveCash(kind, move->amount, move->reason), alive);
  if (!moved) co_return;
  store.toast((kind == cash_kind::in ? "Cash in " : "Cash out ") + formatINR(move->amount) + ": " + move->reason);
}

Task<void> showReport(Gtk::Widget& context, std::string title, ReportPageView report) {
  auto d = std::make_unique<ReportDialog>(title, report);
  prepareDialog(d->dialog, context);
  d->dialog.show();
  Answer<bool> answer = d->answer;
  return waitClosed(closeWhenAnswered(std::move(d), std::move(answer)));
}

// The report is declared outside the try block so that it can be shown after it. When printing
// returns false a toast says so and the figures still open, whereas an exception from reading or
// printing ends the flow with its message and no dialog.
Task<void> xReportFlow(Gtk::Widget& context, PosStore& store, std::weak_ptr<void> alive) {
  ReportPageView report;
  try {
    report = xReportView(store.dayReport());
    if (!store.printXReport()) store.toast("No bill printer: the X report was not printed");
  } catch (...) {
    store.toast(failureText(std::current_exception()));
    co_return;
  }
  if (alive.expired()) co_return;
  co_await showReport(context, "X report", std::move(report));
}

}  // namespace pos::ui
