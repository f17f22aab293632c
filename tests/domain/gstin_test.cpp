// The buyer's GSTIN: shape, state code and check character, as the cashier types it.
#include <gtest/gtest.h>

#include "pos_core/domain/gstin.hpp"

using namespace pos;

// Checks that typed text comes back in one stored form. The last row has blanks and a tab around
// the number and small letters inside it, yet must give the same result as the first.
TEST(Gstin, ValidNumbersFromSeveralStatesAreNormalisedAndNamed) {
  struct Case {
    const char* typed;
    const char* stored;
    const char* state;
  };
  const Case cases[] = {
      {"27AAPFU0939F1ZV", "27AAPFU0939F1ZV", "Maharashtra"},
      {"29AAGCB7383J1Z4", "29AAGCB7383J1Z4", "Karnataka"},
      {"07AAACR5055K1Z9", "07AAACR5055K1Z9", "Delhi"},
      {"33AAACI1195H1ZT", "33AAACI1195H1ZT", "Tamil Nadu"},
      {"19AABCT1332L1ZB", "19AABCT1332L1ZB", "West Bengal"},
      {"  27aapfu0939f1zv \t", "27AAPFU0939F1ZV", "Maharashtra"},  // blanks around, small letters
  };
  for (const Case& c : cases) {
    GstinCheck r = checkGstin(c.typed);
    EXPECT_TRUE(r.valid) << c.typed << ": " << r.error;
    EXPECT_EQ(r.gstin, c.stored) << c.typed;
    // The expected code is cut from the stored form, as its first two characters are the state
    // code: 27 for Maharashtra.
    EXPECT_EQ(r.stateCode, std::string(c.stored).substr(0, 2)) << c.typed;
    EXPECT_EQ(r.stateName, c.state) << c.typed;
  }
}

TEST(Gstin, WrongOnesAreRefusedWithAText) {
  struct Case {
    const char* typed;
    const char* error;
  };
  // The rows that alter an earlier character keep the final V, which then no longer fits, so the
  // more telling message has to win over the one about the last character. The row with a hyphen
  // also breaks the PAN shape, but the letters-and-digits message comes first.
  const Case cases[] = {
      {"27AAPFU0939F1ZW", "The GSTIN's last character does not match: check it for a typing mistake."},
      {"27AAPFU0939F1Z", "A GSTIN has 15 characters; this one has 14."},
      {"40AAPFU0939F1ZV", "The GSTIN starts with 40, which is not a GST state code."},
      {"00AAPFU0939F1ZV", "The GSTIN starts with 00, which is not a GST state code."},
      {"2AAAPFU0939F1ZV", "The GSTIN starts with 2A, which is not a GST state code."},
      {"27AAPF10939F1ZV", "Characters 3 to 12 of a GSTIN are a PAN (five letters, four digits, a letter)."},
      {"27AAPFU09391FZV", "Characters 3 to 12 of a GSTIN are a PAN (five letters, four digits, a letter)."},
      {"27AAPFU0939F0ZV", "Character 13 of a GSTIN is never 0."},
      {"27AAPFU-939F1ZV", "A GSTIN has only letters and digits."},
      {"27AAPFU 939F1ZV", "A GSTIN has only letters and digits."},
      {"   ", "Enter the GSTIN."},
  };
  for (const Case& c : cases) {
    GstinCheck r = checkGstin(c.typed);
    EXPECT_FALSE(r.valid) << c.typed;
    EXPECT_EQ(r.error, c.error) << c.typed;
    EXPECT_TRUE(r.gstin.empty()) << c.typed;
  }
  // Every state code in use is named, and the codes around them are not.
  EXPECT_EQ(gstStateName("38"), "Ladakh");
  EXPECT_EQ(gstStateName("97"), "Other Territory");
  EXPECT_EQ(gstStateName("99"), "Centre Jurisdiction");
  // An unknown code gives a result that tests as false. 98 lies between two named codes, so a
  // plain range test would let it through.
  EXPECT_FALSE(gstStateName("39"));
  EXPECT_FALSE(gstStateName("98"));
}
