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

// Prints each document on the kitchen printer (chosen once, so a settings change half-way does
// not split the tickets), one after the other; a document that cannot be laid out or sent gets
// its own notice and the next one is printed.
Task<> printEach(Printers& printers, std::vector<Json> docs, std::function<Bytes(const Json&, int)> layout,
                 std::function<std::string(const Json&)> what, std::function<void(std::string)> toast) {
  const PrinterConfig printer = printerFor(printers, PrintDoc::kot);
  if (printer.kind == "none") co_return;
  for (const Json& doc : docs) {
    bool failed = false;
    std::string failure;
    try {
      co_await Printers::send(printer, layout(doc, printer.paperWidth));
    } catch (const std::exception& e) {
      failed = true, failure = e.what();
    } catch (...) {
      failed = true, failure = "unknown error";
    }
    if (failed && toast) toast(what(doc) + " not printed: " + failure);
  }
}

}  // namespace

Task<> printKots(Printers& printers, std::vector<Json> kots, Json order, std::function<void(std::string)> toast) {
  auto layout = [order = std::move(order)](const Json& kot, int width) { return kotBytes(kot, order, width); };
  auto what = [](const Json& kot) { return "KOT " + kotNumber(kot); };
  return printEach(printers, std::move(kots), std::move(layout), std::move(what), std::move(toast));
}

Task<> printKitchenTickets(Printers& printers, std::vector<Json> tickets, std::function<void(std::string)> toast) {
  auto what = [](const Json& ticket) {
    return std::string(str(ticket, "kind") == "moved" ? "The move" : "The cancellation") + " ticket";
  };
  return printEach(printers, std::move(tickets), kitchenTicketBytes, std::move(what), std::move(toast));
}

}  // namespace pos
