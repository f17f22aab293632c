/*
 * Draws the active order as the cart panel and passes the cashier's taps to the store. State
 * reaches the widgets through refresh(), which turns the order, its computed bill and what is paid
 * into a CartView and updates the header, lines, totals and buttons from it. Taps start store
 * tasks or dialog flows that run detached, and their effect shows at the next refresh(). The flows
 * written here carry a weak token and stop after a dialog if it has expired, because the page may
 * be gone by then. While refresh() sets the type chooser and the service charge switch, flags keep
 * their handlers from taking that for a tap.
 */
#include "pos_core/ui/sale/cart_page.hpp"

#include <map>
#include <string_view>
#include <tuple>

#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"
#include "pos_core/ui/sale/cart_dialogs.hpp"
#include "pos_core/ui/sale/corrections.hpp"
#include "pos_core/ui/shell/dialogs.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

// The types the chooser offers. Each value is also its row's id, so the selected id goes to the
// store as it is.
constexpr std::string_view kQuickTypes[] = {order_type::takeaway, order_type::delivery, order_type::counter};

// An entry of the "More" menu: a flat button with an icon and its text, a finger high.
void labelledMenuItem(Gtk::Button& b, const char* icon, const char* text) {
  b.set_label(text);
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  // GTK may hide images on buttons that also have a label, depending on the desktop's settings;
  // this shows the icon regardless.
  b.set_always_show_image(true);
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_alignment(0, 0.5);
  b.set_size_request(180, 44);
  name(b, text);
}

}  // namespace

