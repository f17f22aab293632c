// The status and type words that documents carry, named once. They are part of the wire format
// and of stored documents: never change their text.
#pragma once
#include <string>
#include <string_view>

namespace pos {

namespace order_status {
inline constexpr std::string_view open = "open";
inline constexpr std::string_view billed = "billed";
inline constexpr std::string_view paid = "paid";
inline constexpr std::string_view cancelled = "cancelled";  // its bill cancelled, and the order with it
inline constexpr std::string_view merged = "merged";        // its lines moved into the order it names
}  // namespace order_status

namespace line_status {
inline constexpr std::string_view pending = "pending";
inline constexpr std::string_view fired = "fired";
inline constexpr std::string_view cancelled = "cancelled";  // voided, or moved to another order
inline constexpr std::string_view served = "served";        // the extra lines of a bill
}  // namespace line_status

namespace invoice_status {
inline constexpr std::string_view issued = "issued";
inline constexpr std::string_view paid = "paid";
inline constexpr std::string_view cancelled = "cancelled";
}  // namespace invoice_status

namespace payment_status {
inline constexpr std::string_view success = "success";
inline constexpr std::string_view refunded = "refunded";  // given back when its bill was cancelled
inline constexpr std::string_view refund = "refund";      // the record of money given back
}  // namespace payment_status

namespace order_type {
inline constexpr std::string_view dineIn = "dine_in";
inline constexpr std::string_view takeaway = "takeaway";
inline constexpr std::string_view delivery = "delivery";
inline constexpr std::string_view counter = "counter";
}  // namespace order_type

// An online order's life as the back office reports it, and its channel and payment words.
namespace online_status {
inline constexpr std::string_view pending = "pending";  // waits for accept or reject
inline constexpr std::string_view accepted = "accepted";
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view outForDelivery = "out_for_delivery";
inline constexpr std::string_view completed = "completed";
}  // namespace online_status

namespace online_channel {
inline constexpr std::string_view tableQr = "qr";
}  // namespace online_channel

namespace online_payment {
inline constexpr std::string_view paid = "paid";
inline constexpr std::string_view payAtTable = "pay_at_table";
inline constexpr std::string_view cashOnDelivery = "cash_on_delivery";
}  // namespace online_payment

// The words staff read for a code: the known ones in plain English, and any other code with its
// underscores as spaces and a capital first letter ("arriving" → "Arriving"), never the code as
// it travels.
inline std::string spokenCode(std::string_view code) {
  std::string text(code);
  for (char& c : text)
    if (c == '_') c = ' ';
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// An online order's status on the inbox card.
inline std::string onlineStatusWords(std::string_view status) {
  if (status == online_status::pending) return "New";
  if (status == online_status::ready) return "Food ready";
  if (status == online_status::completed) return "Completed";
  return spokenCode(status);  // "Accepted", "Out for delivery", "Rejected"
}

// How an online order is paid, on the inbox card.
inline std::string onlinePaymentWords(std::string_view status) {
  if (status == online_payment::paid) return "Paid online";
  if (status == online_payment::payAtTable) return "Pay at table";
  if (status == online_payment::cashOnDelivery) return "Cash on delivery";
  if (status == "pending") return "Not paid yet";
  return spokenCode(status);
}

}  // namespace pos
