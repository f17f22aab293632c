/*
 * Asks for a reason and the fate of the order in a modal-style dialog, then carries that answer
 * through approval to the store's cancellation. The dialog hands over its result through an
 * Answer, which the flow awaits; backing out gives an empty result and ends the flow before
 * anything is stored. After each wait the flow checks the caller's token before it touches the
 * screen again.
 */
#include "pos_core/ui/pay/cancel_bill.hpp"

#include <utility>

#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"
#include "pos_core/ui/pay/bill_printing.hpp"
#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"
#include "pos_core/ui/shell/dialogs.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/widgets/label_util.hpp"
#include "pos_core/ui/widgets/reason_picker.hpp"

namespace pos::ui {

namespace {

// Its handlers capture `this`, so the object must stay at one address; askCancelBill therefore
// keeps it behind a unique_ptr.
struct CancelDialog {
  explicit CancelDialog(const std::string& number) {
    dialog.set_title("Cancel bill");
    dialog.set_default_size(380, -1);
    heading.set_text("Cancel bill " + number);
    heading.get_style_context()->add_class("quillo-heading");
    heading.set_xalign(0);
    note.set_text("The bill keeps its number and is marked cancelled; payments taken on it are given back.");
    note.set_line_wrap(true);
    note.set_xalign(0);
    note.get_style_context()->add_class("quillo-muted");
    reason.entry().set_activates_default(true);
    afterLabel.set_xalign(0);
    afterLabel.get_style_context()->add_class("quillo-field-label");
    // Joining turns closeOrder off and leaves billAgain on, so an untouched choice keeps the order
    // open.
    closeOrder.join_group(billAgain);
    name(billAgain, "Bill the order again");
    name(closeOrder, "Cancel the order");
    problem.set_xalign(0);
    problem.get_style_context()->add_class("quillo-error");
    // Keeps the empty error label hidden when show_all runs below.
    problem.set_no_show_all(true);

    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(8);
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&heading, &note, &reason, &afterLabel, &billAgain, &closeOrder, &problem})
      content->pack_start(*w, false, false);
    dialog.add_button("Back", Gtk::RESPONSE_CANCEL);
    Gtk::Button* go = dialog.add_button("Cancel bill", Gtk::RESPONSE_OK);
    go->get_style_context()->add_class("destructive-action");
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.signal_response().connect([this](int r) {
      if (r == Gtk::RESPONSE_OK) {
        std::string why = reason.reason();
        // Returning without an answer leaves the dialog open, so the cashier can add the reason
        // and press the button again.
        if (why.empty()) {
          problem.set_text("Give a reason for cancelling the bill.");
          problem.show();
          reason.entry().grab_focus();
          return;
        }
        answer.give(CancelAnswer{std::move(why), closeOrder.get_active()});
      } else {
        // Escape and closing the window arrive here as well as "Back", since only RESPONSE_OK
        // confirms.
        answer.give(std::nullopt);
      }
      dialog.hide();
    });
    content->show_all();
    reason.entry().grab_focus();
  }

  Gtk::Dialog dialog;
  Gtk::Label heading, note;
  ReasonPicker reason{"Wrong items billed", "Billed to the wrong table", "Customer changed mind", "Duplicate bill"};
  Gtk::Label afterLabel{"Afterwards"};
  Gtk::RadioButton billAgain{"Bill the order again"};
  Gtk::RadioButton closeOrder{"Cancel the order"};
  Gtk::Label problem;
  Answer<std::optional<CancelAnswer>> answer;
};

}  // namespace

Task<std::optional<CancelAnswer>> askCancelBill(Gtk::Widget& context, const std::string& number) {
  auto d = std::make_unique<CancelDialog>(number);
  prepareDialog(d->dialog, context);
  d->dialog.show();
  // Taken before `d` is moved into the next call, after which it could no longer be read through
  // `d`.
  auto answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}

Task<void> cancelBillFlow(Gtk::Widget& context, PosStore& store, std::string invoiceId,
                          std::weak_ptr<void> alive, std::function<void(const std::string&, bool)> done) {
  const Json* invoice = store.invoices().find(invoiceId);
  if (!invoice) co_return;
  // Copied before the first wait: `invoice` points into the store, whose contents may change while
  // the dialog is open.
  const std::string orderId = str(*invoice, "order_id");
  std::optional<CancelAnswer> asked = co_await askCancelBill(context, str(*invoice, "number"));
  if (!asked || alive.expired()) co_return;
  std::optional<Json> approver = co_await askApprovalFor(context, store, "bill.cancel");
  if (!approver || alive.expired()) co_return;

  PosStore::BillCancel what{asked->reason, str(*approver, "id"), asked->closeOrder};
  std::optional<Json> cancelled = co_await guard(noticesOf(store), store.cancelBill(orderId, std::move(what)), alive);
  // The slip was queued with the cancellation, for the bill printer.
  if (!cancelled) co_return;
  // The cancellation stands even if the screen has gone; only the callback is skipped. Choosing
  // "Cancel the order" passes false, "Bill the order again" passes true.
  if (!alive.expired() && done) done(orderId, !asked->closeOrder);
}

}  // namespace pos::ui
