/*
 * Draws the store's online orders as a column of cards and sends the cashier's answers back to the
 * store. refresh() reads the inbox the store holds, matches its orders to the cards already there
 * by key, and has each card redraw itself if its order changed. A click on a card passes that
 * card's order to _accept, _reject or _advance, which start a detached store task and return at
 * once. _fetch only asks the store for newer orders, so nothing new appears until refresh() runs
 * again.
 */
#include "pos_core/ui/online/inbox_page.hpp"

#include <gdk/gdkkeysyms.h>

#include <utility>

#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/shell/prompt.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

// The order is taken by value because the coroutine outlives the click, and the card may show
// another order or be gone by the time the dialog is answered. After the wait, alive is tested
// before the store is touched again; a cancelled question ends here with nothing sent.
Task<void> rejectAfterAsking(Gtk::Widget& context, PosStore& store, Json order, std::weak_ptr<void> alive) {
  TextQuestion question{"Reject order", kRejectReason, "Reject"};
  Task<std::optional<std::string>> asking = askText(context, std::move(question));
  std::optional<std::string> reason = co_await std::move(asking);
  if (!reason || alive.expired()) co_return;
  Task<void> rejecting = store.rejectOnline(std::move(order), std::move(*reason));
  NoticeSink show = noticesOf(store);
  co_await guard(std::move(show), std::move(rejecting), std::move(alive));
}

// The key a card is known by across fetches: the order's id, or its place for one without.
std::string keyOf(const Json& order, size_t index) {
  // An order without an id in third place gets the key "#2", so its card follows the place and not
  // the order.
  std::string id = textOf(field(order, "id"));
  return id.empty() ? "#" + std::to_string(index) : id;
}

}  // namespace

// The click handlers capture this, so a card must keep its address: it lives behind a unique_ptr,
// and refresh() moves only the pointer. The handlers also hold the screen by reference, so a card
// must not outlive it.
struct InboxPage::Card {
  explicit Card(InboxPage& screen) {
    box.get_style_context()->add_class("quillo-card-surface");
    badge.get_style_context()->add_class("quillo-channel-badge");
    badge.set_valign(Gtk::ALIGN_CENTER);
    Pango::AttrList bold = boldText();
    number.set_attributes(bold);
    total.set_attributes(bold);
    number.set_xalign(0);
    head.pack_start(badge, false, false);
    head.pack_start(number, true, true);
    head.pack_end(total, false, false);

    status.set_xalign(0);
    status.get_style_context()->add_class("quillo-muted");
    accept.get_style_context()->add_class("suggested-action");
    foot.pack_start(status, true, true);
    // pack_end fills from the right edge, so from left to right the buttons read Reject, Accept,
    // next.
    foot.pack_end(next, false, false);
    foot.pack_end(accept, false, false);
    foot.pack_end(reject, false, false);
    name(reject, "Reject");
    name(accept, "Accept");

    // Each button acts on the order as this card last showed it.
    accept.signal_clicked().connect([this, &screen] { screen._accept(order); });
    reject.signal_clicked().connect([this, &screen] { screen._reject(order); });
    next.signal_clicked().connect([this, &screen] {
      if (view.next) screen._advance(order, view.next->status);
    });

    box.pack_start(head, false, false);
    box.pack_start(lines, false, false);
    box.pack_start(foot, false, false);
    box.show_all();
  }

