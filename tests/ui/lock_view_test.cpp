// The lock screen's and the PIN pad's rules without a display: the mask, what each key does,
// who gets a card, who may approve, and the title.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pos_core/ui/lock/lock_view.hpp"
#include "pos_core/ui/widgets/pin_pad_view.hpp"

using namespace pos;
using namespace pos::ui;

namespace {

// Presses the keys in turn; returns how many of the presses asked for the PIN to be checked.
int pressAll(PinPadState& state, const std::vector<std::string>& keys) {
  // The state is changed in place, so a later key meets the busy flag that an earlier OK set: 1,
  // 2, 3, 4, OK, OK counts one submit, not two.
  int submits = 0;
  for (const auto& k : keys)
    if (pressKey(state, k) == PinEffect::submit) ++submits;
  return submits;
}

const std::string kBack = kPinBackspace;

}  // namespace

// The four dots stand only for an empty pad. The mask is not padded to four, so a single digit
// gives a single bullet.
TEST(PinPadView, MaskShowsDotsWhileEmptyThenOneBulletPerDigit) {
  struct Case {
    std::string digits;
    std::string mask;
  };
  const Case cases[] = {
      {"", "\u00B7\u00B7\u00B7\u00B7"},
      {"7", "\u2022"},
      {"1234", "\u2022\u2022\u2022\u2022"},
      {"12345678", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
  };
  for (const auto& c : cases) EXPECT_EQ(pinMask(c.digits), c.mask) << c.digits;
}

TEST(PinPadView, KeysChangeTheDigitsWithinFourToEight) {
  struct Case {
    const char* what;
    // Digits, then the busy flag; {} is an empty pad that is not checking anything.
    PinPadState start;
    std::vector<std::string> keys;
    std::string digits;
    bool busy;
    int submits;
  };
  // A refused key leaves the digits as they were: the ninth press is dropped instead of pushing
  // out the first. The key "12" is refused whole, or the digits would become "1212".
  const Case cases[] = {
      {"digits append", {}, {"1", "0", "9"}, "109", false, 0},
      {"OK after three digits does nothing", {}, {"1", "2", "3", "OK"}, "123", false, 0},
      {"OK after four digits submits", {}, {"1", "2", "3", "4", "OK"}, "1234", true, 1},
      {"OK with eight digits submits", {"12345678", false}, {"OK"}, "12345678", true, 1},
      {"nine presses hold eight", {}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "12345678", false, 0},
      {"backspace removes the last digit", {"1234", false}, {kBack}, "123", false, 0},
      {"backspace on nothing does nothing", {}, {kBack, kBack, "5"}, "5", false, 0},
      {"busy ignores digits, backspace and OK", {"1234", true}, {"5", kBack, "OK"}, "1234", true, 0},
      {"a second OK while checking is ignored", {}, {"1", "2", "3", "4", "OK", "OK"}, "1234", true, 1},
      {"keys that are not on the pad do nothing", {"12", false}, {"a", "12", "", "\u2022"}, "12", false, 0},
  };
  for (const auto& c : cases) {
    PinPadState state = c.start;
    int submits = pressAll(state, c.keys);
    EXPECT_EQ(state.digits, c.digits) << c.what;
    EXPECT_EQ(state.busy, c.busy) << c.what;
    EXPECT_EQ(submits, c.submits) << c.what;
  }
}

// finishSubmit() ends the busy state either way and empties the digits only on a refusal. The
// second attempt alone would not show leftover digits, because "12344321" is eight long and would
// submit too; the check for "" does.
TEST(PinPadView, ARefusedPinIsClearedAndTheNextAttemptStartsAtOnce) {
  PinPadState refused{"1234", true};
  finishSubmit(refused, false);
  EXPECT_EQ(refused.digits, "");
  EXPECT_FALSE(refused.busy);
  EXPECT_EQ(pressAll(refused, {"4", "3", "2", "1", "OK"}), 1);

  PinPadState accepted{"1234", true};
  finishSubmit(accepted, true);
  EXPECT_EQ(accepted.digits, "1234");
  EXPECT_FALSE(accepted.busy);
}

TEST(LockView, CardsAreThePeopleWithAPinInListOrder) {
  // Only a has_pin of boolean false takes a person out: null, 0, the text "false" and a missing
  // key all leave the card in. The entry that is no object is skipped. An empty, null or missing
  // role_name falls back to role, and to "" when that gives nothing either.
  Json staff = Json::parse(R"([
    {"id": "u1", "name": "asha", "role": "cashier", "role_name": "Cashier", "has_pin": true},
    {"id": "u2", "name": "Bina", "role": "manager", "has_pin": false},
    {"id": "u3", "name": "Chetan", "role": "waiter"},
    {"id": "u4", "name": "Dev", "role_name": "", "role": "owner", "has_pin": null},
    {"id": "u5", "name": "", "has_pin": "false"},
    {"id": "u6", "name": "\u00C9mile", "role_name": "Chef", "role": "kitchen", "has_pin": 0},
    {"id": "u7", "name": "\u091C\u094D\u092F\u094B\u0924\u093F", "role_name": null, "role": null},
    "not a person"
  ])");
  // Id, initial, name, role. The initial is the first whole character, upper-cased where the
  // script has capitals, not the first byte: the accented E takes two bytes in UTF-8. An empty
  // name gives "?".
  const std::vector<StaffCard> want = {
      {"u1", "A", "asha", "Cashier"},
      {"u3", "C", "Chetan", "waiter"},
      {"u4", "D", "Dev", "owner"},
      {"u5", "?", "", ""},
      {"u6", "\u00C9", "\u00C9mile", "Chef"},
      {"u7", "\u091C", "\u091C\u094D\u092F\u094B\u0924\u093F", ""},
  };
  EXPECT_EQ(lockCards(staff), want);
  EXPECT_TRUE(lockCards(Json()).empty());
}

