// Where each kind of printed document goes. Every print names its kind here and takes the
// printer this gives, so a later queue of jobs routes them the same way.
#pragma once
#include "pos_core/print/printers.hpp"

namespace pos {

enum class PrintDoc {
  bill,  // the bill and its copies: the bill printer
  kot,   // kitchen order tickets: the kitchen printer, else the bill printer
};

// The printer `doc` goes to now; kind "none" when nothing prints it.
PrinterConfig printerFor(const Printers& printers, PrintDoc doc);

// Whether anything prints `doc` now.
bool canPrint(const Printers& printers, PrintDoc doc);

}  // namespace pos
