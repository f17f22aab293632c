// A top-level page of the root: built once, kept in the root's stack, refreshed in place.
#pragma once
#include <memory>

#include "pos_core/core/signal.hpp"
#include "pos_core/ui/shell/lifetime.hpp"

namespace pos::ui {

class Page {
 public:
  virtual ~Page() = default;

  // Brings the page up to date with the store. `what` names what changed; when the page is
  // brought into view it gets every flag. Texts are updated in place and the widget holding
  // the keyboard focus is never replaced.
  virtual void refresh(Changes what) = 0;
  // The page just came into view: the first field takes the keyboard focus.
  virtual void shown() {}

  // Another page replaced this one: the actions it started no longer speak up when they end.
  void left() {
    _lifetime.renew();
    onLeft();
  }
  // The token that `guard` and continuations check: expired once the page was left.
  std::weak_ptr<void> alive() const { return _lifetime.token(); }

  // Every flag, for a page coming into view.
  static constexpr Changes everything() {
    return Change::screen | Change::orders | Change::activeOrder | Change::counts | Change::outlet |
           Change::staff | Change::inbox;
  }

 protected:
  // Forget what lives only while the page is shown (a chosen person, typed digits).
  virtual void onLeft() {}

 private:
  Lifetime _lifetime;
};

}  // namespace pos::ui