TEST(LockView, TheSignedInPersonIsNeverTheirOwnApprover) {
  Json staff = Json::parse(R"([
    {"id": "u1", "name": "Asha", "role": "cashier", "role_name": "Cashier"},
    {"id": "u2", "name": "Bina", "role": "manager", "role_name": "Manager", "has_pin": false},
    {"id": "u3", "name": "Chetan", "role": "owner"},
    {"id": "u4", "name": "Dev", "role_name": "Manager", "has_pin": true}
  ])");
  struct Case {
    const char* what;
    Json signedIn;
    std::vector<std::string> ids;
  };
  // People are matched by id alone, and roles are not looked at: with Dev signed in, Asha is
  // offered although she is a cashier. Bina is missing from each list because her has_pin is
  // false.
  const Case cases[] = {
      {"Asha signed in", Json{{"id", "u1"}, {"name", "Asha"}}, {"u3", "u4"}},
      {"Dev signed in", Json{{"id", "u4"}}, {"u1", "u3"}},
      {"nobody signed in", Json(), {"u1", "u3", "u4"}},
      {"someone not on the list", Json{{"id", "u9"}}, {"u1", "u3", "u4"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& row : approverRows(staff, c.signedIn)) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids) << c.what;
  }
  // An approver row names the role by its display name only.
  const std::vector<ApproverRow> rows = approverRows(staff, Json{{"id", "u1"}});
  ASSERT_EQ(rows.size(), 2u);
  // Chetan has the role "owner" but no role_name, so his row leaves the role empty, where
  // lockCards() would show "owner".
  EXPECT_EQ(rows[0], (ApproverRow{"u3", "Chetan", ""}));
  EXPECT_EQ(rows[1], (ApproverRow{"u4", "Dev", "Manager"}));
}

TEST(LockView, TitleNamesTheOutletWhenItHasAName) {
  struct Case {
    const char* what;
    Json boot;
    std::string title;
  };
  // A missing or non-text name is no error: the title keeps its separator and the space after it.
  const Case cases[] = {
      {"named outlet", Json{{"outlet", {{"name", "Spice Route"}}}}, "Quillo \u00B7 Spice Route"},
      {"outlet without a name", Json{{"outlet", {{"id", "o1"}}}}, "Quillo \u00B7 "},
      {"name that is not text", Json{{"outlet", {{"name", 7}}}}, "Quillo \u00B7 "},
      {"no bootstrap yet", Json(), "Quillo \u00B7 "},
  };
  for (const auto& c : cases) EXPECT_EQ(lockTitle(c.boot), c.title) << c.what;
}
