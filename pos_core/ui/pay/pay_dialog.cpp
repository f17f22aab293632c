#include "pos_core/ui/pay/pay_dialog.hpp"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "pos_core/domain/money.hpp"
#include "pos_core/domain/bill_links.hpp"
#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/shell/lifetime.hpp"
#include "pos_core/ui/pay/pay_view.hpp"
#include "pos_core/ui/widgets/qr_view.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

// A field's caption above it; the field is known by the same words to assistive technology.
void caption(Gtk::Label& label, Gtk::Entry& entry, const std::string& text) {
  setText(label, text);
  label.set_halign(Gtk::ALIGN_START);
  label.get_style_context()->add_class("quillo-field-label");
  if (entry.get_accessible()->get_name() != text) entry.get_accessible()->set_name(text);
}

// The body's height when nothing is known of the screen; a taller body scrolls.
constexpr int kMaxBodyHeight = 560;

// The work area of the monitor that shows `widget` (or of the first one); none without a display.
std::optional<Gdk::Rectangle> workArea(Gtk::Widget& widget) {
  Glib::RefPtr<Gdk::Display> display = Gdk::Display::get_default();
  if (!display) return std::nullopt;
  Glib::RefPtr<Gdk::Monitor> monitor;
  if (Glib::RefPtr<Gdk::Window> window = widget.get_window()) monitor = display->get_monitor_at_window(window);
  if (!monitor) monitor = display->get_primary_monitor();
  if (!monitor && display->get_n_monitors() > 0) monitor = display->get_monitor(0);
  if (!monitor) return std::nullopt;
  Gdk::Rectangle area;
  monitor->get_workarea(area);
  return area;
}

// The body's height on the screen of `context`: what is left of the work area once the window's
// title, its border and the buttons have their room.
int maxBodyHeight(Gtk::Widget& context) {
  std::optional<Gdk::Rectangle> area = workArea(context);
  return area ? std::max(240, area->get_height() - 180) : kMaxBodyHeight;
}

bool isEnter(guint key) { return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter; }

// The character an amount may hold, or 0: digits and the decimal point, from either keypad.
char amountChar(guint key) {
  if (key >= GDK_KEY_0 && key <= GDK_KEY_9) return static_cast<char>('0' + (key - GDK_KEY_0));
  if (key >= GDK_KEY_KP_0 && key <= GDK_KEY_KP_9) return static_cast<char>('0' + (key - GDK_KEY_KP_0));
  if (key == GDK_KEY_period || key == GDK_KEY_KP_Decimal) return '.';
  return 0;
}

// ---- the pay dialog ----