// One line of the cart.
struct CartPage::LineRow {
  std::string id;
  std::string key;  // the id and its count among the lines with that id
  Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Box text{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title, subtitle, note, qty, amount;
  Gtk::Button noteButton, minus, plus, voidButton;
  // Packed into the list beside the box, not inside it, so each line takes up two places there.
  Gtk::Separator rule;
};

CartPage::CartPage(PosStore& store, PayAction pay, std::function<std::weak_ptr<void>()> alive)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), _store(store), _payAction(std::move(pay)), _alive(std::move(alive)) {
  set_border_width(12);
  get_style_context()->add_class("quillo-cart");

  for (std::string_view t : kQuickTypes) _type.append(std::string(t), orderTypeLabel(t));
  name(_type, "Order type");
  _type.signal_changed().connect([this] {
    // refresh() selects the order's type itself; without this the selection would be sent back to
    // the store as a change.
    if (_settingType) return;
    std::string type = _type.get_active_id();
    // The id is empty when no row is selected, and choosing the type already shown needs no store
    // call.
    if (type.empty() || type == _view.orderType) return;
    _run(_store.setOrderType(type));
  });
  _titleChip.get_style_context()->add_class("quillo-order-title");
  iconButton(_customer, "avatar-default-symbolic", "Customer");
  _customerIcon = "avatar-default-symbolic";
  _customer.signal_clicked().connect([this] {
    // Only the id is taken along. The pointer belongs to the store and isn't held while a dialog
    // is open.
    if (const Json* o = _store.activeOrder()) _customerFlow(str(*o, "id"), _alive()).detach();
  });
  iconButton(_discount, "emblem-documents-symbolic", "Discount");
  _discount.set_label("%");
  _discount.signal_clicked().connect([this] {
    if (const Json* o = _store.activeOrder()) _discountFlow(str(*o, "id"), _alive()).detach();
  });
  _more.set_image_from_icon_name("view-more-symbolic", Gtk::ICON_SIZE_BUTTON);
  _more.set_tooltip_text("More");
  name(_more, "More");
  _more.get_style_context()->add_class("flat");
  for (auto [b, text, icon] : {std::tuple{&_moveTable, "Move table", "go-jump-symbolic"},
                               std::tuple{&_splitBill, "Split bill", "edit-cut-symbolic"},
                               std::tuple{&_kitchenNote, "Kitchen note", "accessories-text-editor-symbolic"}}) {
    labelledMenuItem(*b, icon, text);
    _moreBox.pack_start(*b, false, false);
  }
  // Only where something prints: the print queue is set before the screens are made.
  if (_store.printQueue()) {
    labelledMenuItem(_reprintKot, "printer-symbolic", "Reprint KOT");
    _moreBox.pack_start(_reprintKot, false, false);
  }
  _moveTable.signal_clicked().connect([this] { _orderAction(&moveTableFlow); });
  _splitBill.signal_clicked().connect([this] { _orderAction(&splitBillFlow); });
  _kitchenNote.signal_clicked().connect([this] { _orderAction(&kitchenNoteFlow); });
  _reprintKot.signal_clicked().connect([this] {
    // The menu closes first, so that it isn't left open over the flow's dialog.
    _morePopover.popdown();
    if (const Json* o = _store.activeOrder()) reprintKotFlow(*this, _store, str(*o, "id"), _alive()).detach();
  });
  _moreBox.set_border_width(6);
  _moreBox.show_all();
  _morePopover.add(_moreBox);
  _more.set_popover(_morePopover);
  _header.pack_start(_type, false, false);
  _header.pack_start(_titleChip, false, false);
  _header.pack_end(_more, false, false);
  _header.pack_end(_discount, false, false);
  _header.pack_end(_customer, false, false);
  pack_start(_header, false, false);

  _customerLine.set_xalign(0);
  _customerLine.set_ellipsize(Pango::ELLIPSIZE_END);
  // However long the name, the panel keeps its width: the line asks for little and shows "…".
  _customerLine.set_width_chars(1);
  _customerLine.set_max_width_chars(1);
  _customerLine.get_style_context()->add_class("quillo-muted");
  _customerLine.set_no_show_all(true);
  pack_start(_customerLine, false, false);

  _empty.set_text("Tap items to add them");
  _empty.get_style_context()->add_class("quillo-muted");
  _empty.set_margin_top(24);
  // The notice must stay the first child: _renderLines() counts on it and places the rows from
  // position 1.
  _lines.pack_start(_empty, false, false);
  // The list never scrolls sideways, so the rows have to fit the width by wrapping their texts.
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.add(_lines);
  // The line just added is brought into view once the rows have their places.
  _lines.signal_size_allocate().connect([this](Gtk::Allocation&) { _scrollToAdded(); });
  pack_start(_scroll, true, true);

  // Off until the guest agrees: the cashier turns it on when asked.
  _serviceChargeLabel.set_xalign(0);
  name(_serviceChargeSwitch, "Service charge");
  _serviceChargeSwitch.set_valign(Gtk::ALIGN_CENTER);
  _serviceChargeSwitch.property_active().signal_changed().connect([this] {
    // Set while refresh() moves the switch to match the order, so that only the cashier's own
    // change reaches the store.
    if (_settingServiceCharge) return;
    _run(_store.setServiceCharge(_serviceChargeSwitch.get_active()));
  });
  _serviceCharge.pack_start(_serviceChargeLabel, true, true);
  _serviceCharge.pack_end(_serviceChargeSwitch, false, false);
  _serviceCharge.set_no_show_all(true);
  // The row is left out of show_all_children(), and so is what it holds. Its children are shown
  // here, and from then on showing the row is enough.
  _serviceChargeLabel.show();
  _serviceChargeSwitch.show();
  pack_start(_serviceCharge, false, false);

  _totals.get_style_context()->add_class("quillo-totals");
  pack_start(_totals, false, false);

  _sendKot.set_label("Send KOT");
  _sendKot.set_image_from_icon_name("document-send-symbolic", Gtk::ICON_SIZE_BUTTON);
  _sendKot.set_always_show_image(true);
  name(_sendKot, "Send KOT");
  _sendKot.signal_clicked().connect([this] {
    if (const Json* o = _store.activeOrder()) {
      std::optional<std::string> id = str(*o, "id");
      NoticeSink show = noticesOf(_store);
      guard(std::move(show), _store.sendKot(std::move(id)), _alive()).detach();
    }
  });
  _pay.get_style_context()->add_class("suggested-action");
  _pay.set_image_from_icon_name("emblem-ok-symbolic", Gtk::ICON_SIZE_BUTTON);
  _pay.set_always_show_image(true);
  _pay.signal_clicked().connect([this] {
    // The amount isn't passed on, only the order's id as it is at the moment of the tap.
    if (const Json* o = _store.activeOrder()) _payAction(str(*o, "id"));
  });
  _actions.pack_start(_sendKot, true, true);
  _actions.pack_start(_pay, true, true);
  pack_start(_actions, false, false);
  // Must come before refresh(), which hides what the order doesn't need; the other way round, the
  // hidden parts would be shown again.
  show_all_children();
  refresh();
}

// Defined here because LineRow is complete only in this file, and destroying the rows needs the
// full type.
CartPage::~CartPage() = default;

