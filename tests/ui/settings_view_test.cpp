// The settings screen's tiles and what its printer dialog saves, without a display.
#include <gtest/gtest.h>

#include "pos_core/ui/settings/settings_view.hpp"

using namespace pos;
using namespace pos::ui;

// The last field of each expected tile tells whether a test print is offered: false for a default
// config, true once a kind is set. The USB tile shows the path and paper width but not the port,
// although its config holds 9100.
TEST(SettingsView, PrinterTiles) {
  struct Case {
    PrinterConfig config;
    PrinterTileView tile;
  } cases[] = {
      {PrinterConfig{}, {"Kitchen printer", "No printer", false}},
      {PrinterConfig{"network", "192.168.1.50", 9100, 80, false},
       {"Kitchen printer", "Network 192.168.1.50:9100 \u00B7 80 mm", true}},
      {PrinterConfig{"usb", "/dev/usb/lp0", 9100, 58, true},
       {"Kitchen printer", "USB /dev/usb/lp0 \u00B7 58 mm", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.kind);
    EXPECT_EQ(printerTile("Kitchen printer", c.config), c.tile);
  }
}

TEST(SettingsView, TheMenusStationsBesideTheKitchenEachHaveATileInNameOrder) {
  // Tandoor appears twice and must come out once. "kitchen", "none" and the category without a
  // station add nothing, so six categories leave two stations.
  Json boot{{"categories", Json::array({Json{{"id", "c1"}, {"name", "Drinks"}, {"station", "bar"}},
                                         Json{{"id", "c2"}, {"name", "Breads"}, {"station", "tandoor"}},
                                         Json{{"id", "c3"}, {"name", "Mains"}, {"station", "kitchen"}},
                                         Json{{"id", "c4"}, {"name", "Retail"}, {"station", "none"}},
                                         Json{{"id", "c5"}, {"name", "Kebabs"}, {"station", "tandoor"}},
                                         Json{{"id", "c6"}, {"name", "Soups"}}})}};
  EXPECT_EQ(kitchenStations(boot), (std::vector<std::string>{"bar", "tandoor"}));
  // A boot document without categories gives an empty list instead of an error.
  EXPECT_TRUE(kitchenStations(Json::object()).empty());
  EXPECT_EQ(stationTitle("tandoor"), "Tandoor printer");
}

TEST(SettingsView, AStationWithoutItsOwnPrinterSaysWhereItsTicketsGo) {
  // The two configs differ in address and paper width, so a tile built from the wrong one fails
  // the comparison.
  const PrinterConfig none, own{"network", "10.0.0.7", 9100, 58, false}, other{"network", "10.0.0.8", 9100, 80, false};
  struct Case {
    const char* what;
    PrinterConfig own, kitchen, receipt;
    PrinterTileView tile;
  } cases[] = {
      {"its own", own, other, other, {"Bar printer", "Network 10.0.0.7:9100 \u00B7 58 mm", true}},
      {"the kitchen's", none, other, other, {"Bar printer", "Prints on the kitchen printer", false}},
      {"the bill printer", none, none, other, {"Bar printer", "Prints on the bill printer", false}},
      {"nowhere", none, none, none, {"Bar printer", "No printer", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The order of choice is the station's own printer, then the kitchen's, then the bill printer.
    // Only the first shows connection details and offers a test, because the other two tiles
    // merely name the printer that takes the tickets.
    EXPECT_EQ(stationTile("bar", c.own, c.kitchen, c.receipt), c.tile);
  }
}

TEST(SettingsView, ATileShowsItsPrintersLastStateWithTheTime) {
  // The zone is passed in, so the expected times do not depend on the machine's own: 13:10 UTC
  // plus 5:30 is 18:40.
  GTimeZone* india = g_time_zone_new_identifier("Asia/Kolkata");
  // The lookup returns null for an identifier it cannot load, and the test stops here instead of
  // going on without the zone.
  ASSERT_NE(india, nullptr);
  struct Case {
    const char* problem;
    const char* state;
    bool trouble;
  } cases[] = {
      {"", "Printing \u00B7 last job 05/03 18:40", false},
      {"paper out", "Paper out \u00B7 05/03 18:40", true},
      {"Connection refused", "Connection refused \u00B7 05/03 18:40", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    PrintQueue::PrinterState state{c.problem, "2025-03-05T13:10:00Z"};
    // withState changes the tile in place, so each case starts from a new one and no state carries
    // over.
    PrinterTileView v = printerTile("Tandoor printer", PrinterConfig{"network", "10.0.0.7", 9100, 80, false});
    withState(v, &state, india);
    // An empty problem reads as printing, with the time as that of the last job. Any other problem
    // is shown with its first letter in upper case and marks the tile as trouble.
    EXPECT_EQ(v.state, c.state);
    EXPECT_EQ(v.trouble, c.trouble);
  }
  // Nothing sent yet: no state line.
  PrinterTileView quiet = printerTile("Tandoor printer", PrinterConfig{});
  // A null state stands for a printer the queue has no entry for, which differs from an entry with
  // an empty problem: that one would read "Printing".
  withState(quiet, nullptr, india);
  EXPECT_EQ(quiet.state, "");
  g_time_zone_unref(india);
}

TEST(SettingsView, DeviceTile) {
  Json boot{{"device", {{"name", "Counter 1"}, {"series_prefix", "A"}}}};
  // The pair holds the device line and then the server line, which carries the program's version
  // after a line break. A change of version has to be made in this expectation too.
  EXPECT_EQ(deviceTile(boot, "http://10.0.0.5:8787"),
            std::make_pair(std::string("Counter 1 \u00B7 series A"), std::string("Server http://10.0.0.5:8787\nQuillo v0.1.0")));
  // A null document is accepted: name and series come out empty and the fixed text around them
  // stays.
  EXPECT_EQ(deviceTile(Json(), "").first, " \u00B7 series ");
}

TEST(SettingsView, SyncTileAndTimes) {
  GTimeZone* india = g_time_zone_new_identifier("Asia/Kolkata");
  ASSERT_NE(india, nullptr);
  struct Case {
    int pending, dead;
    // No value and an empty string both mean that no sync has happened yet.
    std::optional<std::string> last;
    const char* first;
    const char* second;
  } cases[] = {
      {0, 0, std::nullopt, "0 changes waiting to sync", "Not synced yet"},
      {3, 1, std::nullopt, "3 changes waiting to sync, 1 rejected", "Not synced yet"},
      {1, 0, std::string(""), "1 changes waiting to sync", "Not synced yet"},
      // UTC evening is the next morning in India; the year is left out.
      {0, 2, std::string("2026-03-05T13:10:00Z"), "0 changes waiting to sync, 2 rejected", "Last sync 05/03 18:40"},
      {0, 0, std::string("2026-12-31T20:00:00.123456Z"), "0 changes waiting to sync", "Last sync 01/01 01:30"},
      {0, 0, std::string("2026-03-05T09:05:00+05:30"), "0 changes waiting to sync", "Last sync 05/03 09:05"},
      // What is no time is shown as it came.
      {0, 0, std::string("yesterday"), "0 changes waiting to sync", "Last sync yesterday"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    // The rejected count is added only when it is above zero. Times are converted from the offset
    // they carry: 20:00 UTC on 31 December becomes 01:30 on 1 January, while 09:05 at +05:30 is
    // already local and stays 09:05.
    auto [first, second] = syncTile(c.pending, c.dead, c.last, india);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
  g_time_zone_unref(india);
}

// The port arrives as typed text. It is trimmed and must be a whole number that fits an int,
// otherwise 9100 is saved: "91.5" does not become 91, nor is "9100abc" cut to its digits. Port 0
// does parse, so it is kept and not replaced by the default.
TEST(SettingsView, WhatThePrinterDialogSaves) {
  struct Case {
    const char* what;
    const char* kind;
    const char* address;
    const char* port;
    PrinterConfig saved;
  } cases[] = {
      {"as typed", "network", "192.168.1.50", "9100", {"network", "192.168.1.50", 9100, 80, true}},
      {"an emptied port", "network", "10.0.0.9", "", {"network", "10.0.0.9", 9100, 80, true}},
      {"an address with blanks", "network", "  10.0.0.9 \t", " 9101 ", {"network", "10.0.0.9", 9101, 80, true}},
      {"a port that is no whole number", "network", "h", "91.5", {"network", "h", 9100, 80, true}},
      {"a port with letters", "network", "h", "9100abc", {"network", "h", 9100, 80, true}},
      {"a port beyond any int", "network", "h", "99999999999", {"network", "h", 9100, 80, true}},
      // The dialog checks nothing else: the next print says what is wrong.
      {"port 0", "network", "", "0", {"network", "", 0, 80, true}},
      {"fields the kind hides are kept", "none", "10.0.0.9", "9200", {"none", "10.0.0.9", 9200, 80, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Paper width and drawer are the same in every case and must pass through unchanged, whatever
    // the kind.
    EXPECT_EQ(savedPrinter(c.kind, c.address, c.port, 80, true), c.saved);
  }
}

TEST(SettingsView, TheDialogOpensOnAKindThisDeviceOffers) {
  EXPECT_EQ(dialogKind(PrinterConfig{"network", "h", 9100, 80, false}), "network");
  // A stored kind that the dialog does not offer opens as "none", whether it is a known word or
  // nonsense, so the selection always matches an entry.
  EXPECT_EQ(dialogKind(PrinterConfig{"bluetooth", "AA:BB", 9100, 80, false}), "none");
  EXPECT_EQ(dialogKind(PrinterConfig{"carrier-pigeon", "", 9100, 80, false}), "none");
  EXPECT_EQ(kindLabel("none"), "None");
  EXPECT_EQ(kindLabel("network"), "Network (LAN/Wi-Fi)");
  EXPECT_EQ(kindLabel("usb"), "USB");
  EXPECT_EQ(searchLabel("usb", false), "Find USB printers");
  EXPECT_EQ(searchLabel("bluetooth", false), "Find nearby printers");
  // The second argument tells whether a search is running, and its text then replaces the usual
  // label.
  EXPECT_EQ(searchLabel("usb", true), "Looking\u2026");
  // A network printer has no search, which is told by the absence of a value and not by an empty
  // label.
  EXPECT_EQ(searchLabel("network", false), std::nullopt);
}
