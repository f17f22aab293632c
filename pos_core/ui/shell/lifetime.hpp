// A screen's lifetime as a token its continuations can check: a sign-in, a print or a question
// that ends after the screen was left (or destroyed) finds its token expired and touches
// nothing. guard() takes the token to stay silent for a screen that is gone.
#pragma once
#include <memory>

namespace pos::ui {

class Lifetime {
 public:
  // A weak reference to the current lifetime; empty once it ended.
  std::weak_ptr<void> token() const { return _alive; }
  // Tokens handed out so far expire; the owner lives on under a new lifetime.
  void renew() { _alive = std::make_shared<int>(0); }
  // Tokens handed out so far expire, and no new one lives until renew().
  void end() { _alive.reset(); }
  bool ended() const { return !_alive; }

 private:
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace pos::ui
