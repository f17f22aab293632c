// What the sync chip says: the state of the link with the back office in a few words and a dot.
#pragma once
#include <string>

namespace pos::ui {

enum class SyncDot { green, orange, red };

struct SyncChipView {
  std::string text;
  SyncDot dot;
};

// From the store's `online`, queued count and dead-letter count.
inline SyncChipView syncChipView(bool online, int pending, int dead) {
  SyncChipView v;
  if (online) {
    v.text = pending > 0 ? "Syncing " + std::to_string(pending) : "Synced";
    v.dot = pending > 0 ? SyncDot::orange : SyncDot::green;
  } else {
    v.text = "Offline";
    if (pending > 0) v.text += " \u00B7 " + std::to_string(pending) + " queued";
    v.dot = SyncDot::red;
  }
  if (dead > 0) v.text += " \u00B7 " + std::to_string(dead) + " failed";
  return v;
}

}  // namespace pos::ui
