// What a credit note gives back: chosen lines of a paid bill (or all of it), with the GST reversed
// in the same proportions as the bill charged it on those lines. The bill's own calculation is
// run again on its lines, so each line's share of the discount, the service charge and the tax is
// the one the bill had.
#pragma once
#include <cstdint>
#include <vector>

#include "pos_core/core/json.hpp"

namespace pos {

// `qty` of the bill's line at `line` (its position in the bill's "lines").
struct CreditPick {
  size_t line = 0;
  double qty = 0;
};

struct CreditLine {
  size_t line = 0;
  double qty = 0;
  int64_t taxable = 0, cgst = 0, sgst = 0, igst = 0, cess = 0;
  int64_t total() const { return taxable + cgst + sgst + igst + cess; }
};

struct CreditAmounts {
  std::vector<CreditLine> lines;
  int64_t taxable = 0, cgst = 0, sgst = 0, igst = 0, cess = 0;
  int64_t total() const { return taxable + cgst + sgst + igst + cess; }
};

// Throws std::invalid_argument for a line the bill does not have, a quantity outside (0, the
// line's quantity], a line chosen twice, or a bill whose lines no longer add up to its totals.
CreditAmounts creditFor(const Json& invoice, const std::vector<CreditPick>& picks);

// Every line of the bill, whole.
std::vector<CreditPick> wholeBill(const Json& invoice);

}  // namespace pos
