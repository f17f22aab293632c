// The lock screen, the PIN pad and the approval and unpair dialogs, driven like a person would:
// buttons found by their accessible names, keys sent through the window.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/store_fixture.hpp"
#include "data/temp_dir.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/ui/shell/dialogs.hpp"
#include "pos_core/ui/lock/lock_page.hpp"
#include "support/fake_server.hpp"
#include "support/main_loop.hpp"
#include "support/store_peer.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::dialogShowing;
using pos::test::showsText;
using pos::test::typeKey;

// The button a person sees under `root` with this accessible name, or nullptr.
static Gtk::Button* button(Gtk::Widget& root, const std::string& name) { return pos::test::find(root, name); }

namespace {

Json sampleBoot() {
  return Json::parse(R"({
    "device": {"id": "dev-1"},
    "outlet": {"id": "out-1", "name": "Spice Route"},
    "staff": [
      {"id": "u1", "name": "Asha", "role": "cashier", "role_name": "Cashier", "has_pin": true},
      {"id": "u2", "name": "Bina", "role": "manager", "role_name": "Manager", "has_pin": false},
      {"id": "u3", "name": "Chetan", "role": "owner"},
      {"id": "u4", "name": "Dev", "role": "manager", "role_name": "Manager", "has_pin": true}
    ]
  })");
}

const char* const kAshaOffline = "Asha has to sign in once while online before working offline.";

class LockScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.open(dir.path);
    store = std::make_unique<PosStore>(db, api, timers, clock);
    in().boot() = sampleBoot();
    in().go(Screen::lock);
    toasts = store->listenToasts([this](const std::string& t) { notices.push_back(t); });
    lock = std::make_unique<ui::LockPage>(*store);
    window.set_default_size(1280, 720);
    window.add(*lock);
    window.show_all();
    lock->refresh(ui::Page::everything());
    lock->shown();
  }
  void TearDown() override {
    window.remove();
    lock.reset();
    store.reset();
    db.close();
  }

  PosStoreTestPeer in() { return PosStoreTestPeer{*store}; }
  Gtk::Button& press(const std::string& name) {
    Gtk::Button* b = button(window, name);
    if (!b) throw std::runtime_error("no button \"" + name + "\" on screen");
    b->clicked();
    return *b;
  }

  test::TempDir dir;
  LocalDb db;
  Api api{"http://127.0.0.1:9"};  // nothing listens: every request fails as offline
  ManualTimers timers;
  test::ManualClock clock;
  std::unique_ptr<PosStore> store;
  Subscription toasts;
  std::vector<std::string> notices;
  Gtk::Window window;
  std::unique_ptr<ui::LockPage> lock;
};

}  // namespace

TEST_F(LockScreenTest, CardsShowThePeopleWithAPinAndFollowTheStaffList) {
  EXPECT_TRUE(showsText(window, "Quillo \u00B7 Spice Route"));
  EXPECT_TRUE(showsText(window, "Who is working?"));
  for (const char* name : {"Asha", "Chetan", "Dev"}) EXPECT_NE(button(window, name), nullptr) << name;
  EXPECT_EQ(button(window, "Bina"), nullptr);
  EXPECT_TRUE(showsText(window, "Cashier"));
  EXPECT_TRUE(showsText(window, "owner"));  // no display name: the role's key
  EXPECT_TRUE(button(window, "Asha")->is_focus());

  // A new staff list arrives while Asha types: her pad, digits and focus stay.
  press("Asha");
  typeKey(window, GDK_KEY_1);
  typeKey(window, GDK_KEY_2);
  in().boot()["staff"].push_back(Json{{"id", "u5"}, {"name", "Esha"}, {"role", "waiter"}});
  in().boot()["outlet"]["name"] = "Spice Route Annex";
  lock->refresh(Change::outlet);
  EXPECT_EQ(lock->pad().digits(), "12");
  EXPECT_TRUE(lock->pad().is_focus());
  EXPECT_TRUE(showsText(window, "Quillo \u00B7 Spice Route Annex"));

  press("Back");
  EXPECT_NE(button(window, "Esha"), nullptr);
  EXPECT_TRUE(button(window, "Asha")->is_focus());
}

