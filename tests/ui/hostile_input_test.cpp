// Whatever a person types or a peer sends, through every reader of the screens: texts that are no
// numbers, numbers beyond any amount, emoji, right-to-left text, very long names and values of
// the wrong JSON type. Nothing may crash (the sanitizer build runs this too), no reader may
// return a value outside its range, and what cannot be read is refused, never guessed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pos_core/domain/upi.hpp"
#include "pos_core/ui/widgets/amount_input.hpp"
#include "pos_core/ui/sale/cart_view.hpp"
#include "pos_core/ui/online/inbox_view.hpp"
#include "pos_core/ui/sale/menu_view.hpp"
#include "pos_core/ui/pay/pay_view.hpp"
#include "pos_core/ui/settings/settings_view.hpp"
#include "ui/hostile_texts.hpp"

using namespace pos;
using namespace pos::ui;
using pos::test::hostileTexts;
using pos::test::isUtf8;

namespace {

// The same hostile values as JSON of every type a peer might send in place of the expected one.
std::vector<Json> hostileValues() {
  std::vector<Json> values = {nullptr, true, -1, 0, 1e308, -1e308, 9223372036854775807LL, Json::array({1, "x"}),
                              Json::object({{"a", Json::object({{"b", 1}})}})};
  // A JSON document cannot hold bytes that are no UTF-8: its parser refuses them on arrival.
  for (const std::string& t : pos::test::typeableHostileTexts()) values.emplace_back(t);
  return values;
}

}  // namespace

TEST(HostileInput, AmountsWeightsAndPercentsAreRefusedOrInRange) {
  for (const std::string& t : hostileTexts()) {
    SCOPED_TRACE(t.substr(0, 40));
    if (auto v = readDecimal(t)) {
      EXPECT_TRUE(std::isfinite(*v));
      EXPECT_GE(*v, 0.0);
    }
    if (auto p = readRupees(t)) {
      EXPECT_GE(*p, 0);
      EXPECT_LE(*p, kMaxPaise);
    }
    if (auto q = readQuantity(t)) {
      EXPECT_TRUE(std::isfinite(*q));
      EXPECT_GT(*q, 0.0);
    }
    if (auto bps = applyDiscount(t, false, std::nullopt)) {
      EXPECT_GE(*bps, 0);
      EXPECT_LE(*bps, 10000);
    }
    // What the cashier typed never asks the customer for more than is due, nor for nothing.
    PayView pay = payView("upi_static", t, 45000);
    EXPECT_GE(pay.qrAmount, 1);
    EXPECT_LE(pay.qrAmount, 45000);
    EXPECT_FALSE(pay.mainButton.empty());
    // A printer's address is stored without blanks around it, whatever else it holds.
    PrinterConfig saved = savedPrinter("network", t, t, 80, false);
    if (!saved.address.empty()) {
      EXPECT_NE(saved.address.front(), ' ');
      EXPECT_NE(saved.address.back(), '\t');
    }
    // A WhatsApp number keeps only its digits.
    if (isUtf8(t)) {
      std::string link = buildWhatsAppShare("A/26-27/000001", "Spice Route", t, "\u20B9450.00", "http://x/b/t");
      std::string digits = link.substr(whatsAppBase().size(), link.find('?') - whatsAppBase().size());
      EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    }
    EXPECT_EQ(timeText(t), t);  // no time: shown as it came
  }
  // The named cases, each refused outright.
  for (const char* t : {"nan", "inf", "1e999", "-1e999", "-0.5", "-inf", "infinity", "0x1p3"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(readDecimal(t), std::nullopt);
    EXPECT_EQ(readQuantity(t), std::nullopt);
    EXPECT_EQ(applyDiscount(t, false, std::nullopt).value_or(0), 0);
  }
  EXPECT_EQ(portOf("1e999"), 9100);
  EXPECT_EQ(portOf("nan"), 9100);
  EXPECT_EQ(readRupees(std::string(10000, '9')), std::nullopt);  // beyond any amount, not wrapped
}

TEST(HostileInput, ServerValuesOfTheWrongShapeNeverBreakACard) {
  const char* keys[] = {"channel", "status", "number", "total", "table_name", "fulfilment", "external_ref",
                        "payment_status", "payment", "customer_name", "customer_phone", "lines", "aggregator"};
  const Json base{{"id", "o1"}, {"channel", "swiggy"}, {"status", "pending"}, {"number", 7}, {"total", 45000},
                  {"lines", Json::array({Json{{"qty", 2}, {"name", "Naan"}}})}};
  for (const char* key : keys) {
    for (const Json& v : hostileValues()) {
      SCOPED_TRACE(std::string(key) + " = " + v.dump().substr(0, 40));
      Json order = base;
      order[key] = v;
      InboxCardView card = inboxCard(order);
      EXPECT_FALSE(card.badge.empty());
      EXPECT_EQ(card.number.front(), '#');
      // A total that is no amount shows as nothing owed, never as a made-up figure.
      if (std::string(key) == "total" && !v.is_number_integer()) {
        EXPECT_EQ(card.total, "\u20B90.00");
      }
      // Only a pending order can be accepted.
      EXPECT_EQ(card.decide, order["status"] == "pending");
    }
  }
  // The rider and every line of the order take the same values.
  for (const Json& v : hostileValues()) {
    SCOPED_TRACE(v.dump().substr(0, 40));
    Json order = base;
    order["aggregator"] = Json{{"otp", v}, {"rider", Json{{"name", v}, {"state", v}}}};
    order["lines"] = Json::array({Json{{"qty", v}, {"name", v}}, v});
    InboxCardView card = inboxCard(order);
    EXPECT_EQ(card.number, "#7");
  }
}

TEST(HostileInput, AReceiptOfStrangeLinesStillShowsItsTotal) {
  for (const Json& v : hostileValues()) {
    SCOPED_TRACE(v.dump().substr(0, 40));
    Json invoice{{"number", "A/26-27/000001"},
                 {"totals", {{"total", 45000}, {"taxable", 42857}, {"cgst", 1071}, {"sgst", 1072}}},
                 {"lines", Json::array({Json{{"qty", v}, {"name", v}, {"gross", v}}, v})}};
    ReceiptView r = receiptView(invoice);
    EXPECT_EQ(r.paid, "Paid \u20B9450.00");
    EXPECT_EQ(r.lines.size(), 2u);
  }
}
