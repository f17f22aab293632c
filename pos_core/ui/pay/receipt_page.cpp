#include "pos_core/ui/pay/receipt_page.hpp"

#include <utility>

#include "pos_core/domain/money.hpp"
#include "pos_core/domain/bill_links.hpp"
#include "pos_core/domain/upi.hpp"
#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/pay/bill_printing.hpp"
#include "pos_core/ui/pay/cancel_bill.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"
#include "pos_core/ui/shell/prompt.hpp"
#include "pos_core/ui/shell/url_opener.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

// What the screen offers when no browser opens a WhatsApp share: this sentence over the share's
// link in a field, selected, and "Copy link" to put it on the clipboard.
const char* const kNoBrowser = "No browser could open WhatsApp. Copy this link:";

}  // namespace

Task<std::optional<std::string>> askWhatsAppNumber(Gtk::Widget& context) {
  TextQuestion question{"Customer WhatsApp number", "", "Share", Gtk::INPUT_PURPOSE_PHONE};
  return askText(context, std::move(question));
}

// ---- the screen ----

// One row of the bill card: a text on the left, an amount on the right.
struct ReceiptPage::Row {
  explicit Row(const ReceiptRow& view) : left(view.left), right(view.right) {
    left.set_halign(Gtk::ALIGN_START);
    left.set_xalign(0);
    left.set_line_wrap(true);
    left.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    right.set_halign(Gtk::ALIGN_END);
    right.set_valign(Gtk::ALIGN_START);
    box.pack_start(left, true, true);
    box.pack_end(right, false, false);
    box.show_all();
  }
  Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label left;
  Gtk::Label right;
};

ReceiptPage::ReceiptPage(PosStore& store, Printers& printers, std::string invoiceId,
                             std::function<void()> onNewOrder)
    : OverScreen("", std::move(onNewOrder), false), _store(store), _printers(printers), _invoiceId(std::move(invoiceId)) {
  get_style_context()->add_class("quillo-receipt");

  _check.get_style_context()->add_class("quillo-receipt-check");
  _paid.get_style_context()->add_class("quillo-heading");
  Pango::AttrList bold = boldText();
  _paid.set_attributes(bold);
  _paid.set_justify(Gtk::JUSTIFY_CENTER);
  _change.get_style_context()->add_class("quillo-headline");
  _change.set_justify(Gtk::JUSTIFY_CENTER);
  _change.set_no_show_all(true);
  _doc.get_style_context()->add_class("quillo-muted");
  _doc.set_justify(Gtk::JUSTIFY_CENTER);

  _card.get_style_context()->add_class("quillo-card-surface");
  _card.pack_start(_lines, false, false);
  _card.pack_start(_rule, false, false);
  _card.pack_start(_taxes, false, false);

  _qr.set_size_request(200, 200);
  _qr.set_halign(Gtk::ALIGN_CENTER);
  _scanNote.get_style_context()->add_class("quillo-muted");

  _shareButton.get_accessible()->set_name("Share e-bill on WhatsApp");
  _shareButton.signal_clicked().connect([this] { _share(); });
  _print.get_style_context()->add_class("suggested-action");
  _print.signal_clicked().connect([this] {
    const Json* invoice = _store.invoices().find(_invoiceId);
    if (!invoice) return;
    // Another copy is paper only: the drawer opened when the cash was taken.
    printBillCopy(_store, *invoice);
  });
  _newOrder.get_accessible()->set_name("New order");
  _newOrder.get_style_context()->add_class("flat");
  _newOrder.signal_clicked().connect([this] { close(); });
  // A bill of today that should not stand: cancelled with a manager's approval. The order opens
  // in the cart to be billed again, or ends.
  _cancel.get_accessible()->set_name("Cancel bill");
  _cancel.get_style_context()->add_class("flat");
  _cancel.get_style_context()->add_class("quillo-danger");
  _cancel.signal_clicked().connect([this] {
    auto done = [this](const std::string& orderId, bool reopened) {
      if (reopened) _store.openOrder(orderId);
      close();
    };
    cancelBillFlow(*this, _store, _invoiceId, alive(), std::move(done)).detach();
  });

  // A column of receipt width in the middle, wide screen or narrow.
  _body.set_halign(Gtk::ALIGN_CENTER);
  _body.set_size_request(420, -1);
  _body.set_margin_top(12);
  _body.set_margin_bottom(24);
  _body.set_margin_start(16);
  _body.set_margin_end(16);
  _body.pack_start(_check, false, false);
  _body.pack_start(_paid, false, false);
  _body.pack_start(_change, false, false);
  _body.pack_start(_doc, false, false);
  // The customer scans the e-bill's code while the cashier is still here: it comes before the
  // bill's lines, so it is in view without scrolling however long the bill.
  _body.pack_start(_qr, false, false);
  _body.pack_start(_scanNote, false, false);
  _body.pack_start(_card, false, false);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.add(_body);
  // The viewport GTK puts around the body would draw a frame in the text colour.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(_scroll.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);

  // What the cashier does next stays in view however long the bill is: the receipt scrolls
  // above it.
  _actionRow.set_homogeneous(true);
  _actionRow.pack_start(_shareButton, true, true);
  _actionRow.pack_start(_print, true, true);
  _actions.set_halign(Gtk::ALIGN_CENTER);
  _actions.set_size_request(420, -1);
  _actions.set_margin_top(12);
  _actions.set_margin_bottom(12);
  _actions.set_margin_start(16);
  _actions.set_margin_end(16);
  _actions.pack_start(_actionRow, false, false);
  // "Cancel bill" beside "New order": the bill and its QR keep the room above.
  _lastRow.set_homogeneous(true);
  _lastRow.pack_start(_cancel, true, true);
  _lastRow.pack_start(_newOrder, true, true);
  _actions.pack_start(_lastRow, false, false);

  pack_start(_scroll, true, true);
  pack_start(_actionsRule, false, false);
  pack_start(_actions, false, false);
  show_all_children();
  refresh();
}

