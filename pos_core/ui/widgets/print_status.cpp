#include "pos_core/ui/widgets/print_status.hpp"

#include <utility>

#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

std::unique_ptr<Gtk::Label> rowLabel(const std::string& text, const char* cls) {
  auto l = std::make_unique<Gtk::Label>(text);
  l->set_xalign(0);
  l->set_line_wrap(true);
  // A fixed measure: the list's height is then the same for the width it asked and the one it gets.
  l->set_width_chars(38);
  l->set_max_width_chars(38);
  if (cls) l->get_style_context()->add_class(cls);
  return l;
}

}  // namespace

PrintStatus::PrintStatus(PrintQueue* queue) : _queue(queue) {
  get_style_context()->add_class("quillo-warning");
  set_valign(Gtk::ALIGN_CENTER);
  _icon.set_from_icon_name("printer-error-symbolic", Gtk::ICON_SIZE_BUTTON);
  _face.pack_start(_icon, false, false);
  _face.pack_start(_label, false, false);
  _face.show_all();
  // A menu button comes with an arrow inside; the count takes its place.
  if (get_child()) remove();
  add(_face);

  _heading.set_text("Not printed yet");
  _heading.set_xalign(0);
  _heading.get_style_context()->add_class("quillo-title");
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_propagate_natural_height(true);
  _scroll.set_max_content_height(360);
  _scroll.add(_list);
  _retry.set_label("Retry now");
  name(_retry, "Retry now");
  _retry.get_style_context()->add_class("suggested-action");
  _retry.signal_clicked().connect([this] {
    if (_queue) _queue->retryNow();
  });
  _move.set_label("Print on bill printer");
  name(_move, "Print on bill printer");
  _move.signal_clicked().connect([this] {
    if (_queue) _queue->moveToBillPrinter();
  });
  _actions.pack_start(_retry, true, true);
  _actions.pack_start(_move, true, true);
  _content.set_border_width(12);
  _content.pack_start(_heading, false, false);
  _content.pack_start(_scroll, true, true);
  _content.pack_start(_actions, false, false);
  _content.show_all();
  // A popover is not inside the window's root: it takes the scheme itself.
  _popover.get_style_context()->add_class("quillo-root");
  _popover.add(_content);
  _popover.set_size_request(360, -1);
  set_popover(_popover);

  set_no_show_all(true);
  if (_queue) _sub = _queue->subscribe([this](Changes what) {
    if (what.has(Change::printing)) refresh();
  });
  refresh();
}

void PrintStatus::refresh() {
  auto printerOf = [this](const std::string& target) { return _queue->printerOf(target); };
  PrintStatusView v = _queue ? printStatusView(_queue->waiting(), _queue->states(), printerOf) : PrintStatusView{};
  if (v == _view) return;
  _view = std::move(v);
  if (_label.get_text() != _view.button) {
    _label.set_text(_view.button);
    name(*this, _view.button);
  }
  _fillList();
  _move.set_sensitive(_view.canMove);
  const bool show = !_view.button.empty();
  // Everything printed while the list was open: nothing is left to show.
  if (!show) _popover.popdown();
  set_visible(show);
}

void PrintStatus::_fillList() {
  for (auto& r : _rows) _list.remove(*r);
  _rows.clear();
  // The printers' trouble first: it is what staff can put right (paper, a cable, the power).
  for (const std::string& problem : _view.problems) {
    auto l = rowLabel(problem, "quillo-error");
    _list.pack_start(*l, false, false);
    _rows.push_back(std::move(l));
  }
  for (const PrintWaitRow& job : _view.jobs) {
    auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto title = rowLabel(job.title, nullptr);
    Pango::AttrList bold = boldText();
    title->set_attributes(bold);
    box->pack_start(*Gtk::manage(title.release()), false, false);
    box->pack_start(*Gtk::manage(rowLabel(job.printer, "quillo-muted").release()), false, false);
    if (!job.error.empty()) box->pack_start(*Gtk::manage(rowLabel(job.error, "quillo-muted").release()), false, false);
    _list.pack_start(*box, false, false);
    _rows.push_back(std::move(box));
  }
  _list.show_all();
}

void PrintStatus::setCompact(bool compact) { _icon.set_visible(!compact); }

}  // namespace pos::ui
