/*
 * Styles the application's windows from one stylesheet held as a string in the program, so no
 * theme file has to be found at run time. Most rules are scoped under the class quillo-root;
 * windows and dialogs have rules of their own, since a dialog is a separate toplevel outside the
 * root's widget tree. The installing function parses the string into a CSS provider and attaches
 * it to the default screen, after which GTK applies it to existing and later widgets there. It
 * needs a display, so it takes effect only once GTK has one, and a function-local flag keeps
 * repeated calls from attaching it again.
 */
#include "pos_core/ui/theme.hpp"

#include <gtkmm.h>

namespace pos::ui {

namespace {

// A light scheme derived from the brand colour #6C3BEA, in the manner of Material 3:
//   primary #6C3BEA, on-primary #FFFFFF, primary container #EADDFF, on-container #22005D,
//   surface #FEF7FF, surface containers #F7F2FA / #F3EDF7 / #ECE6F0, outline #7A757F,
//   outline variant #CAC4D0, on-surface #1D1B20, on-surface variant #49454F, error #B3261E.
// Every colour the user sees is set here, on our own classes and on the widgets inside the
// root, so a machine without a desktop theme looks the same as a GNOME desktop.
constexpr const char* kCss = R"css(
window, dialog, window.background { background-color: #FEF7FF; color: #1D1B20; }
.quillo-root, .quillo-root scrolledwindow, .quillo-root viewport, .quillo-root stack,
.quillo-root box, .quillo-root grid, .quillo-root flowbox, .quillo-root flowboxchild {
  background-color: transparent;
  color: #1D1B20;
}
.quillo-root { background-color: #FEF7FF; font-size: 11pt; }
.quillo-root label { color: inherit; }
.quillo-root *:disabled { color: rgba(29, 27, 32, 0.38); }

/* buttons: rounded, tonal by default, filled for the main action */
.quillo-root button {
  background-image: none;
  background-color: #ECE6F0;
  color: #1D1B20;
  border: none;
  border-radius: 20px;
  box-shadow: none;
  text-shadow: none;
  padding: 8px 18px;
  min-height: 24px;
  transition: background-color 200ms ease-out;
}
.quillo-root button:hover { background-color: #E2DAEB; }
.quillo-root button:active, .quillo-root button:checked { background-color: #EADDFF; color: #22005D; }
.quillo-root button:focus { box-shadow: 0 0 0 2px #6C3BEA; }
.quillo-root button:disabled { background-color: #E6E0E9; color: rgba(29, 27, 32, 0.38); }
.quillo-root button.suggested-action, .quillo-root button.quillo-filled {
  background-color: #6C3BEA;
  color: #FFFFFF;
}
.quillo-root button.suggested-action:hover, .quillo-root button.quillo-filled:hover { background-color: #5A2BD4; }
.quillo-root button.suggested-action:disabled, .quillo-root button.quillo-filled:disabled {
  background-color: #D9CCF7;
  color: #FFFFFF;
}
.quillo-root button.flat { background-color: transparent; }
.quillo-root button.flat:hover { background-color: rgba(108, 59, 234, 0.08); }
.quillo-root button.destructive-action { background-color: #B3261E; color: #FFFFFF; }

/* the two-part selector */
.quillo-segments button { border-radius: 0; border: 1px solid #7A757F; background-color: transparent; }
.quillo-segments button:first-child { border-radius: 20px 0 0 20px; }
.quillo-segments button:last-child { border-radius: 0 20px 20px 0; border-left-width: 0; }
.quillo-segments button:checked { background-color: #EADDFF; color: #22005D; }

/* text fields: outlined */
.quillo-root entry {
  background-image: none;
  background-color: #FFFFFF;
  color: #1D1B20;
  border: 1px solid #7A757F;
  border-radius: 8px;
  box-shadow: none;
  padding: 6px 12px;
  min-height: 36px;
  caret-color: #6C3BEA;
}
.quillo-root entry:focus { border-color: #6C3BEA; box-shadow: inset 0 0 0 1px #6C3BEA; }
.quillo-root entry selection { background-color: #EADDFF; color: #22005D; }
.quillo-root .quillo-field-label { color: #49454F; font-size: 9pt; }

/* bars, cards, lists */
.quillo-title-bar {
  background-color: #F3EDF7;
  padding: 6px 12px;
  border-bottom: 1px solid #CAC4D0;
}
.quillo-root .quillo-title { font-size: 15pt; font-weight: 600; }
.quillo-root .quillo-brand { color: #6C3BEA; }
.quillo-root .quillo-headline { font-size: 24pt; font-weight: 700; color: #6C3BEA; }
.quillo-root .quillo-heading { font-size: 17pt; font-weight: 600; }
.quillo-root .quillo-muted { color: #49454F; }
.quillo-root .quillo-version { color: #7A757F; font-size: 9pt; }
.quillo-root button.quillo-card {
  background-color: #F7F2FA;
  border: 1px solid #CAC4D0;
  border-radius: 16px;
  padding: 16px;
}
.quillo-root button.quillo-card:hover { background-color: #EFE7F7; }
.quillo-root .quillo-card-surface {
  background-color: #F7F2FA;
  border: 1px solid #CAC4D0;
  border-radius: 16px;
  padding: 16px;
}
.quillo-root .quillo-badge {
  background-color: #EADDFF;
  color: #22005D;
  border-radius: 999px;
  min-width: 48px;
  min-height: 48px;
  font-size: 18pt;
  font-weight: 600;
}
.quillo-root button.quillo-list-row { border-radius: 12px; background-color: transparent; padding: 10px 16px; }
.quillo-root button.quillo-list-row:hover { background-color: #F3EDF7; }

/* PIN pad */
.quillo-root .quillo-pin-mask { font-size: 28pt; letter-spacing: 6px; color: #1D1B20; }
.quillo-root button.quillo-key {
  min-width: 72px;
  min-height: 56px;
  font-size: 18pt;
  border-radius: 28px;
}

/* sync chip */
.quillo-chip {
  background-color: #ECE6F0;
  border-radius: 12px;
  padding: 3px 10px;
  margin: 0 6px;
}
.quillo-root .quillo-chip label { font-size: 9pt; }
.quillo-root .quillo-dot.green { color: #2E7D32; }
.quillo-root .quillo-dot.orange { color: #EF6C00; }
.quillo-root .quillo-dot.red { color: #C62828; }

/* notices */
.quillo-root .quillo-notice {
  background-color: #322F35;
  color: #F5EFF7;
  border-radius: 8px;
  padding: 12px 20px;
}

/* point-of-sale home */
.quillo-root .quillo-section { font-size: 13pt; font-weight: 600; color: #49454F; margin-top: 8px; }
.quillo-root button.quillo-quick {
  background-color: #EADDFF;
  color: #22005D;
  border-radius: 16px;
  padding: 14px 22px;
  font-weight: 600;
}
.quillo-root button.quillo-quick image, .quillo-root button.quillo-order-chip image { margin-right: 8px; }
.quillo-root button.quillo-quick:hover { background-color: #DCC8FF; }
.quillo-root button.quillo-order-chip {
  background-color: #FFFFFF;
  border: 1px solid #CAC4D0;
  border-radius: 8px;
  padding: 6px 14px;
}
.quillo-root button.quillo-table {
  border-radius: 14px;
  padding: 6px;
  border: 1px solid transparent;
}
.quillo-root button.quillo-table.free { background-color: #ECE6F0; color: #1D1B20; }
.quillo-root button.quillo-table.free:hover { background-color: #E2DAEB; }
.quillo-root button.quillo-table.occupied { background-color: #E5D9FF; border-color: #6C3BEA; color: #22005D; }
.quillo-root button.quillo-table.occupied:hover { background-color: #DACBFF; }
.quillo-root button.quillo-table.billed { background-color: #FFE0C2; border-color: #EF6C00; color: #4A2600; }
.quillo-root button.quillo-table.billed:hover { background-color: #FFD3A8; }
.quillo-root .quillo-table-name { font-size: 16pt; font-weight: 700; }
.quillo-root .quillo-table-seats { font-size: 9pt; color: #49454F; }
.quillo-root .quillo-table-total { font-size: 10pt; font-weight: 600; }
.quillo-root .quillo-channel-badge {
  background-color: #EADDFF;
  color: #22005D;
  border-radius: 6px;
  padding: 2px 8px;
  font-size: 9pt;
  font-weight: 700;
}
.quillo-root .quillo-count-badge {
  background-color: #B3261E;
  color: #FFFFFF;
  border-radius: 999px;
  min-width: 16px;
  min-height: 16px;
  padding: 0 4px;
  font-size: 8pt;
  font-weight: 700;
}
.quillo-root .quillo-side-panel { background-color: #F7F2FA; border-left: 1px solid #CAC4D0; }

/* menu */
.quillo-root button.quillo-menu-tile { padding: 8px; border-radius: 12px; }
/* unavailable tiles fade through opacity alone, not through the disabled colours */
.quillo-root button.quillo-menu-tile:disabled,
.quillo-root button.quillo-menu-tile:disabled label { background-color: #F7F2FA; color: #1D1B20; }
.quillo-root .quillo-menu-price { color: #49454F; font-size: 10pt; }
.quillo-root button.quillo-filter-chip {
  border-radius: 8px;
  padding: 6px 14px;
  border: 1px solid #CAC4D0;
  background-color: transparent;
}
.quillo-root button.quillo-filter-chip:checked { background-color: #EADDFF; color: #22005D; border-color: #EADDFF; }
.quillo-root .quillo-option-group { font-weight: 600; color: #49454F; }
.quillo-root checkbutton.quillo-option-row, .quillo-root radiobutton.quillo-option-row { border-radius: 8px; padding: 0 4px; }
.quillo-root checkbutton.quillo-option-row:hover, .quillo-root radiobutton.quillo-option-row:hover { background-color: #F3EDF7; }
.quillo-root check, .quillo-root radio {
  background-image: none;
  background-color: #FFFFFF;
  border: 2px solid #49454F;
  color: #FFFFFF;
  min-width: 16px;
  min-height: 16px;
}
.quillo-root radio { border-radius: 999px; }
.quillo-root check { border-radius: 3px; }
.quillo-root check:checked, .quillo-root radio:checked { background-color: #6C3BEA; border-color: #6C3BEA; }
.quillo-root searchentry image, .quillo-root entry image { color: #49454F; }

/* cart */
.quillo-root .quillo-order-title {
  background-color: #EADDFF;
  color: #22005D;
  border-radius: 8px;
  padding: 6px 12px;
  font-weight: 600;
}
.quillo-root .quillo-qty { font-weight: 700; min-width: 28px; }
.quillo-root button.quillo-qty-button { padding: 2px 10px; min-height: 20px; border-radius: 14px; }
.quillo-root .quillo-totals { border-top: 1px solid #CAC4D0; padding-top: 8px; }
.quillo-root .quillo-total { font-size: 15pt; font-weight: 700; }
.quillo-root button.quillo-cart-bar {
  background-color: #6C3BEA;
  color: #FFFFFF;
  border-radius: 0;
  padding: 8px 20px;
  font-weight: 600;
}
.quillo-root button.quillo-cart-bar label { color: #FFFFFF; }

/* pay dialog and receipt */
.quillo-root .quillo-pay-check { color: #2E7D32; font-weight: 700; }
.quillo-root .quillo-pay-change { color: #2E7D32; font-weight: 600; }
.quillo-root .quillo-pay-error { color: #B3261E; }
.quillo-root .quillo-receipt-check { color: #2E7D32; font-size: 48pt; font-weight: 700; }

.quillo-root spinner { color: #6C3BEA; }
.quillo-root menu, .quillo-root .menu, .quillo-root popover {
  background-color: #F3EDF7;
  color: #1D1B20;
}
.quillo-root menuitem:hover { background-color: #EADDFF; }

/* dialogs are windows of their own: they take the same scheme */
dialog.quillo-dialog, dialog.quillo-dialog box, dialog.quillo-dialog headerbar {
  background-color: #FEF7FF;
  color: #1D1B20;
}
)css";

}  // namespace

// Works through three outcomes: already installed, no screen yet, or parse and attach. The first
// two return without a word to the caller, so a caller can't tell from the call whether the style
// is in place. Call it from the thread that runs GTK, after GTK is initialised and preferably
// before the first window shows, so that nothing is drawn in the desktop's theme first.
void installTheme() {
  // Lives as long as the process and is shared by all calls. It records a completed installation,
  // not an attempt: it starts false and turns true only on the last line, so a call that stops
  // earlier leaves the next one free to try again.
  static bool installed = false;
  // Without this check each further call would parse the whole sheet again and stack another
  // provider on the screen, making GTK restyle its widgets for no visible change.
  if (installed) return;
  // Null when GDK has no default display, for instance before GTK is initialised or in a session
  // without a display server.
  auto screen = Gdk::Screen::get_default();
  // Leaves the flag false on purpose. Example: a first call before GTK starts ends here, a second
  // one after it has started finds a screen and installs. Setting the flag before this test would
  // leave the program unstyled for its whole run.
  if (!screen) return;
  // The provider is empty until the sheet is loaded into it. This local reference ends with the
  // function; the screen takes its own when the provider is added, which keeps the style alive
  // afterwards.
  auto provider = Gtk::CssProvider::create();
  // A mistake in a rule surfaces here at run time, not when building: gtkmm throws when the sheet
  // doesn't parse, before the screen or the flag is touched. Order matters inside the sheet where
  // selectors weigh the same: ".quillo-segments button" ties with ".quillo-root button" and gets
  // its square corners only by coming later. Colours are written out in each rule, some in
  // decimal: rgba(108, 59, 234, 0.08) is #6C3BEA at 8 percent, so a search for the hex value
  // misses it when the brand colour changes.
  provider->load_from_data(kCss);
  // Adding to the screen reaches all its widgets, including dialogs opened later, whereas a
  // provider added to a single widget's style context would not reach that widget's children.
  // Priority decides before selector weight does: application level is 600, above the desktop
  // theme at 200 and settings at 400, so even a plain rule here beats a more specific one in the
  // theme. A user's own gtk.css, at 800, still wins over this sheet.
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Comes last so that it is reached only with the provider attached. If loading throws, this line
  // is skipped and a later call starts over with a fresh provider.
  installed = true;
}

}  // namespace pos::ui