struct PayDialog {
  PayDialog(PosStore& s, std::string order) : store(s), orderId(std::move(order)) {
    const Json* invoice = store.invoiceFor(orderId);
    const std::string title = "Bill " + (invoice ? str(*invoice, "number") : std::string());
    dialog.set_title(title);
    dialog.set_default_size(440, -1);

    offered = offeredMethods(outlet());
    method = firstMethod(offered);

    // Title row: the bill on the left, its total on the right.
    number.get_style_context()->add_class("quillo-title");
    number.set_halign(Gtk::ALIGN_START);
    total.set_attributes(bold);
    total.set_halign(Gtk::ALIGN_END);
    head.pack_start(number, true, true);
    head.pack_end(total, false, false);

    paidRule.set_no_show_all(true);
    dueLabel.get_style_context()->add_class("quillo-headline");
    dueLabel.set_halign(Gtk::ALIGN_START);

    Gtk::RadioButton::Group group;
    for (const std::string& key : offered) {
      auto chip = std::make_unique<Gtk::RadioButton>(group);
      const std::string label = methodLabel(key);
      // A chip looks like a button; the group keeps exactly one on. Tapping one leaves the
      // keyboard in the amount field.
      chip->set_mode(false);
      chip->set_label(label);
      chip->get_accessible()->set_name(label);
      chip->set_focus_on_click(false);
      chip->get_style_context()->add_class("quillo-filter-chip");
      if (key == method) chip->set_active(true);
      chip->signal_toggled().connect([this, key, button = chip.get()] {
        if (!button->get_active() || key == method) return;
        method = key;
        render();
      });
      methodsBox.pack_start(*chip, false, false);
      chips.push_back(std::move(chip));
    }

    rupee.get_style_context()->add_class("quillo-muted");
    // A number pad with a decimal point where the device has an on-screen keyboard.
    amount.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    amount.set_hexpand(true);
    amountRow.pack_start(rupee, false, false);
    amountRow.pack_start(amount, true, true);
    amount.signal_changed().connect([this] { render(); });

    quickBox.set_no_show_all(true);
    change.get_style_context()->add_class("quillo-pay-change");
    change.set_halign(Gtk::ALIGN_START);
    change.set_no_show_all(true);

    qr.set_size_request(220, 220);
    qr.set_halign(Gtk::ALIGN_CENTER);
    qr.set_no_show_all(true);
    vpa.get_style_context()->add_class("quillo-muted");
    vpa.set_no_show_all(true);
    qrHint.set_text("Add a valid UPI ID for this outlet in the admin panel to show a QR.");
    qrHint.get_style_context()->add_class("quillo-pay-error");
    qrHint.set_line_wrap(true);
    qrHint.set_max_width_chars(40);
    qrHint.set_no_show_all(true);
    qrBox.pack_start(qr, false, false);
    qrBox.pack_start(vpa, false, false);
    qrBox.pack_start(qrHint, false, false);
    qrBox.set_no_show_all(true);

    caption(referenceLabel, reference, "Reference / last 4 / UTR (optional)");
    referenceBox.pack_start(referenceLabel, false, false);
    referenceBox.pack_start(reference, false, false);
    referenceBox.set_no_show_all(true);
    referenceLabel.show();
    reference.show();

    caption(mobileLabel, mobile, "Customer mobile");
    mobile.set_input_purpose(Gtk::INPUT_PURPOSE_PHONE);
    caption(nameLabel, name, "Customer name");
    name.set_input_purpose(Gtk::INPUT_PURPOSE_NAME);
    creditBox.pack_start(mobileLabel, false, false);
    creditBox.pack_start(mobile, false, false);
    creditBox.pack_start(nameLabel, false, false);
    creditBox.pack_start(name, false, false);
    creditBox.set_no_show_all(true);
    for (Gtk::Widget* w : creditBox.get_children()) w->show();

    body.pack_start(head, false, false);
    body.pack_start(paidBox, false, false);
    body.pack_start(paidRule, false, false);
    body.pack_start(dueLabel, false, false);
    body.pack_start(methodsBox, false, false);
    body.pack_start(amountLabel, false, false);
    body.pack_start(amountRow, false, false);
    body.pack_start(quickBox, false, false);
    body.pack_start(change, false, false);
    body.pack_start(qrBox, false, false);
    body.pack_start(referenceBox, false, false);
    body.pack_start(creditBox, false, false);
    // A bill with many parts on a short screen scrolls instead of pushing the buttons away.
    scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll.set_propagate_natural_height(true);
    scroll.set_max_content_height(kMaxBodyHeight);
    scroll.add(body);
    // The viewport GTK puts around the body would draw a frame in the text colour.
    if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroll.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);

    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(12);
    content->pack_start(scroll, true, true);

    later = dialog.add_button("Later", Gtk::RESPONSE_CANCEL);
    later->get_accessible()->set_name("Later");
    main = dialog.add_button("Complete payment", Gtk::RESPONSE_OK);
    main->get_accessible()->set_name("Complete payment");
    main->get_style_context()->add_class("suggested-action");
    dialog.signal_response().connect([this](int response) {
      if (response == Gtk::RESPONSE_OK) {
        addPayment();
        return;
      }
      // "Later", Escape and closing the window: the bill stays open for another time.
      close(false);
    });
    dialog.signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
    // The dialog grows and shrinks with the method (the QR, the credit fields). Placed once, it
    // would grow off the bottom of a screen without a window manager; it is centred again.
    dialog.signal_size_allocate().connect([this](Gtk::Allocation& a) {
      if (a.get_height() == placedHeight || !dialog.get_visible()) return;
      placedHeight = a.get_height();
      Glib::signal_idle().connect_once(sigc::track_obj([this] { recentre(); }, dialog));
    });

