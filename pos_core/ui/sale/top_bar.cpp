/*
 * Builds the bar's widgets once and afterwards changes only the texts and visibility that the
 * reported changes concern. The back and lock buttons act on the store directly, while the inbox
 * and settings buttons run the callbacks handed in by the owner.
 */
#include "pos_core/ui/sale/top_bar.hpp"

#include <utility>

#include "pos_core/ui/sale/home_view.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

TopBar::TopBar(PosStore& store, std::function<void()> openInbox, std::function<void()> openSettings)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), _store(store), _chip(store), _printStatus(store.printQueue()) {
  get_style_context()->add_class("quillo-title-bar");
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
  // Stays hidden until refresh finds a count to show; show_all_children must not reveal an empty
  // badge.
  _badge.set_no_show_all(true);
  _inboxFace.add(_inboxIcon);
  _inboxFace.add_overlay(_badge);
  _inbox.add(_inboxFace);
  _inbox.set_tooltip_text("Online & QR orders");
  name(_inbox, "Online & QR orders");
  _inbox.get_style_context()->add_class("flat");
  _inbox.set_valign(Gtk::ALIGN_CENTER);
  _inbox.signal_clicked().connect(std::move(openInbox));
  iconButton(_settings, "preferences-system-symbolic", "Printers & settings");
  _settings.set_valign(Gtk::ALIGN_CENTER);
  _settings.signal_clicked().connect(std::move(openSettings));

  _lockIcon.set_from_icon_name("system-lock-screen-symbolic", Gtk::ICON_SIZE_BUTTON);
  _lockFace.pack_start(_lockIcon, false, false);
  _lockFace.pack_start(_who, false, false);
  _lock.add(_lockFace);
  _lock.set_tooltip_text("Lock");
  name(_lock, "Lock");
  _lock.get_style_context()->add_class("flat");
  _lock.set_valign(Gtk::ALIGN_CENTER);
  _lock.signal_clicked().connect([this] { _store.lock(); });

  pack_start(_back, false, false);
  pack_start(_title, true, true);
  // pack_end fills from the right edge inwards, so the lock is outermost and the sync chip is
  // nearest to the title.
  pack_end(_lock, false, false);
  pack_end(_settings, false, false);
  pack_end(_inbox, false, false);
  pack_end(_printStatus, false, false);
  pack_end(_chip, false, false);
  show_all_children();
  // Set after show_all_children, so the button's contents have been shown once; from here on a
  // show_all from outside cannot bring back a button that refresh has hidden.
  _back.set_no_show_all(true);
}

void TopBar::refresh(Changes what) {
  const Json* active = _store.activeOrder();
  if (what.has(Change::outlet) || what.has(Change::activeOrder) || what.has(Change::orders))
    setText(_title, screenTitle(_store.boot(), active));
  if (what.has(Change::staff)) {
    setText(_who, str(_store.staff(), "name"));
    _lock.get_accessible()->set_description(_who.get_text());  // the name is inside the button
  }
  if (what.has(Change::counts)) _chip.refresh();
  if (what.has(Change::inbox)) {
    // An empty text means nothing is waiting: it hides the badge and clears the description. A
    // badge of "3" is described as "3 waiting".
    std::string badge = inboxBadge(_store.inboxNeedsAction());
    setText(_badge, badge);
    _badge.set_visible(!badge.empty());
    _inbox.get_accessible()->set_description(badge.empty() ? "" : badge + " waiting");
  }
  if (what.has(Change::activeOrder)) _back.set_visible(active != nullptr);
}

}  // namespace pos::ui
