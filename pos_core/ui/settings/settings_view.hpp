// What the settings screen and its printer dialog show and save. Pure: settings, counts and field
// texts in, plain text and configurations out.
#pragma once
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "pos_core/core/json.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/setup/setup_view.hpp"
#include "pos_core/ui/widgets/sync_chip_view.hpp"

namespace pos::ui {

inline constexpr const char* kSettingsTitle = "Printers & device";

// The two printers by role, with their tiles' titles.
inline const std::vector<std::pair<std::string, std::string>>& printerRoles() {
  static const std::vector<std::pair<std::string, std::string>> roles = {{"receipt", "Bill printer"},
                                                                          {"kitchen", "Kitchen printer"}};
  return roles;
}

// The kitchen stations of the menu that can have a printer of their own. A line goes to the
// station of its item's category ("kitchen" when the category names none), so these are the
// categories' stations but the kitchen itself and "none" (categories that print no ticket), in
// name order so the tiles keep their places while the menu changes.
inline std::vector<std::string> kitchenStations(const Json& boot) {
  std::vector<std::string> out;
  const Json& categories = field(boot, "categories");
  if (!categories.is_array()) return out;
  for (const Json& category : categories) {
    const std::string station = str(category, "station", "kitchen");
    if (station.empty() || station == "kitchen" || station == "none") continue;
    if (std::find(out.begin(), out.end(), station) == out.end()) out.push_back(station);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// "Tandoor printer" for the station "tandoor".
inline std::string stationTitle(const std::string& station) { return printerName(station); }

struct PrinterTileView {
  std::string title;
  std::string line;  // "Network 192.168.1.50:9100 · 80 mm", "No printer", "Prints on the kitchen printer"
  bool canTest = false;
  std::string state;     // the printer's last state: "Printing · last job 05/03 18:40", "Paper out · 05/03 18:40"
  bool trouble = false;  // the state is a problem
  bool operator==(const PrinterTileView&) const = default;
};

inline PrinterTileView printerTile(const std::string& title, const PrinterConfig& c) {
  PrinterTileView v{title, c.label(), c.kind != "none"};
  if (v.canTest) v.line += " \u00B7 " + std::to_string(c.paperWidth) + " mm";
  return v;
}

// A station's tile: its own printer, or where its tickets go without one (as the print queue
// sends them: the kitchen printer, else the bill printer).
inline PrinterTileView stationTile(const std::string& station, const PrinterConfig& own, const PrinterConfig& kitchen,
                                   const PrinterConfig& receipt) {
  PrinterTileView v = printerTile(stationTitle(station), own);
  if (own.kind != "none") return v;
  if (kitchen.kind != "none")
    v.line = "Prints on the kitchen printer";
  else if (receipt.kind != "none")
    v.line = "Prints on the bill printer";
  return v;
}

// The printer's last state as the print queue saw it, when it saw one: "Printing" with the time
// of the last job, or the problem ("Paper out", "Connection refused") with the time of the try.
inline void withState(PrinterTileView& v, const PrintQueue::PrinterState* state, GTimeZone* zone = nullptr) {
  if (!state) return;
  const std::string when = timeText(state->at, zone);
  if (state->problem.empty()) {
    v.state = "Printing \u00B7 last job " + when;
    v.trouble = false;
    return;
  }
  std::string problem = state->problem;
  if (problem[0] >= 'a' && problem[0] <= 'z') problem[0] = static_cast<char>(problem[0] - 'a' + 'A');
  v.state = problem + " \u00B7 " + when;
  v.trouble = true;
}

// The device's name and series over the server in use and the program's version.
inline std::pair<std::string, std::string> deviceTile(const Json& boot, const std::string& serverUrl) {
  const Json& device = field(boot, "device");
  return {str(device, "name") + " \u00B7 series " + str(device, "series_prefix"),
          "Server " + serverUrl + "\nQuillo " + kAppVersionLabel};
}

// The sync tile's two lines.
inline std::pair<std::string, std::string> syncTile(int pending, int dead, const std::optional<std::string>& lastSyncAt,
                                                    GTimeZone* zone = nullptr) {
  std::string first = std::to_string(pending) + " changes waiting to sync";
  if (dead >= 1) first += ", " + std::to_string(dead) + " rejected";
  return {first, lastSyncText(lastSyncAt, zone)};
}

// ---- the printer dialog ----

inline std::string kindLabel(const std::string& kind) {
  if (kind == "network") return "Network (LAN/Wi-Fi)";
  if (kind == "bluetooth") return "Bluetooth";
  if (kind == "usb") return "USB";
  return "None";
}

// The kind the dialog opens with: the configuration's own when this device offers it.
inline std::string dialogKind(const PrinterConfig& c) { return usable(c).kind; }

// The port field read as a whole number; 9100 when it is not one.
inline int portOf(std::string_view text) {
  text = trimText(text);
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    return 9100;
  return static_cast<int>(v);
}

// What "Save" stores: the fields as they stand, whatever the chosen kind shows.
inline PrinterConfig savedPrinter(const std::string& kind, std::string_view address, std::string_view port,
                                  int paperWidth, bool drawer) {
  return PrinterConfig{kind, std::string(trimText(address)), portOf(port), paperWidth, drawer};
}

// The search button's text for a kind that finds its devices, or nothing for one that does not.
inline std::optional<std::string> searchLabel(const std::string& kind, bool searching) {
  if (kind != "usb" && kind != "bluetooth") return std::nullopt;
  if (searching) return std::string("Looking\u2026");
  return std::string(kind == "usb" ? "Find USB printers" : "Find nearby printers");
}

}  // namespace pos::ui
