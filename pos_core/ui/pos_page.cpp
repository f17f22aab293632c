/*
 * Runs the point-of-sale workplace from one refresh() that takes the set of changes, reads the
 * store and brings the affected widgets up to date. Taps go the other way: they call the store or
 * open a screen, and the view follows when refresh() is called again. Whether there is an active
 * order picks the home view or the menu with its cart, and the width given by the window picks
 * where the cart stands. Paying runs as a detached coroutine that checks the screen's alive token
 * between its steps. The receipt, inbox and settings share one slot over the working screen, so
 * opening one closes another.
 */
#include "pos_core/ui/widgets/label_util.hpp"
#include "pos_core/ui/pos_page.hpp"

#include <stdexcept>

#include "pos_core/ui/guard.hpp"
#include "pos_core/ui/pay_dialog.hpp"

namespace pos::ui {

namespace {

// Widths in pixels. 900 itself is wide and 899 is narrow; at 900 the cart's 400 leaves 500 for the
// menu.
constexpr int kWideFrom = 900;
constexpr int kCartWidth = 400;

// A button with a symbol and a text side by side.
void labelledButton(Gtk::Button& b, const char* icon, const std::string& text) {
  b.set_label(text);
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  // Without this the desktop's setting for button images may hide the icon of a button that also
  // has a text.
  b.set_always_show_image(true);
  name(b, text);
}

void flowDefaults(Gtk::FlowBox& f, int spacing) {
  f.set_selection_mode(Gtk::SELECTION_NONE);
  f.set_column_spacing(spacing);
  f.set_row_spacing(spacing);
  f.set_homogeneous(false);
  // GTK stops at 7 children per line by default. With 64 the available width decides where the
  // line wraps.
  f.set_max_children_per_line(64);
  f.set_valign(Gtk::ALIGN_START);
}

// The flow box wraps each child in a focusable holder; the button inside takes the focus itself.
void addToFlow(Gtk::FlowBox& f, Gtk::Widget& w) {
  f.add(w);
  if (auto* holder = w.get_parent()) holder->set_can_focus(false);
}

// Gives the style class for a state. renderTile() removes and adds classes through this same
// mapping, so a class name changed here stays consistent there.
const char* stateClass(TableState s) {
  switch (s) {
    case TableState::billed: return "billed";
    case TableState::occupied: return "occupied";
    case TableState::free: break;
  }
  return "free";
}

}  // namespace

// One table's tile and the labels it shows, kept to be updated in place.
struct TableTileWidgets {
  Gtk::Button button;
  Gtk::Box face{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label name, seats, last;
  // The state whose class is on the button now. It must change together with the class, since
  // renderTile() uses it to know which class to take off.
  TableState state = TableState::free;
};

// One floor: its heading and its tiles.
struct PosScreen::Section {
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label heading;
  Gtk::FlowBox flow;
  // In the order of the section's tables: tiles[t] shows tables[t] of the entry with the same
  // index in _sections.
  std::vector<std::unique_ptr<TableTileWidgets>> tiles;
};

// Builds the fixed widget tree once: the bar on top, then the row with the body and the side cart,
// then the cart bar. Texts and amounts that come from the store stay empty until refresh() is
// called. Both carts get the same two callbacks, one to pay and one that gives the alive token.
PosScreen::PosScreen(PosStore& store, Printers& printers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _store(store),
      _printers(printers),
      _chip(store),
      _menu(store),
      _cart(store, [this](std::string id) { pay(std::move(id)); }, [this] { return alive(); }) {
  set_can_focus(true);

  // ---- top bar ----
  _bar.get_style_context()->add_class("quillo-title-bar");
  iconButton(_back, "go-previous-symbolic", "Tables");
  _back.set_valign(Gtk::ALIGN_CENTER);
  _back.signal_clicked().connect([this] { _store.openOrder(std::nullopt); });
  _title.get_style_context()->add_class("quillo-title");
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _title.set_xalign(0);

  _inboxIcon.set_from_icon_name("preferences-system-notifications-symbolic", Gtk::ICON_SIZE_BUTTON);
  _badge.get_style_context()->add_class("quillo-count-badge");
  _badge.set_halign(Gtk::ALIGN_END);
  _badge.set_valign(Gtk::ALIGN_START);
  // Keeps show_all_children() below from revealing an empty badge; refresh() alone shows it.
  _badge.set_no_show_all(true);
  _inboxFace.add(_inboxIcon);
  _inboxFace.add_overlay(_badge);
  _inbox.add(_inboxFace);
  _inbox.set_tooltip_text("Online & QR orders");
  name(_inbox, "Online & QR orders");
  _inbox.get_style_context()->add_class("flat");
  _inbox.set_valign(Gtk::ALIGN_CENTER);
  _inbox.signal_clicked().connect([this] { openInbox(); });
  iconButton(_settings, "preferences-system-symbolic", "Printers & settings");
  _settings.set_valign(Gtk::ALIGN_CENTER);
  _settings.signal_clicked().connect([this] { openSettings(); });

  _lockIcon.set_from_icon_name("system-lock-screen-symbolic", Gtk::ICON_SIZE_BUTTON);
  _lockFace.pack_start(_lockIcon, false, false);
  _lockFace.pack_start(_who, false, false);
  _lock.add(_lockFace);
  _lock.set_tooltip_text("Lock");
  name(_lock, "Lock");
  _lock.get_style_context()->add_class("flat");
  _lock.set_valign(Gtk::ALIGN_CENTER);
  _lock.signal_clicked().connect([this] { _store.lock(); });

  _bar.pack_start(_back, false, false);
  _bar.pack_start(_title, true, true);
  _bar.pack_end(_lock, false, false);
  _bar.pack_end(_settings, false, false);
  _bar.pack_end(_inbox, false, false);
  _bar.pack_end(_chip, false, false);
  _work.pack_start(_bar, false, false);

  // ---- home view ----
  _home.set_margin_top(16);
  _home.set_margin_bottom(24);
  _home.set_margin_start(20);
  _home.set_margin_end(20);
  flowDefaults(_quick, 12);
  static const std::pair<const char*, const char*> quick[] = {
      {"counter", "accessories-calculator-symbolic"},
      {"takeaway", "emoji-food-symbolic"},
      {"delivery", "emoji-travel-symbolic"},
  };
  for (const auto& [type, icon] : quick) {
    auto b = std::make_unique<Gtk::Button>();
    labelledButton(*b, icon, "New " + orderTypeLabel(type));
    b->get_style_context()->add_class("quillo-quick");
    b->signal_clicked().connect([this, type = std::string(type)] { _store.startQuick(type); });
    addToFlow(_quick, *b);
    _quickButtons.push_back(std::move(b));
  }
  _home.pack_start(_quick, false, false);
  _openHeading.set_text("Open orders");
  _openHeading.set_xalign(0);
  _openHeading.get_style_context()->add_class("quillo-section");
  // The heading and its flow box stay hidden until _renderOpenOrders() has at least one order to
  // show.
  _openHeading.set_no_show_all(true);
  flowDefaults(_openFlow, 8);
  _openFlow.set_no_show_all(true);
  _home.pack_start(_openHeading, false, false);
  _home.pack_start(_openFlow, false, false);
  _home.pack_start(_sectionsBox, false, false);
  // No sideways scrolling: the flow boxes are held to the width of the view and wrap their buttons
  // instead.
  _homeScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _homeScroll.add(_home);

  // ---- the menu; the cart takes its places beside or below it ----
  _body.add(_homeScroll, "home");
  _body.add(_menu, "menu");
  _body.set_hexpand(true);
  _cartPanel.set_size_request(kCartWidth, -1);
  _cartPanel.get_style_context()->add_class("quillo-side-panel");
  _cartPanel.pack_start(_cart, true, true);
  _cartPanel.set_no_show_all(true);
  _cartBar.get_style_context()->add_class("quillo-cart-bar");
  _miniTotal.get_style_context()->add_class("quillo-mini-total");
  _cartBarFace.pack_start(_miniCount, false, false);
  _cartBarFace.pack_end(_miniTotal, false, false);
  _cartBar.add(_cartBarFace);
  _cartBar.set_size_request(-1, 56);
  _cartBar.set_no_show_all(true);
  _cartBar.signal_clicked().connect([this] { _openSheet(); });
  _row.pack_start(_body, true, true);
  _row.pack_start(_cartPanel, false, false);
  _work.pack_start(_row, true, true);
  _work.pack_start(_cartBar, false, false);
  _pages.add(_work, "work");
  pack_start(_pages, true, true);
  show_all_children();
  // The side panel and the cart bar are marked no-show-all, so the call above skipped what is
  // inside them. Their contents are shown here once, and afterwards _applyLayout() only has to
  // switch the outer widget.
  _cart.show();
  _cartBarFace.show_all();
  // Set after show_all_children(), so that the button's own icon has been shown. From here on its
  // visibility belongs to refresh(), and a later show_all leaves it alone.
  _back.set_no_show_all(true);

  // The layout follows the width the window gives; a change is applied after this allocation.
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    // Only crossing the limit leads to work. Going from 1200 to 1000 changes nothing, while going
    // from 1000 to 880 hides the side cart and brings up the cart bar.
    bool wide = a.get_width() >= kWideFrom;
    if (wide == _wide) return;
    _wide = wide;
    Glib::signal_idle().connect_once([this] { _applyLayout(); });
  });
}

// Defined here because the header only declares Section, and destroying the list of unique
// pointers to it needs the complete type.
PosScreen::~PosScreen() = default;

bool PosScreen::showsMenu() const { return _body.get_visible_child_name() == "menu"; }

// Works the bill out anew on each call and stores nothing, so the amount follows the order as it
// is now. The exception is caught per order, so one bad order does not stop the rest of the home
// view from being drawn.
int64_t PosScreen::_billTotal(const Json& order) const {
  try {
    return _store.computeBill(order).calc.total;
  } catch (const std::exception&) {
    return 0;  // an order the bill cannot be worked out for shows no amount rather than none at all
  }
}

// Shows at most one of the two cart places, and neither without an active order. It reads the
// store itself, so it can run from a width change as well as from refresh().
void PosScreen::_applyLayout() {
  const bool active = _store.activeOrder() != nullptr;
  _chip.set_visible(_wide);
  _cartPanel.set_visible(_wide && active);
  _cartBar.set_visible(!_wide && active);
}

// Each block tests the changes it depends on, so a new kind of change must be added to every block
// that shows it. With an active order the cart and the mini total are updated whatever changed.
void PosScreen::refresh(Changes what) {
  const Json* active = _store.activeOrder();
  if (what.has(Change::outlet) || what.has(Change::activeOrder) || what.has(Change::orders))
    setText(_title, screenTitle(_store.boot(), active));
  if (what.has(Change::staff)) {
    setText(_who, str(_store.staff(), "name"));
    _lock.get_accessible()->set_description(_who.get_text());  // the name is inside the button
  }
  if (what.has(Change::counts)) _chip.refresh();
  if (what.has(Change::inbox)) {
    std::string badge = inboxBadge(_store.inboxNeedsAction());
    setText(_badge, badge);
    _badge.set_visible(!badge.empty());
    _inbox.get_accessible()->set_description(badge.empty() ? "" : badge + " waiting");
  }
  if (what.has(Change::activeOrder)) {
    _back.set_visible(active != nullptr);
    const char* face = active ? "menu" : "home";
    if (_body.get_visible_child_name() != face) _body.set_visible_child(face);
    _applyLayout();
  }
  _menu.refresh(what);
  if (active) {
    _cart.refresh();
    // Only the item count is taken from this view, so an empty bill result is enough; the amount
    // comes from _billTotal() below.
    CartView v = cartView(*active, TaxBillResult{}, 0);
    setText(_miniCount, v.miniCount);
    setText(_miniTotal, "View cart \u00B7 " + formatINR(_billTotal(*active)));
    _cartBar.get_accessible()->set_name(_miniCount.get_text() + ", " + _miniTotal.get_text());
  }
  if (_sheetCart) _sheetCart->refresh();
  if (_overFollows) _overFollows(what);
  // The home view is worked out while it is shown, and again when it comes back.
  if (!active && (what.has(Change::orders) || what.has(Change::outlet) || what.has(Change::activeOrder)))
    _renderHome();
}

// Puts the keyboard focus where work starts: the menu's search with an active order, otherwise the
// first quick button. _closeOver() uses it too, to give the focus back.
void PosScreen::shown() {
  if (_store.activeOrder()) _menu.search().grab_focus();
  else if (!_quickButtons.empty()) _quickButtons.front()->grab_focus();
}

// Returns without waiting for the payment. Nobody holds the task, so the alive token is what ends
// it early once the screen is gone.
void PosScreen::pay(std::string orderId) { _payFlow(std::move(orderId), alive()).detach(); }

Task<void> PosScreen::_payFlow(std::string orderId, std::weak_ptr<void> alive) {
  NoticeSink show = noticesOf(_store);
  // This pointer into the store's orders is used only before the first co_await. After a wait the
  // orders may have changed, so the later steps go by orderId.
  const Json* order = _store.orders().find(orderId);
  if (!order) co_return;
  // An order that is no longer open skips the kitchen and billing steps and goes straight to
  // payment, so Pay can be pressed again after a payment was put off with "Later".
  if (str(*order, "status") == "open") {
    bool pending = false;
    for (const Json* l : billableLines(*order)) pending |= str(*l, "status") == "pending";
    // Whatever the kitchen send gives, billing is tried: billing sends what is left itself.
    if (pending) {
      std::optional<std::string> id = orderId;
      Task<std::vector<Json>> sending = _store.sendKot(std::move(id));
      NoticeSink sink = show;
      co_await guard(std::move(sink), std::move(sending), alive);
    }
    if (alive.expired()) co_return;
    Task<std::optional<Json>> billing = _store.issueBill(orderId);
    NoticeSink sink = show;
    std::optional<std::optional<Json>> invoice = co_await guard(std::move(sink), std::move(billing), alive);
    // There are two layers to check: the outer optional is guard's and the inner one is what
    // issueBill() gave. If either is empty there is no invoice, and no payment is asked for.
    if (!invoice || !*invoice) co_return;
  }
  if (alive.expired()) co_return;
  // The cart sheet is modal, so it is put away before the pay dialog opens.
  _closeSheet();
  std::optional<std::string> paid = co_await openPaySheet(*this, _store, _printers, orderId, alive);
  if (paid && !alive.expired()) _showReceipt(*paid);
}

void PosScreen::_showReceipt(const std::string& invoiceId) {
  auto receipt = std::make_unique<ReceiptScreen>(_store, _printers, invoiceId, _closer());
  // The plain pointer in the follow function stays valid because _closeOver() drops that function
  // before it destroys the screen.
  ReceiptScreen* r = receipt.get();
  _showOver(std::move(receipt), [r](Changes what) {
    if (what.has(Change::orders) || what.has(Change::outlet)) r->refresh();
  });
}

void PosScreen::openInbox() {
  auto inbox = std::make_unique<InboxScreen>(_store, _closer());
  InboxScreen* i = inbox.get();
  _showOver(std::move(inbox), [i](Changes what) {
    if (what.has(Change::inbox) || what.has(Change::outlet)) i->refresh();
  });
}

void PosScreen::openSettings() {
  auto settings = std::make_unique<SettingsScreen>(_store, _printers, _closer());
  SettingsScreen* s = settings.get();
  _showOver(std::move(settings), [s](Changes what) {
    if (what.has(Change::counts) || what.has(Change::outlet)) s->refresh();
  });
}

std::function<void()> PosScreen::_closer() {
  // The call comes from a handler inside the screen to be closed. Destroying it at once would pull
  // the running handler away, so the closing waits for the idle loop. track_obj drops the waiting
  // call if this PosScreen is destroyed first.
  return [this] { Glib::signal_idle().connect_once(sigc::track_obj([this] { _closeOver(); }, *this)); };
}

void PosScreen::_showOver(std::unique_ptr<Gtk::Widget> screen, std::function<void(Changes)> follow) {
  // Frees the slot and the "over" name in the stack first. The focus is not given back to the
  // working screen, as the new screen takes it below.
  _closeOver(false);
  _over = std::move(screen);
  _overFollows = std::move(follow);
  _pages.add(*_over, "over");
  // A stack does not switch to a hidden child, so the screen is shown before it is made the
  // visible one.
  _over->show();
  _pages.set_visible_child("over");
  if (_over->get_can_focus()) _over->grab_focus();
}

void PosScreen::_closeOver(bool refocus) {
  if (!_over) return;
  // Cleared first, so no refresh() can reach the screen through the pointer held in it. The stack
  // then goes back to "work" and lets go of the widget before it is destroyed.
  _overFollows = nullptr;
  _pages.set_visible_child("work");
  _pages.remove(*_over);
  _over.reset();
  if (refocus) shown();
}

void PosScreen::onLeft() {
  _closeSheet();
  _closeOver(false);
}

void PosScreen::_openSheet() {
  // One sheet at a time: another press on the cart bar while it exists does nothing.
  if (_sheet) return;
  _sheet = std::make_unique<Gtk::Dialog>();
  _sheetCart = std::make_unique<CartPanel>(
      _store, [this](std::string id) { pay(std::move(id)); }, [this] { return alive(); });
  _sheet->set_title("Cart");
  _sheet->set_modal(true);
  _sheet->get_style_context()->add_class("quillo-root");
  _sheet->get_style_context()->add_class("quillo-dialog");
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()); window && window->get_is_toplevel()) {
    _sheet->set_transient_for(*window);
    int w = 0, h = 0;
    window->get_size(w, h);
    // Nine tenths in whole pixels, rounded down: a window 755 high gives a sheet of 679.
    _sheet->set_default_size(w, h * 9 / 10);
    _sheet->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  }
  _sheet->get_content_area()->pack_start(*_sheetCart, true, true);
  _sheetCart->show();
  // Closing it (Escape, or the window's close) just puts it away.
  _sheet->signal_response().connect([this](int) { Glib::signal_idle().connect_once([this] { _closeSheet(); }); });
  _sheet->show();
}

