// The setup screen: choose the server and pair the device with a code from the back office or
// with the owner's login.
#pragma once
#include <gtkmm.h>

#include "pos_core/data/store.hpp"
#include "pos_core/ui/shell/page.hpp"

namespace pos::ui {

class SetupPage : public Gtk::ScrolledWindow, public Page {
 public:
  explicit SetupPage(PosStore& store);
  void refresh(Changes what) override;
  void shown() override;

  // The connect action of the "Connect" button (and of Enter in any field).
  void _go();

  // For tests: the fields as the user sees them.
  Gtk::Entry& serverField() { return _server; }
  Gtk::Entry& codeField() { return _code; }
  Gtk::Entry& deviceField() { return _device; }
  Gtk::Button& connectButton() { return _connect; }
  Gtk::Label& codeCount() { return _count; }
  Gtk::RadioButton& ownerLogin() { return _ownerMode; }
  bool busy() const { return _busy; }

 protected:
  void onLeft() override;

 private:
  Task<void> _attempt();
  Task<void> _connectNow(std::weak_ptr<void> alive);
  void _render();
  Gtk::Box& _field(const char* label, Gtk::Entry& entry);

  PosStore& _store;
  bool _busy = false;

  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 14};
  Gtk::DrawingArea _icon;
  Gtk::Label _name;
  Gtk::Label _subtitle;
  Gtk::Entry _server;
  Gtk::Box _segments{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::RadioButton _codeMode;
  Gtk::RadioButton _ownerMode;
  Gtk::Box _codeBox{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Entry _code;
  Gtk::Label _count;
  Gtk::Box _ownerBox{Gtk::ORIENTATION_VERTICAL, 14};
  Gtk::Entry _email;
  Gtk::Entry _password;
  Gtk::Entry _device;
  Gtk::Button _connect;
  Gtk::Label _version;
  std::vector<std::unique_ptr<Gtk::Box>> _fieldBoxes;
  std::vector<std::unique_ptr<Gtk::Label>> _fieldLabels;
};

}  // namespace pos::ui
