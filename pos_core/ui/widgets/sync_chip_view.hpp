// What the sync chip says: the state of the link with the back office in a few words and a dot,
// and when the last sync was, in the words the settings screen uses too.
#pragma once
#include <optional>
#include <string>

#include <glib.h>

namespace pos::ui {

enum class SyncDot { green, orange, red };

struct SyncChipView {
  std::string text;
  SyncDot dot;
  std::string lastSync;  // "Last sync 05/03 18:40", or "Not synced yet"
};

// A time as the device's clock reads it, "05/03 18:40"; a text that is no ISO-8601 time stays as
// it is. `zone` is the device's own zone unless a test names another.
inline std::string timeText(const std::string& iso, GTimeZone* zone = nullptr) {
  GDateTime* utc = g_date_time_new_from_iso8601(iso.c_str(), nullptr);
  if (!utc) return iso;
  GTimeZone* local = zone ? g_time_zone_ref(zone) : g_time_zone_new_local();
  GDateTime* there = g_date_time_to_timezone(utc, local);
  std::string out;
  if (there) {
    gchar* text = g_date_time_format(there, "%d/%m %H:%M");
    if (text) out = text;
    g_free(text);
    g_date_time_unref(there);
  }
  g_time_zone_unref(local);
  g_date_time_unref(utc);
  return out.empty() ? iso : out;
}

// When the last sync was: the chip and the settings screen both say it this way.
inline std::string lastSyncText(const std::optional<std::string>& lastSyncAt, GTimeZone* zone = nullptr) {
  return lastSyncAt && !lastSyncAt->empty() ? "Last sync " + timeText(*lastSyncAt, zone) : "Not synced yet";
}

// From the store's `online`, queued count, dead-letter count and last sync. Nothing queued and
// no sync yet is no "Synced".
inline SyncChipView syncChipView(bool online, int pending, int dead, const std::optional<std::string>& lastSyncAt,
                                 GTimeZone* zone = nullptr) {
  SyncChipView v;
  v.lastSync = lastSyncText(lastSyncAt, zone);
  const bool never = !lastSyncAt || lastSyncAt->empty();
  if (online) {
    v.text = pending > 0 ? "Syncing " + std::to_string(pending) : never ? "Not synced yet" : "Synced";
    v.dot = pending > 0 || never ? SyncDot::orange : SyncDot::green;
  } else {
    v.text = "Offline";
    if (pending > 0) v.text += " \u00B7 " + std::to_string(pending) + " queued";
    v.dot = SyncDot::red;
  }
  if (dead > 0) v.text += " \u00B7 " + std::to_string(dead) + " failed";
  return v;
}

}  // namespace pos::ui
