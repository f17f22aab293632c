/*
 * Shows printers, device, sync state, bills and day close as cards, and edits one printer at a
 * time in a dialog. All card contents are filled in by refresh, which runs at construction, when
 * the print queue reports a change and after a printer is saved. Apart from the close-day button,
 * the cards' buttons start detached coroutines and hand them a lifetime token, by which they can
 * tell that the screen has closed meanwhile. The dialog keeps its edits to itself until its
 * response turns them into a configuration or into no answer.
 */
#include "pos_core/ui/shell/lifetime.hpp"
#include "pos_core/ui/settings/settings_page.hpp"

#include <utility>
#include <vector>

#include "pos_core/core/async.hpp"
#include "pos_core/data/print_queue.hpp"
#include "pos_core/ui/day/drawer_dialogs.hpp"
#include "pos_core/ui/pay/credit_note.hpp"
#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"
#include "pos_core/print/layouts.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/settings/settings_view.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

using Devices = std::vector<std::pair<std::string, std::string>>;

void fieldLabel(Gtk::Label& label, const std::string& text) {
  label.set_text(text);
  label.set_xalign(0);
  label.get_style_context()->add_class("quillo-field-label");
}

// Listing devices reads the file system: on a worker, so the dialog keeps drawing.
Task<Devices> findDevices(std::string kind) {
  // Every kind other than "usb" gets the Bluetooth list; render hides the search button for kinds
  // that have no search label.
  if (kind != "usb") co_return Printers::bluetoothDevices();
  auto list = [] { return Printers::usbDevices(); };
  Devices found = co_await runOnWorker(std::move(list));
  co_return found;
}

// ---- the printer dialog ----