// Shared by the menu entries whose flows have the same signature. The active order is looked up at
// the tap, and with none nothing starts.
void CartPage::_orderAction(Task<void> (*flow)(Gtk::Widget&, PosStore&, std::string, std::weak_ptr<void>)) {
  _morePopover.popdown();
  if (const Json* o = _store.activeOrder()) flow(*this, _store, str(*o, "id"), _alive()).detach();
}

// The task is detached, so nobody waits for it here; guard gets the store's notice sink and a
// fresh token for the page.
void CartPage::_run(Task<void> action) {
  NoticeSink show = noticesOf(_store);
  guard(std::move(show), std::move(action), _alive()).detach();
}

// Can be called again whenever the store changes. Many of the updates compare with what is shown
// first, so an unchanged order causes little work.
void CartPage::refresh() {
  const Json* order = _store.activeOrder();
  _hasOrder = order != nullptr;
  // Without an order the whole panel is greyed, whatever the single buttons are set to below.
  set_sensitive(_hasOrder);
  if (!order) {
    _view = CartView{};
  } else {
    // Keeps its default value if computeBill throws, and the view is then built from that.
    TaxBillResult calc;
    try {
      calc = _store.computeBill(*order).calc;
    } catch (const std::exception&) {
      // Before the outlet's settings are known there is no bill to show, only the lines.
    }
    const int64_t scBps = int64(field(_store.boot(), "outlet"), "service_charge_bps");
    _view = cartView(*order, calc, _store.paidFor(str(*order, "id")), scBps);
  }

  // GTK runs the changed handler inside set_active_id(), so the flag is needed only around these
  // lines and can be dropped right after.
  _settingType = true;
  _type.set_visible(_view.showTypeChooser);
  if (_view.showTypeChooser && _type.get_active_id() != _view.orderType) _type.set_active_id(_view.orderType);
  _settingType = false;
  // The chip stands in for the chooser: an order shows one or the other, never both.
  _titleChip.set_visible(_hasOrder && !_view.showTypeChooser);
  setText(_titleChip, _view.title);
  _customer.set_sensitive(_view.customerEnabled);
  // A new icon is a new image widget: set only when it changes.
  const char* customerIcon = _view.hasCustomerPhone ? "avatar-default-symbolic" : "contact-new-symbolic";
  if (_customerIcon != customerIcon) {
    _customerIcon = customerIcon;
    _customer.set_image_from_icon_name(customerIcon, Gtk::ICON_SIZE_BUTTON);
  }
  _discount.set_sensitive(_view.discountEnabled);
  _orderActions = order ? orderActions(*order) : OrderActions{};
  _moveTable.set_visible(_orderActions.move);
  _splitBill.set_visible(_orderActions.split);
  _kitchenNote.set_visible(_orderActions.kitchenNote);
  // Before the first KOT there is nothing to print again.
  const bool reprint = _store.printQueue() && order && !kotIdsOf(*order).empty();
  // Greyed and not hidden, unlike the entries above, so the menu keeps its place for it.
  _reprintKot.set_sensitive(reprint);
  // With no entry that would do something, the menu can't be opened at all.
  _more.set_sensitive(_orderActions.move || _orderActions.split || _orderActions.kitchenNote || reprint);
  setText(_customerLine, _view.customerLine);
  _customerLine.set_visible(!_view.customerLine.empty());

  // Same guard as for the type chooser: set_active() fires the switch's handler at once.
  _settingServiceCharge = true;
  _serviceCharge.set_visible(_view.showServiceCharge);
  setText(_serviceChargeLabel, _view.serviceChargeLabel);
  if (_serviceChargeSwitch.get_active() != _view.serviceChargeOn) _serviceChargeSwitch.set_active(_view.serviceChargeOn);
  _settingServiceCharge = false;

  _renderLines();
  _renderTotals();

  _sendKot.set_visible(_view.showSendKot);
  _sendKot.set_sensitive(_view.sendKotEnabled);
  // A view without pay text, such as one with nothing to pay yet, still needs a label on the
  // button.
  const std::string payText = _view.payText.empty() ? "Bill & pay" : _view.payText;
  if (_pay.get_label() != payText) {
    _pay.set_label(payText);
    name(_pay, payText);
  }
  _pay.set_sensitive(_view.payEnabled);
}