void PosScreen::_closeSheet() {
  // Leaves _sheetCart null, which is how refresh() knows there is no second cart to update. With
  // no sheet open both resets do nothing, so callers need not check.
  _sheetCart.reset();
  _sheet.reset();
}

bool PosScreen::on_key_press_event(GdkEventKey* event) {
  // The search gets each key first while the menu shows. Returning true ends the handling of the
  // key; one it does not take goes on to the box's usual handling.
  if (showsMenu() && _menu.typeIntoSearch(event)) return true;
  return Gtk::Box::on_key_press_event(event);
}

void PosScreen::_renderHome() {
  auto total = [this](const Json& o) { return _billTotal(o); };
  auto orderOf = [this](const std::string& id) { return _store.tableOrder(id); };
  _renderOpenOrders(openOrders(_store.orders(), total));
  _renderSections(tableSections(_store.boot(), orderOf, total));
}

void PosScreen::_renderOpenOrders(std::vector<OpenOrderChip> chips) {
  // Nothing is rebuilt for an equal list, so the buttons, and the focus on one of them, survive a
  // refresh that changed nothing here.
  if (chips == _openOrders) return;
  _openOrders = std::move(chips);
  _openButtons.clear();  // the buttons leave the flow box as they are destroyed
  // What is left are the holders the flow box had put around the buttons; they would remain as
  // empty cells.
  for (auto* child : _openFlow.get_children()) _openFlow.remove(*child);
  for (const OpenOrderChip& c : _openOrders) {
    auto b = std::make_unique<Gtk::Button>();
    labelledButton(*b, c.billed ? "x-office-document-symbolic" : "document-edit-symbolic", c.text);
    b->get_style_context()->add_class("quillo-order-chip");
    b->signal_clicked().connect([this, id = c.id] { _store.openOrder(id); });
    b->show_all();
    addToFlow(_openFlow, *b);
    _openButtons.push_back(std::move(b));
  }
  _openHeading.set_visible(!_openOrders.empty());
  _openFlow.set_visible(!_openOrders.empty());
  if (!_openOrders.empty()) _openFlow.show_all();
}

