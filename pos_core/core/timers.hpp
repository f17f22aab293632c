// Named timers. The store asks for its timers by name ("push", "sync") through this interface so
// that tests can fire them at once instead of waiting.
#pragma once
#include <functional>
#include <map>
#include <string>

namespace pos {

class Timers {
 public:
  using Id = unsigned;
  virtual ~Timers() = default;
  // Runs `fn` once after `ms` milliseconds.
  virtual Id once(std::string name, unsigned ms, std::function<void()> fn) = 0;
  // Runs `fn` every `ms` milliseconds until cancelled.
  virtual Id every(std::string name, unsigned ms, std::function<void()> fn) = 0;
  // Cancelling 0, or a one-shot timer that already ran, does nothing.
  virtual void cancel(Id id) = 0;
};

// Timers on the GLib main loop. A callback that throws is reported with g_warning.
class GlibTimers final : public Timers {
 public:
  ~GlibTimers() override;
  Id once(std::string name, unsigned ms, std::function<void()> fn) override;
  Id every(std::string name, unsigned ms, std::function<void()> fn) override;
  void cancel(Id id) override;

 private:
  struct Entry;
  Id add(std::string name, unsigned ms, std::function<void()> fn, bool repeat);
  std::map<Id, Entry*> _live;
  Id _next = 1;
};

// Timers that run only when a test fires them.
class ManualTimers final : public Timers {
 public:
  struct Pending {
    std::string name;
    unsigned ms;
    bool repeat;
    std::function<void()> fn;
  };
  Id once(std::string name, unsigned ms, std::function<void()> fn) override;
  Id every(std::string name, unsigned ms, std::function<void()> fn) override;
  void cancel(Id id) override;
  // Runs every armed timer of that name; returns how many ran.
  int fire(const std::string& name);
  bool armed(const std::string& name) const;
  int count(const std::string& name) const;
  const std::map<Id, Pending>& pending() const { return _pending; }

 private:
  std::map<Id, Pending> _pending;
  Id _next = 1;
};

}  // namespace pos