    // The fields start with what is due and with the customer the order already names.
    if (invoice) amount.set_text(paiseToRupees(due(*invoice)));
    if (const Json* order = store.orders().find(orderId)) {
      mobile.set_text(str(*order, "customer_phone"));
      name.set_text(str(*order, "customer_name"));
    }
    // Payments can also arrive from elsewhere (a sync, another till): the dialog follows them.
    changes = store.subscribe([this](Changes what) {
      if (what.has(Change::orders) || what.has(Change::outlet)) render();
    });
    content->show_all();
    render();
  }

  const Json& outlet() const { return field(store.boot(), "outlet"); }

  // Over the middle of the asking window (or of the screen), kept inside the work area.
  void recentre() {
    if (!dialog.get_visible()) return;
    std::optional<Gdk::Rectangle> area = workArea(dialog);
    if (!area) return;
    int width = 0, height = 0;
    dialog.get_size(width, height);
    int x = area->get_x() + (area->get_width() - width) / 2;
    int y = area->get_y() + (area->get_height() - height) / 2;
    if (Gtk::Window* parent = dialog.get_transient_for(); parent && parent->get_visible()) {
      int px = 0, py = 0, pw = 0, ph = 0;
      parent->get_position(px, py);
      parent->get_size(pw, ph);
      x = px + (pw - width) / 2;
      y = py + (ph - height) / 2;
    }
    x = std::clamp(x, area->get_x(), std::max(area->get_x(), area->get_x() + area->get_width() - width));
    y = std::clamp(y, area->get_y(), std::max(area->get_y(), area->get_y() + area->get_height() - height));
    dialog.move(x, y);
  }

  int64_t due(const Json& invoice) const { return invoiceTotal(invoice) - store.paidFor(orderId); }

  void close(bool paid) {
    if (answer.given()) return;
    answer.give(paid);
    changes.disconnect();
    dialog.hide();
  }

  bool onKey(GdkEventKey* e) {
    if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) return false;
    Gtk::Widget* focus = dialog.get_focus();
    if (isEnter(e->keyval)) {
      // Enter pays, wherever the keyboard is, except on "Later" itself.
      if (focus == later) return false;
      addPayment();
      return true;
    }
    // A text field keeps its own typing.
    if (dynamic_cast<Gtk::Editable*>(focus)) return false;
    char c = amountChar(e->keyval);
    if (!c) return false;
    // Typing an amount starts it afresh, as in the field with its text selected at opening.
    amount.set_text(std::string(1, c));
    amount.grab_focus_without_selecting();
    amount.set_position(-1);
    return true;
  }

  void render() {
    if (answer.given()) return;
    const Json* invoice = store.invoiceFor(orderId);
    if (!invoice) {
      // The bill went away under the dialog (the device was unpaired): nothing left to pay.
      close(false);
      return;
    }
    const int64_t owed = due(*invoice);
    const std::string typed = amount.get_text().raw();
    const PayView v = payView(method, typed, owed);

    setText(number, "Bill " + str(*invoice, "number"));
    setText(total, formatINR(invoiceTotal(*invoice)));
    renderPaid(paidRows(store.payments(), orderId));
    setText(dueLabel, "Due " + formatINR(owed));

    for (size_t i = 0; i < chips.size(); ++i)
      if (offered[i] == method && !chips[i]->get_active()) chips[i]->set_active(true);

    caption(amountLabel, amount, v.amountLabel);
    quickBox.set_visible(v.showQuick);
    if (v.quick != quickShown) renderQuick(v.quick);
    setText(change, v.change);
    change.set_visible(!v.change.empty());

    qrBox.set_visible(v.showQr);
    if (v.showQr) {
      std::optional<std::string> link = upiFor(outlet(), *invoice, v.qrAmount);
      qr.set_visible(link.has_value());
      vpa.set_visible(link.has_value());
      qrHint.set_visible(!link);
      if (link) {
        qr.set_text(*link);
        // The link itself names the code, so it can be read without a camera.
        if (qr.get_accessible()->get_name() != *link) qr.get_accessible()->set_name(*link);
        setText(vpa, str(outlet(), "upi_vpa"));
      }
    }
    referenceBox.set_visible(v.showReference);
    creditBox.set_visible(v.showCredit);

    if (main->get_label() != v.mainButton) {
      main->set_label(v.mainButton);
      main->get_accessible()->set_name(v.mainButton);
    }
    main->set_sensitive(!busy);
  }

  // One recorded payment: a check mark, the method and the amount.
  struct PaidLine {
    explicit PaidLine(const PaidRow& row) : label(row.method), value(row.amount) {
      check.get_style_context()->add_class("quillo-pay-check");
      label.set_halign(Gtk::ALIGN_START);
      box.pack_start(check, false, false);
      box.pack_start(label, true, true);
      box.pack_end(value, false, false);
      box.show_all();
    }
    Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label check{"\u2713"};
    Gtk::Label label;
    Gtk::Label value;
  };

  void renderPaid(std::vector<PaidRow> rows) {
    if (rows == paidShown) return;
    paidLines.clear();
    for (const PaidRow& row : rows) {
      paidLines.push_back(std::make_unique<PaidLine>(row));
      paidBox.pack_start(paidLines.back()->box, false, false);
    }
    paidRule.set_visible(!rows.empty());
    paidShown = std::move(rows);
  }

  void renderQuick(const std::vector<QuickAmount>& amounts) {
    quickButtons.clear();
    for (const QuickAmount& q : amounts) {
      auto button = std::make_unique<Gtk::Button>(q.label);
      button->get_accessible()->set_name(q.label);
      button->set_focus_on_click(false);
      button->get_style_context()->add_class("quillo-filter-chip");
      button->signal_clicked().connect([this, paise = q.paise] { amount.set_text(paiseToRupees(paise)); });
      quickBox.pack_start(*button, false, false);
      button->show();
      quickButtons.push_back(std::move(button));
    }
    quickShown = amounts;
  }

  // The main button: records what was typed as one payment of the chosen method.
  void addPayment() {
    if (busy || answer.given()) return;
    const Json* invoice = store.invoiceFor(orderId);
    if (!invoice) return;
    const int64_t given = typedPaise(amount.get_text().raw());
    if (given <= 0) return;
    const std::string mobileText = mobile.get_text();
    if (method == "credit" && !creditMobileOk(mobileText)) {
      store.toast("Credit needs the customer mobile number");
      return;
    }
    const int64_t dueBefore = due(*invoice);
    busy = true;
    main->set_sensitive(false);

    PosStore::PaymentExtras extras;
    if (method == "cash") extras.tendered = given;
    if (method == "credit") {
      extras.customerPhone = trimmedOrNone(mobileText);
      extras.customerName = trimmedOrNone(name.get_text().raw());
    }
    NoticeSink show = noticesOf(store);
    Task<void> recording = store.recordPayment(orderId, given, method, trimmedOrNone(reference.get_text().raw()),
                                               std::move(extras));
    std::weak_ptr<void> open = lifetime.token();
    Task<bool> guarded = guard(std::move(show), std::move(recording), open);
    settle(this, std::move(open), std::move(guarded), method, given, dueBefore).detach();
  }

  // After a payment: the next part, or the end of the bill.
  static Task<void> settle(PayDialog* d, std::weak_ptr<void> open, Task<bool> recording, std::string method,
                           int64_t given, int64_t dueBefore) {
    const bool recorded = co_await std::move(recording);
    if (open.expired()) co_return;
    d->busy = false;
    const int64_t change = method == "cash" && given > dueBefore ? given - dueBefore : 0;
    const Json* invoice = d->store.invoiceFor(d->orderId);
    const int64_t owed = invoice ? d->due(*invoice) : 0;
    if (!invoice || owed > 0) {
      // A failure keeps what was typed, so the cashier can try again as it stands.
      if (recorded) {
        d->amount.set_text(paiseToRupees(owed));
        d->reference.set_text("");
      }
      d->render();
      co_return;
    }
    if (change > 0) d->store.toast("Return change " + formatINR(change));
    d->close(true);
  }

  PosStore& store;
  const std::string orderId;
  std::vector<std::string> offered;
  std::string method;
  bool busy = false;
  Answer<bool> answer;
  // Gone with the dialog: a payment that completes after it closed touches nothing.
  Lifetime lifetime;
  Subscription changes;
  Pango::AttrList bold = boldText();
  std::vector<PaidRow> paidShown;
  std::vector<QuickAmount> quickShown;
  int placedHeight = 0;

  Gtk::Dialog dialog;
  Gtk::ScrolledWindow scroll;
  Gtk::Box body{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Box head{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label number;
  Gtk::Label total;
  Gtk::Box paidBox{Gtk::ORIENTATION_VERTICAL, 4};
  std::vector<std::unique_ptr<PaidLine>> paidLines;
  Gtk::Separator paidRule;
  Gtk::Label dueLabel;
  Gtk::Box methodsBox{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::vector<std::unique_ptr<Gtk::RadioButton>> chips;
  Gtk::Label amountLabel;
  Gtk::Box amountRow{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label rupee{"\u20B9 "};
  Gtk::Entry amount;
  Gtk::Box quickBox{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::vector<std::unique_ptr<Gtk::Button>> quickButtons;
  Gtk::Label change;
  Gtk::Box qrBox{Gtk::ORIENTATION_VERTICAL, 6};
  QrView qr;
  Gtk::Label vpa;
  Gtk::Label qrHint;
  Gtk::Box referenceBox{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label referenceLabel;
  Gtk::Entry reference;
  Gtk::Box creditBox{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label mobileLabel;
  Gtk::Entry mobile;
  Gtk::Label nameLabel;
  Gtk::Entry name;
  Gtk::Button* later = nullptr;
  Gtk::Button* main = nullptr;
};

}  // namespace

Task<bool> payDialog(Gtk::Widget& context, PosStore& store, std::string orderId) {
  auto d = std::make_unique<PayDialog>(store, std::move(orderId));
  prepareDialog(d->dialog, context);
  d->scroll.set_max_content_height(maxBodyHeight(context));
  Answer<bool> answer = d->answer;
  if (!answer.given()) {
    d->dialog.show();
    // The due is already in the field and typing replaces it.
    d->amount.grab_focus();
    d->amount.select_region(0, -1);
  }
  return closeWhenAnswered(std::move(d), std::move(answer));
}

}  // namespace pos::ui