struct PrinterDialog {
  // The handlers keep kind and paper up to date as plain fields, while the address, the port and
  // the drawer choice are read from their widgets when the dialog is answered.
  explicit PrinterDialog(const PrinterConfig& c) : kind(dialogKind(c)), paper(c.paperWidth) {
    dialog.set_title("Printer");
    dialog.set_default_size(400, -1);
    heading.set_text("Printer");
    heading.set_xalign(0);
    heading.get_style_context()->add_class("quillo-title");

    fieldLabel(kindLabelWidget, "Connection");
    for (const std::string& k : kindsForPlatform()) kinds.append(k, kindLabel(k));
    // Selected before the changed handler is connected, so filling in the current kind does not
    // run renderDevices and render on a dialog that is half built.
    kinds.set_active_id(kind);
    name(kinds, "Connection");
    kinds.signal_changed().connect([this] {
      kind = kinds.get_active_id();
      // Devices found for one connection mean nothing for another. The rows are rebuilt before
      // render, which goes through the marks that renderDevices collects.
      found.clear();
      renderDevices();
      render();
    });

    fieldLabel(addressLabel, "IP address, e.g. 192.168.1.50");
    address.set_text(c.address);
    name(address, addressLabel.get_text());
    address.signal_changed().connect([this] { render(); });
    fieldLabel(portLabel, "Port");
    port.set_text(std::to_string(c.port));
    // Only a hint for on-screen keyboards: other characters can still be typed, and savedPrinter
    // receives the text as it stands.
    port.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    name(port, "Port");
    network.pack_start(addressLabel, false, false);
    network.pack_start(address, false, false);
    network.pack_start(portLabel, false, false);
    network.pack_start(port, false, false);

    search.signal_clicked().connect([this] { startSearch(); });
    devices.set_selection_mode(Gtk::SELECTION_NONE);
    devices.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
      const int i = row->get_index();
      // The address entry holds the choice for found devices too, even while it is hidden. Setting
      // it fires its changed signal, so render moves the mark, and the response later reads the
      // address from here.
      if (i >= 0 && static_cast<size_t>(i) < found.size()) address.set_text(found[static_cast<size_t>(i)].second);
    });
    selected.set_xalign(0);
    selected.get_style_context()->add_class("quillo-muted");
    finder.pack_start(search, false, false);
    finder.pack_start(devices, false, false);
    finder.pack_start(selected, false, false);

    // Two paper widths as one choice: a pair of toggles of which one is always on.
    Gtk::RadioButton::Group group;
    for (int width : {58, 80}) {
      auto b = std::make_unique<Gtk::RadioButton>(group, std::to_string(width) + " mm");
      b->set_mode(false);
      b->get_style_context()->add_class("quillo-filter-chip");
      name(*b, b->get_label());
      // A width other than 58 selects 80. The toggled handler is connected after this, so the
      // preselection does not reach paper; the line after the loop brings the field into step. A
      // stored 72 thus lights the 80 button and then becomes 80.
      if (width == paper || (width == 80 && paper != 58)) b->set_active(true);
      // A switch fires this on both buttons, the one going off and the one coming on; only the
      // latter may set the width.
      b->signal_toggled().connect([this, width, button = b.get()] {
        if (button->get_active()) paper = width;
      });
      papers.pack_start(*b, false, false);
      paperButtons.push_back(std::move(b));
    }
    paper = paper == 58 ? 58 : 80;
    drawerLabel.set_text("Open cash drawer after payment");
    drawerLabel.set_xalign(0);
    drawerSwitch.set_active(c.drawer);
    drawerSwitch.set_valign(Gtk::ALIGN_CENTER);
    name(drawerSwitch, drawerLabel.get_text());
    drawerRow.pack_start(drawerLabel, true, true);
    drawerRow.pack_end(drawerSwitch, false, false);
    paperAndDrawer.pack_start(papers, false, false);
    paperAndDrawer.pack_start(drawerRow, false, false);

    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(8);
    content->pack_start(heading, false, false, 4);
    content->pack_start(kindLabelWidget, false, false);
    content->pack_start(kinds, false, false);
    content->pack_start(network, false, false);
    content->pack_start(finder, false, false);
    content->pack_start(paperAndDrawer, false, false);
    // These three parts are shown and hidden as wholes by render. The flag keeps content->show_all
    // from revealing them, but also from reaching what they contain, so their children are shown
    // here one by one.
    for (Gtk::Box* part : {&network, &finder, &paperAndDrawer}) {
      part->set_no_show_all(true);
      for (Gtk::Widget* w : part->get_children()) w->show_all();
    }

    Gtk::Button* cancel = dialog.add_button("Cancel", Gtk::RESPONSE_CANCEL);
    name(*cancel, "Cancel");
    Gtk::Button* save = dialog.add_button("Save", Gtk::RESPONSE_OK);
    name(*save, "Save");
    save->get_style_context()->add_class("suggested-action");
    dialog.set_default_response(Gtk::RESPONSE_OK);
    // Whoever awaits the dialog is resumed by this answer, so each way out has to give one.
    // Cancel, Escape and the window's close all arrive as something other than RESPONSE_OK and
    // answer with nothing, which leaves the saved printer as it was.
    dialog.signal_response().connect([this](int response) {
      if (response == Gtk::RESPONSE_OK)
        answer.give(savedPrinter(kind, address.get_text().raw(), port.get_text().raw(), paper, drawerSwitch.get_active()));
      else
        answer.give(std::nullopt);
      dialog.hide();
    });
    content->show_all();
    render();
  }

  // Works everything out from kind, searching, found and the address text, and changes none of
  // them, so a handler can call it after any change. The "none" kind hides the paper and drawer
  // choices.
  void render() {
    network.set_visible(kind == "network");
    std::optional<std::string> searchText = searchLabel(kind, searching);
    finder.set_visible(searchText.has_value());
    if (searchText) setButton(search, *searchText);
    search.set_sensitive(!searching);
    paperAndDrawer.set_visible(kind != "none");

    // Typing an address only moves the mark; the rows stay as the search left them.
    const std::string current = std::string(trimText(address.get_text().raw()));
    for (const auto& [rowAddress, mark] : marks) mark->set_visible(rowAddress == current);
    devices.set_visible(!found.empty());
    selected.set_visible(!current.empty());
    setText(selected, "Selected: " + current);
  }

  // The rows of the devices found, rebuilt when a search ends or the connection changes.
  void renderDevices() {
    // The rows are the list's own: removing one deletes it.
    for (Gtk::Widget* row : devices.get_children()) devices.remove(*row);
    // The marks are plain pointers to images that went with the rows, so they are dropped before
    // anything can call render.
    marks.clear();
    for (const auto& [deviceName, deviceAddress] : found) {
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
      auto* text = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
      auto* title = Gtk::manage(new Gtk::Label(deviceName));
      auto* where = Gtk::manage(new Gtk::Label(deviceAddress));
      title->set_xalign(0);
      where->set_xalign(0);
      where->get_style_context()->add_class("quillo-muted");
      text->pack_start(*title, false, false);
      text->pack_start(*where, false, false);
      row->pack_start(*text, true, true);
      auto* mark = Gtk::manage(new Gtk::Image());
      mark->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_BUTTON);
      // Keeps row->show_all below from lighting the mark on every row; render shows it where the
      // address matches.
      mark->set_no_show_all(true);
      row->pack_end(*mark, false, false);
      marks.emplace_back(deviceAddress, mark);
      row->set_margin_top(6);
      row->set_margin_bottom(6);
      row->get_accessible()->set_name(deviceName);
      // The list wraps the box in a Gtk::ListBoxRow of its own. Rows are added in the order of
      // found, which is why the activated row's index can be used to look up the device.
      devices.append(*row);
      row->show_all();
    }
  }

  void startSearch() {
    if (searching) return;
    // Raised before the search starts, because runSearch lowers it at the end. While it is up,
    // render greys out the button and a second call returns at once.
    searching = true;
    render();
    runSearch(this, kind, lifetime.token()).detach();
  }

  // Static, with the dialog as an explicit pointer, because the coroutine can outlast the dialog.
  // The kind and the token are copies in its own frame and stay valid in that case.
  static Task<void> runSearch(PrinterDialog* self, std::string kind, std::weak_ptr<void> open) {
    NoticeSink quiet = [](std::string) {};
    Task<Devices> finding = findDevices(kind);
    // A failed search shows no devices; there is nothing else to say about it.
    std::optional<Devices> result = co_await guard(std::move(quiet), std::move(finding), open);
    // Has to come before the first use of self: once the token has expired the dialog is gone and
    // its fields with it.
    if (open.expired()) co_return;
    self->found = result ? std::move(*result) : Devices{};
    // Lowered after a failed search as well; otherwise the button would stay disabled until the
    // dialog was closed.
    self->searching = false;
    self->renderDevices();
    self->render();
  }

  std::string kind;
  int paper;
  Devices found;
  std::vector<std::pair<std::string, Gtk::Image*>> marks;  // each found device's address and its mark
  bool searching = false;
  Answer<std::optional<PrinterConfig>> answer;
  // Source of the token that runSearch checks; it expires when the dialog is destroyed.
  Lifetime lifetime;

  Gtk::Dialog dialog;
  Gtk::Label heading;
  Gtk::Label kindLabelWidget;
  Gtk::ComboBoxText kinds;
  Gtk::Box network{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label addressLabel, portLabel;
  Gtk::Entry address, port;
  Gtk::Box finder{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Button search;
  Gtk::ListBox devices;
  Gtk::Label selected;
  Gtk::Box paperAndDrawer{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box papers{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::vector<std::unique_ptr<Gtk::RadioButton>> paperButtons;
  Gtk::Box drawerRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label drawerLabel;
  Gtk::Switch drawerSwitch;
};

}  // namespace

Task<std::optional<PrinterConfig>> askPrinter(Gtk::Widget& context, PrinterConfig current) {
  auto d = std::make_unique<PrinterDialog>(current);
  prepareDialog(d->dialog, context);
  d->dialog.show();
  d->kinds.grab_focus();
  // Taken before the call, since the order in which arguments are evaluated is not fixed and d may
  // already have been moved from. closeWhenAnswered takes over the dialog, which has to live until
  // it is answered.
  Answer<std::optional<PrinterConfig>> answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}

// ---- the screen ----

struct SettingsPage::PrinterTile {
  // The click handlers keep the tile's address, so a tile must not move in memory. That is why
  // _tiles holds pointers: growing the vector moves those and leaves the tiles in place.
  PrinterTile(SettingsPage& screen, std::string role, const std::string& title) : role(std::move(role)) {
    box.get_style_context()->add_class("quillo-card-surface");
    name(box, title);
    heading.set_text(title);
    heading.set_xalign(0);
    Pango::AttrList bold = boldText();
    heading.set_attributes(bold);
    line.set_xalign(0);
    line.set_line_wrap(true);
    line.get_style_context()->add_class("quillo-muted");
    text.pack_start(heading, false, false);
    text.pack_start(line, false, false);
    state.set_xalign(0);
    state.set_line_wrap(true);
    // A long failure wraps inside the column rather than widening it.
    state.set_max_width_chars(44);
    text.pack_start(state, false, false);
    test.set_valign(Gtk::ALIGN_CENTER);
    change.set_valign(Gtk::ALIGN_CENTER);
    name(test, "Test");
    name(change, "Change");
    box.pack_start(text, true, true);
    box.pack_end(change, false, false);
    box.pack_end(test, false, false);
    // this->role is the member; the parameter of the same name was moved from in the initializer.
    test.signal_clicked().connect([this, &screen] { screen._test(this->role); });
    change.signal_clicked().connect([this, &screen] { screen._change(this->role); });
    box.show_all();
    // Set after box.show_all, so that the page's own show_all_children leaves both alone. Whether
    // they are visible is decided in show.
    test.set_no_show_all(true);
    state.set_no_show_all(true);
  }

  void show(const PrinterTileView& v) {
    setText(line, v.line);
    test.set_visible(v.canTest);
    state.set_visible(!v.state.empty());
    setText(state, v.state);
    auto style = state.get_style_context();
    // A tile is reused from one refresh to the next, so the class of the other state is taken off
    // each time; otherwise a printer that has recovered would keep the error style.
    if (v.trouble) {
      style->remove_class("quillo-muted");
      style->add_class("quillo-error");
    } else {
      style->remove_class("quillo-error");
      style->add_class("quillo-muted");
    }
  }

  std::string role;
  Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box text{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label heading, line, state;
  Gtk::Button test{"Test"};
  Gtk::Button change{"Change"};
};

SettingsPage::SettingsPage(PosStore& store, Printers& printers, std::function<void()> onClose)
    : OverScreen(kSettingsTitle, std::move(onClose)), _store(store), _printers(printers) {

  // These tiles take the first places in _tiles. refresh counts on that and treats everything from
  // printerRoles().size() onwards as a station.
  for (const auto& [role, title] : printerRoles()) {
    _tiles.push_back(std::make_unique<PrinterTile>(*this, role, title));
    _printerTiles.pack_start(_tiles.back()->box, false, false);
  }
  // A printer's state changes as the queue sends: the tiles follow while the screen is open.
  if (PrintQueue* queue = _store.printQueue())
    _printing = queue->subscribe([this](Changes what) {
      if (what.has(Change::printing)) refresh();
    });

  _deviceName.set_xalign(0);
  Pango::AttrList bold = boldText();
  _deviceName.set_attributes(bold);
  _deviceLines.set_xalign(0);
  _deviceLines.set_line_wrap(true);
  _deviceLines.get_style_context()->add_class("quillo-muted");
  _device.get_style_context()->add_class("quillo-card-surface");
  _device.pack_start(_deviceName, false, false);
  _device.pack_start(_deviceLines, false, false);

  _syncFirst.set_xalign(0);
  _syncFirst.set_attributes(bold);
  _syncFirst.set_line_wrap(true);
  _syncSecond.set_xalign(0);
  _syncSecond.get_style_context()->add_class("quillo-muted");
  _syncText.pack_start(_syncFirst, false, false);
  _syncText.pack_start(_syncSecond, false, false);
  _syncNowButton.get_style_context()->add_class("suggested-action");
  _syncNowButton.set_valign(Gtk::ALIGN_CENTER);
  name(_syncNowButton, "Sync now");
  _syncNowButton.signal_clicked().connect([this] { _syncNow(); });
  _sync.get_style_context()->add_class("quillo-card-surface");
  _sync.pack_start(_syncText, true, true);
  _sync.pack_end(_syncNowButton, false, false);

  _billsFirst.set_xalign(0);
  _billsFirst.set_attributes(bold);
  _billsSecond.set_xalign(0);
  _billsSecond.set_line_wrap(true);
  _billsSecond.get_style_context()->add_class("quillo-muted");
  _billsText.pack_start(_billsFirst, false, false);
  _billsText.pack_start(_billsSecond, false, false);
  _creditNoteButton.set_valign(Gtk::ALIGN_CENTER);
  name(_creditNoteButton, "Credit note");
  _creditNoteButton.signal_clicked().connect([this] { _creditNote(); });
  _bills.get_style_context()->add_class("quillo-card-surface");
  _bills.pack_start(_billsText, true, true);
  _bills.pack_end(_creditNoteButton, false, false);

  _dayFirst.set_xalign(0);
  _dayFirst.set_attributes(bold);
  _daySecond.set_xalign(0);
  _daySecond.set_line_wrap(true);
  _daySecond.get_style_context()->add_class("quillo-muted");
  _dayButtons.set_selection_mode(Gtk::SELECTION_NONE);
  _dayButtons.set_homogeneous(true);
  // With the minimum and maximum both at two, the four buttons form two rows of two whatever the
  // width.
  _dayButtons.set_min_children_per_line(2);
  _dayButtons.set_max_children_per_line(2);
  _dayButtons.set_column_spacing(8);
  _dayButtons.set_row_spacing(8);
  for (Gtk::Button* b : {&_cashInButton, &_cashOutButton, &_xReportButton, &_closeDayButton}) {
    name(*b, b->get_label());
    _dayButtons.add(*b);
  }
  _closeDayButton.get_style_context()->add_class("suggested-action");
  _cashInButton.signal_clicked().connect([this] { _cashMove(std::string(cash_kind::in)); });
  _cashOutButton.signal_clicked().connect([this] { _cashMove(std::string(cash_kind::out)); });
  _xReportButton.signal_clicked().connect([this] { _xReport(); });
  _closeDayButton.signal_clicked().connect([this] {
    // Set through onCloseDay after construction, and calling an empty std::function would throw.
    if (_openCloseDay) _openCloseDay();
  });
  _day.get_style_context()->add_class("quillo-card-surface");
  name(_day, "Day close");
  _day.pack_start(_dayFirst, false, false);
  _day.pack_start(_daySecond, false, false);
  _day.pack_start(_dayButtons, false, false);

  // A column of a readable width in the middle, wide screen or narrow.
  _body.set_halign(Gtk::ALIGN_CENTER);
  _body.set_size_request(560, -1);
  _body.set_margin_top(16);
  _body.set_margin_bottom(24);
  _body.set_margin_start(16);
  _body.set_margin_end(16);
  _body.pack_start(_printerTiles, false, false);
  _body.pack_start(_rule, false, false, 4);
  _body.pack_start(_device, false, false);
  _body.pack_start(_sync, false, false);
  _body.pack_start(_bills, false, false);
  _body.pack_start(_day, false, false);
  // Without horizontal scrolling the column's width becomes the least width of the screen: 560
  // plus two margins of 16 make 592 pixels.
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.add(_body);
  // GTK wraps a child that cannot scroll by itself in a viewport, so that is what get_child
  // returns here, not _body.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(_scroll.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);

  pack_start(_scroll, true, true);
  show_all_children();
  // Comes last because it fills in the labels set up above and adds the station tiles, which the
  // constructor does not create.
  refresh();
}

// Defined here, where PrinterTile is complete; the pointers in _tiles need the full type to delete
// their tiles.
SettingsPage::~SettingsPage() = default;

void SettingsPage::refresh() {
  // One tile for each station of the menu, rebuilt only when the stations change.
  const std::vector<std::string> stations = kitchenStations(_store.boot());
  std::vector<std::string> shown;
  // The 8 is the length of the "station:" prefix: "station:grill" gives "grill".
  for (size_t i = printerRoles().size(); i < _tiles.size(); ++i) shown.push_back(_tiles[i]->role.substr(8));
  // The order counts as well: the same stations in another order are rebuilt. In the usual case
  // the tiles stay and are only filled in again.
  if (shown != stations) {
    // The boxes leave the container first, and then the resize destroys the tiles that own them.
    // The fixed printers' tiles are kept.
    for (size_t i = printerRoles().size(); i < _tiles.size(); ++i) _printerTiles.remove(_tiles[i]->box);
    _tiles.resize(printerRoles().size());
    for (const std::string& station : stations) {
      _tiles.push_back(std::make_unique<PrinterTile>(*this, "station:" + station, stationTitle(station)));
      _printerTiles.pack_start(_tiles.back()->box, false, false);
    }
    _printerTiles.show();
  }

  const PrintQueue* queue = _store.printQueue();
  for (auto& tile : _tiles) {
    PrinterTileView v;
    // The queue's states are looked up by this key: "receipt" and "kitchen" as they stand, a
    // station by its bare name without the prefix.
    std::string key = tile->role;
    if (tile->role == "receipt" || tile->role == "kitchen") {
      v = printerTile(tile->heading.get_text(), _configOf(tile->role));
    } else {
      key = tile->role.substr(8);
      // The kitchen and receipt printers are passed along because a station without a printer of
      // its own has its tickets printed elsewhere.
      v = stationTile(key, _printers.station(key), _printers.kitchen(), _printers.receipt());
    }
    // A station without a printer of its own has no state: its tickets are in the state of the
    // printer they go to.
    if (queue && _configOf(tile->role).kind != "none") {
      auto found = queue->states().find(key);
      // A printer for which the queue has no entry is passed on as null, so withState has to cope
      // with that.
      withState(v, found == queue->states().end() ? nullptr : &found->second);
    }
    tile->show(v);
  }
  auto [deviceName, deviceLines] = deviceTile(_store.boot(), _store.serverUrl());
  setText(_deviceName, deviceName);
  setText(_deviceLines, deviceLines);
  auto [first, second] = syncTile(_store.pendingCount(), _store.deadCount(), _store.lastSyncAt());
  setText(_syncFirst, first);
  setText(_syncSecond, second);
}

namespace {

// The role and the configuration are taken by value: the caller's role belongs to a tile, and a
// refresh while the dialog is open can destroy that tile.
Task<void> changePrinter(SettingsPage* screen, Printers& printers, std::string role, PrinterConfig current,
                         std::weak_ptr<void> alive) {
  Task<std::optional<PrinterConfig>> asking = askPrinter(*screen, std::move(current));
  std::optional<PrinterConfig> chosen = co_await std::move(asking);
  // Nothing is saved after a cancel, or when the screen closed while the dialog was open. The test
  // also protects the screen pointer used below.
  if (!chosen || alive.expired()) co_return;
  // Saved before the refresh, which reads the configuration back from printers.
  printers.save(role, *chosen);
  screen->refresh();
}

// Of the outcomes after a push, two get a message here: nothing left, pending or dead, and changes
// left while offline. With two changes still pending and the server reachable, no message comes
// from here and the sync card shows the count.
Task<void> syncNow(PosStore& store, std::weak_ptr<void> alive) {
  Task<void> pushing = store.flush();
  NoticeSink show = noticesOf(store);
  const bool done = co_await guard(std::move(show), std::move(pushing), alive);
  if (!done || alive.expired()) co_return;
  // Asked for by hand, the push always answers: an empty queue is the answer the cashier hopes
  // for, and the changes kept for later when the server cannot be reached are the other one.
  if (store.pendingCount() == 0 && store.deadCount() == 0)
    store.toast("Everything is synced");
  else if (!store.online())
    store.toast("You are offline");
}

}  // namespace

PrinterConfig SettingsPage::_configOf(const std::string& role) const {
  if (role == "receipt") return _printers.receipt();
  if (role == "kitchen") return _printers.kitchen();
  // Takes what follows the colon: in "station:bar" it is at index 7, so the name starts at 8.
  // Without a colon, npos + 1 wraps to 0 and the whole text is used.
  return _printers.station(role.substr(role.find(':') + 1));
}

void SettingsPage::_change(const std::string& role) {
  // The configuration is read at the click, so the dialog starts from what is saved now and not
  // from what the tile last showed.
  changePrinter(this, _printers, role, _configOf(role), alive()).detach();
}

void SettingsPage::_test(const std::string& role) {
  PrinterConfig printer = _configOf(role);
  // The width is read before printer is moved into the send. The page goes straight to the printer
  // and not through the print queue.
  Bytes page = testPageBytes(printer.paperWidth);
  Task<> sending = Printers::send(std::move(printer), std::move(page));
  guard(noticesOf(_store), std::move(sending), alive()).detach();
}

void SettingsPage::_syncNow() { syncNow(_store, alive()).detach(); }

void SettingsPage::_creditNote() { creditNoteFlow(*this, _store, _printers, alive()).detach(); }

// The kind is moved into the flow, which can still be waiting on its dialog after this call has
// returned.
void SettingsPage::_cashMove(std::string kind) { cashMoveFlow(*this, _store, std::move(kind), alive()).detach(); }

void SettingsPage::_xReport() { xReportFlow(*this, _store, alive()).detach(); }

}  // namespace pos::ui
