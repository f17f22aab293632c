// The online-orders inbox's cards, without a display.
#include <gtest/gtest.h>

#include "pos_core/ui/online/inbox_view.hpp"

using namespace pos;
using namespace pos::ui;

namespace {

Json items() {
  return Json::array({Json{{"id", "l1"}, {"qty", 2}, {"name", "Butter Naan"}},
                      Json{{"id", "l2"}, {"qty", 1.5}, {"name", "Kaju Katli (per kg)"}}});
}

}  // namespace

TEST(InboxView, CardsOfEachChannel) {
  struct Case {
    const char* what;
    Json order;
    InboxCardView card;
  } cases[] = {
      {"a pending table QR order",
       Json{{"channel", "qr"}, {"status", "pending"}, {"number", 17}, {"total", 45000}, {"table_name", "T4"},
            {"lines", items()}},
       {"Table QR \u00B7 T4", "", "#17", "\u20B9450.00", {"2 \u00D7 Butter Naan", "1.5 \u00D7 Kaju Katli (per kg)"},
        "Status: pending", true, std::nullopt}},
      {"an accepted table QR order never moves on from the screen",
       Json{{"channel", "qr"}, {"status", "accepted"}, {"number", "18"}, {"total", 100}},
       {"Table QR \u00B7 ", "", "#18", "\u20B91.00", {}, "Status: accepted", false, std::nullopt}},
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
        {"Swiggy #8812 \u00B7 OTP 4411 \u00B7 Paid on Swiggy", "Rider: Imran \u00B7 arriving", "Asha \u00B7 +91 98450 00000",
         "1 \u00D7 Dal Makhani", "Payment: prepaid"},
        "Status: accepted",
        false,
        NextStep{"ready", "Food ready"}}},
      {"a Zomato order without OTP, unpaid: only the reference",
       Json{{"channel", "zomato"}, {"status", "pending"}, {"number", 5}, {"external_ref", "Z-77"},
            {"payment_status", "cod"}, {"aggregator", Json::object()}, {"customer_phone", "98450"}},
       {"ZOMATO", "#E23744", "#5", "\u20B90.00", {"Zomato #Z-77", "98450"}, "Status: pending", true, std::nullopt}},
      {"a web-store delivery with a payment given as text",
       Json{{"channel", "store"}, {"status", "ready"}, {"number", 3}, {"total", 5000}, {"fulfilment", "delivery"},
            {"payment", "cash on delivery"}},
       {"Online \u00B7 delivery", "", "#3", "\u20B950.00", {"Payment: cash on delivery"}, "Status: ready", false,
        NextStep{"out_for_delivery", "Picked up"}}},
      {"an unknown channel, a rider without a state, a name that is no text",
       Json{{"channel", "dunzo"}, {"status", "out_for_delivery"}, {"number", 4}, {"customer_name", 12},
            {"aggregator", {{"rider", {{"name", "Ravi"}}}}}},
       {"Online \u00B7 ", "", "#4", "\u20B90.00", {"Rider: Ravi \u00B7 "}, "Status: out_for_delivery", false,
        NextStep{"completed", "Delivered"}}},
      {"a completed order shows no button", Json{{"channel", "store"}, {"status", "completed"}, {"number", 6}},
       {"Online \u00B7 ", "", "#6", "\u20B90.00", {}, "Status: completed", false, std::nullopt}},
      {"an order that is no object at all", Json("junk"),
       {"Online \u00B7 ", "", "#", "\u20B90.00", {}, "Status: ", false, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(inboxCard(c.order), c.card);
  }
}

TEST(InboxView, TheEmptyListSaysWhetherOrderingIsOn) {
  EXPECT_EQ(inboxEmptyText(true), "No new orders. This screen checks every 10 seconds.");
  EXPECT_EQ(inboxEmptyText(false), "Online ordering is off for this outlet.");
}
