#include "pos_core/ui/day/report_view.hpp"

#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

Gtk::Label* cell(const std::string& text, float xalign, const char* style = nullptr) {
  auto* l = Gtk::manage(new Gtk::Label(text));
  l->set_xalign(xalign);
  if (style) l->get_style_context()->add_class(style);
  return l;
}

}  // namespace

// A card's least width: two fit beside each other only where each has room for its amounts.
constexpr int kCardWidth = 340;

ReportView::ReportView() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  _sections.set_selection_mode(Gtk::SELECTION_NONE);
  _sections.set_min_children_per_line(1);
  _sections.set_max_children_per_line(2);
  _sections.set_column_spacing(12);
  _sections.set_row_spacing(12);
  _sections.set_homogeneous(false);
  _sections.set_can_focus(false);
  _heading.set_xalign(0);
  _heading.get_style_context()->add_class("quillo-heading");
  pack_start(_heading, false, false);
  pack_start(_facts, false, false);
  pack_start(_sections, false, false);
  show_all_children();
}

ReportView::~ReportView() = default;

void ReportView::display(const ReportPageView& v) {
  if (v == _shown && !_parts.empty()) return;
  _shown = v;
  setText(_heading, v.heading);
  name(_heading, v.heading);
  for (Gtk::Widget* w : _facts.get_children()) _facts.remove(*w);
  // The flow box wraps each card in a child of its own: removing that child deletes it.
  for (Gtk::Widget* w : _sections.get_children()) _sections.remove(*w);
  _parts.clear();

  for (const std::string& fact : v.facts) {
    auto line = std::make_unique<Gtk::Label>(fact);
    line->set_xalign(0);
    line->set_line_wrap(true);
    line->get_style_context()->add_class("quillo-muted");
    _facts.pack_start(*line, false, false);
    _parts.push_back(std::move(line));
  }

  // Each section a card: its title, then one row a line, the amounts in a column on the right.
  for (const ReportSectionView& s : v.sections) {
    auto card = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    card->get_style_context()->add_class("quillo-card-surface");
    card->set_size_request(kCardWidth, -1);
    card->set_valign(Gtk::ALIGN_START);
    name(*card, s.title);
    auto* title = cell(s.title, 0);
    Pango::AttrList bold = boldText();
    title->set_attributes(bold);
    card->pack_start(*title, false, false);
    auto* grid = Gtk::manage(new Gtk::Grid());
    grid->set_column_spacing(16);
    grid->set_row_spacing(4);
    int row = 0;
    for (const ReportRowView& r : s.rows) {
      auto* label = cell(r.label, 0);
      label->set_hexpand(true);
      label->set_line_wrap(true);
      grid->attach(*label, 0, row);
      grid->attach(*cell(r.count, 1, "quillo-muted"), 1, row);
      auto* amount = cell(r.amount, 1);
      // The last line of the cash is what the drawer should hold: it stands out.
      if (r.label == "Expected cash") {
        amount->set_attributes(bold);
        label->set_attributes(bold);
      }
      grid->attach(*amount, 2, row);
      ++row;
    }
    if (s.rows.empty()) grid->attach(*cell("None", 0, "quillo-muted"), 0, 0);
    card->pack_start(*grid, false, false);
    card->show_all();
    _sections.add(*card);
    _parts.push_back(std::move(card));
  }
  for (Gtk::Widget* child : _sections.get_children()) {
    child->set_can_focus(false);
    child->show();
  }
  _facts.show_all();
  _sections.show();
}

}  // namespace pos::ui