// Builds the row and connects its buttons, but leaves the title, subtitle, quantity, amount and
// note empty; the last loop of _renderLines() fills them. The row isn't packed either, and having
// no parent is how that method recognises it as new.
std::unique_ptr<CartPage::LineRow> CartPage::_makeRow(const CartLineRow& line, std::string key) {
  auto r = std::make_unique<LineRow>();
  r->id = line.id;
  r->key = std::move(key);
  r->title.set_xalign(0);
  r->title.set_line_wrap(true);
  r->title.set_max_width_chars(24);
  r->subtitle.set_xalign(0);
  r->subtitle.get_style_context()->add_class("quillo-muted");
  // The note for the kitchen reads under the line, as the ticket prints it.
  r->note.set_xalign(0);
  r->note.set_line_wrap(true);
  r->note.set_max_width_chars(24);
  r->note.get_style_context()->add_class("quillo-muted");
  r->note.get_style_context()->add_class("quillo-line-note");
  // Stays hidden through the show_all() below, until _renderLines() finds a note to show.
  r->note.set_no_show_all(true);
  r->text.pack_start(r->title, false, false);
  r->text.pack_start(r->subtitle, false, false);
  r->text.pack_start(r->note, false, false);
  r->minus.set_label("\u2212");
  r->plus.set_label("+");
  name(r->minus, "Less " + line.title);
  name(r->plus, "More " + line.title);
  for (Gtk::Button* b : {&r->minus, &r->plus}) {
    b->get_style_context()->add_class("quillo-qty-button");
    // A finger's width.
    b->set_size_request(44, 44);
    b->set_valign(Gtk::ALIGN_CENTER);
  }
  r->qty.get_style_context()->add_class("quillo-qty");
  r->amount.set_xalign(1);
  r->amount.set_size_request(84, -1);
  iconButton(r->noteButton, "accessories-text-editor-symbolic", "Note for " + line.title);
  r->noteButton.set_size_request(44, 44);
  r->noteButton.set_valign(Gtk::ALIGN_CENTER);
  r->voidButton.set_label("Void");
  name(r->voidButton, "Void " + line.title);
  r->voidButton.get_style_context()->add_class("quillo-void-button");
  r->voidButton.set_size_request(-1, 44);
  r->voidButton.set_valign(Gtk::ALIGN_CENTER);
  // The handlers keep their own copy, because line belongs to _view, which the next refresh()
  // replaces while the row lives on.
  std::string id = line.id;
  r->minus.signal_clicked().connect([this, id] { _run(_store.changeQty(id, -1)); });
  r->plus.signal_clicked().connect([this, id] { _run(_store.changeQty(id, +1)); });
  r->noteButton.signal_clicked().connect([this, id] {
    if (const Json* o = _store.activeOrder()) lineNoteFlow(*this, _store, str(*o, "id"), id, _alive()).detach();
  });
  r->voidButton.signal_clicked().connect([this, id] {
    if (const Json* o = _store.activeOrder()) voidLineFlow(*this, _store, str(*o, "id"), id, _alive()).detach();
  });
  r->box.pack_start(r->text, true, true);
  r->box.pack_start(r->noteButton, false, false);
  r->box.pack_start(r->voidButton, false, false);
  r->box.pack_start(r->minus, false, false);
  r->box.pack_start(r->qty, false, false);
  r->box.pack_start(r->plus, false, false);
  r->box.pack_start(r->amount, false, false);
  r->box.set_margin_top(6);
  r->box.set_margin_bottom(6);
  // Shows the buttons too; which of them the line really allows is applied by _renderLines() right
  // after.
  r->box.show_all();
  r->rule.show();
  return r;
}

