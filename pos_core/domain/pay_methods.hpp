// The payment methods the terminal knows and the words staff and paper use for them.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pos {

// The methods, with their labels, in the order they are offered.
inline const std::vector<std::pair<std::string, std::string>>& payMethods() {
  static const std::vector<std::pair<std::string, std::string>> methods = {
      {"cash", "Cash"}, {"upi_static", "UPI QR"}, {"card", "Card"}, {"credit", "Credit"}, {"other", "Other"}};
  return methods;
}

// The method's label; a key the terminal does not know (a payment made elsewhere) as it is.
inline std::string methodLabel(std::string_view key) {
  for (const auto& [k, label] : payMethods())
    if (k == key) return label;
  return std::string(key);
}

// Money given back goes out by one of the methods money comes in by, but never as credit: a
// refund owed on account is no refund.
inline bool isRefundMethod(std::string_view key) {
  if (key == "credit") return false;
  for (const auto& [k, label] : payMethods())
    if (k == key) return true;
  return false;
}

}  // namespace pos