namespace {

// Tells whether the existing tiles can be reused: same title and the same table ids in the same
// order. State, seats and amounts may differ, as renderTile() updates those. Tables A, B against
// B, A is a mismatch and leads to a rebuild.
bool sameTables(const TableSection& a, const TableSection& b) {
  if (a.title != b.title || a.tables.size() != b.tables.size()) return false;
  for (size_t i = 0; i < a.tables.size(); ++i)
    if (a.tables[i].id != b.tables[i].id) return false;
  return true;
}

// Brings a tile's texts, colour and description to the view, touching only what differs.
void renderTile(TableTileWidgets& w, const TableTileView& t) {
  setText(w.name, t.name);
  setText(w.seats, t.seats);
  setText(w.last, t.lastLine);
  w.last.set_visible(!t.lastLine.empty());
  // A new tile already carries "free", so its first rendering as a free table touches no class.
  // One going from free to occupied loses "free" and gains "occupied".
  if (w.state != t.state || !w.button.get_style_context()->has_class(stateClass(t.state))) {
    auto ctx = w.button.get_style_context();
    ctx->remove_class(stateClass(w.state));
    ctx->add_class(stateClass(t.state));
    w.state = t.state;
  }
  name(w.button, t.name);
  // A button's labels are not its accessible children: the rest of the tile is its description.
  w.button.get_accessible()->set_description(t.lastLine.empty() ? t.seats : t.seats + ", " + t.lastLine);
}

}  // namespace