ReceiptPage::~ReceiptPage() = default;

void ReceiptPage::_renderRows(std::vector<std::unique_ptr<Row>>& rows, Gtk::Box& box,
                                const std::vector<ReceiptRow>& views) {
  // Update rows in place; only a change in their number adds or removes any.
  while (rows.size() > views.size()) rows.pop_back();
  for (size_t i = 0; i < views.size(); ++i) {
    if (i < rows.size()) {
      setText(rows[i]->left, views[i].left);
      setText(rows[i]->right, views[i].right);
      continue;
    }
    rows.push_back(std::make_unique<Row>(views[i]));
    box.pack_start(rows.back()->box, false, false);
  }
}

void ReceiptPage::refresh() {
  if (const Json* invoice = _store.invoices().find(_invoiceId)) {
    _view = receiptView(*invoice, changeGiven(_store.payments(), _invoiceId));
    _qr.set_text(ebillLink(_store.boot(), _store.serverUrl(), *invoice));
    // The link itself names the code, so it can be read without a camera.
    if (_qr.get_accessible()->get_name() != _qr.text()) _qr.get_accessible()->set_name(_qr.text());
  }
  setTitle(_view.title);
  setText(_paid, _view.paid);
  setText(_change, _view.change);
  _change.set_visible(!_view.change.empty());
  setText(_doc, _view.docLine);
  _renderRows(_lineRows, _lines, _view.lines);
  _renderRows(_taxRows, _taxes, _view.taxes);

  const Json* invoice = _store.invoices().find(_invoiceId);
  _cancel.set_visible(invoice && str(*invoice, "status") != invoice_status::cancelled);

  const bool printer = _printers.hasBillPrinter();
  setButton(_print, printer ? "Print bill" : "Print (set up a printer first)");
  _print.set_sensitive(printer);
}

void ReceiptPage::_openShare(const std::string& phone) {
  const Json* invoice = _store.invoices().find(_invoiceId);
  if (!invoice) return;
  std::string outletName = str(field(_store.boot(), "outlet"), "name");
  if (outletName.empty()) outletName = "Quillo";
  const std::string link = buildWhatsAppShare(str(*invoice, "number"), outletName, phone,
                                              formatINR(invoiceTotal(*invoice)), ebillLink(_store.boot(), _store.serverUrl(), *invoice));
  // Without a browser the desktop's own failure means nothing at the counter: the cashier gets
  // the link itself, to copy to a phone or another app.
  if (openUrl(link).empty()) return;
  TextQuestion offer{kNoBrowser, link, "Copy link"};
  _copyLink(alive(), askText(*this, std::move(offer))).detach();
}

Task<void> ReceiptPage::_copyLink(std::weak_ptr<void> alive, Task<std::optional<std::string>> offering) {
  std::optional<std::string> link = co_await std::move(offering);
  if (!link || alive.expired()) co_return;
  Gtk::Clipboard::get()->set_text(*link);
}

void ReceiptPage::_share() {
  const Json* invoice = _store.invoices().find(_invoiceId);
  if (!invoice) return;
  const Json* order = _store.orders().find(str(*invoice, "order_id"));
  const std::string phone = sharePhone(*invoice, order ? *order : Json());
  if (!phone.empty()) {
    _openShare(phone);
    return;
  }
  _askAndShare(this, alive(), askWhatsAppNumber(*this)).detach();
}

Task<void> ReceiptPage::_askAndShare(ReceiptPage* self, std::weak_ptr<void> alive,
                                       Task<std::optional<std::string>> asking) {
  std::optional<std::string> phone = co_await std::move(asking);
  if (!phone || alive.expired()) co_return;
  self->_openShare(*phone);
}

}  // namespace pos::ui
