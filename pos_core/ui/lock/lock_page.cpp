#include "pos_core/ui/lock/lock_page.hpp"

#include <algorithm>

#include <utility>

#include "pos_core/ui/shell/dialogs.hpp"
#include "pos_core/ui/shell/guard.hpp"

namespace pos::ui {

namespace {

// Asks before unpairing, then for an owner's or a manager's PIN: nobody else takes a terminal
// out of service. An approval on a screen that is still shown unpairs the device, and the store
// then moves to the setup screen.
Task<void> confirmThenUnpair(Gtk::Widget* context, PosStore* store, std::weak_ptr<void> alive) {
  Task<bool> asking = confirm(*context, "Unpair this device? Unsynced data on it will be lost.", "Unpair");
  bool yes = co_await std::move(asking);
  if (!yes || alive.expired()) co_return;
  ApprovalAsk ask{"Unpair device", "An owner or a manager approves with their PIN.", {"owner", "manager"}};
  Task<std::optional<Json>> approving = askApprovalFor(*context, *store, "device.unpair", std::move(ask));
  std::optional<Json> approver = co_await std::move(approving);
  if (!approver || alive.expired()) co_return;
  NoticeSink show = noticesOf(*store);
  Task<void> unpairing = store->unpair();
  co_await guard(std::move(show), std::move(unpairing), std::move(alive));
}

}  // namespace

LockPage::LockPage(PosStore& store)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _store(store),
      _chip(store),
      _pad([this](std::string pin) { return _signIn(std::move(pin)); }, [this] { _clearChoice(); }) {
  // Title bar: where this terminal is, its sync state, and the device menu.
  _bar.get_style_context()->add_class("quillo-title-bar");
  _title.set_halign(Gtk::ALIGN_START);
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _bar.pack_start(_title, true, true);
  _bar.pack_start(_chip, false, false);
  _menuButton.set_image_from_icon_name("open-menu-symbolic", Gtk::ICON_SIZE_BUTTON);
  _menuButton.get_accessible()->set_name("Menu");
  _menuButton.set_tooltip_text("Menu");
  _menuButton.set_valign(Gtk::ALIGN_CENTER);
  _unpair.get_accessible()->set_name("Unpair device");
  _unpair.signal_activate().connect([this] { _askUnpair(); });
  _menu.append(_unpair);
  _menu.show_all();
  _menuButton.set_popup(_menu);
  _bar.pack_start(_menuButton, false, false);
  pack_start(_bar, false, false);

  // Body: the cards, or the chosen person's PIN pad, centred in whatever space there is.
  _heading.set_text("Who is working?");
  _heading.get_style_context()->add_class("quillo-heading");
  _heading.set_justify(Gtk::JUSTIFY_CENTER);
  _heading.set_line_wrap(true);
  _flow.set_selection_mode(Gtk::SELECTION_NONE);
  _flow.set_homogeneous(true);
  _flow.set_min_children_per_line(1);
  // Five across at most: a wider row is hard to scan at a glance.
  _flow.set_max_children_per_line(5);
  _flow.set_column_spacing(16);
  _flow.set_row_spacing(16);
  _flow.set_halign(Gtk::ALIGN_CENTER);
  _cardsPage.set_halign(Gtk::ALIGN_CENTER);
  _cardsPage.set_valign(Gtk::ALIGN_CENTER);
  _cardsPage.set_margin_top(24);
  _cardsPage.set_margin_bottom(24);
  _cardsPage.set_margin_start(16);
  _cardsPage.set_margin_end(16);
  _cardsPage.pack_start(_heading, false, false);
  _cardsPage.pack_start(_flow, false, false);

  _pad.set_margin_top(24);
  _pad.set_margin_bottom(24);
  _body.add(_cardsPage, "cards");
  _body.add(_pad, "pad");
  _body.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.add(_body);
  pack_start(_scroll, true, true);

  show_all_children();
  _body.set_visible_child("cards");
  refresh(everything());
}

LockPage::~LockPage() { _waitTimer.disconnect(); }

void LockPage::refresh(Changes what) {
  if (what.has(Change::counts)) _chip.refresh();
  if (what.has(Change::staff)) _renderWait();
  if (!what.has(Change::outlet) && !what.has(Change::screen)) return;
  std::string title = lockTitle(_store.boot());
  if (_title.get_text() != title) _title.set_text(title);
  // The pad is left as it is: the person typing keeps their digits and the focus even when the
  // staff list changes under them.
  _renderCards(lockCards(_store.staffList()));
}

void LockPage::shown() {
  _renderWait();
  if (!_chosen.is_null()) {
    _pad.grab_focus();
    return;
  }
  if (!_cards.empty()) _cards.front()->button.grab_focus();
}

void LockPage::onLeft() { _clearChoice(); }

void LockPage::_renderCards(std::vector<StaffCard> cards) {
  if (cards.size() == _cards.size()) {
    bool same = true;
    for (size_t i = 0; same && i < cards.size(); ++i) same = cards[i] == _cards[i]->view;
    if (same) return;
  }
  // The list changed (a bootstrap arrived): build the cards again, and keep the keyboard focus
  // on the same person when their card had it.
  std::string focused;
  for (const auto& card : _cards)
    if (card->button.is_focus()) focused = card->view.id;
  for (auto& card : _cards) {
    if (Gtk::Container* holder = card->button.get_parent()) {
      holder->remove(card->button);
      _flow.remove(*holder);
    }
  }
  _cards.clear();

  for (StaffCard& view : cards) {
    auto card = std::make_unique<Card>();
    card->view = std::move(view);
    card->badge.set_text(card->view.initial);
    card->badge.get_style_context()->add_class("quillo-badge");
    card->badge.set_size_request(56, 56);
    card->badge.set_halign(Gtk::ALIGN_CENTER);
    card->name.set_text(card->view.name);
    card->name.set_ellipsize(Pango::ELLIPSIZE_END);
    card->name.set_max_width_chars(14);
    card->role.set_text(card->view.role);
    card->role.set_ellipsize(Pango::ELLIPSIZE_END);
    card->role.set_max_width_chars(14);
    card->role.get_style_context()->add_class("quillo-muted");
    card->lines.pack_start(card->badge, false, false);
    card->lines.pack_start(card->name, false, false);
    card->lines.pack_start(card->role, false, false);
    card->button.add(card->lines);
    card->button.get_style_context()->add_class("quillo-card");
    card->button.get_accessible()->set_name(card->view.name);
    card->button.set_size_request(160, -1);
    card->button.signal_clicked().connect([this, id = card->view.id] { _choose(id); });
    card->button.show_all();
    _flow.add(card->button);
    // The button takes the focus itself; the flow box's own child wrapper would be an extra,
    // invisible stop for Tab.
    if (auto* holder = card->button.get_parent()) holder->set_can_focus(false);
    _cards.push_back(std::move(card));
  }
  // No wider than the cards need, so a short list sits in the middle rather than at the left.
  _flow.set_max_children_per_line(static_cast<guint>(std::clamp<size_t>(_cards.size(), 1, 5)));
  for (const auto& card : _cards)
    if (!focused.empty() && card->view.id == focused) card->button.grab_focus();
}

void LockPage::_choose(const std::string& id) {
  const Json& entry = staffEntry(_store.staffList(), id);
  if (entry.is_null()) return;
  _chosen = entry;
  _pad.reset();
  _pad.set_title("Hi " + str(entry, "name") + ", enter your PIN");
  _renderWait();
  _body.set_visible_child("pad");
  _pad.grab_focus();
}

void LockPage::_clearChoice() {
  std::string was = str(_chosen, "id");
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  bool typing = focus && (focus == &_pad || focus->is_ancestor(_pad));
  _chosen = nullptr;
  _pad.reset();
  _body.set_visible_child("cards");
  // Back from the pad: the focus returns to the person who was chosen, so another try is one
  // key away.
  if (!typing) return;
  for (const auto& card : _cards)
    if (card->view.id == was) card->button.grab_focus();
}

Task<bool> LockPage::_signIn(std::string pin) {
  PosStore& store = _store;
  NoticeSink show = noticesOf(store);
  return guard(std::move(show), _store.staffLogin(_chosen, std::move(pin)), alive());
}

void LockPage::_renderWait() {
  const int64_t seconds = _store.pinWaitSeconds();
  _pad.setWait(seconds > 0 ? PosStore::pinWaitText(seconds) : "");
  if (seconds > 0 && !_waitTimer.connected())
    _waitTimer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &LockPage::_waitTick), 1000);
}

bool LockPage::_waitTick() {
  _renderWait();
  return _store.pinWaitSeconds() > 0;
}

void LockPage::_askUnpair() { confirmThenUnpair(this, &_store, alive()).detach(); }

}  // namespace pos::ui