// With the keyboard alone: Tab from card to card, Space chooses, the pad takes the digits, and
// Tab reaches the pad's "Back"; Shift-Tab returns to the pad.
TEST_F(LockScreenTest, TabWalksTheCardsAndThePadAndSpaceChooses) {
  test::activate(window);
  ASSERT_TRUE(button(window, "Asha")->is_focus());
  typeKey(window, GDK_KEY_Tab);
  EXPECT_TRUE(button(window, "Chetan")->is_focus());
  typeKey(window, GDK_KEY_Tab);
  EXPECT_TRUE(button(window, "Dev")->is_focus());
  typeKey(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(button(window, "Chetan")->is_focus());
  typeKey(window, GDK_KEY_space);
  test::pumpUntil([&] { return !lock->chosen().is_null(); });
  EXPECT_TRUE(showsText(window, "Hi Chetan, enter your PIN"));
  EXPECT_TRUE(lock->pad().is_focus());
  typeKey(window, GDK_KEY_4);
  typeKey(window, GDK_KEY_Tab);
  EXPECT_TRUE(button(window, "Back")->is_focus());
  typeKey(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(lock->pad().is_focus());
  typeKey(window, GDK_KEY_2);
  EXPECT_EQ(lock->pad().digits(), "42");
  typeKey(window, GDK_KEY_Tab);
  typeKey(window, GDK_KEY_space);
  test::pumpUntil([&] { return lock->chosen().is_null(); });
  EXPECT_TRUE(button(window, "Chetan")->is_focus());
}

TEST_F(LockScreenTest, APersonsPadTakesKeysAndButtonsAndBackReturnsToTheCards) {
  press("Asha");
  EXPECT_TRUE(showsText(window, "Hi Asha, enter your PIN"));
  EXPECT_FALSE(showsText(window, "Who is working?"));
  EXPECT_TRUE(showsText(window, "\u00B7\u00B7\u00B7\u00B7"));

  typeKey(window, GDK_KEY_1);
  typeKey(window, GDK_KEY_KP_2);
  press("3");
  typeKey(window, GDK_KEY_BackSpace);
  typeKey(window, GDK_KEY_3);
  EXPECT_EQ(lock->pad().digits(), "123");
  EXPECT_TRUE(showsText(window, "\u2022\u2022\u2022"));
  typeKey(window, GDK_KEY_Return);  // three digits are not a PIN yet
  EXPECT_FALSE(lock->pad().busy());
  EXPECT_EQ(lock->pad().digits(), "123");

  press("Back");
  EXPECT_TRUE(lock->chosen().is_null());
  EXPECT_TRUE(showsText(window, "Who is working?"));
  press("Chetan");
  EXPECT_TRUE(showsText(window, "Hi Chetan, enter your PIN"));
  EXPECT_EQ(lock->pad().digits(), "");
}

TEST_F(LockScreenTest, AFailedSignInKeepsThePersonAndClearsTheDigits) {
  press("Asha");
  for (guint k : {GDK_KEY_1, GDK_KEY_2, GDK_KEY_3, GDK_KEY_4}) typeKey(window, k);
  press("OK");
  EXPECT_TRUE(lock->pad().busy());
  typeKey(window, GDK_KEY_5);  // ignored while the PIN is checked
  EXPECT_EQ(lock->pad().digits(), "1234");

  test::pumpUntil([&] { return !lock->pad().busy() && !notices.empty(); });
  EXPECT_EQ(notices, std::vector<std::string>{kAshaOffline});
  EXPECT_EQ(lock->pad().digits(), "");
  EXPECT_TRUE(showsText(window, "Hi Asha, enter your PIN"));
  EXPECT_TRUE(showsText(window, "\u00B7\u00B7\u00B7\u00B7"));
  EXPECT_EQ(lock->chosen()["id"], "u1");
  EXPECT_EQ(store->screen(), Screen::lock);
  EXPECT_TRUE(store->staff().is_null());
}

// After five wrong PINs in a row the pad says how long it waits, takes no key meanwhile, counts
// down as the store's clock moves, and then takes the right PIN.
TEST_F(LockScreenTest, FiveWrongPinsMakeThePadWaitAndSayForHowLong) {
  using std::chrono::seconds;
  // Asha signed in online before: her PIN is checked against the kept hash while offline.
  const std::string hash = test::drive(PosStore::pinHash("1357", "dev-1u1"), 20000);
  db.setKvJson("pin:u1", Json{{"hash", hash}, {"staff", Json{{"id", "u1"}, {"name", "Asha"}}}});
  // The page follows the store as the application makes it.
  Subscription follow = store->subscribe([this](Changes what) { lock->refresh(what); });
  press("Asha");
  auto tryPin = [&](const char* pin) {
    for (const char* d = pin; *d; ++d) press(std::string(1, *d));
    press("OK");
    test::pumpUntil([&] { return !lock->pad().busy(); }, 20000);
    test::drain();
  };
  for (int i = 1; i <= 4; ++i) {
    tryPin("2468");
    EXPECT_EQ(lock->pad().wait(), "") << i;
  }
  tryPin("2468");
  EXPECT_EQ(lock->pad().wait(), "Too many wrong PINs. Try again in 30 s.");
  EXPECT_TRUE(showsText(window, "Too many wrong PINs. Try again in 30 s."));
  press("1");
  typeKey(window, GDK_KEY_3);
  EXPECT_EQ(lock->pad().digits(), "") << "no key counts while the pad waits";
  EXPECT_FALSE(button(window, "OK")->is_sensitive());

  // Back to the cards and on to the pad again: the wait is the terminal's, not the person's.
  press("Back");
  press("Dev");
  EXPECT_EQ(lock->pad().wait(), "Too many wrong PINs. Try again in 30 s.");

  clock.shift(seconds(25));
  lock->refresh(ui::Page::everything());
  EXPECT_EQ(lock->pad().wait(), "Too many wrong PINs. Try again in 5 s.");
  clock.shift(seconds(5));
  lock->refresh(ui::Page::everything());
  EXPECT_EQ(lock->pad().wait(), "");
  EXPECT_TRUE(button(window, "OK")->is_sensitive());
  press("Back");
  press("Asha");
  tryPin("1357");
  EXPECT_EQ(store->staff()["id"], "u1");
}

const char* const kUnpairQuestion = "Unpair this device? Unsynced data on it will be lost.";

// Chooses "Unpair device" in the lock screen's menu and waits for the question.
static Gtk::Window& askToUnpair(Gtk::Window& window) {
  auto* menu = dynamic_cast<Gtk::MenuButton*>(button(window, "Menu"));
  if (!menu || !menu->get_popup()) throw std::runtime_error("no menu");
  Gtk::MenuItem* unpair = nullptr;
  for (Gtk::Widget* item : menu->get_popup()->get_children())
    if (item->get_accessible()->get_name() == "Unpair device") unpair = dynamic_cast<Gtk::MenuItem*>(item);
  if (!unpair) throw std::runtime_error("no \"Unpair device\" in the menu");
  unpair->activate();
  test::pumpUntil([&] { return dialogShowing(kUnpairQuestion) != nullptr; });
  return *dialogShowing(kUnpairQuestion);
}

TEST_F(LockScreenTest, UnpairingAsksFirstAndNamesWhatItDoes) {
  struct Case {
    const char* what;
    std::function<void(Gtk::Window&)> answer;
  };
  const Case cases[] = {
      {"Cancel", [](Gtk::Window& d) { button(d, "Cancel")->clicked(); }},
      {"Escape", [](Gtk::Window& d) { typeKey(d, GDK_KEY_Escape); }},
      {"closing the window", [](Gtk::Window& d) { gtk_window_close(d.gobj()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gtk::Window& dialog = askToUnpair(window);
    EXPECT_EQ(dialog.get_transient_for(), &window);
    EXPECT_NE(button(dialog, "Unpair"), nullptr);
    EXPECT_EQ(button(dialog, "OK"), nullptr);
    c.answer(dialog);
    test::pumpUntil([&] { return dialogShowing(kUnpairQuestion) == nullptr; });
    test::pumpFor(20);
    EXPECT_EQ(dialogShowing("Unpair device"), nullptr);
    EXPECT_EQ(store->screen(), Screen::lock);
  }
  EXPECT_FALSE(store->boot().is_null());
}

// The approval dialog against a scripted server: PIN 2222 is Chetan's approval, any other PIN
// is refused.
class ApprovalTest : public LockScreenTest {
 protected:
  void SetUp() override {
    fake.server().Post("/api/pos/approve", [](const httplib::Request& req, httplib::Response& res) {
      Json body = Json::parse(req.body);
      if (body["pin"] == "2222" && body["user_id"] == "u3") {
        res.set_content(R"({"staff": {"id": "u3", "name": "Chetan", "abilities": ["*"]}})", "application/json");
      } else {
        res.status = 422;
        res.set_content(R"({"message": "Wrong PIN."})", "application/json");
      }
    });
    api.baseUrl = fake.base();
    LockScreenTest::SetUp();
    in().staff() = Json{{"id", "u1"}, {"name", "Asha"}};
  }
  void TearDown() override {
    api.closeConnections();
    LockScreenTest::TearDown();
  }

  Gtk::Window& approvalDialog() {
    test::pumpUntil([&] { return dialogShowing("Manager approval") != nullptr; });
    return *dialogShowing("Manager approval");
  }

  test::FakeServer fake;
};

TEST_F(ApprovalTest, ARejectedPinStaysWithTheApproverAndTheRightOneGivesTheirRecord) {
  Task<std::optional<Json>> asking = ui::askApproval(*lock, *store, 2500);
  Gtk::Window& dialog = approvalDialog();
  EXPECT_EQ(dialog.get_transient_for(), &window);
  // Asha is signed in and Bina has no PIN: neither can approve.
  EXPECT_EQ(button(dialog, "Asha"), nullptr);
  EXPECT_EQ(button(dialog, "Bina"), nullptr);
  EXPECT_NE(button(dialog, "Dev"), nullptr);

  button(dialog, "Chetan")->clicked();
  EXPECT_TRUE(showsText(dialog, "Chetan: PIN"));
  for (guint k : {GDK_KEY_1, GDK_KEY_1, GDK_KEY_1, GDK_KEY_1, GDK_KEY_Return}) typeKey(dialog, k);
  test::pumpUntil([&] { return !notices.empty() && !showsText(dialog, "\u2022\u2022\u2022\u2022"); });
  EXPECT_EQ(notices, std::vector<std::string>{"Wrong PIN."});
  EXPECT_FALSE(asking.done());
  EXPECT_TRUE(dialog.get_visible());
  EXPECT_TRUE(showsText(dialog, "Chetan: PIN"));
  EXPECT_TRUE(showsText(dialog, "\u00B7\u00B7\u00B7\u00B7"));

  // Back shows the list again; choosing Chetan anew starts from an empty pad.
  button(dialog, "Back")->clicked();
  EXPECT_FALSE(showsText(dialog, "Chetan: PIN"));
  button(dialog, "Chetan")->clicked();
  for (const char* key : {"2", "2", "2", "2", "OK"}) button(dialog, key)->clicked();
  std::optional<Json> approver = test::drive(asking);
  ASSERT_TRUE(approver.has_value());
  EXPECT_EQ((*approver)["id"], "u3");
  EXPECT_EQ((*approver)["abilities"], Json::array({"*"}));
  EXPECT_EQ(dialogShowing("Manager approval"), nullptr);

  test::pumpUntil([&] { return fake.seen().size() == 2; });
  std::vector<Json> asked;
  for (const auto& seen : fake.seen()) asked.push_back(Json::parse(seen.body));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["user_id"], "u3");
  EXPECT_EQ(asked[1]["discount_bps"], 2500);
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(ApprovalTest, ClosingTheDialogGivesNothing) {
  struct Case {
    const char* what;
    std::function<void(Gtk::Window&)> close;
  };
  const Case cases[] = {
      {"Escape on the list", [](Gtk::Window& d) { typeKey(d, GDK_KEY_Escape); }},
      {"Escape on the pad",
       [](Gtk::Window& d) {
         button(d, "Dev")->clicked();
         typeKey(d, GDK_KEY_7);
         typeKey(d, GDK_KEY_Escape);
       }},
      {"closing the window", [](Gtk::Window& d) { gtk_window_close(d.gobj()); }},
      {"Cancel on the list", [](Gtk::Window& d) { button(d, "Cancel")->clicked(); }},
      {"Cancel on the pad",
       [](Gtk::Window& d) {
         button(d, "Dev")->clicked();
         button(d, "Cancel")->clicked();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Task<std::optional<Json>> asking = ui::askApproval(*lock, *store, 1500);
    // It says what it is and what is asked, inside the dialog.
    EXPECT_TRUE(showsText(approvalDialog(), "Manager approval"));
    EXPECT_TRUE(showsText(approvalDialog(), "A discount of 15% needs another person's approval."));
    c.close(approvalDialog());
    EXPECT_FALSE(test::drive(asking).has_value()) << c.what;
    EXPECT_EQ(dialogShowing("Manager approval"), nullptr) << c.what;
  }
  EXPECT_TRUE(fake.seen().empty());
}

// Unpairing takes the PIN of an owner or a manager, checked by the server for "device.unpair";
// only they are listed, and "Cancel" on the PIN leaves the terminal paired.
TEST_F(ApprovalTest, UnpairingTakesAnOwnersOrAManagersPin) {
  in().staff() = nullptr;  // the lock screen: nobody is signed in
  for (bool approve : {false, true}) {
    SCOPED_TRACE(approve ? "approved" : "cancelled");
    button(askToUnpair(window), "Unpair")->clicked();
    test::pumpUntil([&] { return dialogShowing("Unpair device") != nullptr; });
    Gtk::Window& dialog = *dialogShowing("Unpair device");
    EXPECT_TRUE(showsText(dialog, "An owner or a manager approves with their PIN."));
    EXPECT_NE(button(dialog, "Chetan"), nullptr);  // the owner
    EXPECT_NE(button(dialog, "Dev"), nullptr);     // a manager
    EXPECT_EQ(button(dialog, "Asha"), nullptr);    // a cashier
    if (!approve) {
      button(dialog, "Cancel")->clicked();
    } else {
      button(dialog, "Chetan")->clicked();
      for (guint k : {GDK_KEY_2, GDK_KEY_2, GDK_KEY_2, GDK_KEY_2, GDK_KEY_Return}) typeKey(dialog, k);
    }
    test::pumpUntil([&] { return dialogShowing("Unpair device") == nullptr; });
    test::pumpUntil([&] { return store->screen() == (approve ? Screen::setup : Screen::lock); });
  }
  ASSERT_EQ(fake.seen().size(), 1u);
  Json asked = Json::parse(fake.seen()[0].body);
  EXPECT_EQ(asked["ability"], "device.unpair");
  EXPECT_EQ(asked["user_id"], "u3");
  EXPECT_TRUE(store->boot().is_null());
  EXPECT_TRUE(notices.empty());
}
