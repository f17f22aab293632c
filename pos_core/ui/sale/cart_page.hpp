// The cart of the active order: its type, customer, lines and totals, and the actions on it
// (quantities, notes and voids of its lines, customer, discount, moving the table, splitting the
// bill, the kitchen note, a KOT printed again, Send KOT, Bill & pay). The same panel serves as the side
// panel of the wide layout and inside the cart sheet of the narrow one.
#pragma once
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/data/store.hpp"
#include "pos_core/ui/sale/cart_view.hpp"
#include "pos_core/ui/sale/corrections.hpp"
#include "pos_core/ui/sale/corrections_view.hpp"

namespace pos::ui {

class CartPage : public Gtk::Box {
 public:
  // `pay` runs the pay action for an order id; `alive` is the owning screen's token.
  using PayAction = std::function<void(std::string orderId)>;
  CartPage(PosStore& store, PayAction pay, std::function<std::weak_ptr<void>()> alive);
  ~CartPage() override;

  // Brings the panel up to date with the active order (or empties it when there is none).
  void refresh();

  // For tests.
  const CartView& view() const { return _view; }
  Gtk::Button& payButton() { return _pay; }
  Gtk::Button& sendKotButton() { return _sendKot; }
  Gtk::Button& discountButton() { return _discount; }
  Gtk::Button& customerButton() { return _customer; }
  Gtk::Switch& serviceChargeSwitch() { return _serviceChargeSwitch; }
  Gtk::MenuButton& moreButton() { return _more; }

 private:
  struct LineRow;
  void _renderLines();
  std::unique_ptr<LineRow> _makeRow(const CartLineRow& line, std::string key);
  void _renderTotals();
  void _scrollToAdded();
  Task<void> _discountFlow(std::string orderId, std::weak_ptr<void> alive);
  Task<void> _customerFlow(std::string orderId, std::weak_ptr<void> alive);
  void _run(Task<void> action);
  // Runs one of the order's corrections from the "More" menu.
  void _orderAction(Task<void> (*flow)(Gtk::Widget&, PosStore&, std::string, std::weak_ptr<void>));

  PosStore& _store;
  PayAction _payAction;
  std::function<std::weak_ptr<void>()> _alive;
  CartView _view;
  bool _hasOrder = false;
  bool _settingType = false;

  Gtk::Box _header{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::ComboBoxText _type;
  Gtk::Label _titleChip;
  Gtk::Button _customer;
  std::string _customerIcon;
  Gtk::Button _discount;
  // The order's corrections, in a menu: they are needed now and then, the header has little room.
  Gtk::MenuButton _more;
  Gtk::Popover _morePopover;
  Gtk::Box _moreBox{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Button _moveTable, _splitBill, _kitchenNote, _reprintKot;
  OrderActions _orderActions;
  Gtk::Label _customerLine;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _lines{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label _empty;
  std::vector<std::unique_ptr<LineRow>> _rows;
  std::string _scrollTo;  // the id of the line to bring into view once laid out
  Gtk::Box _serviceCharge{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _serviceChargeLabel;
  Gtk::Switch _serviceChargeSwitch;
  bool _settingServiceCharge = false;
  Gtk::Box _totals{Gtk::ORIENTATION_VERTICAL, 4};
  std::vector<std::unique_ptr<Gtk::Box>> _totalRows;
  std::vector<std::unique_ptr<Gtk::Label>> _totalLabels;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _sendKot;
  Gtk::Button _pay;
};

}  // namespace pos::ui
