#include "pos_core/print/routing.hpp"

namespace pos {

PrinterConfig printerFor(const Printers& printers, PrintDoc doc) {
  switch (doc) {
    case PrintDoc::kot:
      // A kitchen without its own printer still gets its tickets, on the bill printer.
      return printers.kitchen().kind != "none" ? printers.kitchen() : printers.receipt();
    case PrintDoc::bill: break;
  }
  return printers.receipt();
}

bool canPrint(const Printers& printers, PrintDoc doc) { return printerFor(printers, doc).kind != "none"; }

}  // namespace pos
