/*
 * Draws the home panel from plain view rows and repaints as little as it can. The constructor
 * builds the fixed row of quick order buttons, while open orders and floors stay empty until
 * refresh() is called. Each refresh works out fresh rows from the store and compares them with the
 * rows last drawn, which are kept in _openOrders and _sections. Those copies must change together
 * with the widgets, or a later refresh would skip a needed repaint. Clicks go straight to the
 * store by order type or id.
 */
#include "pos_core/ui/sale/home_page.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "pos_core/domain/words.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

// A button with a symbol and a text side by side.
void labelledButton(Gtk::Button& b, const char* icon, const std::string& text) {
  b.set_label(text);
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  // GTK 3 may hide button images by its settings, so the icon has to be asked for explicitly.
  b.set_always_show_image(true);
  name(b, text);
}

void flowDefaults(Gtk::FlowBox& f, int spacing) {
  f.set_selection_mode(Gtk::SELECTION_NONE);
  f.set_column_spacing(spacing);
  f.set_row_spacing(spacing);
  f.set_homogeneous(false);
  // GTK's default of 7 children per line would wrap the row early on a wide screen.
  f.set_max_children_per_line(64);
  f.set_valign(Gtk::ALIGN_START);
}

// The flow box wraps each child in a focusable holder; the button inside takes the focus itself.
void addToFlow(Gtk::FlowBox& f, Gtk::Widget& w) {
  f.add(w);
  if (auto* holder = w.get_parent()) holder->set_can_focus(false);
}

const char* stateClass(TableState s) {
  switch (s) {
    case TableState::billed: return "billed";
    case TableState::occupied: return "occupied";
    case TableState::free: break;
  }
  return "free";
}

}  // namespace

