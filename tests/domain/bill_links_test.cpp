// The links a bill carries: the UPI link of what is due, the e-bill's address and the phone a
// share goes to.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pos_core/domain/bill_links.hpp"
#include "pos_core/domain/upi.hpp"

using namespace pos;

namespace {

// The baseline outlet that does get a link. Tests copy it and change one key, so a different
// result can be put down to that key.
Json upiOutlet() {
  return Json{{"name", "Cafe Quillo"}, {"upi_vpa", "cafe@okbank"}, {"payment_methods", {{"upi_static", true}}}};
}

// The total of 14000 is what invoiceTotal reads. It differs from the amounts handed to upiFor, so
// a mix-up of the two would show.
Json invoice() {
  return Json{{"id", "inv-1"}, {"number", "A/24-25/0007"}, {"public_token", "tok7"}, {"totals", {{"total", 14000}}}};
}

}  // namespace

TEST(BillLinks, TheUpiLinkNeedsAnAmountAValidIdAndUpiLeftOn) {
  const Json inv = invoice();
  // The amount comes from the argument, not the invoice: 20000 paise gives am=200.00, although the
  // invoice's total is 14000.
  auto link = upiFor(upiOutlet(), inv, 20000);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, buildUpiIntent(20000, "Bill A/24-25/0007", "Cafe Quillo", "A/24-25/0007", "cafe@okbank"));
  EXPECT_NE(link->find("am=200.00"), std::string::npos);

  // The payee is the UPI name, else the outlet's name, else the product's.
  Json named = upiOutlet();
  named["upi_payee_name"] = "Quillo Foods LLP";
  EXPECT_NE(upiFor(named, inv, 100)->find("pn=Quillo%20Foods%20LLP"), std::string::npos);
  Json nameless = upiOutlet();
  nameless.erase("name");
  // The closing & pins the end of the name. Without it a longer name starting with Quillo would
  // match too.
  EXPECT_NE(upiFor(nameless, inv, 100)->find("pn=Quillo&"), std::string::npos);
  // Missing switches leave UPI on: only false turns it off.
  Json noSwitches = upiOutlet();
  noSwitches.erase("payment_methods");
  EXPECT_TRUE(upiFor(noSwitches, inv, 100));

  // Each row breaks a condition for the link and must give no value at all, not an empty link. An
  // amount of 0 or below counts as nothing to collect.
  struct Case {
    const char* what;
    Json outlet;
    int64_t amount;
  } none[] = {
      {"invalid VPA", Json{{"upi_vpa", "not-a-vpa"}}, 100},
      {"no VPA", Json{{"name", "Cafe"}}, 100},
      {"UPI turned off", Json{{"upi_vpa", "cafe@okbank"}, {"payment_methods", {{"upi_static", false}}}}, 100},
      {"nothing due", upiOutlet(), 0},
      {"overpaid", upiOutlet(), -500},
  };
  for (const Case& c : none) EXPECT_EQ(upiFor(c.outlet, inv, c.amount), std::nullopt) << c.what;
}

TEST(BillLinks, LinksTakeThePublicAddressAndTheBillsPhoneFirst) {
  EXPECT_EQ(ebillBase(Json{{"public_base_url", "https://bills.example"}}, "http://bo:8080"), "https://bills.example");
  EXPECT_EQ(ebillBase(Json{{"outlet", Json::object()}}, "http://bo:8080"), "http://bo:8080");

  // The phones are Json so that a row can hold null. Blank text counts as missing: "  " on the
  // invoice falls through to the order's " 9000000000 ", which comes back trimmed.
  struct Case {
    Json invoicePhone, orderPhone;
    const char* phone;
  } cases[] = {
      {"9876543210", "9000000000", "9876543210"},
      {nullptr, "9000000000", "9000000000"},
      {"  ", " 9000000000 ", "9000000000"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sharePhone(Json{{"customer_phone", c.invoicePhone}}, Json{{"customer_phone", c.orderPhone}}), c.phone)
        << c.invoicePhone.dump() << " " << c.orderPhone.dump();
  // Json() is a null document, not an object: a bill without an order must still give an empty
  // phone.
  EXPECT_EQ(sharePhone(Json{{"customer_phone", nullptr}}, Json()), "");
}

TEST(BillLinks, TheEbillLinkIsUnderThePublicAddressElseTheServer) {
  // The address ends in a slash here and the path begins with one, yet the link must hold a single
  // slash between them.
  EXPECT_EQ(ebillLink(Json{{"public_base_url", "https://bills.example/"}}, "http://bo:8080", invoice()),
            "https://bills.example/b/tok7");
  EXPECT_EQ(ebillLink(Json::object(), "http://bo:8080", invoice()), "http://bo:8080/b/tok7");
  EXPECT_EQ(invoiceTotal(invoice()), 14000);
  EXPECT_EQ(invoiceTotal(Json::object()), 0);
}

// Separators are dropped, then a leading 00, 91 or trunk 0 is sorted out. "+91 098450 12345"
// carries both the country code and the trunk 0, and must still end as 91 plus ten digits. Numbers
// of another country keep their own code, and text without digits gives an empty string.
TEST(BillLinks, AWhatsAppNumberIsTheMobileWithTheCountryCode) {
  struct Case {
    const char* phone;
    const char* number;
  } cases[] = {
      {"+91 98450 12345", "919845012345"},
      {"91-9845012345", "919845012345"},
      {"098450 12345", "919845012345"},
      {"9845012345", "919845012345"},
      {" 98450-12345 ", "919845012345"},
      {"+91 098450 12345", "919845012345"},
      {"0091 98450 12345", "919845012345"},
      {"+44 7700 900123", "447700900123"},
      {"0044 7700 900123", "447700900123"},
      {"", ""},
      {"no number", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(whatsAppNumber(c.phone), c.number) << c.phone;
}