  // Redraws the card for this order, or does nothing when the order is equal to the one on show.
  // The shown flag lets the first call through even if the order equals the default-constructed
  // one.
  void show(const Json& o) {
    if (shown && o == order) return;
    shown = true;
    order = o;
    view = inboxCard(o);
    setText(badge, view.badge);
    if (view.badgeColor != badgeColor) {
      // The aggregators' own colours, so that staff tell them apart at a glance.
      badgeColor = view.badgeColor;
      auto context = badge.get_style_context();
      // The old provider has to come off first, or each change of colour would leave another one
      // on the badge. An empty colour ends with no provider, and the badge falls back to its style
      // class.
      if (colours) context->remove_provider(colours);
      colours.reset();
      if (!badgeColor.empty()) {
        colours = Gtk::CssProvider::create();
        colours->load_from_data("label { background-color: " + badgeColor + "; color: #FFFFFF; }");
        // One step above application priority, so the colour wins over a style sheet added at
        // application priority.
        context->add_provider(colours, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
      }
    }
    setText(number, view.number);
    setText(total, view.total);
    while (lineLabels.size() > view.lines.size()) lineLabels.pop_back();
    // Surplus labels are gone by now, so i can reach the size but never pass it. Going from 3
    // lines to 5, the first three labels are reused and new ones are made at i = 3 and i = 4.
    for (size_t i = 0; i < view.lines.size(); ++i) {
      if (i == lineLabels.size()) {
        lineLabels.push_back(std::make_unique<Gtk::Label>());
        lineLabels.back()->set_xalign(0);
        lineLabels.back()->set_line_wrap(true);
        lines.pack_start(*lineLabels.back(), false, false);
        lineLabels.back()->show();
      }
      setText(*lineLabels[i], view.lines[i]);
    }
    setText(status, view.status);
    // Set on every redraw, since the constructor's show_all() made all three buttons visible.
    reject.set_visible(view.decide);
    accept.set_visible(view.decide);
    next.set_visible(view.next.has_value());
    if (view.next) setButton(next, view.next->label);
    name(box, "Order " + view.number);
  }

  // The last order shown: what the buttons send, and what refresh() takes the card's key from.
  Json order;
  InboxCardView view;
  std::string badgeColor;
  // Kept so that the next change of colour can remove it from the badge.
  Glib::RefPtr<Gtk::CssProvider> colours;
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box head{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label badge, number, total;
  Gtk::Box lines{Gtk::ORIENTATION_VERTICAL, 2};
  std::vector<std::unique_ptr<Gtk::Label>> lineLabels;
  Gtk::Box foot{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label status;
  Gtk::Button reject{"Reject"};
  Gtk::Button accept{"Accept"};
  Gtk::Button next;
  bool shown = false;
};

InboxPage::InboxPage(PosStore& store, std::function<void()> onClose)
    : OverScreen(kInboxTitle, std::move(onClose)), _store(store) {
  iconButton(_refresh, "view-refresh-symbolic", "Refresh");
  _refresh.set_valign(Gtk::ALIGN_CENTER);
  _refresh.signal_clicked().connect([this] { _fetch(); });
  _bar.pack_end(_refresh, false, false);

  _emptyIcon.set_from_icon_name("preferences-system-notifications-symbolic", Gtk::ICON_SIZE_DIALOG);
  _emptyIcon.set_pixel_size(64);
  _emptyIcon.get_style_context()->add_class("quillo-muted");
  _emptyText.get_style_context()->add_class("quillo-muted");
  _emptyText.set_line_wrap(true);
  _emptyText.set_justify(Gtk::JUSTIFY_CENTER);
  _empty.set_valign(Gtk::ALIGN_CENTER);
  _empty.set_halign(Gtk::ALIGN_CENTER);
  _empty.pack_start(_emptyIcon, false, false);
  _empty.pack_start(_emptyText, false, false);

  // Cards in a column of a readable width, wide screen or narrow.
  _list.set_margin_top(16);
  _list.set_margin_bottom(24);
  _list.set_margin_start(16);
  _list.set_margin_end(16);
  _list.set_halign(Gtk::ALIGN_CENTER);
  _list.set_size_request(560, -1);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.add(_list);
  // A Gtk::Box cannot scroll by itself, so GTK puts it inside a viewport, which would draw a frame
  // of its own.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(_scroll.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  // Pulling the list down past its top (a touch screen's gesture) fetches again.
  _scroll.signal_edge_overshot().connect([this](Gtk::PositionType where) {
    // The signal comes for every edge, and running past the bottom must not fetch.
    if (where == Gtk::POS_TOP) _fetch();
  });

  _body.add(_empty, "empty");
  _body.add(_scroll, "list");
  pack_start(_body, true, true);
  // Has to come before refresh(): a stack switches only to a child that is visible, and a later
  // show_all would bring back buttons that a card has hidden.
  show_all_children();
  // Shows what the store already holds, without waiting for the fetch started next.
  refresh();
  _fetch();
}

// Defaulted here because destroying the cards needs the full definition of Card, which this file
// gives.
InboxPage::~InboxPage() = default;

void InboxPage::refresh() {
  const Json& inbox = _store.inbox();
  const size_t count = inbox.is_array() ? inbox.size() : 0;
  setText(_emptyText, inboxEmptyText(_store.inboxEnabled()));

  // Cards are kept by order, so that a fetch changes only what changed and the list stays where
  // it was scrolled to.
  std::map<std::string, std::unique_ptr<Card>> before;
  // The map's size before each insertion stands for the card's place, which gives cards without an
  // id the same "#" key as before. If two orders share an id, only the first card is kept and the
  // other is built anew.
  for (auto& c : _cards) before.emplace(keyOf(c->order, before.size()), std::move(c));
  _cards.clear();
  for (size_t i = 0; i < count; ++i) {
    const Json& order = inbox[i];
    const std::string key = keyOf(order, i);
    std::unique_ptr<Card> card;
    if (auto it = before.find(key); it != before.end()) {
      card = std::move(it->second);
      before.erase(it);
    } else {
      card = std::make_unique<Card>(*this);
      _list.pack_start(card->box, false, false);
    }
    card->show(order);
    // Cards not yet matched are still in the box and get pushed behind. With A, B, C on show and
    // C, A arriving, C goes to 0 and A to 1, which leaves B last until its card is destroyed
    // below.
    _list.reorder_child(card->box, static_cast<int>(i));
    _cards.push_back(std::move(card));
  }
  before.clear();  // orders that left the inbox take their cards along
  const char* face = count ? "list" : "empty";
  if (_body.get_visible_child_name() != face) _body.set_visible_child(face);
}

// Copies in screen order, so the result stays valid after the next refresh().
std::vector<InboxCardView> InboxPage::cards() const {
  std::vector<InboxCardView> out;
  for (const auto& c : _cards) out.push_back(c->view);
  return out;
}

// Returning true ends the handling of F5 here; other keys go on to the base class.
bool InboxPage::on_key_press_event(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_F5) {
    _fetch();
    return true;
  }
  return OverScreen::on_key_press_event(event);
}

void InboxPage::_fetch() { _store.refreshInbox().detach(); }

// Takes its own copy of the order, as the task may still be running when a refresh changes or
// destroys the card.
void InboxPage::_accept(Json order) {
  Task<void> accepting = _store.acceptOnline(std::move(order));
  guard(noticesOf(_store), std::move(accepting), alive()).detach();
}

void InboxPage::_reject(Json order) { rejectAfterAsking(*this, _store, std::move(order), alive()).detach(); }

// The status is the one from the card's view at the time of the click, copied for the same reason
// as the order.
void InboxPage::_advance(Json order, std::string status) {
  Task<void> advancing = _store.advanceOnline(std::move(order), std::move(status));
  guard(noticesOf(_store), std::move(advancing), alive()).detach();
}

}  // namespace pos::ui
