// The online-orders inbox, shown over the point-of-sale screen: one card per order the server
// holds, with accept and reject for new ones and the next delivery step for accepted ones.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pos_core/data/store.hpp"
#include "pos_core/ui/online/inbox_view.hpp"
#include "pos_core/ui/shell/over_screen.hpp"

namespace pos::ui {

class InboxPage : public OverScreen {
 public:
  // Opening it fetches the inbox at once; `onClose` is called by its back button (or Escape).
  InboxPage(PosStore& store, std::function<void()> onClose);
  ~InboxPage() override;

  // Shows the store's inbox again, changing only the cards whose order changed.
  void refresh();
  void follow(Changes what) override {
    if (what.has(Change::inbox) || what.has(Change::outlet)) refresh();
  }

  // For tests: the cards shown, in order.
  std::vector<InboxCardView> cards() const;

 protected:
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  struct Card;
  void _fetch();
  void _accept(Json order);
  void _reject(Json order);
  void _advance(Json order, std::string status);

  PosStore& _store;
  Gtk::Button _refresh;
  Gtk::Stack _body;
  Gtk::Box _empty{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Image _emptyIcon;
  Gtk::Label _emptyText;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 12};
  std::vector<std::unique_ptr<Card>> _cards;
};

}  // namespace pos::ui
