// The online-orders inbox's cards, without a display.
#include <gtest/gtest.h>

#include "pos_core/ui/online/inbox_view.hpp"

using namespace pos;
using namespace pos::ui;

namespace {

// The second quantity is fractional, as for goods sold by weight: 1.5 keeps its decimal on the
// card while 2 is shown without one.
Json items() {
  return Json::array({Json{{"id", "l1"}, {"qty", 2}, {"name", "Butter Naan"}},
                      Json{{"id", "l2"}, {"qty", 1.5}, {"name", "Kaju Katli (per kg)"}}});
}

}  // namespace

// The next step depends on both status and channel. An accepted order goes to "ready", a ready one
// to "out_for_delivery" and that one to "completed", but an accepted table QR order gets no step.
// Pending orders are decided on instead, and rejected or completed ones offer nothing.
TEST(InboxView, CardsOfEachChannel) {
  struct Case {
    const char* what;
    // The orders leave out fields on purpose. A missing total shows as ₹0.00, and a number may be
    // an integer or text, so 17 and "S-9" both follow the "#". A payment may be an object, whose
    // status is put into words while its method is not shown, or plain text, which only gets a
    // capital letter.
    Json order;
    // The detail lines have a fixed order: the aggregator's reference, the rider, the customer,
    // the items and then the payment. In the reference and customer lines an absent part goes
    // together with its separator, so an order without OTP shows just its reference. The heading
    // and the rider line keep theirs, which is why "Online · " and "Rider: Ravi · " end in a
    // blank.
    InboxCardView card;
  } cases[] = {
      {"a pending table QR order, paid at the table",
       Json{{"channel", "qr"}, {"status", "pending"}, {"number", 17}, {"total", 45000}, {"table_name", "T4"},
            {"lines", items()}, {"payment", {{"status", "pay_at_table"}, {"method", "cash"}}}},
       {"Table QR \u00B7 T4", "", "#17", "\u20B9450.00",
        {"2 \u00D7 Butter Naan", "1.5 \u00D7 Kaju Katli (per kg)", "Payment: Pay at table"}, "Status: New", true,
        std::nullopt}},
      {"an accepted table QR order never moves on from the screen",
       Json{{"channel", "qr"}, {"status", "accepted"}, {"number", "18"}, {"total", 100}},
       {"Table QR \u00B7 ", "", "#18", "\u20B91.00", {}, "Status: Accepted", false, std::nullopt}},
      {"a paid Swiggy order with OTP, rider and customer",
       Json{{"channel", "swiggy"},
            {"status", "accepted"},
            {"number", "S-9"},
            {"total", 123456},
            {"external_ref", "8812"},
            {"payment_status", "paid"},
            {"aggregator", {{"otp", 4411}, {"rider", {{"name", "Imran"}, {"state", "arriving"}}}}},
            {"customer_name", "Asha"},
            {"customer_phone", "+91 98450 00000"},
            {"payment", {{"status", "prepaid"}}},
            {"lines", Json::array({Json{{"qty", 1}, {"name", "Dal Makhani"}}})}},
       {"SWIGGY",
        "#FC8019",
        "#S-9",
        "\u20B91,234.56",
        {"Swiggy #8812 \u00B7 OTP 4411 \u00B7 Paid on Swiggy", "Rider: Imran \u00B7 Arriving",
         "Asha \u00B7 +91 98450 00000",
         "1 \u00D7 Dal Makhani", "Payment: Prepaid"},
        "Status: Accepted",
        false,
        NextStep{"ready", "Food ready"}}},
      {"a Zomato order without OTP, unpaid: only the reference",
       Json{{"channel", "zomato"}, {"status", "pending"}, {"number", 5}, {"external_ref", "Z-77"},
            {"payment_status", "cod"}, {"aggregator", Json::object()}, {"customer_phone", "98450"}},
       {"ZOMATO", "#E23744", "#5", "\u20B90.00", {"Zomato #Z-77", "98450"}, "Status: New", true, std::nullopt}},
      {"a web-store delivery with a payment given as text",
       Json{{"channel", "store"}, {"status", "ready"}, {"number", 3}, {"total", 5000}, {"fulfilment", "delivery"},
            {"payment", "cash on delivery"}},
       {"Online \u00B7 Delivery", "", "#3", "\u20B950.00", {"Payment: Cash on delivery"}, "Status: Food ready", false,
        NextStep{"out_for_delivery", "Picked up"}}},
      {"a takeaway on its way, cash on delivery, in words and not codes",
       Json{{"channel", "store"}, {"status", "out_for_delivery"}, {"number", 7}, {"fulfilment", "takeaway"},
            {"payment", {{"status", "cash_on_delivery"}, {"method", "cash"}}}},
       {"Online \u00B7 Takeaway", "", "#7", "\u20B90.00", {"Payment: Cash on delivery"}, "Status: Out for delivery",
        false, NextStep{"completed", "Delivered"}}},
      {"a paid web order, then rejected",
       Json{{"channel", "store"}, {"status", "rejected"}, {"number", 8}, {"payment", {{"status", "paid"}}}},
       {"Online \u00B7 ", "", "#8", "\u20B90.00", {"Payment: Paid online"}, "Status: Rejected", false, std::nullopt}},
      {"an unknown channel, a rider without a state, a name that is no text",
       Json{{"channel", "dunzo"}, {"status", "out_for_delivery"}, {"number", 4}, {"customer_name", 12},
            {"aggregator", {{"rider", {{"name", "Ravi"}}}}}},
       {"Online \u00B7 ", "", "#4", "\u20B90.00", {"Rider: Ravi \u00B7 "}, "Status: Out for delivery", false,
        NextStep{"completed", "Delivered"}}},
      {"a completed order shows no button", Json{{"channel", "store"}, {"status", "completed"}, {"number", 6}},
       {"Online \u00B7 ", "", "#6", "\u20B90.00", {}, "Status: Completed", false, std::nullopt}},
      {"an order that is no object at all", Json("junk"),
       {"Online \u00B7 ", "", "#", "\u20B90.00", {}, "Status: ", false, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cards are compared whole, so a case also fails on a line that shouldn't be there. The last
    // case shows that a value that is no object still gives a complete card with blank texts
    // instead of throwing.
    EXPECT_EQ(inboxCard(c.order), c.card);
  }
}

TEST(InboxView, TheEmptyListSaysWhetherOrderingIsOn) {
  // The interval is part of the compared text, so changing the wording means changing it here too.
  EXPECT_EQ(inboxEmptyText(true), "No new orders. This screen checks every 10 seconds.");
  EXPECT_EQ(inboxEmptyText(false), "Online ordering is off for this outlet.");
}