// Works in steps that depend on their order: find the line a tap touched, match the old rows to
// the new lines, drop the rows left over, put the rest in place, then write the texts. _view must
// already hold the new state.
void CartPage::_renderLines() {
  // The line a tap added: a new one, or the one whose quantity changed.
  std::map<std::string, std::string> before;
  // The labels still hold the quantities of the last refresh, so this has to run before the texts
  // are rewritten.
  for (const auto& r : _rows) before.emplace(r->id, r->qty.get_text());
  std::string added;
  for (const CartLineRow& line : _view.lines) {
    auto was = before.find(line.id);
    if (was == before.end()) {
      added = line.id;
      break;
    }
    // A changed quantity is only a candidate, as a new line further down takes precedence. If the
    // first line goes from 2 to 3 and another is new, the new one is chosen.
    if (added.empty() && was->second != line.qty) added = line.id;
  }
  // Rows are kept by line: a new line adds its row, a line gone takes its row away, and every
  // other row only has its texts brought up to date. A tap then lays out and paints one new row,
  // not the whole list. Repeated ids are told apart by their count.
  std::map<std::string, std::unique_ptr<LineRow>> old;
  // Leaves null pointers in _rows, which is why it is cleared at once.
  for (auto& r : _rows) old.emplace(r->key, std::move(r));
  _rows.clear();
  std::map<std::string, int> seen;
  for (const CartLineRow& line : _view.lines) {
    // Two lines with the id "a" get the counts 0 and 1. The separator keeps the id and the count
    // apart, so "a1" with 0 can't equal "a" with 10.
    std::string key = line.id + '\x1f' + std::to_string(seen[line.id]++);
    if (auto it = old.find(key); it != old.end()) {
      _rows.push_back(std::move(it->second));
      old.erase(it);
    } else {
      _rows.push_back(_makeRow(line, std::move(key)));
    }
  }
  // What remains in the map matched no line. Both widgets leave the list before their row is
  // destroyed.
  for (auto& [key, r] : old) {
    _lines.remove(r->box);
    _lines.remove(r->rule);
  }
  old.clear();
  // Each row and its rule in the order's order, after the empty notice; only rows out of place
  // move.
  std::vector<Gtk::Widget*> placed = _lines.get_children();
  for (size_t i = 0; i < _rows.size(); ++i) {
    LineRow& r = *_rows[i];
    // Place 0 is the notice and each row takes two places, so row 0 is at 1 and 2, and row 2 at 5
    // and 6.
    const size_t at = 1 + 2 * i;
    if (!r.box.get_parent()) {
      // New widgets go in at the end and are moved below. The list of children must be read again
      // after each change, or the comparison would use old places.
      _lines.pack_start(r.box, false, false);
      _lines.pack_start(r.rule, false, false);
      placed = _lines.get_children();
    }
    // Both places exist, as every row up to this one is packed by now. If a line comes in before
    // two others, its box and rule move to 1 and 2; the older rows then already stand at 3 and 5
    // and aren't touched.
    if (placed[at] != &r.box || placed[at + 1] != &r.rule) {
      _lines.reorder_child(r.box, static_cast<int>(at));
      _lines.reorder_child(r.rule, static_cast<int>(at + 1));
      placed = _lines.get_children();
    }
  }
  // The matching loop pushed one row for each line in the same order, so one index serves both.
  for (size_t i = 0; i < _rows.size(); ++i) {
    const CartLineRow& line = _view.lines[i];
    LineRow& r = *_rows[i];
    // The buttons' names contain the title, so they change along with it. A new row has an empty
    // title and gets its names here as well.
    if (r.title.get_text() != line.title) {
      r.title.set_text(line.title);
      name(r.minus, "Less " + line.title);
      name(r.plus, "More " + line.title);
      r.noteButton.set_tooltip_text("Note for " + line.title);
      name(r.noteButton, "Note for " + line.title);
      name(r.voidButton, "Void " + line.title);
    }
    setText(r.subtitle, line.subtitle);
    setText(r.qty, line.qty);
    setText(r.amount, line.amount);
    setText(r.note, line.note);
    r.note.set_visible(!line.note.empty());
    r.minus.set_visible(line.canChange);
    r.plus.set_visible(line.canChange);
    r.noteButton.set_visible(line.canNote);
    r.voidButton.set_visible(line.canVoid);
  }
  _empty.set_visible(_hasOrder && _view.lines.empty());
  // Nothing scrolls when the list had no rows before, as when an order is first opened.
  if (!added.empty() && !before.empty()) {
    _scrollTo = added;
    // The row has no final place yet, so only its id is noted. Asking for a new layout makes
    // size_allocate fire, and that calls _scrollToAdded().
    _lines.queue_resize();
  }
}

