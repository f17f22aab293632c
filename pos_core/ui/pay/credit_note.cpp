/*
 * Finds a bill by its typed number, lets the cashier pick quantities still open to credit, and has
 * the store issue a credit note for them. Finding a bill rebuilds the line rows; every change to a
 * row then runs through one update, which reads the choice, asks the store for a quote and enables
 * or disables the issue button. The confirmed choice leaves the dialog through an Answer. The flow
 * awaits it, asks for approval, issues the note and, for a cash refund, opens the drawer.
 */
#include "pos_core/ui/pay/credit_note.hpp"

#include <cmath>
#include <utility>

#include "pos_core/domain/credit_note.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/pay_methods.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/print/bill_print.hpp"
#include "pos_core/ui/pay/bill_printing.hpp"
#include "pos_core/print/layouts.hpp"
#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"
#include "pos_core/ui/shell/dialogs.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/widgets/label_util.hpp"
#include "pos_core/ui/widgets/reason_picker.hpp"

namespace pos::ui {

namespace {

// One line of the bill: whether it is credited and how much of what is left.
struct LineRow {
  // Index into the invoice's "lines" array, which is also how the store is told what to credit; it
  // holds only for the invoice the rows were built from.
  size_t line = 0;
  // Billed quantity less what earlier credit notes took, never below zero.
  double left = 0;
  Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::CheckButton pick;
  Gtk::SpinButton qty;
};

// The dialog and its state. Handlers capture `this`, so it must not move in memory, and `store` is
// held by reference and must outlive it. The rows and `invoice` belong together and are replaced
// together by find().
struct CreditDialog {
  explicit CreditDialog(PosStore& store) : store(store) {
    dialog.set_title("Credit note");
    dialog.set_default_size(460, -1);
    heading.set_text("Credit note");
    heading.get_style_context()->add_class("quillo-heading");
    heading.set_xalign(0);
    note.set_text("For a paid bill of an earlier day. A bill of today is cancelled from its receipt instead.");
    note.set_line_wrap(true);
    note.set_xalign(0);
    note.get_style_context()->add_class("quillo-muted");
    for (Gtk::Label* l : {&numberLabel, &linesLabel, &methodLabel}) {
      l->set_xalign(0);
      l->get_style_context()->add_class("quillo-field-label");
    }
    name(number, "Bill number");
    number.set_placeholder_text("A/26-27/000123");
    // Enter in this field runs the search through signal_activate instead of triggering the
    // dialog's default button.
    number.set_activates_default(false);
    number.signal_activate().connect([this] { find(); });
    name(findButton, "Find bill");
    findButton.signal_clicked().connect([this] { find(); });
    numberRow.pack_start(number, true, true);
    numberRow.pack_start(findButton, false, false);
    billLine.set_xalign(0);
    billLine.set_line_wrap(true);

    name(wholeBill, "Whole bill");
    // Rows with nothing left are ticked as well, but their quantity is 0 and chosen() drops them.
    // The closing update() refreshes the total even when no row changed and so no signal fired.
    wholeBill.signal_clicked().connect([this] {
      for (auto& r : rows) {
        r->pick.set_active(true);
        r->qty.set_value(r->left);
      }
      update();
    });
    // GTK turns on the first button of a group, so the first refund method offered is the one
    // preselected.
    Gtk::RadioButton::Group group;
    for (const auto& [key, label] : payMethods()) {
      if (!isRefundMethod(key)) continue;
      auto b = std::make_unique<Gtk::RadioButton>(group, label);
      name(*b, "Refund by " + label);
      methodRow.pack_start(*b, false, false);
      methods.emplace_back(key, std::move(b));
    }
    total.set_xalign(0);
    total.get_style_context()->add_class("quillo-heading");
    problem.set_xalign(0);
    problem.set_line_wrap(true);
    problem.get_style_context()->add_class("quillo-error");
    problem.set_no_show_all(true);

    choices.pack_start(billLine, false, false);
    choices.pack_start(linesLabel, false, false);
    choices.pack_start(linesBox, false, false);
    choices.pack_start(wholeBill, false, false);
    choices.pack_start(reason, false, false);
    choices.pack_start(methodLabel, false, false);
    choices.pack_start(methodRow, false, false);
    choices.pack_start(total, false, false);
    // Hides the whole lower part from the first show_all; find() reveals it once there is a bill.
    choices.set_no_show_all(true);

    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(8);
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&heading, &note, &numberLabel, &numberRow, &choices, &problem})
      content->pack_start(*w, false, false);
    dialog.add_button("Cancel", Gtk::RESPONSE_CANCEL);
    issue = dialog.add_button("Issue credit note", Gtk::RESPONSE_OK);
    issue->get_style_context()->add_class("destructive-action");
    issue->set_sensitive(false);
    dialog.signal_response().connect([this](int r) {
      if (r == Gtk::RESPONSE_OK) {
        // When something is missing, chosen() has already said what, and returning without an
        // answer keeps the dialog open.
        std::optional<CreditAnswer> a = chosen(true);
        if (!a) return;
        answer.give(std::move(a));
      } else {
        answer.give(std::nullopt);
      }
      dialog.hide();
    });
    content->show_all();
    number.grab_focus();
  }

