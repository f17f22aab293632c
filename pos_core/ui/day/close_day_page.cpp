/*
 * Shows the business day's figures beside a cash count and closes the day from there. refresh()
 * reads the close check and the figures from the store, and _render() turns them and the typed
 * amount into text and visibility, so typing redraws without reading the store. The button starts
 * _closeDay(), a coroutine that asks about unpaid bills, then for a manager's approval when
 * changes are unsynced, and then closes. _closing bars a second close meanwhile, and the alive
 * token tells the coroutine after each wait whether the page still exists.
 */
#include "pos_core/ui/day/close_day_page.hpp"

#include <utility>

#include "pos_core/ui/shell/dialogs.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

// The same width as the point-of-sale screen's: below it the cash count goes above the figures.
constexpr int kWideFrom = 900;
constexpr int kCountWidth = 380;

void styled(Gtk::Label& l, const char* style) {
  l.set_xalign(0);
  l.set_line_wrap(true);
  l.get_style_context()->add_class(style);
}

// One style of two on a label: the warning when `warn`, the muted one otherwise.
void warnIf(Gtk::Label& l, bool warn) {
  auto style = l.get_style_context();
  style->remove_class(warn ? "quillo-muted" : "quillo-error");
  style->add_class(warn ? "quillo-error" : "quillo-muted");
}

}  // namespace

CloseDayPage::CloseDayPage(PosStore& store, std::function<void()> onClose)
    : OverScreen(kCloseDayTitle, std::move(onClose)), _store(store) {
  _report.set_margin_top(16);
  _report.set_margin_bottom(24);
  _report.set_margin_start(16);
  _report.set_margin_end(16);
  _reportScroll.add(_report);
  _reportScroll.set_hexpand(true);
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(_reportScroll.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);

  styled(_day, "quillo-section");
  Pango::AttrList bold = boldText();
  _expectedLabel.set_xalign(0);
  _expectedLabel.set_attributes(bold);
  _expected.set_xalign(1);
  _expected.get_style_context()->add_class("quillo-total");
  _expectedRow.pack_start(_expectedLabel, true, true);
  _expectedRow.pack_end(_expected, false, false);
  _countedLabel.set_xalign(0);
  _countedLabel.get_style_context()->add_class("quillo-field-label");
  _rupee.get_style_context()->add_class("quillo-muted");
  name(_counted, "Cash counted");
  // A number pad with a decimal point where the device has an on-screen keyboard.
  _counted.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
  _counted.signal_changed().connect([this] { _render(); });
  _counted.signal_activate().connect([this] { _closeButton.clicked(); });
  _countedRow.pack_start(_rupee, false, false);
  _countedRow.pack_start(_counted, true, true);
  styled(_difference, "quillo-muted");
  _difference.get_style_context()->add_class("quillo-total");
  styled(_problem, "quillo-error");
  styled(_closed, "quillo-heading");
  styled(_unsynced, "quillo-error");
  styled(_unpaid, "quillo-error");
  _closeButton.get_style_context()->add_class("suggested-action");
  name(_closeButton, "Close day");
  _closeButton.set_margin_top(8);
  _closeButton.signal_clicked().connect([this] {
    const CashCountView count = cashCountView(_figures.cash, _counted.get_text().raw());
    // Enter in the amount field also lands here through clicked(), which emits the signal whatever
    // the button's sensitivity, so the conditions _render() puts on the button are tested again. A
    // count of 0 passes; an empty or unreadable text gives no count and stops here.
    if (_closing || _check.closed || !count.counted) return;
    _closing = true;
    _render();
    _closeDay(this, _store, *count.counted, alive()).detach();
  });

  _count.get_style_context()->add_class("quillo-card-surface");
  name(_count, "Cash count");
  _count.set_valign(Gtk::ALIGN_START);
  _count.set_margin_top(16);
  _count.set_margin_bottom(24);
  _count.set_margin_start(16);
  _count.set_margin_end(16);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&_day, &_closed, &_expectedRow, &_countedLabel, &_countedRow,
                                                             &_difference, &_problem, &_unsynced, &_unpaid, &_closeButton})
    _count.pack_start(*w, false, false);

  _columns.pack_start(_reportScroll, true, true);
  _columns.pack_start(_count, false, false);
  _scroll.add(_columns);
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(_scroll.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  pack_start(_scroll, true, true);
  show_all_children();
  // This has to follow show_all_children(), which shows what lies inside the two rows. From here
  // on a show_all() from above leaves these widgets alone, and _render() decides which are
  // visible.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&_closed, &_expectedRow, &_countedLabel, &_countedRow,
                                                             &_difference, &_problem, &_unsynced, &_unpaid, &_closeButton})
    w->set_no_show_all(true);
  _applyLayout();

  // The layout follows the width the window gives; a change is applied after this allocation.
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    const bool wide = a.get_width() >= kWideFrom;
    // _wide changes at once, so further allocations on the same side of the limit queue nothing
    // more. A width of 900 is wide, 899 is narrow.
    if (wide == _wide) return;
    _wide = wide;
    // track_obj drops the idle call if the page is destroyed before it runs.
    Glib::signal_idle().connect_once(sigc::track_obj([this] { _applyLayout(); }, *this));
  });
  refresh();
}

CloseDayPage::~CloseDayPage() = default;

void CloseDayPage::focusFirst() {
  if (_counted.get_visible()) _counted.grab_focus();
  else OverScreen::focusFirst();
}