// Runs at each layout of the list and returns at once unless _renderLines() has left an id to
// scroll to.
void CartPage::_scrollToAdded() {
  if (_scrollTo.empty()) return;
  for (const auto& r : _rows) {
    if (r->id != _scrollTo) continue;
    const Gtk::Allocation row = r->box.get_allocation(), lines = _lines.get_allocation();
    // Returns with the id still set, so that the next layout tries again.
    if (row.get_height() <= 1) return;  // not laid out yet
    // Both positions are measured from the same origin, so the difference is the row's offset in
    // the list. clamp_page() scrolls only as far as needed: with 300 pixels visible from 0 and a
    // row from 280 to 340, it moves to 40, and a row already in view stays where it is.
    const double top = row.get_y() - lines.get_y();
    _scroll.get_vadjustment()->clamp_page(top, top + row.get_height() + r->box.get_margin_bottom());
    break;
  }
  // Also reached when no row has the id, so a line that is gone isn't searched for again.
  _scrollTo.clear();
}

// _totalLabels holds two entries for each row, the label at 2i and the amount at 2i + 1; three
// rows use 0 to 5. The sizes are compared first, so the loop can't read past the end.
void CartPage::_renderTotals() {
  // Rebuilt only when the set of rows changes; otherwise the amounts change in place.
  bool same = _totalRows.size() == _view.totals.size();
  for (size_t i = 0; same && i < _view.totals.size(); ++i)
    same = _totalLabels[2 * i]->get_text() == _view.totals[i].label;
  if (!same) {
    for (auto& row : _totalRows) _totals.remove(*row);
    // Both lists are emptied together, as the index arithmetic holds only while they match.
    _totalRows.clear();
    _totalLabels.clear();
    for (const CartTotalRow& t : _view.totals) {
      auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
      auto label = std::make_unique<Gtk::Label>(t.label);
      auto amount = std::make_unique<Gtk::Label>(t.amount);
      label->set_xalign(0);
      amount->set_xalign(1);
      if (t.big)
        for (Gtk::Label* l : {label.get(), amount.get()}) l->get_style_context()->add_class("quillo-total");
      row->pack_start(*label, true, true);
      row->pack_end(*amount, false, false);
      row->show_all();
      _totals.pack_start(*row, false, false);
      _totalLabels.push_back(std::move(label));
      _totalLabels.push_back(std::move(amount));
      _totalRows.push_back(std::move(row));
    }
  }
  for (size_t i = 0; i < _view.totals.size(); ++i) setText(*_totalLabels[2 * i + 1], _view.totals[i].amount);
  _totals.set_visible(_hasOrder);
}

// The arguments are taken by value because the coroutine outlives the click that started it, and
// references would dangle after the first wait.
Task<void> CartPage::_customerFlow(std::string orderId, std::weak_ptr<void> alive) {
  const Json* order = _store.orders().find(orderId);
  if (!order) co_return;
  // The store may change or drop the order while the dialog is open, so the dialog works from a
  // copy.
  Json snapshot = *order;
  std::optional<CustomerAnswer> a = co_await askCustomer(*this, snapshot);
  // Checked before this or the store is touched again: the page can be destroyed while the dialog
  // is open.
  if (!a || alive.expired()) co_return;
  NoticeSink show = noticesOf(_store);
  Task<void> saving = _store.setCustomer(std::move(a->name), std::move(a->phone),
                                         Buyer{std::move(a->gstin), std::move(a->legalName), std::move(a->address)});
  co_await guard(std::move(show), std::move(saving), alive);
}

Task<void> CartPage::_discountFlow(std::string orderId, std::weak_ptr<void> alive) {
  const Json* order = _store.orders().find(orderId);
  if (!order) co_return;
  Json snapshot = *order;
  // Read once before the dialog opens, so the limit the cashier sees is the same one the approval
  // is judged by.
  std::optional<int64_t> limit = _store.discountLimit();
  Json boot = _store.boot();
  std::optional<DiscountAnswer> a = co_await askDiscount(*this, snapshot, boot, limit);
  if (!a || alive.expired()) co_return;
  std::optional<std::string> approver;
  // A discount that needs approval opens a second dialog, and after that wait the token has to be
  // checked again. Backing out there drops the discount altogether, leaving the order as it was.
  if (needsApproval(a->bps, limit)) {
    std::optional<Json> who = co_await askApproval(*this, _store, a->bps);
    if (!who || alive.expired()) co_return;
    approver = str(*who, "id");
  }
  NoticeSink show = noticesOf(_store);
  // The approver stays none when no approval was needed; otherwise only the person's id is passed
  // on.
  Task<void> setting = _store.setDiscount(a->bps, std::move(approver), std::move(a->reason));
  co_await guard(std::move(show), std::move(setting), alive);
}

}  // namespace pos::ui
