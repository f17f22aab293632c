// What the online-orders inbox shows: one card per order the server holds, with the buttons that
// order's state allows. Pure: the server's order documents in, plain text out.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/words.hpp"

namespace pos::ui {

inline constexpr const char* kInboxTitle = "Online & QR orders";
inline constexpr const char* kRejectReason = "Item not available";

// The step an accepted delivery or takeaway order takes next.
struct NextStep {
  std::string status;  // sent to the server
  std::string label;   // the button's text
  bool operator==(const NextStep&) const = default;
};

inline std::optional<NextStep> nextStep(const Json& order) {
  if (str(order, "channel") == online_channel::tableQr) return std::nullopt;  // a table's order is served, not delivered
  const std::string status = str(order, "status");
  if (status == online_status::accepted) return NextStep{std::string(online_status::ready), "Food ready"};
  if (status == online_status::ready) return NextStep{std::string(online_status::outForDelivery), "Picked up"};
  if (status == online_status::outForDelivery) return NextStep{std::string(online_status::completed), "Delivered"};
  return std::nullopt;
}

struct InboxCardView {
  std::string badge;       // "SWIGGY", "Table QR · T4", "Online · Delivery"
  std::string badgeColor;  // the aggregator's brand colour ("#FC8019"), empty for the outlet's own
  std::string number;      // "#1042"
  std::string total;       // "₹450.00"
  std::vector<std::string> lines;  // aggregator, rider, customer, items and payment, as they apply
  std::string status;              // "Status: Out for delivery"
  bool decide = false;             // "Reject" and "Accept" show
  std::optional<NextStep> next;
  bool operator==(const InboxCardView&) const = default;
};

inline InboxCardView inboxCard(const Json& order) {
  InboxCardView v;
  const std::string channel = str(order, "channel");
  const std::string label = PosStore::channelLabel(field(order, "channel"));
  const bool aggregator = PosStore::isAggregator(order);
  if (aggregator) {
    for (char c : label) v.badge += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    v.badgeColor = channel == "swiggy" ? "#FC8019" : "#E23744";
  } else if (channel == online_channel::tableQr) {
    v.badge = "Table QR \u00B7 " + textOf(field(order, "table_name"));
  } else {
    v.badge = "Online \u00B7 " + spokenCode(textOf(field(order, "fulfilment")));
  }
  v.number = "#" + textOf(field(order, "number"));
  v.total = formatINR(int64(order, "total"));

  const Json& agg = field(order, "aggregator");
  if (aggregator) {
    std::string line = label + " #" + textOf(field(order, "external_ref"));
    if (const std::string otp = textOf(field(agg, "otp")); !otp.empty()) line += " \u00B7 OTP " + otp;
    if (str(order, "payment_status") == online_payment::paid) line += " \u00B7 Paid on " + label;
    v.lines.push_back(std::move(line));
  }
  const Json& rider = field(agg, "rider");
  if (const std::string name = textOf(field(rider, "name")); !name.empty())
    v.lines.push_back("Rider: " + name + " \u00B7 " + spokenCode(textOf(field(rider, "state"))));
  std::vector<std::string> who;
  for (const char* key : {"customer_name", "customer_phone"})
    if (const Json& w = field(order, key); w.is_string()) who.push_back(w.get<std::string>());
  if (!who.empty()) v.lines.push_back(who.size() == 2 ? who[0] + " \u00B7 " + who[1] : who[0]);
  if (const Json& lines = field(order, "lines"); lines.is_array())
    for (const Json& l : lines) v.lines.push_back(textOf(field(l, "qty")) + " \u00D7 " + textOf(field(l, "name")));
  if (const Json& payment = field(order, "payment"); !payment.is_null()) {
    const std::string how = payment.is_object() ? textOf(field(payment, "status")) : textOf(payment);
    v.lines.push_back("Payment: " + onlinePaymentWords(how));
  }

  const std::string status = textOf(field(order, "status"));
  v.status = "Status: " + onlineStatusWords(status);
  v.decide = status == online_status::pending;
  v.next = nextStep(order);
  return v;
}

inline std::string inboxEmptyText(bool enabled) {
  return enabled ? "No new orders. This screen checks every 10 seconds." : "Online ordering is off for this outlet.";
}

}  // namespace pos::ui
