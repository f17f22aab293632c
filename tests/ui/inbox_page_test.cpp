// The online-orders inbox in a real window against a scripted server: one card per order with
// the actions its state allows, reject asks for a reason first, and F5 fetches again.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "pos_core/ui/online/inbox_page.hpp"
#include "support/fake_server.hpp"
#include "support/screen_fixture.hpp"
#include "support/ui_support.hpp"

using namespace pos;
using pos::test::dialogShowing;
using pos::test::find;
using pos::test::need;
using pos::test::showsText;
using pos::test::typeKey;
using pos::test::waitForDialog;

namespace {

// A new Swiggy order and a web-store delivery the kitchen is cooking.
const char* kInbox = R"({"enabled": true, "orders": [
  {"id": "on-1", "channel": "swiggy", "number": 1042, "external_ref": "SW-77", "status": "pending",
   "order_type": "delivery", "total": 45000, "items": [{"name": "Thali", "qty": 1}]},
  {"id": "on-2", "channel": "store", "number": 1043, "status": "accepted", "order_type": "delivery",
   "total": 30000, "items": [{"name": "Lassi", "qty": 2}]}
]})";

class InboxTest : public test::ScreenTest {
 protected:
  void SetUp() override {
    fake.reply("GET", "/api/pos/online-orders", 200, kInbox);
    fake.reply("POST", "/api/pos/online-orders/on-1/reject", 200, "{}");
    fake.reply("POST", "/api/pos/online-orders/on-2/status", 200, "{}");
    api.baseUrl = fake.base();
    ScreenTest::SetUp();
  }
  void TearDown() override {
    closeDialogs();
    follows = Subscription();
    window.remove();
    inbox.reset();
    api.closeConnections();
    ScreenTest::TearDown();
  }
  void open() {
    inbox = std::make_unique<ui::InboxPage>(*store, [this] { ++closed; });
    // As the point-of-sale screen does for the screen over it.
    follows = store->subscribe([this](Changes what) { inbox->follow(what); });
    show(*inbox);
    test::pumpUntil([&] { return inbox->cards().size() == 2; });
  }
  // The requests the server saw for this path, oldest first.
  std::vector<test::FakeServer::Seen> asked(const std::string& method, const std::string& path) {
    std::vector<test::FakeServer::Seen> out;
    for (const auto& s : fake.seen())
      if (s.method == method && s.path == path) out.push_back(s);
    return out;
  }

  test::FakeServer fake;
  std::unique_ptr<ui::InboxPage> inbox;
  Subscription follows;
  int closed = 0;
};

}  // namespace

TEST_F(InboxTest, EachCardOffersWhatItsOrderAllows) {
  open();
  const auto cards = inbox->cards();
  EXPECT_EQ(cards[0].number, "#1042");
  EXPECT_EQ(cards[1].number, "#1043");
  EXPECT_TRUE(showsText(*inbox, "#1042"));
  EXPECT_TRUE(showsText(*inbox, "#1043"));
  // The new order is accepted or rejected; the accepted one only goes on to its next step.
  int accepts = 0, rejects = 0;
  test::walk(*inbox, [&](Gtk::Widget& w) {
    auto* b = dynamic_cast<Gtk::Button*>(&w);
    if (!b || !b->get_mapped()) return;
    accepts += b->get_accessible()->get_name() == "Accept";
    rejects += b->get_accessible()->get_name() == "Reject";
  });
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(rejects, 1);
  EXPECT_NE(find(*inbox, "Food ready"), nullptr);
}

TEST_F(InboxTest, RejectAsksForTheReasonAndSendsNothingWhenTheQuestionIsClosed) {
  open();
  // Left with Escape on a keyboard, or with its "Cancel" by touch.
  for (bool touch : {false, true}) {
    need(*inbox, "Reject").clicked();
    Gtk::Window& asking = waitForDialog("Reject order");
    if (touch) need(asking, "Cancel").clicked();
    else typeKey(asking, GDK_KEY_Escape);
    test::pumpUntil([&] { return dialogShowing("Reject order") == nullptr; });
  }
  test::drain();
  EXPECT_TRUE(asked("POST", "/api/pos/online-orders/on-1/reject").empty());

  need(*inbox, "Reject").clicked();
  Gtk::Window& question = waitForDialog("Reject order");
  need<Gtk::Entry>(question, "Reject order").set_text("Out of thali");
  need(question, "Reject").clicked();
  test::pumpUntil([&] { return !asked("POST", "/api/pos/online-orders/on-1/reject").empty(); });
  EXPECT_NE(asked("POST", "/api/pos/online-orders/on-1/reject")[0].body.find("Out of thali"), std::string::npos);
}

TEST_F(InboxTest, TheNextStepIsSentAndF5AndEscapeWorkFromTheKeyboard) {
  open();
  need(*inbox, "Food ready").clicked();
  test::pumpUntil([&] { return !asked("POST", "/api/pos/online-orders/on-2/status").empty(); });
  EXPECT_NE(asked("POST", "/api/pos/online-orders/on-2/status")[0].body.find("\"ready\""), std::string::npos);

  const size_t fetches = asked("GET", "/api/pos/online-orders").size();
  inbox->focusFirst();
  typeKey(window, GDK_KEY_F5);
  test::pumpUntil([&] { return asked("GET", "/api/pos/online-orders").size() > fetches; });
  typeKey(window, GDK_KEY_Escape);
  EXPECT_EQ(closed, 1);
}
