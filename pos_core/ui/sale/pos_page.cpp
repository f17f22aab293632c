/*
 * Builds the till screen from two nested stacks: the outer one switches between the working screen
 * and a single screen laid over it, the inner one between the home panel and the menu. Store
 * changes arrive in refresh, which picks the inner face by whether an order is active, while the
 * allocated width decides where the cart shows. A screen that closes or replaces itself from its
 * own button does so in an idle call, since that destroys the widget whose handler is running.
 * Payment runs as a detached coroutine that checks a lifetime token before it opens the receipt.
 */
#include "pos_core/ui/sale/pos_page.hpp"

#include <optional>
#include <string>
#include <utility>

#include "pos_core/ui/day/drawer_dialogs.hpp"
#include "pos_core/ui/pay/pay_flow.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

constexpr int kWideFrom = 900;
constexpr int kCartWidth = 400;

}  // namespace

PosPage::PosPage(PosStore& store, Printers& printers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _store(store),
      _printers(printers),
      _bar(store, [this] { openInbox(); }, [this] { openSettings(); }),
      _home(store),
      _menu(store),
      _cart(store, [this](std::string id) { pay(std::move(id)); }, [this] { return alive(); }) {
  _work.pack_start(_bar, false, false);

  // ---- the menu; the cart takes its places beside or below it ----
  _body.add(_home, "home");
  // The names "home" and "menu" are compared in refresh and showsMenu, so a rename has to be made
  // there too.
  _body.add(_menu, "menu");
  _body.set_hexpand(true);
  _cartPanel.set_size_request(kCartWidth, -1);
  _cartPanel.get_style_context()->add_class("quillo-side-panel");
  _cartPanel.pack_start(_cart, true, true);
  // Visibility of the panel, and of the bar below, belongs to _applyLayout; without this flag
  // show_all_children would reveal both carts at once.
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
  // show_all_children passed over the panel and the bar together with their contents, so these are
  // shown here. Otherwise _applyLayout would reveal empty frames.
  _cart.show();
  _cartBarFace.show_all();

  // The layout follows the width the window gives; a change is applied after this allocation.
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    bool wide = a.get_width() >= kWideFrom;
    if (wide == _wide) return;
    _wide = wide;
    // Showing or hiding children during an allocation would ask for a new one in the middle of it.
    // Only crossing the limit gets here: 1000 to 880 does, 880 to 850 does not.
    Glib::signal_idle().connect_once([this] { _applyLayout(); });
  });
}

PosPage::~PosPage() = default;

bool PosPage::showsMenu() const { return _body.get_visible_child_name() == "menu"; }

// At most one cart place is visible, and neither without an active order: at 880 pixels with an
// order the panel is hidden and the bar shown.
void PosPage::_applyLayout() {
  const bool active = _store.activeOrder() != nullptr;
  _bar.setWide(_wide);
  _cartPanel.set_visible(_wide && active);
  _cartBar.set_visible(!_wide && active);
}

void PosPage::refresh(Changes what) {
  const Json* active = _store.activeOrder();
  _bar.refresh(what);
  if (what.has(Change::activeOrder)) {
    const char* face = active ? "menu" : "home";
    if (_body.get_visible_child_name() != face) _body.set_visible_child(face);
    _applyLayout();
  }
  _menu.refresh(what);
  if (active) {
    _cart.refresh();
    // This view is built for its item count, hence the empty tax bill; the total beside it comes
    // from shownBillTotal.
    CartView v = cartView(*active, TaxBillResult{}, 0);
    setText(_miniCount, v.miniCount);
    setText(_miniTotal, "View cart \u00B7 " + formatINR(shownBillTotal(_store, *active)));
    _cartBar.get_accessible()->set_name(_miniCount.get_text() + ", " + _miniTotal.get_text());
  }
  // The sheet has a CartPage of its own, so refreshing the panel's cart does not update it.
  if (_sheetCart) _sheetCart->refresh();
  if (_over) _over->follow(what);
  // The home panel is worked out while it is shown, and again when it comes back.
  if (!active && (what.has(Change::orders) || what.has(Change::outlet) || what.has(Change::activeOrder)))
    _home.refresh();
}

void PosPage::shown() {
  _focusWork();
  if (_store.needsOpeningCash()) openingCashFlow(*this, _store, alive()).detach();
}

void PosPage::_focusWork() {
  if (_store.activeOrder()) _menu.search().grab_focus();
  else _home.focusFirst();
}

void PosPage::openSettings() {
  // _over owns the new screen; the reference holds until the next _showOver or _closeOver.
  SettingsPage& settings = _open<SettingsPage>(_store, _printers);
  // The settings screen's button is still handling its click: the close-day screen replaces it
  // after that handler has returned.
  settings.onCloseDay([this] { Glib::signal_idle().connect_once(sigc::track_obj([this] { openCloseDay(); }, *this)); });
}

void PosPage::openCloseDay() {
  // The settings page was destroyed when this screen replaced it, so going back builds a new one.
  // The tracked slot does nothing if the page is gone by then.
  auto back = [this] { Glib::signal_idle().connect_once(sigc::track_obj([this] { openSettings(); }, *this)); };
  _showOver(std::make_unique<CloseDayPage>(_store, std::move(back)));
}

