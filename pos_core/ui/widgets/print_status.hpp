// The top bar's warning that paper has not come out: "2 tickets not printed", shown only while
// the print queue holds jobs, and behind it a popover with each waiting job, each printer's
// trouble, "Retry now" and "Print on bill printer". It follows the queue on its own.
#pragma once
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "pos_core/core/signal.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/ui/widgets/print_status_view.hpp"

namespace pos::ui {

class PrintStatus : public Gtk::MenuButton {
 public:
  // No queue (nothing prints on this device): the button never shows.
  explicit PrintStatus(PrintQueue* queue);

  // Reads the queue again; runs on every change the queue speaks of.
  void refresh();
  // Narrow, the icon goes: the text is what must stay.
  void setCompact(bool compact);
  Gtk::Popover& popover() { return _popover; }

 private:
  void _fillList();

  PrintQueue* _queue;
  PrintStatusView _view;
  Subscription _sub;
  Gtk::Box _face{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image _icon;
  Gtk::Label _label;
  Gtk::Popover _popover;
  Gtk::Box _content{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label _heading;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 10};
  std::vector<std::unique_ptr<Gtk::Widget>> _rows;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _retry, _move;
};

}  // namespace pos::ui
