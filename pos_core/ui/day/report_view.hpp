// A day's figures on screen, as the X report, the close of the day and the Z report show them: the
// heading, the lines saying which report it is, then each section with its lines "label … amount"
// and a count where the line has one.
#pragma once
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "pos_core/ui/day/day_view.hpp"

namespace pos::ui {

class ReportView : public Gtk::Box {
 public:
  ReportView();
  ~ReportView() override;
  // Shows `v`, rebuilding the rows when it differs from what is shown.
  void display(const ReportPageView& v);
  const ReportPageView& displayed() const { return _shown; }

 private:
  ReportPageView _shown;
  Gtk::Label _heading;
  Gtk::Box _facts{Gtk::ORIENTATION_VERTICAL, 2};
  // The sections' cards, two abreast where the width allows.
  Gtk::FlowBox _sections;
  std::vector<std::unique_ptr<Gtk::Widget>> _parts;
};

}  // namespace pos::ui
