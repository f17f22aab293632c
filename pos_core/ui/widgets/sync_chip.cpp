/*
 * Builds the chip's two labels once, then refresh copies into them whatever syncChipView makes of
 * the store's current state.
 */
#include "pos_core/ui/widgets/sync_chip.hpp"

#include "pos_core/ui/widgets/sync_chip_view.hpp"

namespace pos::ui {

SyncChip::SyncChip(PosStore& store) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), _store(store) {
  get_style_context()->add_class("quillo-chip");
  set_valign(Gtk::ALIGN_CENTER);
  _dot.set_text("\u25CF");
  _dot.get_style_context()->add_class("quillo-dot");
  pack_start(_dot, false, false);
  pack_start(_label, false, false);
  refresh();
  show_all_children();
}

void SyncChip::refresh() {
  SyncChipView v = syncChipView(_store.online(), _store.pendingCount(), _store.deadCount(), _store.lastSyncAt());
  // The accessible name changes together with the label, so a screen reader hears the same words.
  if (_label.get_text() != v.text) {
    _label.set_text(v.text);
    get_accessible()->set_name(v.text);
  }
  if (get_tooltip_text() != v.lastSync) {
    set_tooltip_text(v.lastSync);
    get_accessible()->set_description(v.lastSync);
  }
  auto ctx = _dot.get_style_context();
  static const char* classes[] = {"green", "orange", "red"};
  for (const char* c : classes) ctx->remove_class(c);
  // The enum value is the index, so classes must keep the order of SyncDot; the old colour is
  // removed first.
  ctx->add_class(classes[static_cast<int>(v.dot)]);
}

}  // namespace pos::ui
