// The sync chip's words and dot, and the setup screen's fields, without a display.
#include <gtest/gtest.h>

#include "pos_core/ui/settings/settings_view.hpp"
#include "pos_core/ui/setup/setup_view.hpp"
#include "pos_core/ui/widgets/sync_chip_view.hpp"

using namespace pos::ui;

// Feeds plain values to the view functions and compares the returned words, dot and flags with
// literals, so no widget or main loop is needed. Table rows set neighbouring cases side by side,
// so a changed rule shows up as the one row that breaks.
TEST(SyncChipView, TextAndDotFollowTheLinkAndTheQueues) {
  // Only its presence matters here: without it, an online chip with empty queues turns from green
  // to orange. Failed entries add words but leave the dot alone, and offline is red whatever the
  // queues hold.
  const std::optional<std::string> once = "2026-03-05T13:10:00Z";
  struct Case {
    bool online;
    int pending, dead;
    std::optional<std::string> last;
    const char* text;
    SyncDot dot;
  } cases[] = {
      {true, 0, 0, once, "Synced", SyncDot::green},
      {true, 0, 0, std::nullopt, "Not synced yet", SyncDot::orange},
      {true, 3, 1, once, "Syncing 3 \u00B7 1 failed", SyncDot::orange},
      {true, 0, 2, once, "Synced \u00B7 2 failed", SyncDot::green},
      {false, 0, 0, once, "Offline", SyncDot::red},
      {false, 2, 0, std::nullopt, "Offline \u00B7 2 queued", SyncDot::red},
      {false, 5, 4, once, "Offline \u00B7 5 queued \u00B7 4 failed", SyncDot::red},
  };
  for (const auto& c : cases) {
    SyncChipView v = syncChipView(c.online, c.pending, c.dead, c.last);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.dot, c.dot) << c.text;
  }
}

// The chip and the settings screen tell of the last sync in the same words, from the same time.
TEST(SyncChipView, TellsTheLastSyncAsTheSettingsScreenDoes) {
  // A fixed zone keeps the result independent of the machine: 13:10 UTC plus 5:30 is 18:40. GLib
  // returns null for a zone it cannot load, hence the assertion.
  GTimeZone* india = g_time_zone_new_identifier("Asia/Kolkata");
  ASSERT_NE(india, nullptr);
  struct Case {
    std::optional<std::string> last;
    const char* said;
  } cases[] = {
      {std::nullopt, "Not synced yet"},
      {std::string("2026-03-05T13:10:00Z"), "Last sync 05/03 18:40"},
  };
  for (const Case& c : cases)
    for (bool online : {true, false}) {
      EXPECT_EQ(syncChipView(online, 0, 0, c.last, india).lastSync, c.said);
      EXPECT_EQ(syncTile(0, 0, c.last, india).second, c.said);
    }
  g_time_zone_unref(india);
}

TEST(SetupView, CountButtonAndMode) {
  // An empty code still leaves the button enabled; only the busy flag disables it.
  SetupView idle = setupView(false, "", false);
  EXPECT_EQ(idle.codeCount, "0/6");
  EXPECT_EQ(idle.button, "Connect");
  EXPECT_TRUE(idle.buttonEnabled);
  EXPECT_FALSE(idle.ownerMode);
  SetupView busy = setupView(true, "1234", true);
  EXPECT_EQ(busy.codeCount, "4/6");
  EXPECT_EQ(busy.button, "Connecting\u2026");
  EXPECT_FALSE(busy.buttonEnabled);
  EXPECT_TRUE(busy.ownerMode);
}

TEST(SetupView, TheCodeFieldTakesDigitsUpToSix) {
  struct Case {
    const char* current;
    const char* typed;
    const char* accepted;
  } cases[] = {
      {"", "123456", "123456"}, {"12345", "6", "6"},    {"123456", "7", ""},
      {"", "12 34-56", "123456"}, {"1234", "56789", "56"}, {"", "abc", ""},
  };
  // The result is just the part to insert, not the whole field: "1234" leaves room for two, so
  // "56789" gives "56". Separators are dropped before counting.
  for (const auto& c : cases) EXPECT_EQ(acceptCodeInput(c.current, c.typed), c.accepted) << c.current << "+" << c.typed;
}