// Compares the new sections with the ones on screen, index by index, and does the least that fits:
// skips an equal one, updates the tiles in place when only their contents changed, or builds the
// section anew. A different number of floors clears everything first. _sections and
// _sectionWidgets must keep the same length and order.
void PosScreen::_renderSections(std::vector<TableSection> sections) {
  if (sections.size() != _sections.size()) {
    for (auto& s : _sectionWidgets) _sectionsBox.remove(s->box);
    _sectionWidgets.clear();
    _sections.clear();
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i < _sections.size() && sections[i] == _sections[i]) continue;
    // The same tables as before (an order changed): the tiles are updated where they stand.
    if (i < _sections.size() && sameTables(sections[i], _sections[i])) {
      for (size_t t = 0; t < sections[i].tables.size(); ++t)
        renderTile(*_sectionWidgets[i]->tiles[t], sections[i].tables[t]);
      // Remembers what is shown now; otherwise the next call would compare against outdated
      // contents.
      _sections[i] = sections[i];
      continue;
    }
    auto s = std::make_unique<Section>();
    s->heading.set_text(sections[i].title);
    s->heading.set_xalign(0);
    s->heading.get_style_context()->add_class("quillo-section");
    flowDefaults(s->flow, 12);
    for (const TableTileView& t : sections[i].tables) {
      auto w = std::make_unique<TableTileWidgets>();
      w->name.get_style_context()->add_class("quillo-table-name");
      w->name.set_ellipsize(Pango::ELLIPSIZE_END);
      w->seats.get_style_context()->add_class("quillo-table-seats");
      w->last.get_style_context()->add_class("quillo-table-total");
      // An empty last line stays hidden through the show_all calls below; renderTile() decides on
      // its visibility.
      w->last.set_no_show_all(true);
      w->face.set_valign(Gtk::ALIGN_CENTER);
      w->face.pack_start(w->name, false, false);
      w->face.pack_start(w->seats, false, false);
      w->face.pack_start(w->last, false, false);
      w->button.add(w->face);
      w->button.set_size_request(120, 90);
      w->button.get_style_context()->add_class("quillo-table");
      w->button.get_style_context()->add_class(stateClass(w->state));
      // Keeps only the id and looks the table up at the click, so the store gets its current data
      // even if the tile is older. If the table is no longer in the list, the click does nothing.
      w->button.signal_clicked().connect([this, id = t.id] {
        for (const Json& table : _store.tables())
          if (str(table, "id") == id) return _store.openTable(table);
      });
      renderTile(*w, t);
      w->button.show_all();
      addToFlow(s->flow, w->button);
      s->tiles.push_back(std::move(w));
    }
    s->box.pack_start(s->heading, false, false);
    s->box.pack_start(s->flow, false, false);
    s->box.show_all();
    if (i < _sectionWidgets.size()) {
      // Swaps a section in its place. With three floors and i = 1, removing the old box leaves
      // two, packing puts the new one at index 2, and reordering moves it to 1. The old box leaves
      // its parent before the assignment below destroys it.
      _sectionsBox.remove(_sectionWidgets[i]->box);
      _sectionsBox.pack_start(s->box, false, false);
      _sectionsBox.reorder_child(s->box, static_cast<int>(i));
      _sectionWidgets[i] = std::move(s);
      _sections[i] = sections[i];
    } else {
      _sectionsBox.pack_start(s->box, false, false);
      // Reached on the first rendering and after a change in the number of floors. Both lists grow
      // together, so index i stands for the same floor in each.
      _sectionWidgets.push_back(std::move(s));
      _sections.push_back(sections[i]);
    }
  }
}

}  // namespace pos::ui
