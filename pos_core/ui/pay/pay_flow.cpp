#include "pos_core/ui/pay/pay_flow.hpp"

#include <utility>
#include <vector>

#include "pos_core/domain/words.hpp"
#include "pos_core/print/bill_print.hpp"
#include "pos_core/ui/pay/bill_printing.hpp"
#include "pos_core/ui/sale/cart_view.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/pay/pay_dialog.hpp"

namespace pos::ui {

namespace {

// True once the asking screen is gone; a flow started without a token never stops early.
bool gone(const std::weak_ptr<void>& alive) { return detail::hasOwner(alive) && alive.expired(); }

// Whether any money on the order was taken in cash: the cash then goes into the drawer.
bool tookCash(PosStore& store, const std::string& orderId) {
  for (const auto& [id, p] : store.payments())
    if (str(p, "order_id") == orderId && str(p, "status") == payment_status::success && str(p, "method") == "cash")
      return true;
  return false;
}

}  // namespace

Task<std::optional<std::string>> payFlow(Gtk::Widget& context, PosStore& store, Printers& printers,
                                         std::string orderId, std::weak_ptr<void> alive,
                                         std::function<void()> beforeSheet) {
  NoticeSink show = noticesOf(store);
  const Json* order = store.orders().find(orderId);
  if (!order) co_return std::nullopt;
  if (str(*order, "status") == order_status::open) {
    bool pending = false;
    for (const Json* l : billableLines(*order)) pending |= str(*l, "status") == line_status::pending;
    // Whatever the kitchen send gives, billing is tried: billing sends what is left itself.
    if (pending) {
      std::optional<std::string> id = orderId;
      Task<std::vector<Json>> sending = store.sendKot(std::move(id));
      NoticeSink sink = show;
      co_await guard(std::move(sink), std::move(sending), alive);
    }
    if (alive.expired()) co_return std::nullopt;
    Task<std::optional<Json>> billing = store.issueBill(orderId);
    NoticeSink sink = show;
    std::optional<std::optional<Json>> invoice = co_await guard(std::move(sink), std::move(billing), alive);
    if (!invoice || !*invoice) co_return std::nullopt;
  }
  if (alive.expired()) co_return std::nullopt;
  if (beforeSheet) beforeSheet();
  Task<std::optional<std::string>> paying = openPaySheet(context, store, printers, orderId, alive);
  std::optional<std::string> paid = co_await std::move(paying);
  if (alive.expired()) co_return std::nullopt;
  co_return paid;
}

Task<std::optional<std::string>> openPaySheet(Gtk::Widget& context, PosStore& store, Printers& printers,
                                              std::string orderId, std::weak_ptr<void> alive) {
  const Json* found = store.invoiceFor(orderId);
  if (!found) co_return std::nullopt;
  Json invoice = *found;
  // The bill is sent to the printer as the money is asked for, unless a copy of it is already
  // counted as printed or on its way; the sheet does not wait for the paper.
  if (printers.hasBillPrinter() && int64(invoice, "prints") == 0 && !billCopyWaiting(store, str(invoice, "id")))
    printBillCopy(store, invoice);
  Task<bool> paying = payDialog(context, store, orderId);
  const bool paid = co_await std::move(paying);
  // The drawer opens for the cash as soon as the bill is settled, whatever the screen does next;
  // the bill itself went on paper before the money was asked for.
  if (paid && tookCash(store, orderId)) {
    PrintNotice notice = [s = &store](std::string text) { s->toast(std::move(text)); };
    openCashDrawer(printers, std::move(notice)).detach();
  }
  if (!paid || gone(alive)) co_return std::nullopt;
  co_return str(invoice, "id");
}

}  // namespace pos::ui
