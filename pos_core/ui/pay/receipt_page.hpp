// The receipt screen after a bill is paid: what was paid and the change to give back, the bill's
// lines, discount, charges and taxes, the e-bill
// as a QR code for the customer's phone, a WhatsApp share of it, another print, and the way
// back to a new order (its only way out: the title bar has no back button).
#pragma once
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/shell/over_screen.hpp"
#include "pos_core/ui/pay/pay_view.hpp"
#include "pos_core/ui/widgets/qr_view.hpp"

namespace pos::ui {

class ReceiptPage : public OverScreen {
 public:
  ReceiptPage(PosStore& store, Printers& printers, std::string invoiceId, std::function<void()> onNewOrder);
  ~ReceiptPage() override;

  // Reads the invoice and the printer settings again and updates the screen in place.
  void refresh();
  void follow(Changes what) override {
    if (what.has(Change::orders) || what.has(Change::outlet)) refresh();
  }

  // For tests: what the screen shows now.
  const ReceiptView& view() const { return _view; }
  const std::string& ebill() const { return _qr.text(); }
  Gtk::Button& printButton() { return _print; }
  Gtk::Button& cancelButton() { return _cancel; }

 private:
  struct Row;
  void _renderRows(std::vector<std::unique_ptr<Row>>& rows, Gtk::Box& box, const std::vector<ReceiptRow>& views);
  void _share();
  void _openShare(const std::string& phone);
  static Task<void> _copyLink(std::weak_ptr<void> alive, Task<std::optional<std::string>> offering);
  static Task<void> _askAndShare(ReceiptPage* self, std::weak_ptr<void> alive, Task<std::optional<std::string>> asking);

  PosStore& _store;
  Printers& _printers;
  const std::string _invoiceId;
  ReceiptView _view;

  Gtk::ScrolledWindow _scroll;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label _check{"\u2713"};
  Gtk::Label _paid;
  Gtk::Label _change;
  Gtk::Label _doc;
  Gtk::Box _card{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box _lines{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Separator _rule;
  Gtk::Box _taxes{Gtk::ORIENTATION_VERTICAL, 6};
  std::vector<std::unique_ptr<Row>> _lineRows;
  std::vector<std::unique_ptr<Row>> _taxRows;
  QrView _qr;
  Gtk::Label _scanNote{"Customer can scan for the e-bill"};
  Gtk::Separator _actionsRule;
  Gtk::Box _actions{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box _actionRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _shareButton{"Share e-bill on WhatsApp"};
  Gtk::Button _print;
  Gtk::Box _lastRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _newOrder{"New order"};
  Gtk::Button _cancel{"Cancel bill"};
};

// Asks for the customer's WhatsApp number: the number given with "Share", or nothing when the
// dialog was closed another way.
Task<std::optional<std::string>> askWhatsAppNumber(Gtk::Widget& context);

}  // namespace pos::ui
