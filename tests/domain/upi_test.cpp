/*
 * Checks the links a customer is given: the UPI payment link, the address of the electronic bill
 * and the WhatsApp message that carries it. Links are compared as whole strings, so the order of
 * the parameters and the encoding are fixed too. A bad UPI ID or amount is refused with an
 * exception, whereas optional parts that are empty are simply left out.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pos_core/domain/money.hpp"
#include "pos_core/domain/upi.hpp"

using namespace pos;

// After trimming, the name before the at-sign has 2 to 256 characters and the handle 2 to 65,
// starting with a letter. The long rows stand on either side of each upper limit: b and 64 more
// make 65, which passes, and one more fails.
TEST(Upi, VpaCheck) {
  struct Case {
    std::optional<std::string> vpa;
    bool valid;
  } cases[] = {
      {"shop.name-1@okbank", true},
      {"  shop@upi  ", true},
      {"ab@cd", true},
      {"a@upi", false},          // one character before the at-sign
      {"shop@1bank", false},     // handle must start with a letter
      {"shop@u", false},         // handle needs two characters
      {"shop@upi@x", false},
      {"shop upi@bank", false},
      {"shop@ok_bank", false},
      {"shopupi", false},
      {"", false},
      {std::nullopt, false},
      {std::string(256, 'a') + "@upi", true},
      {std::string(257, 'a') + "@upi", false},
      {"ab@b" + std::string(64, 'c'), true},
      {"ab@b" + std::string(65, 'c'), false},
  };
  for (const auto& c : cases) {
    // The view points into the row's own string, which outlives the call. Keeping it optional lets
    // a missing ID be tested apart from an empty one.
    std::optional<std::string_view> vpa;
    if (c.vpa) vpa = *c.vpa;
    EXPECT_EQ(isValidVpa(vpa), c.valid) << (c.vpa ? *c.vpa : "none");
  }
}

TEST(Upi, PaymentLinkOfTheReceipt) {
  EXPECT_EQ(buildUpiIntent(45000, "Bill A/24-25/000012", "Cafe Blue", "A/24-25/000012", "shop@upi"),
            "upi://pay?pa=shop%40upi&pn=Cafe%20Blue&am=450.00&cu=INR&tn=Bill%20A%2F24-25%2F000012"
            "&tr=A%2F24-25%2F000012");
}

// Texts are cut before they are encoded, so the limits count UTF-16 units and not the longer
// percent codes. Payee 50, note 80, reference 35: 49 letters and an emoji make 51 units, so the
// emoji goes. An empty note or reference drops its whole parameter.
TEST(Upi, OptionalPartsAndCuts) {
  struct Case {
    const char* what;
    std::string note, payee;
    std::optional<std::string> ref;
    std::string expect;
  } cases[] = {
      {"empty note, no reference", "", "Cafe", std::nullopt, "upi://pay?pa=shop%40upi&pn=Cafe&am=0.01&cu=INR"},
      {"empty reference", "n", "Cafe", "", "upi://pay?pa=shop%40upi&pn=Cafe&am=0.01&cu=INR&tn=n"},
      {"payee trimmed", "", "  Cafe  ", std::nullopt, "upi://pay?pa=shop%40upi&pn=Cafe&am=0.01&cu=INR"},
      {"payee cut to 50", "", std::string(60, 'x'), std::nullopt,
       "upi://pay?pa=shop%40upi&pn=" + std::string(50, 'x') + "&am=0.01&cu=INR"},
      {"a pair at the cut is left out whole", "", std::string(49, 'x') + "\U0001F600", std::nullopt,
       "upi://pay?pa=shop%40upi&pn=" + std::string(49, 'x') + "&am=0.01&cu=INR"},
      {"note cut to 80", std::string(90, 'n'), "C", std::nullopt,
       "upi://pay?pa=shop%40upi&pn=C&am=0.01&cu=INR&tn=" + std::string(80, 'n')},
      {"reference cut to 35", "", "C", std::string(40, 'r'),
       "upi://pay?pa=shop%40upi&pn=C&am=0.01&cu=INR&tr=" + std::string(35, 'r')},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> ref;
    if (c.ref) ref = *c.ref;
    // The ID is given with blanks around it and expected without them in each link. The amount of
    // 1 paisa is the smallest one accepted and prints as 0.01.
    EXPECT_EQ(buildUpiIntent(1, c.note, c.payee, ref, " shop@upi "), c.expect) << c.what;
  }
}

TEST(Upi, Refusals) {
  // Returns the refusal's text, or an empty string if the link was built, which then fails the
  // comparison.
  auto message = [](int64_t amount, const char* vpa) -> std::string {
    try {
      buildUpiIntent(amount, "n", "p", std::nullopt, vpa);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message(100, "a@upi"), "Invalid UPI ID (VPA)");
  EXPECT_EQ(message(0, "shop@upi"), "UPI amount must be positive");
  EXPECT_EQ(message(-100, "shop@upi"), "UPI amount must be positive");
  EXPECT_EQ(message(0, "bad"), "Invalid UPI ID (VPA)");  // the VPA is checked first
}

// However many slashes end the base, exactly one stands before b, and a path in the base such as
// /pos is kept.
TEST(Ebill, LinkFromBase) {
  Json invoice{{"id", "i1"}, {"public_token", "Ab3dEf6hIj9kLm2N"}};
  struct Case {
    const char* base;
    const char* link;
  } cases[] = {
      {"https://bills.example.in", "https://bills.example.in/b/Ab3dEf6hIj9kLm2N"},
      {"https://bills.example.in/", "https://bills.example.in/b/Ab3dEf6hIj9kLm2N"},
      {"https://bills.example.in//", "https://bills.example.in/b/Ab3dEf6hIj9kLm2N"},
      {"http://127.0.0.1:8787/pos/", "http://127.0.0.1:8787/pos/b/Ab3dEf6hIj9kLm2N"},
  };
  for (const auto& c : cases) EXPECT_EQ(ebillUrl(invoice, c.base), c.link) << c.base;
  EXPECT_EQ(ebillUrl(Json{{"id", "i1"}}, "https://x.in"), "https://x.in/b/null");
}

// Blanks, hyphens and the plus sign are dropped. Ten digits get the country code 91 in front, a
// leading 0 before ten digits gives way to it, and a number that already has it is left as it is.
// With no phone, nothing follows the base.
TEST(WhatsApp, PhoneDigits) {
  struct Case {
    const char* phone;
    const char* digits;
  } cases[] = {
      {"98450 12345", "919845012345"},
      {"98450-12345", "919845012345"},
      {"+91 98450 12345", "919845012345"},
      {"09845012345", "919845012345"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string link = buildWhatsAppShare("A/24-25/000012", "Cafe Blue", c.phone, "₹464.00", "https://x.in/b/t",
                                          "https://wa.me/");
    // Only the part before the question mark is compared, so the message text may change without
    // touching this test.
    EXPECT_EQ(link.substr(0, link.find('?')), std::string("https://wa.me/") + c.digits) << c.phone;
  }
}

// The amount arrives already formatted and is encoded like the rest, so the rupee sign becomes its
// three UTF-8 bytes. The three lines of the message are joined by %0A, an encoded line feed.
TEST(WhatsApp, MessageLink) {
  std::string link = buildWhatsAppShare("A/24-25/000012", "Cafe Blue", "9845012345", formatINR(46400),
                                        "https://x.in/b/Ab3d", "https://wa.me/");
  EXPECT_EQ(link,
            "https://wa.me/919845012345?text=Thank%20you%20for%20visiting%20Cafe%20Blue!%0A"
            "Bill%20A%2F24-25%2F000012%3A%20%E2%82%B9464.00%0A"
            "View%20your%20GST%20bill%3A%20https%3A%2F%2Fx.in%2Fb%2FAb3d");
  // The default base is the build setting.
  EXPECT_EQ(buildWhatsAppShare("N", "O", "9845012345", "A", "L").rfind(QUILLO_WHATSAPP_BASE "919845012345?text=", 0),
            0u);
}
