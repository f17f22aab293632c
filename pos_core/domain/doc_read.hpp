// Readers for the fields of line documents that the bill path prices, on top of the document
// readers of core/json.hpp: a field that money depends on and that has the wrong type is
// refused with a message naming the line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pos_core/core/json.hpp"

namespace pos::doc {

// One line document with its priced fields found in a single pass over its members (a
// document's keys are searched one by one, so a bill reads each line once, not once a field).
// Refers to the document: keep it alive while using the view.
class LineView {
 public:
  explicit LineView(const Json& line);

  const Json& doc() const { return *_line; }
  // The line's "name" for messages ("" when it has none).
  std::string name() const;
  // "qty": a finite number.
  double qty() const;
  // "unit_price": whole paise within ±kMaxPaise.
  int64_t unitPrice() const;
  // "rate_bps": an integer within the range of int.
  int rateBps() const;
  // lineGross of "qty" and "unit_price" (or of "qty" and the given per-unit amount).
  int64_t gross() const {
    if (!_gross) _gross = gross(unitPrice());  // the bill reads it for packaging, charges and discount
    return *_gross;
  }
  int64_t gross(int64_t perUnit) const;
  // "packaging": missing or null is 0; a number is truncated towards zero to whole paise.
  int64_t packaging() const;
  // A menu item ("kind" "item", missing or null) that is not cancelled.
  bool isItem() const;
  // "status" is "cancelled".
  bool cancelled() const;
  bool priceIncludesTax() const { return _inclusive && _inclusive->is_boolean() && _inclusive->get<bool>(); }
  // "id" and "hsn_sac" when they are text, "addons" when present; nullptr otherwise.
  const std::string* id() const;
  const std::string* hsnSac() const;
  const Json* addons() const { return _addons; }

 private:
  [[noreturn]] void bad(std::string_view key, std::string_view what) const;

  const Json* _line;
  const Json* _id = nullptr;
  const Json* _name = nullptr;
  const Json* _hsn = nullptr;
  const Json* _qty = nullptr;
  const Json* _unitPrice = nullptr;
  const Json* _rate = nullptr;
  const Json* _inclusive = nullptr;
  const Json* _kind = nullptr;
  const Json* _status = nullptr;
  const Json* _packaging = nullptr;
  const Json* _addons = nullptr;
  mutable std::optional<int64_t> _gross;
};

// The same readers for one field of a document.
inline std::string lineName(const Json& line) { return LineView(line).name(); }
inline double qty(const Json& line) { return LineView(line).qty(); }
inline int64_t unitPrice(const Json& line) { return LineView(line).unitPrice(); }
inline int rateBps(const Json& line) { return LineView(line).rateBps(); }
inline int64_t gross(const Json& line) { return LineView(line).gross(); }
inline int64_t gross(const Json& line, int64_t perUnit) { return LineView(line).gross(perUnit); }
inline int64_t packaging(const Json& line) { return LineView(line).packaging(); }

}  // namespace pos::doc
