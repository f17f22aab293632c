// The status and type words that documents carry, named once. They are part of the wire format
// and of stored documents: never change their text.
#pragma once
#include <string_view>

namespace pos {

namespace order_status {
inline constexpr std::string_view open = "open";
inline constexpr std::string_view billed = "billed";
inline constexpr std::string_view paid = "paid";
inline constexpr std::string_view cancelled = "cancelled";  // its bill cancelled, and the order with it
}  // namespace order_status

namespace line_status {
inline constexpr std::string_view pending = "pending";
inline constexpr std::string_view fired = "fired";
inline constexpr std::string_view cancelled = "cancelled";  // only ever arrives from the server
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
}  // namespace online_payment

}  // namespace pos