void CloseDayPage::_applyLayout() {
  // Wide, the figures scroll on their own and the count stays in view beside them; narrow, the
  // two are one column that scrolls as a whole, the count on top where the cashier starts.
  _columns.set_orientation(_wide ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
  _columns.reorder_child(_count, _wide ? 1 : 0);
  _reportScroll.set_policy(Gtk::POLICY_NEVER, _wide ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_NEVER);
  // Wide, the two columns ask for more than a narrow window gives: a window narrowed from wide
  // is not held at that width while the layout has yet to follow.
  _scroll.set_policy(_wide ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_NEVER, _wide ? Gtk::POLICY_NEVER : Gtk::POLICY_AUTOMATIC);
  _count.set_size_request(_wide ? kCountWidth : -1, -1);
  _count.set_margin_start(_wide ? 0 : 16);
  _count.set_margin_bottom(_wide ? 24 : 0);
}

void CloseDayPage::refresh() {
  try {
    _check = _store.closeCheck();
    _figures = _store.dayReport();
    // The Z report is read once and then kept, so later refreshes of a closed day do not ask for
    // it again; after a close made here, _showClosed() has set it already.
    if (_check.closed && _z.is_null()) _z = _store.zReportOf(_check.day);
  } catch (const std::exception& e) {
    _store.toast(e.what());
  }
  // Drawn after a failure too: the page then shows whatever _check, _figures and _z hold at that
  // point, along with the toast.
  _render();
}

void CloseDayPage::_render() {
  const CloseNotices notices = closeNotices(_check);
  setText(_day, notices.day);
  const bool open = !notices.closed;
  // An open day shows the X report and a closed one its Z report. While _z is still null for a
  // closed day, the day's figures stand in.
  if (open) _report.display(xReportView(_figures));
  else if (!_z.is_null()) _report.display(zReportView(_z));
  else _report.display(xReportView(_figures));

  _closed.set_visible(!open);
  setText(_closed, notices.closedLine);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&_expectedRow, &_countedLabel, &_countedRow})
    w->set_visible(open);
  if (open) _expectedRow.show_all();
  if (open) _countedRow.show_all();

  // With ₹1,250.00 expected, typing 1240 gives 124000 − 125000 = −1000 paise, so the line reads
  // "Difference −₹10.00" in the warning style. An empty field gives neither difference nor problem
  // and keeps the button off.
  const CashCountView count = cashCountView(_figures.cash, _counted.get_text().raw());
  setText(_expected, count.expected);
  _difference.set_visible(open && !count.difference.empty());
  setText(_difference, count.difference);
  name(_difference, count.difference);
  warnIf(_difference, count.off);
  _problem.set_visible(open && !count.problem.empty());
  setText(_problem, count.problem);

  _unsynced.set_visible(open && !notices.unsynced.empty());
  setText(_unsynced, notices.unsynced);
  _unpaid.set_visible(open && !notices.unpaid.empty());
  setText(_unpaid, notices.unpaid);
  _closeButton.set_visible(open);
  _closeButton.set_sensitive(open && count.counted.has_value() && !_closing);
}

void CloseDayPage::_showClosed(const Json& z) {
  _z = z;
  // Set before the refresh so that the page shows the day as closed even if reading the check
  // again fails.
  _check.closed = true;
  refresh();
}

// Takes self as a plain pointer, so alive is looked at after each wait before self is touched. The
// question about unpaid bills comes first: answering no ends the close before a manager is asked.
// Two unpaid bills and three unsynced changes bring both dialogs; with neither, the close goes
// straight to the store.
Task<void> CloseDayPage::_closeDay(CloseDayPage* self, PosStore& store, int64_t counted, std::weak_ptr<void> alive) {
  // What stands in the way is read again now: a sync may have gone out since the screen opened.
  PosStore::CloseCheck check = store.closeCheck();
  PosStore::DayClose what{counted, std::nullopt, false};
  // Gives the button back and reads the check again after a close that was declined or failed;
  // with _closing left set, no later attempt could start.
  auto done = [&] {
    if (alive.expired()) return;
    self->_closing = false;
    self->refresh();
  };
  if (!check.unpaid.empty()) {
    Task<bool> asking = confirm(*self, unpaidText(check.unpaid) + ". Close the day anyway?", "Close day");
    const bool go = co_await std::move(asking);
    if (alive.expired()) co_return;
    if (!go) {
      done();
      co_return;
    }
    what.unpaidSeen = true;
  }
  if (check.unsynced > 0) {
    ApprovalAsk ask;
    ask.why = unsyncedText(check.unsynced) + ": a manager approves closing the day now.";
    Task<std::optional<Json>> asking = askApprovalFor(*self, store, "day.close", std::move(ask));
    std::optional<Json> approver = co_await std::move(asking);
    if (alive.expired()) co_return;
    if (!approver) {
      done();
      co_return;
    }
    what.approvedBy = str(*approver, "id");
  }
  Task<Json> closing = store.closeDay(std::move(what));
  std::optional<Json> z = co_await guard(noticesOf(store), std::move(closing), alive);
  if (alive.expired()) co_return;
  self->_closing = false;
  if (!z) {
    done();
    co_return;
  }
  store.toast("Day closed: Z report " + str(*z, "number"));
  self->_showClosed(*z);
}

}  // namespace pos::ui