// One table's tile and the labels it shows, kept to be updated in place.
struct TableTileWidgets {
  Gtk::Button button;
  Gtk::Box face{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label name, seats, last;
  // The state whose style class the button carries now; renderTile needs it to know which class to
  // take off.
  TableState state = TableState::free;
};

// One floor: its heading and its tiles.
struct HomePage::Section {
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label heading;
  Gtk::FlowBox flow;
  std::vector<std::unique_ptr<TableTileWidgets>> tiles;
};

// One order that fails to compute must not stop the whole panel from refreshing, so the exception
// ends here.
int64_t shownBillTotal(const PosStore& store, const Json& order) {
  try {
    return store.computeBill(order).calc.total;
  } catch (const std::exception&) {
    return 0;
  }
}

HomePage::HomePage(PosStore& store) : _store(store) {
  _home.set_margin_top(16);
  _home.set_margin_bottom(24);
  _home.set_margin_start(20);
  _home.set_margin_end(20);
  flowDefaults(_quick, 12);
  static const std::pair<std::string_view, const char*> quick[] = {
      {order_type::counter, "accessories-calculator-symbolic"},
      {order_type::takeaway, "emoji-food-symbolic"},
      {order_type::delivery, "emoji-travel-symbolic"},
  };
  for (const auto& [type, icon] : quick) {
    auto b = std::make_unique<Gtk::Button>();
    labelledButton(*b, icon, "New " + orderTypeLabel(type));
    b->get_style_context()->add_class("quillo-quick");
    b->signal_clicked().connect([this, type = std::string(type)] { _store.startQuick(type); });
    addToFlow(_quick, *b);
    _quickButtons.push_back(std::move(b));
  }
  _home.pack_start(_quick, false, false);
  _openHeading.set_text("Open orders");
  _openHeading.set_xalign(0);
  _openHeading.get_style_context()->add_class("quillo-section");
  // Kept out of show_all, so that showing the page does not reveal a heading with no orders under
  // it; _renderOpenOrders sets the visibility.
  _openHeading.set_no_show_all(true);
  flowDefaults(_openFlow, 8);
  _openFlow.set_no_show_all(true);
  _home.pack_start(_openHeading, false, false);
  _home.pack_start(_openFlow, false, false);
  _home.pack_start(_sectionsBox, false, false);
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  add(_home);

}

// Defined here because Section is complete only in this file, and destroying the unique_ptrs to it
// needs the full type.
HomePage::~HomePage() = default;

void HomePage::focusFirst() {
  if (!_quickButtons.empty()) _quickButtons.front()->grab_focus();
}

void HomePage::refresh() {
  auto total = [this](const Json& o) { return shownBillTotal(_store, o); };
  auto orderOf = [this](const std::string& id) { return _store.tableOrder(id); };
  _renderOpenOrders(openOrders(_store.orders(), total));
  _renderSections(tableSections(_store.boot(), orderOf, total));
}

void HomePage::_renderOpenOrders(std::vector<OpenOrderChip> chips) {
  // The chip's text includes the total, so a changed amount is enough to rebuild all the chips.
  if (chips == _openOrders) return;
  _openOrders = std::move(chips);
  _openButtons.clear();  // the buttons leave the flow box as they are destroyed
  // Destroying the buttons leaves their holders behind in the flow box; they are removed here so
  // that no empty cells remain.
  for (auto* child : _openFlow.get_children()) _openFlow.remove(*child);
  for (const OpenOrderChip& c : _openOrders) {
    auto b = std::make_unique<Gtk::Button>();
    labelledButton(*b, c.billed ? "x-office-document-symbolic" : "document-edit-symbolic", c.text);
    b->get_style_context()->add_class("quillo-order-chip");
    b->signal_clicked().connect([this, id = c.id] { _store.openOrder(id); });
    // Shown one by one, since a show_all on the page passes over _openFlow.
    b->show_all();
    addToFlow(_openFlow, *b);
    _openButtons.push_back(std::move(b));
  }
  _openHeading.set_visible(!_openOrders.empty());
  _openFlow.set_visible(!_openOrders.empty());
  if (!_openOrders.empty()) _openFlow.show_all();
}

namespace {

// Compares only the title and the table ids in order. A new name, seat count or state can be
// updated in place, but an added, removed or reordered table needs new tiles.
bool sameTables(const TableSection& a, const TableSection& b) {
  if (a.title != b.title || a.tables.size() != b.tables.size()) return false;
  for (size_t i = 0; i < a.tables.size(); ++i)
    if (a.tables[i].id != b.tables[i].id) return false;
  return true;
}

// Brings a tile's texts, colour and description to the view, touching only what differs.
void renderTile(TableTileWidgets& w, const TableTileView& t) {
  setText(w.name, t.name);
  setText(w.seats, t.seats);
  setText(w.last, t.lastLine);
  w.last.set_visible(!t.lastLine.empty());
  // The class check covers a tile that does not carry its class yet. When an occupied table gets
  // its bill, "occupied" comes off and "billed" goes on.
  if (w.state != t.state || !w.button.get_style_context()->has_class(stateClass(t.state))) {
    auto ctx = w.button.get_style_context();
    ctx->remove_class(stateClass(w.state));
    ctx->add_class(stateClass(t.state));
    w.state = t.state;
  }
  name(w.button, t.name);
  // A button's labels are not its accessible children: the rest of the tile is its description.
  w.button.get_accessible()->set_description(t.lastLine.empty() ? t.seats : t.seats + ", " + t.lastLine);
}

}  // namespace

void HomePage::_renderSections(std::vector<TableSection> sections) {
  // With another number of floors everything is dropped and built anew, so below this point the
  // old lists are either empty or match the new sections index by index.
  if (sections.size() != _sections.size()) {
    for (auto& s : _sectionWidgets) _sectionsBox.remove(s->box);
    _sectionWidgets.clear();
    _sections.clear();
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    // With three floors and one order changed on the second, the first and third stop here and
    // only the second has its tiles updated.
    if (i < _sections.size() && sections[i] == _sections[i]) continue;
    // The same tables as before (an order changed): the tiles are updated where they stand.
    if (i < _sections.size() && sameTables(sections[i], _sections[i])) {
      for (size_t t = 0; t < sections[i].tables.size(); ++t)
        renderTile(*_sectionWidgets[i]->tiles[t], sections[i].tables[t]);
      _sections[i] = sections[i];
      continue;
    }
    // Reached for a section not drawn yet, or one whose title or set of tables changed.
    auto s = std::make_unique<Section>();
    s->heading.set_text(sections[i].title);
    s->heading.set_xalign(0);
    s->heading.get_style_context()->add_class("quillo-section");
    flowDefaults(s->flow, 12);
    for (const TableTileView& t : sections[i].tables) {
      auto w = std::make_unique<TableTileWidgets>();
      w->name.get_style_context()->add_class("quillo-table-name");
      w->name.set_ellipsize(Pango::ELLIPSIZE_END);
      w->seats.get_style_context()->add_class("quillo-table-seats");
      w->last.get_style_context()->add_class("quillo-table-total");
      // The show_all calls below must not reveal this line on a free table; renderTile decides
      // whether it shows.
      w->last.set_no_show_all(true);
      w->face.set_valign(Gtk::ALIGN_CENTER);
      w->face.pack_start(w->name, false, false);
      w->face.pack_start(w->seats, false, false);
      w->face.pack_start(w->last, false, false);
      w->button.add(w->face);
      w->button.set_size_request(120, 90);
      w->button.get_style_context()->add_class("quillo-table");
      // A new tile starts as free and gets that class first, so renderTile has the right one to
      // replace.
      w->button.get_style_context()->add_class(stateClass(w->state));
      // Holds only the id and looks the table up at the click, so the store gets its current
      // document; an id no longer there does nothing.
      w->button.signal_clicked().connect([this, id = t.id] {
        for (const Json& table : _store.tables())
          if (str(table, "id") == id) return _store.openTable(table);
      });
      renderTile(*w, t);
      w->button.show_all();
      addToFlow(s->flow, w->button);
      s->tiles.push_back(std::move(w));
    }
    s->box.pack_start(s->heading, false, false);
    s->box.pack_start(s->flow, false, false);
    s->box.show_all();
    if (i < _sectionWidgets.size()) {
      // The new box is packed at the end and then moved to the old one's place: replacing index 1
      // of 3 puts it at 2, then back at 1. The old box leaves the parent before the assignment
      // below destroys its section.
      _sectionsBox.remove(_sectionWidgets[i]->box);
      _sectionsBox.pack_start(s->box, false, false);
      _sectionsBox.reorder_child(s->box, static_cast<int>(i));
      _sectionWidgets[i] = std::move(s);
      _sections[i] = sections[i];
    } else {
      // Sections are appended in order, so the widget and its view both land at index i.
      _sectionsBox.pack_start(s->box, false, false);
      _sectionWidgets.push_back(std::move(s));
      _sections.push_back(sections[i]);
    }
  }
}

}  // namespace pos::ui
