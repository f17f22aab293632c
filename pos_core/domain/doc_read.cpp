/*
 * Finds the priced fields of one line document in a single pass and checks each one only when it
 * is asked for. The constructor stores pointers into the document and refuses nothing, so a bad
 * price surfaces at the accessor that needs it. Money and quantity readers throw
 * std::invalid_argument naming the line, while text readers answer with empty text or nullptr.
 */
#include "pos_core/domain/doc_read.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "pos_core/domain/gst.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/words.hpp"

namespace pos::doc {

LineView::LineView(const Json& line) : _line(&line) {
  // A document that is not an object leaves every pointer null: qty(), unitPrice() and rateBps()
  // then throw, and isItem() is false.
  if (!line.is_object()) return;
  // The members as the plain list they are stored in: no iterator machinery per key.
  for (const auto& member : line.get_ref<const Json::object_t&>()) {
    std::string_view k = member.first;
    const Json* v = &member.second;
    // By length first: most keys of a line are told apart without comparing their text.
    switch (k.size()) {
      case 2: if (k == "id") _id = v; break;
      case 3: if (k == "qty") _qty = v; break;
      case 4:
        if (k == "name") _name = v;
        else if (k == "kind") _kind = v;
        break;
      case 6:
        if (k == "status") _status = v;
        else if (k == "addons") _addons = v;
        break;
      case 7: if (k == "hsn_sac") _hsn = v; break;
      case 8: if (k == "rate_bps") _rate = v; break;
      case 9: if (k == "packaging") _packaging = v; break;
      case 10: if (k == "unit_price") _unitPrice = v; break;
      case 18: if (k == "price_includes_tax") _inclusive = v; break;
      default: break;
    }
  }
}

void LineView::bad(std::string_view key, std::string_view what) const {
  throw std::invalid_argument("Line \"" + name() + "\": \"" + std::string(key) + "\" " + std::string(what));
}

std::string LineView::name() const { return _name && _name->is_string() ? _name->get<std::string>() : std::string(); }

const std::string* LineView::id() const { return _id && _id->is_string() ? &_id->get_ref<const std::string&>() : nullptr; }

const std::string* LineView::hsnSac() const {
  return _hsn && _hsn->is_string() ? &_hsn->get_ref<const std::string&>() : nullptr;
}

double LineView::qty() const {
  if (!_qty || !_qty->is_number() || !std::isfinite(_qty->get<double>())) bad("qty", "must be a number");
  return _qty->get<double>();
}

int64_t LineView::unitPrice() const {
  auto out = _unitPrice ? paiseOf(*_unitPrice) : std::nullopt;
  if (!out) bad("unit_price", "must be whole paise");
  return *out;
}

int LineView::rateBps() const {
  // Only the range of int is enforced here, which makes the cast below lossless; calculateBill is
  // what refuses rates outside 0..10000.
  auto out = _rate ? wholeNumber(*_rate, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())
                   : std::nullopt;
  if (!out) bad("rate_bps", "must be an integer (GST rate in basis points)");
  return static_cast<int>(*out);
}

int64_t LineView::gross(int64_t perUnit) const {
  try {
    return lineGross(qty(), perUnit);
  } catch (const std::out_of_range&) {
    // Rethrown as the exception type the other readers use, with the line's name, which lineGross
    // does not know.
    throw std::invalid_argument("Line \"" + name() + "\": amount out of range");
  }
}

int64_t LineView::packaging() const {
  if (!_packaging || _packaging->is_null()) return 0;
  const Json& v = *_packaging;
  if (!v.is_number() || !std::isfinite(v.get<double>())) bad("packaging", "must be a number");
  // Signed integers are compared exactly. Unsigned ones take the double path below, because a huge
  // unsigned value read as int64_t could turn negative and pass as a small amount.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t i = v.get<int64_t>();
    if (i < -kMaxPaise || i > kMaxPaise) bad("packaging", "is out of range");
    return i;
  }
  // 12.9 becomes 12 and -12.9 becomes -12. The range check must come before the cast, since
  // converting a double that int64_t cannot hold is undefined.
  double d = std::trunc(v.get<double>());
  if (d < -static_cast<double>(kMaxPaise) || d > static_cast<double>(kMaxPaise)) bad("packaging", "is out of range");
  return static_cast<int64_t>(d);
}

bool LineView::isItem() const {
  if (!_line->is_object()) return false;
  // A "kind" that is present but not text, such as a number, also makes the line a non-item.
  if (_kind && !_kind->is_null() && !(_kind->is_string() && std::string_view(_kind->get_ref<const std::string&>()) == "item"))
    return false;
  return !cancelled();
}

bool LineView::cancelled() const {
  return _status && _status->is_string() && std::string_view(_status->get_ref<const std::string&>()) == line_status::cancelled;
}

}  // namespace pos::doc
