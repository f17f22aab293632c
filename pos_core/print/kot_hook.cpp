#include "pos_core/print/kot_hook.hpp"

#include <exception>

#include "pos_core/print/layouts.hpp"
#include "pos_core/print/routing.hpp"

namespace pos {

namespace {

std::string kotNumber(const Json& kot) {
  if (!kot.is_object()) return "";
  auto it = kot.find("number");
  if (it == kot.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

Task<> printKots(Printers& printers, std::vector<Json> kots, Json order, std::function<void(std::string)> toast) {
  // The choice is made once, so a settings change half-way does not split the tickets.
  const PrinterConfig printer = printerFor(printers, PrintDoc::kot);
  if (printer.kind == "none") co_return;
  for (const Json& kot : kots) {
    bool failed = false;
    std::string failure;
    try {
      Bytes bytes = kotBytes(kot, order, printer.paperWidth);
      co_await Printers::send(printer, std::move(bytes));
    } catch (const std::exception& e) {
      failed = true, failure = e.what();
    } catch (...) {
      failed = true, failure = "unknown error";
    }
    if (failed && toast) toast("KOT " + kotNumber(kot) + " not printed: " + failure);
  }
}

Task<> printKitchenTickets(Printers& printers, std::vector<Json> tickets, std::function<void(std::string)> toast) {
  const PrinterConfig printer = printerFor(printers, PrintDoc::kot);
  if (printer.kind == "none") co_return;
  for (const Json& ticket : tickets) {
    bool failed = false;
    std::string failure;
    try {
      co_await Printers::send(printer, kitchenTicketBytes(ticket, printer.paperWidth));
    } catch (const std::exception& e) {
      failed = true, failure = e.what();
    } catch (...) {
      failed = true, failure = "unknown error";
    }
    if (failed && toast)
      toast(std::string(str(ticket, "kind") == "moved" ? "The move" : "The cancellation") + " ticket not printed: " +
            failure);
  }
}

}  // namespace pos
