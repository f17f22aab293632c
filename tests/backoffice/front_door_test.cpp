// What a hostile or broken client can do to the back office's front door: guess passwords and
// pairing codes from many places or in many spellings. A client address other than 127.0.0.1
// is another loopback address the client binds to.
#include <functional>

#include "tests/backoffice/server_fixture.hpp"

namespace bo_test {
namespace {

// The status of a direct call to the back office: 200 for a reply, else the refusal's.
int statusOf(const std::function<Json()>& call) {
  try {
    call();
    return 200;
  } catch (const backoffice::ApiFailure& f) {
    return f.status;
  }
}

// ---- sign-in and pairing limits ----

TEST(BackofficeFrontDoor, WrongPasswordsCountForTheAccountHoweverTheEmailIsSpelt) {
  TestServer s;
  auto demo = backoffice::Backoffice::demoLogin();
  const std::string spellings[] = {"OWNER@SPICEROUTE.IN", "Owner@SpiceRoute.in", "oWnEr@sPiCeRoUtE.iN",
                                   "owner@Spiceroute.IN", "OWNER@spiceroute.in"};
  ASSERT_NE(spellings[0], demo.email);
  // Each guess from its own address, so only the account's count can stop them.
  for (int i = 0; i < 10; ++i) {
    Json guess{{"email", spellings[i % 5]}, {"password", "guess-" + std::to_string(i)}};
    EXPECT_EQ(statusOf([&] { return s.bo->login(guess, "10.0.0." + std::to_string(i)); }), 422) << i;
  }
  for (const std::string& email : {spellings[1], demo.email}) {
    Json right{{"email", email}, {"password", demo.password}};
    EXPECT_EQ(statusOf([&] { return s.bo->login(right, "10.0.1.1"); }), 429) << email;
  }
  // Through HTTP as well, from an address that never guessed.
  Reply locked = s.callFrom("127.0.0.2", "POST", "/api/auth/login",
                            Json{{"email", spellings[2]}, {"password", demo.password}});
  EXPECT_EQ(locked.status, 429) << locked.body;
  EXPECT_EQ(locked.json.value("message", ""), "Too many failed sign-ins. Wait a few minutes and try again.");
}

TEST(BackofficeFrontDoor, WrongPasswordsCountForTheAddressAcrossAccounts) {
  TestServer s;
  auto demo = backoffice::Backoffice::demoLogin();
  Json right{{"email", demo.email}, {"password", demo.password}};
  // A different account every time, so only the address's count can stop them.
  for (int i = 0; i < 20; ++i) {
    Json guess{{"email", "person" + std::to_string(i) + "@example.com"}, {"password", "guess"}};
    Reply r = s.callFrom("127.0.0.2", "POST", "/api/auth/login", guess);
    ASSERT_EQ(r.status, 422) << i << ": " << r.body;
  }
  EXPECT_EQ(s.callFrom("127.0.0.2", "POST", "/api/auth/login", right).status, 429);
  // The owner elsewhere is not held up, and signing in does not reopen the guessing address.
  Reply owner = s.callFrom("127.0.0.3", "POST", "/api/auth/login", right);
  EXPECT_EQ(owner.status, 200) << owner.body;
  EXPECT_EQ(statusOf([&] { return s.bo->login(right, "127.0.0.2"); }), 429);
}

TEST(BackofficeFrontDoor, WrongPairingCodesFromOneAddressDoNotStopTheOthers) {
  TestServer s;
  for (int i = 0; i < 20; ++i) {
    Reply r = s.callFrom("127.0.0.2", "POST", "/api/pos/pair", Json{{"code", "guess-" + std::to_string(i)}});
    ASSERT_EQ(r.status, 422) << i << ": " << r.body;
  }
  std::string code = s.bo->newPairingCode();
  Reply refused = s.callFrom("127.0.0.2", "POST", "/api/pos/pair", Json{{"code", code}});
  EXPECT_EQ(refused.status, 429) << refused.body;
  // The refusal did not spend the code: the outlet's terminal on another address pairs with it.
  Reply paired = s.callFrom("127.0.0.1", "POST", "/api/pos/pair", Json{{"code", code}});
  EXPECT_EQ(paired.status, 200) << paired.body;
  EXPECT_EQ(statusOf([&] { return s.bo->pair(Json{{"code", s.bo->newPairingCode()}}, "192.168.1.20"); }), 200);
}

TEST(BackofficeFrontDoor, WrongPairingCodesFromManyAddressesMeetACeiling) {
  TestServer s;
  // Guessers that each stay well under the per-address count still cannot try codes without end.
  int guesses = 0, refusedAt = 0;
  for (int addr = 0; addr < 400 && !refusedAt; ++addr) {
    std::string from = "10.2." + std::to_string(addr / 250) + "." + std::to_string(addr % 250);
    for (int k = 0; k < 5 && !refusedAt; ++k) {
      int status = statusOf([&] { return s.bo->pair(Json{{"code", "guess-" + std::to_string(guesses)}}, from); });
      if (status == 429) refusedAt = guesses;
      else ASSERT_EQ(status, 422) << guesses;
      ++guesses;
    }
  }
  ASSERT_GT(refusedAt, 20) << "one address's count must not be the ceiling";
  // At most a thousand guesses in ten minutes: against a million codes, finding one stays out of reach.
  EXPECT_LE(refusedAt, 1000);
}

}  // namespace
}  // namespace bo_test