  void say(const std::string& text) {
    problem.set_text(text);
    problem.set_visible(!text.empty());
  }

  // Looks up the typed number and rebuilds the rows for that bill. The old rows go first, because
  // their line indexes refer to the previous invoice; when nothing is found, the choices are
  // hidden and the issue button is disabled. The reason and the refund method stay as they were.
  void find() {
    rows.clear();
    const std::string typed = number.get_text();
    invoice = store.findBill(typed);
    if (invoice.is_null()) {
      choices.hide();
      issue->set_sensitive(false);
      say("No bill " + std::string(trimText(typed)) + " on this terminal.");
      return;
    }
    say("");
    const Json& totals = field(invoice, "totals");
    billLine.set_text("Bill " + str(invoice, "number") + " · " + formatINR(int64(totals, "total")) + " · " +
                      _fmtDate(field(invoice, "issued_at")));
    const std::vector<double> before = store.creditedSoFar(invoice);
    const Json& lines = field(invoice, "lines");
    // `before` runs parallel to the bill's lines: entry i is the quantity of line i already
    // credited. A line of 3 with 1 credited leaves 2.
    for (size_t i = 0; i < before.size(); ++i) {
      const Json& q = field(lines[i], "qty");
      const double left = (q.is_number() ? q.get<double>() : 0) - before[i];
      auto row = std::make_unique<LineRow>();
      row->line = i;
      row->left = std::max(0.0, left);
      const std::string label = str(lines[i], "name") + " (" + qtyText(Json(row->left)) + " left)";
      row->pick.set_label(label);
      name(row->pick, str(lines[i], "name"));
      // Whole quantities are entered without decimals, others with three. With 3 left the field
      // runs from 1 to 3 in whole steps; with 0.25 left the lower bound drops to 0.25, so the
      // field is fixed there; with nothing left it is fixed at 0.
      const bool whole = std::floor(row->left) == row->left;
      row->qty.set_digits(whole ? 0 : 3);
      row->qty.set_range(row->left > 0 ? std::min(1.0, row->left) : 0, row->left);
      row->qty.set_increments(1, 1);
      row->qty.set_value(row->left);
      name(row->qty, "Quantity of " + str(lines[i], "name"));
      // The small tolerance disables a row whose remainder is only floating-point residue.
      row->pick.set_sensitive(row->left > 1e-9);
      row->qty.set_sensitive(row->left > 1e-9);
      // Connected after the starting values are set, so filling the row does not trigger a quote
      // for a half-built list.
      row->pick.signal_toggled().connect([this] { update(); });
      row->qty.signal_value_changed().connect([this] { update(); });
      row->box.pack_start(row->pick, true, true);
      row->box.pack_start(row->qty, false, false);
      linesBox.pack_start(row->box, false, false);
      row->box.show_all();
      rows.push_back(std::move(row));
    }
    // show_all does nothing on a widget that still has no_show_all set, so the flag must be
    // cleared first.
    choices.set_no_show_all(false);
    choices.show_all();
    // New rows start unticked, so this blanks the total and disables the issue button until a line
    // is picked.
    update();
  }

  // The choice as it stands; with `strict`, a missing part is said and nothing is given.
  std::optional<CreditAnswer> chosen(bool strict) {
    CreditAnswer a;
    a.invoiceId = str(invoice, "id");
    for (auto& r : rows)
      if (r->pick.get_active() && r->qty.get_value() > 0) a.lines.push_back({r->line, r->qty.get_value()});
    if (a.lines.empty()) {
      if (strict) say("Choose the lines to credit.");
      return std::nullopt;
    }
    a.reason = reason.reason();
    // Only the strict call insists on a reason, so the total appears and the button is enabled
    // while the reason is still empty.
    if (strict && a.reason.empty()) {
      say("Give a reason for the credit note.");
      reason.entry().grab_focus();
      return std::nullopt;
    }
    for (auto& [key, b] : methods)
      if (b->get_active()) a.refundMethod = key;
    return a;
  }

