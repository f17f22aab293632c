// The numeric PIN keypad of the lock screen and the approval dialog: a title, the mask, twelve
// keys and "Back". The pad itself takes the keyboard focus, so digits, Backspace and Enter typed
// on a keyboard work like the keys on screen.
#pragma once
#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "pos_core/core/task.hpp"
#include "pos_core/ui/shell/lifetime.hpp"
#include "pos_core/ui/widgets/pin_pad_view.hpp"

namespace pos::ui {

class PinPad : public Gtk::Box {
 public:
  // Checks the PIN and answers whether it was accepted. It shows its own failure notice.
  using Submit = std::function<Task<bool>(std::string pin)>;

  PinPad(Submit submit, std::function<void()> back);
  ~PinPad() override;

  void set_title(const std::string& text);
  std::string title() const { return _title.get_text(); }
  // Forgets the digits and any check in flight: its answer no longer reaches this pad.
  void reset();
  // Shows why the pad waits and takes no key meanwhile; an empty text ends the wait.
  void setWait(const std::string& text);
  std::string wait() const { return _wait.get_visible() ? std::string(_wait.get_text()) : std::string(); }
  // Does what the key labelled `key` does when pressed.
  void press(const std::string& key);

  const std::string& digits() const { return _state.digits; }
  bool busy() const { return _state.busy; }
  std::string mask() const { return _mask.get_text(); }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  // Tab stops on the pad (which takes the digits) and then on "Back"; Shift-Tab the other way.
  bool on_focus(Gtk::DirectionType direction) override;
  // The pad is a box: it draws its own focus ring, as a button would.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  static Task<void> _await(PinPad* pad, std::weak_ptr<void> session, Task<bool> answer);
  void _submit();
  void _finish(bool accepted);
  void _render();

  Submit _onSubmit;
  std::function<void()> _onBack;
  PinPadState _state;
  // Renewed by reset() and gone with the pad: a check's answer lands only in the session that
  // asked.
  Lifetime _session;

  Gtk::Label _title;
  Gtk::Label _mask;
  Gtk::Label _wait;
  Gtk::Grid _keys;
  std::array<Gtk::Button, 12> _key;
  Gtk::Button _back;
};

}  // namespace pos::ui