void PosPage::pay(std::string orderId) { _pay(std::move(orderId), alive()).detach(); }

Task<void> PosPage::_pay(std::string orderId, std::weak_ptr<void> alive) {
  Task<std::optional<std::string>> paying =
      payFlow(*this, _store, _printers, std::move(orderId), alive, [this] { _closeSheet(); });
  std::optional<std::string> paid = co_await std::move(paying);
  // The page may have been destroyed during the wait, so the token is tested before any member is
  // used. An empty result opens no receipt.
  if (paid && !alive.expired()) openReceipt(*paid);
}

std::function<void()> PosPage::_closer() {
  return [this] { Glib::signal_idle().connect_once(sigc::track_obj([this] { _closeOver(); }, *this)); };
}

void PosPage::_showOver(std::unique_ptr<OverScreen> screen) {
  // One screen at most lies over the working one. The old one goes without refocusing, because the
  // new one takes the keyboard below.
  _closeOver(false);
  _over = std::move(screen);
  _pages.add(*_over, "over");
  // A Gtk::Stack does not switch to a child that is hidden, so the screen is shown before it is
  // selected.
  _over->show();
  _pages.set_visible_child("over");
  _over->focusFirst();
}

void PosPage::_closeOver(bool refocus) {
  if (!_over) return;
  _pages.set_visible_child("work");
  _pages.remove(*_over);
  _over.reset();
  if (refocus) _focusWork();
}

void PosPage::onLeft() {
  _closeSheet();
  _closeOver(false);
}

void PosPage::_openSheet() {
  if (_sheet) return;
  _sheet = std::make_unique<Gtk::Dialog>();
  _sheetCart = std::make_unique<CartPage>(
      _store, [this](std::string id) { pay(std::move(id)); }, [this] { return alive(); });
  _sheet->set_title("Cart");
  _sheet->set_modal(true);
  _sheet->get_style_context()->add_class("quillo-root");
  _sheet->get_style_context()->add_class("quillo-dialog");
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()); window && window->get_is_toplevel()) {
    _sheet->set_transient_for(*window);
    int w = 0, h = 0;
    window->get_size(w, h);
    // Multiplying first keeps the integer division useful: 768 high gives 691, whereas 9 / 10 on
    // its own would be 0.
    _sheet->set_default_size(w, h * 9 / 10);
    _sheet->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  }
  // A bar with a close button: the sheet can be put away by touch as well as with Escape.
  auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* title = Gtk::manage(new Gtk::Label("Cart"));
  auto* close = Gtk::manage(new Gtk::Button());
  bar->get_style_context()->add_class("quillo-title-bar");
  title->get_style_context()->add_class("quillo-title");
  title->set_xalign(0);
  iconButton(*close, "window-close-symbolic", "Close cart");
  close->set_valign(Gtk::ALIGN_CENTER);
  close->signal_clicked().connect([this] { _sheet->response(Gtk::RESPONSE_CLOSE); });
  bar->pack_start(*title, true, true);
  bar->pack_end(*close, false, false);
  _sheet->get_content_area()->pack_start(*bar, false, false);
  bar->show_all();
  _sheet->get_content_area()->pack_start(*_sheetCart, true, true);
  _sheetCart->show();
  // A tap on the screen around the sheet puts it away too: while the sheet is modal the press
  // comes to it, from the window underneath.
  _sheet->add_events(Gdk::BUTTON_PRESS_MASK);
  _sheet->signal_button_press_event().connect(
      [this](GdkEventButton* e) {
        if (!_sheet || !_sheet->get_window() || e->window == _sheet->get_window()->gobj()) return false;
        int x = 0, y = 0;
        _sheet->get_window()->get_origin(x, y);
        // The event's own coordinates are relative to the window pressed, so screen coordinates
        // are compared. With the sheet's left edge at 100 and a width of 400, x 499 is on it and
        // 500 is outside.
        const double rootX = e->x_root, rootY = e->y_root;
        const bool onSheet = rootX >= x && rootY >= y && rootX < x + _sheet->get_allocated_width() &&
                             rootY < y + _sheet->get_allocated_height();
        if (onSheet) return false;
        _sheet->response(Gtk::RESPONSE_CLOSE);
        return true;
      },
      false);
  // Closing it (the close button, a tap outside, Escape, or the window's close) just puts it away.
  _sheet->signal_response().connect([this](int) { Glib::signal_idle().connect_once([this] { _closeSheet(); }); });
  _sheet->show();
}

void PosPage::_closeSheet() {
  // The cart is destroyed before the dialog that contains it. With no sheet open both resets do
  // nothing, so onLeft can call this at any time.
  _sheetCart.reset();
  _sheet.reset();
}

bool PosPage::on_key_press_event(GdkEventKey* event) {
  if (showsMenu() && _menu.typeIntoSearch(event)) return true;
  return Gtk::Box::on_key_press_event(event);
}

}  // namespace pos::ui
