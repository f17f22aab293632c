// The home panel of the point-of-sale screen, shown while no order is open: the quick orders
// (counter, takeaway, delivery), the open orders and the tables by floor.
#pragma once
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "pos_core/data/store.hpp"
#include "pos_core/ui/sale/home_view.hpp"

namespace pos::ui {

// The total an order's bill would show now; 0 for an order the bill cannot be worked out for,
// which then shows no amount rather than none at all.
int64_t shownBillTotal(const PosStore& store, const Json& order);

class HomePage : public Gtk::ScrolledWindow {
 public:
  explicit HomePage(PosStore& store);
  ~HomePage() override;

  // Works the panel out again; only the rows and tiles whose view changed are touched.
  void refresh();
  // The first quick order takes the keyboard focus.
  void focusFirst();

  const std::vector<TableSection>& sections() const { return _sections; }
  const std::vector<OpenOrderChip>& openOrderChips() const { return _openOrders; }

 private:
  struct Section;
  void _renderOpenOrders(std::vector<OpenOrderChip> chips);
  void _renderSections(std::vector<TableSection> sections);

  PosStore& _store;
  Gtk::Box _home{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::FlowBox _quick;
  std::vector<std::unique_ptr<Gtk::Button>> _quickButtons;
  Gtk::Label _openHeading;
  Gtk::FlowBox _openFlow;
  std::vector<std::unique_ptr<Gtk::Button>> _openButtons;
  Gtk::Box _sectionsBox{Gtk::ORIENTATION_VERTICAL, 12};
  std::vector<std::unique_ptr<Section>> _sectionWidgets;
  std::vector<OpenOrderChip> _openOrders;
  std::vector<TableSection> _sections;
};

}  // namespace pos::ui