  // Brings the total and the issue button in line with the current choice; it runs on each tick
  // and quantity change.
  void update() {
    std::optional<CreditAnswer> a = chosen(false);
    issue->set_sensitive(a.has_value());
    if (!a) {
      total.set_text("");
      return;
    }
    // The store may refuse the quantities by throwing; its message is then shown and the button
    // disabled until a later change gives a valid quote.
    try {
      const PosStore::CreditQuote quote = store.quoteCredit(invoice, a->lines);
      const CreditAmounts& amounts = quote.amounts;
      // The GST shown is the sum of the four tax parts: 250 each for cgst and sgst with the others
      // at zero shows the amount for 500.
      total.set_text("Credit " + formatINR(quote.total()) + " (GST " +
                     formatINR(amounts.cgst + amounts.sgst + amounts.igst + amounts.cess) + ")");
      say("");
    } catch (const std::exception& e) {
      issue->set_sensitive(false);
      say(e.what());
    }
  }

  PosStore& store;
  Json invoice;
  Gtk::Dialog dialog;
  // Created by add_button in the constructor and owned by the dialog, so it is never deleted here.
  Gtk::Button* issue = nullptr;
  Gtk::Label heading, note;
  Gtk::Label numberLabel{"Bill number"};
  Gtk::Box numberRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Entry number;
  Gtk::Button findButton{"Find"};
  Gtk::Box choices{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label billLine;
  Gtk::Label linesLabel{"Lines to credit"};
  Gtk::Box linesBox{Gtk::ORIENTATION_VERTICAL, 4};
  std::vector<std::unique_ptr<LineRow>> rows;
  Gtk::Button wholeBill{"Whole bill"};
  ReasonPicker reason{"Food quality complaint", "Item not served", "Billed in error", "Customer returned item"};
  Gtk::Label methodLabel{"Give the money back by"};
  Gtk::Box methodRow{Gtk::ORIENTATION_HORIZONTAL, 12};
  std::vector<std::pair<std::string, std::unique_ptr<Gtk::RadioButton>>> methods;
  Gtk::Label total;
  Gtk::Label problem;
  Answer<std::optional<CreditAnswer>> answer;
};

}  // namespace

Task<std::optional<CreditAnswer>> askCreditNote(Gtk::Widget& context, PosStore& store) {
  auto d = std::make_unique<CreditDialog>(store);
  prepareDialog(d->dialog, context);
  d->dialog.show();
  // Taken before `d` is moved into closeWhenAnswered, which receives both the dialog and its
  // answer.
  auto answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}

// Each step starts only if the one before gave a result. `context` is used again after the first
// wait, so the token must be checked before the approval is asked for.
Task<void> creditNoteFlow(Gtk::Widget& context, PosStore& store, Printers& printers, std::weak_ptr<void> alive) {
  std::optional<CreditAnswer> asked = co_await askCreditNote(context, store);
  if (!asked || alive.expired()) co_return;
  std::optional<Json> approver = co_await askApprovalFor(context, store, "bill.credit");
  if (!approver || alive.expired()) co_return;

  PosStore::CreditRequest what{asked->lines, asked->reason, str(*approver, "id"), asked->refundMethod, std::nullopt};
  std::optional<Json> note =
      co_await guard(noticesOf(store), store.issueCreditNote(asked->invoiceId, std::move(what)), alive);
  if (!note) co_return;
  // Number, amount and method come from the issued note, not from the dialog's quote, so the
  // cashier gives back what was recorded. This shows even if the asking screen has closed
  // meanwhile.
  store.toast("Credit note " + str(*note, "number") + " issued: give back " +
              formatINR(int64(field(*note, "totals"), "total")) + " by " +
              methodLabel(str(field(*note, "refund"), "method")) + ".");
  // The note itself was queued for the bill printer when it was issued. Cash given back comes out of the drawer.
  if (str(field(*note, "refund"), "method") == "cash" && !alive.expired()) {
    // A drawer that fails to open only gives a notice; the credit note is already issued. The
    // store is captured by reference and must outlive this wait.
    PrintNotice notice = [&store](std::string text) { store.toast("The cash drawer did not open: " + text); };
    co_await openCashDrawer(printers, std::move(notice));
  }
}

}  // namespace pos::ui
