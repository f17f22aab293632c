/*
 * Runs the corrections of an order, such as voiding a line, moving it to another table or
 * splitting its bill, as coroutines that ask in a dialog and then call the store. A flow finds the
 * order by id, ends quietly when the action does not apply, and copies what it needs before the
 * first co_await, since the store may change while a dialog is open. The ask functions build a
 * dialog struct through openDialog() and hand back its answer, where an empty one means cancelled.
 * After a dialog the flow tests `alive` before it uses the context or the store again, and changes
 * to the order are awaited through guard().
 */
#include "pos_core/ui/sale/corrections.hpp"

#include <cmath>
#include <utility>

#include "pos_core/data/print_queue.hpp"
#include "pos_core/domain/bill.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/domain/words.hpp"
#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"
#include "pos_core/ui/shell/dialogs.hpp"
#include "pos_core/ui/shell/guard.hpp"
#include "pos_core/ui/widgets/label_util.hpp"
#include "pos_core/ui/widgets/reason_picker.hpp"

namespace pos::ui {

namespace {

void headingLabel(Gtk::Label& l, const std::string& text) {
  l.set_text(text);
  l.set_xalign(0);
  l.set_line_wrap(true);
  l.set_max_width_chars(32);
  l.get_style_context()->add_class("quillo-heading");
}

void mutedLabel(Gtk::Label& l, const std::string& text) {
  l.set_text(text);
  l.set_xalign(0);
  l.set_line_wrap(true);
  l.set_max_width_chars(40);
  l.get_style_context()->add_class("quillo-muted");
}

// Leaving the label out of show_all() keeps it hidden when the dialog's content is shown; a
// response handler reveals it with show() once there is a problem to report.
void errorLabel(Gtk::Label& l) {
  l.set_xalign(0);
  l.set_line_wrap(true);
  l.get_style_context()->add_class("quillo-error");
  l.set_no_show_all(true);
}

// A dialog button with its text as its accessible name.
Gtk::Button* addButton(Gtk::Dialog& d, const std::string& text, int response) {
  Gtk::Button* b = d.add_button(text, response);
  name(*b, text);
  return b;
}

// The pointer returned leads into `order` itself, so it holds only as long as that JSON is neither
// changed nor freed. It is null when no line has the id or when the order has no array of lines.
const Json* lineOf(const Json& order, const std::string& lineId) {
  const Json& lines = field(order, "lines");
  if (lines.is_array())
    for (const Json& l : lines)
      if (str(l, "id") == lineId) return &l;
  return nullptr;
}

// ---- void ----

struct VoidDialog {
  // Handlers capture `this`, so the struct must stay at one address for as long as its widgets
  // live; openDialog() puts it on the heap for that.
  explicit VoidDialog(VoidView v) : view(std::move(v)) {
    dialog.set_title("Void item");
    dialog.set_default_size(400, -1);
    headingLabel(heading, view.heading);
    mutedLabel(note, "The item stays on the order as cancelled, and the kitchen gets a cancellation ticket.");
    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(8);
    content->pack_start(heading, false, false);
    content->pack_start(note, false, false);
    if (view.askQuantity) {
      qtyLabel.set_xalign(0);
      qtyLabel.get_style_context()->add_class("quillo-field-label");
      qty.set_digits(0);
      // The quantities must be in ascending order, and not empty when askQuantity is set, because
      // the first and last become the limits. With 1, 2, 3 the field runs from 1 to 3 and starts
      // at 1, so voiding more takes a deliberate step.
      qty.set_range(view.quantities.front(), view.quantities.back());
      qty.set_increments(1, 1);
      qty.set_value(view.quantities.front());
      qty.set_numeric(true);
      qty.set_size_request(-1, 44);
      name(qty, "Quantity");
      qtyRow.pack_start(qtyLabel, false, false);
      qtyRow.pack_start(qty, false, false);
      content->pack_start(qtyRow, false, false);
    }
    // Enter in the reason field triggers the default response, which is Void, and so passes
    // through the same checks as a click on the button.
    reason.entry().set_activates_default(true);
    content->pack_start(reason, false, false);
    errorLabel(problem);
    content->pack_start(problem, false, false);
    addButton(dialog, "Cancel", Gtk::RESPONSE_CANCEL);
    Gtk::Button* go = addButton(dialog, "Void", Gtk::RESPONSE_OK);
    go->get_style_context()->add_class("destructive-action");
    go->set_sensitive(!view.quantities.empty());
    dialog.set_default_response(Gtk::RESPONSE_OK);
    // GTK does not hide a dialog on a response by itself, so a return without an answer leaves it
    // open for another try. Closing the window also arrives here, as a response other than OK, and
    // counts as Cancel.
    dialog.signal_response().connect([this](int r) {
      if (r == Gtk::RESPONSE_OK) {
        std::string why = reason.reason();
        if (why.empty()) {
          problem.set_text(std::string(kVoidReasonMissing));
          problem.show();
          reason.entry().grab_focus();
          return;
        }
        // Calling back() on an empty list is undefined, so the handler tests this itself and does
        // not lean on the button being insensitive.
        if (view.quantities.empty()) return;
        // Without a quantity field the last, and so largest, quantity is voided: a list holding
        // just 1.5 voids 1.5.
        const double q = view.askQuantity ? qty.get_value() : view.quantities.back();
        answer.give(VoidAnswer{q, std::move(why)});
      } else {
        answer.give(std::nullopt);
      }
      dialog.hide();
    });
    content->show_all();
    reason.entry().grab_focus();
  }

  VoidView view;
  Gtk::Dialog dialog;
  Gtk::Label heading, note;
  Gtk::Box qtyRow{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label qtyLabel{"Quantity"};
  Gtk::SpinButton qty;
  ReasonPicker reason{"Customer changed mind", "Wrong item", "Out of stock", "Long wait"};
  Gtk::Label problem;
  Answer<std::optional<VoidAnswer>> answer;
};

// ---- move ----

// A dialog's content: the heading, its explanation, then `body`, which scrolls once it is taller
// than a small screen leaves room for.
void scrollingBody(Gtk::Dialog& dialog, Gtk::Label& heading, Gtk::Label& note, Gtk::ScrolledWindow& scroll,
                   Gtk::Widget& body) {
  // With no horizontal scrolling the body's width counts towards the dialog's. The height follows
  // the content up to 420 pixels: eight rows of 44 with gaps of 8 take 408 and fit, while nine
  // take 460 and scroll.
  scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll.set_propagate_natural_height(true);
  scroll.set_max_content_height(420);
  scroll.add(body);
  Gtk::Box* content = dialog.get_content_area();
  content->set_border_width(16);
  content->set_spacing(8);
  content->pack_start(heading, false, false);
  content->pack_start(note, false, false);
  content->pack_start(scroll, true, true);
}

// The dialog's only button, for a list whose rows answer when tapped: Cancel, which (like closing
// the window) answers nothing.
template <class T>
void cancelOnly(Gtk::Dialog& dialog, Answer<std::optional<T>>& answer) {
  addButton(dialog, "Cancel", Gtk::RESPONSE_CANCEL);
  // The handler keeps references to both arguments, so they must live as long as the dialog's
  // signal; the callers pass members of one struct. The response id is ignored because a tapped
  // row gives its answer directly, without a response.
  dialog.signal_response().connect([&dialog, &answer](int) {
    answer.give(std::nullopt);
    dialog.hide();
  });
  dialog.get_content_area()->show_all();
}

struct MoveDialog {
  // An empty list still opens the dialog, with a note that says why there is nothing to pick and
  // Cancel as the way out.
  MoveDialog(const std::string& title, std::vector<MoveRow> r) : rows(std::move(r)) {
    dialog.set_title("Move table");
    dialog.set_default_size(420, -1);
    headingLabel(heading, "Move " + title);
    mutedLabel(note, rows.empty() ? "This outlet has no other table."
                                  : "To a free table the order moves; to an occupied one the two orders become one bill.");
    tables.set_selection_mode(Gtk::SELECTION_NONE);
    tables.set_max_children_per_line(3);
    tables.set_min_children_per_line(2);
    tables.set_homogeneous(true);
    tables.set_row_spacing(8);
    tables.set_column_spacing(8);
    for (const MoveRow& row : rows) {
      auto b = std::make_unique<Gtk::Button>(row.text);
      name(*b, row.name);
      b->set_size_request(-1, 44);
      b->get_style_context()->add_class("quillo-filter-chip");
      // A table that cannot be chosen stays in the list but is greyed out. Its button then emits
      // no click, so the answer can be relied on to be a selectable row.
      b->set_sensitive(row.selectable);
      // The row is captured by value, so the handler does not depend on the loop's reference or on
      // the vector staying as it is.
      b->signal_clicked().connect([this, row] {
        answer.give(row);
        dialog.hide();
      });
      tables.add(*b);
      buttons.push_back(std::move(b));
    }
    scrollingBody(dialog, heading, note, scroll, tables);
    cancelOnly(dialog, answer);
  }

  std::vector<MoveRow> rows;
  // Members are destroyed in reverse order, so the buttons and labels go before the containers
  // they sit in, and the dialog goes after them all. Keep containers declared ahead of their
  // content.
  Gtk::Dialog dialog;
  Gtk::Label heading, note;
  Gtk::ScrolledWindow scroll;
  Gtk::FlowBox tables;
  std::vector<std::unique_ptr<Gtk::Button>> buttons;
  Answer<std::optional<MoveRow>> answer;
};

// ---- split ----

struct SplitLine {
  // Filled before the widgets below are set up, since their label, range and starting value are
  // read from it.
  SplitRow row;
  Gtk::Box box{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::CheckButton pick;
  Gtk::SpinButton qty;
};

struct SplitDialog {
  SplitDialog(const std::string& title, std::vector<SplitRow> rows) {
    dialog.set_title("Split bill");
    dialog.set_default_size(440, -1);
    headingLabel(heading, "Split " + title);
    mutedLabel(note, "The items picked go to a new bill for the same table, billed and paid on its own.");
    for (SplitRow& r : rows) {
      auto l = std::make_unique<SplitLine>();
      l->row = std::move(r);
      const std::string label = l->row.name + " (" + qtyText(quantityJson(l->row.max)) + ")";
      l->pick.set_label(label);
      name(l->pick, l->row.name);
      // A whole quantity is shown without decimals and any other with three, so 1.25 reads 1.250
      // and is not rounded to 1.
      const bool whole = l->row.max == std::trunc(l->row.max);
      l->qty.set_digits(whole ? 0 : 3);
      // A line that can be divided runs from 1 to its full quantity: 3 gives 1 to 3, starting at
      // 3. For any other line both limits are the full quantity, so the hidden field still yields
      // the right number when picks are collected.
      l->qty.set_range(l->row.partial ? 1 : l->row.max, l->row.max);
      l->qty.set_increments(1, 1);
      l->qty.set_value(l->row.max);
      l->qty.set_numeric(true);
      // Only a counted line of more than one moves in part; the others move whole.
      l->qty.set_no_show_all(!l->row.partial);
      name(l->qty, "Quantity of " + l->row.name);
      // Connected after the starting values are set, because update() uses `split`, which is still
      // null until the buttons are added further down.
      l->pick.signal_toggled().connect([this] { update(); });
      l->qty.signal_value_changed().connect([this] { update(); });
      l->box.pack_start(l->pick, true, true);
      l->box.pack_start(l->qty, false, false);
      l->box.set_size_request(-1, 44);
      linesBox.pack_start(l->box, false, false);
      // Only the pointer moves into the vector. The widgets keep their addresses when it grows,
      // which the box they are packed in relies on.
      lines.push_back(std::move(l));
    }
    scrollingBody(dialog, heading, note, scroll, linesBox);
    addButton(dialog, "Cancel", Gtk::RESPONSE_CANCEL);
    split = addButton(dialog, "Split", Gtk::RESPONSE_OK);
    split->get_style_context()->add_class("suggested-action");
    dialog.signal_response().connect([this](int r) {
      if (r == Gtk::RESPONSE_OK) {
        // The same test that enables the Split button is made again here, and a selection that
        // fails it leaves the dialog open with nothing answered.
        if (!splitEnabled(rowsOf(), picked())) return;
        std::vector<PosStore::SplitPick> picks;
        for (auto& l : lines)
          if (l->pick.get_active()) picks.push_back({l->row.lineId, l->qty.get_value()});
        answer.give(std::move(picks));
      } else {
        answer.give(std::nullopt);
      }
      dialog.hide();
    });
    dialog.get_content_area()->show_all();
    // Sets the first state by hand, as no signal has fired yet: nothing is ticked, so the quantity
    // fields start greyed out.
    update();
  }

  std::vector<SplitRow> rowsOf() const {
    std::vector<SplitRow> out;
    for (const auto& l : lines) out.push_back(l->row);
    return out;
  }
  // Gives one number per line in the order of rowsOf(), with 0 for a line not ticked, so
  // splitEnabled() can compare the two lists by index. With lines of 3 and 1, ticking the first
  // and setting it to 2 gives 2, 0.
  std::vector<double> picked() {
    std::vector<double> out;
    for (auto& l : lines) out.push_back(l->pick.get_active() ? l->qty.get_value() : 0.0);
    return out;
  }
  void update() {
    for (auto& l : lines) l->qty.set_sensitive(l->pick.get_active());
    split->set_sensitive(splitEnabled(rowsOf(), picked()));
  }

  Gtk::Dialog dialog;
  Gtk::Label heading, note;
  Gtk::ScrolledWindow scroll;
  Gtk::Box linesBox{Gtk::ORIENTATION_VERTICAL, 4};
  std::vector<std::unique_ptr<SplitLine>> lines;
  // Owned by the dialog that created it, so it must not be deleted here.
  Gtk::Button* split = nullptr;
  Answer<std::optional<std::vector<PosStore::SplitPick>>> answer;
};

// ---- notes ----

constexpr int kClear = 1;

struct NoteDialog {
  NoteDialog(const std::string& title, const std::string& current) {
    dialog.set_title(title);
    dialog.set_default_size(400, -1);
    headingLabel(heading, title);
    presets.set_selection_mode(Gtk::SELECTION_NONE);
    presets.set_max_children_per_line(2);
    presets.set_row_spacing(8);
    presets.set_column_spacing(8);
    for (const std::string& p : notePresets()) {
      auto b = std::make_unique<Gtk::Button>(p);
      name(*b, p);
      b->get_style_context()->add_class("quillo-filter-chip");
      b->set_size_request(-1, 44);
      // The preset is copied into the handler because the loop's reference need not outlive the
      // constructor. Setting the text emits the entry's changed signal, so the counter follows by
      // itself.
      b->signal_clicked().connect([this, p] {
        entry.set_text(withPreset(entry.get_text(), p, PosStore::kNoteLimit));
        entry.set_position(-1);
      });
      presets.add(*b);
      chips.push_back(std::move(b));
    }
    name(entry, "Note");
    // The entry limits characters, while the counter below counts UTF-16 units, in which an emoji
    // takes two. A text the entry accepts can therefore still count as over the limit, which is
    // why Save tests the length again.
    entry.set_max_length(static_cast<int>(PosStore::kNoteLimit));
    entry.set_placeholder_text("Or type a note for the kitchen");
    entry.set_activates_default(true);
    entry.set_text(current);
    count.set_xalign(1);
    count.get_style_context()->add_class("quillo-field-label");
    entry.signal_changed().connect([this] { counted(); });
    // The text was set before the signal was connected, so the counter needs this first call to
    // show the length of the current note.
    counted();
    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(8);
    content->pack_start(heading, false, false);
    content->pack_start(presets, false, false);
    content->pack_start(entry, false, false);
    content->pack_start(count, false, false);
    errorLabel(problem);
    content->pack_start(problem, false, false);
    addButton(dialog, "Cancel", Gtk::RESPONSE_CANCEL);
    // GTK's own response ids are negative, so a positive one cannot be mistaken for Cancel, Save
    // or a closed window.
    addButton(dialog, "Clear", kClear);
    Gtk::Button* save = addButton(dialog, "Save", Gtk::RESPONSE_OK);
    save->get_style_context()->add_class("suggested-action");
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.signal_response().connect([this](int r) {
      if (r == Gtk::RESPONSE_OK) {
        const std::string text = entry.get_text();
        if (!noteFits(text, PosStore::kNoteLimit)) {
          problem.set_text("A note holds at most " + std::to_string(PosStore::kNoteLimit) + " characters.");
          problem.show();
          return;
        }
        answer.give(NoteAnswer(noteToSave(text)));
      } else if (r == kClear) {
        // This answer is present but holds no text, which tells the flow to remove the note,
        // whatever the entry contains. The nullopt below is no answer at all and leaves the note
        // as it was.
        answer.give(NoteAnswer(std::optional<std::string>()));
      } else {
        answer.give(std::nullopt);
      }
      dialog.hide();
    });
    content->show_all();
    entry.grab_focus();
  }

  void counted() {
    const std::string text = entry.get_text();
    count.set_text(std::to_string(utf16Length(text)) + " / " + std::to_string(PosStore::kNoteLimit));
  }

  Gtk::Dialog dialog;
  Gtk::Label heading;
  Gtk::FlowBox presets;
  std::vector<std::unique_ptr<Gtk::Button>> chips;
  Gtk::Entry entry;
  Gtk::Label count, problem;
  Answer<NoteAnswer> answer;
};

// ---- reprint ----

struct ReprintDialog {
  ReprintDialog(const std::string& title, std::vector<KotRow> r) : rows(std::move(r)) {
    dialog.set_title("Reprint KOT");
    dialog.set_default_size(420, -1);
    headingLabel(heading, "KOTs of " + title);
    mutedLabel(note, "The one picked prints again at its station, marked REPRINT.");
    for (const KotRow& row : rows) {
      auto line = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      // The label and button are managed, so the line's box deletes them; the box itself is owned
      // by `lines`.
      auto* text = Gtk::manage(new Gtk::Label(row.text));
      text->set_xalign(0);
      text->set_line_wrap(true);
      auto* go = Gtk::manage(new Gtk::Button("Reprint"));
      // The visible text is the same on every row, so the accessible name tells them apart: number
      // 12 gives "Reprint KOT 12", and a row without a number uses its text.
      name(*go, "Reprint " + (row.number.empty() ? row.text : "KOT " + row.number));
      go->set_size_request(-1, 44);
      go->signal_clicked().connect([this, row] {
        answer.give(row);
        dialog.hide();
      });
      line->pack_start(*text, true, true);
      line->pack_end(*go, false, false);
      list.pack_start(*line, false, false);
      lines.push_back(std::move(line));
    }
    scrollingBody(dialog, heading, note, scroll, list);
    cancelOnly(dialog, answer);
  }

  std::vector<KotRow> rows;
  Gtk::Dialog dialog;
  Gtk::Label heading, note;
  Gtk::ScrolledWindow scroll;
  Gtk::Box list{Gtk::ORIENTATION_VERTICAL, 8};
  std::vector<std::unique_ptr<Gtk::Box>> lines;
  Answer<std::optional<KotRow>> answer;
};

// Builds, prepares and shows any struct that has a `dialog` and an `answer`, then passes its
// ownership on to closeWhenAnswered(). The answer is copied out first, because reading it from `d`
// in the same call that moves `d` away would depend on the order of evaluation. This relies on the
// copy and the member sharing one result.
template <class D, class... A>
auto openDialog(Gtk::Widget& context, A&&... args) {
  auto d = std::make_unique<D>(std::forward<A>(args)...);
  prepareDialog(d->dialog, context);
  d->dialog.show();
  auto answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}

}  // namespace

// Not a coroutine itself, like the other ask functions: the dialog is built and shown during the
// call, and the task returned stands for its answer.
Task<std::optional<VoidAnswer>> askVoid(Gtk::Widget& context, VoidView view) {
  return openDialog<VoidDialog>(context, std::move(view));
}

Task<std::optional<MoveRow>> askMoveTable(Gtk::Widget& context, std::string title, std::vector<MoveRow> rows) {
  return openDialog<MoveDialog>(context, title, std::move(rows));
}

Task<std::optional<std::vector<PosStore::SplitPick>>> askSplit(Gtk::Widget& context, std::string title,
                                                               std::vector<SplitRow> rows) {
  return openDialog<SplitDialog>(context, title, std::move(rows));
}

Task<std::optional<KotRow>> askReprintKot(Gtk::Widget& context, std::string title, std::vector<KotRow> rows) {
  return openDialog<ReprintDialog>(context, title, std::move(rows));
}

Task<NoteAnswer> askNote(Gtk::Widget& context, std::string title, std::string current) {
  return openDialog<NoteDialog>(context, title, current);
}

// GCC 12 mishandles temporaries in co_await operands: every argument below is a named value.

Task<void> voidLineFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::string lineId,
                        std::weak_ptr<void> alive) {
  const Json* order = store.orders().find(orderId);
  const Json* found = order ? lineOf(*order, lineId) : nullptr;
  // Only a line already sent, on an order still open, gets past this; a pending line, or one that
  // is gone, ends the flow without a message.
  if (!found || !canVoid(*order, *found)) co_return;
  // A copy, since `found` points into the store, which may change while the dialogs are open. The
  // approval text is written from it later.
  const Json line = *found;
  VoidView view = voidView(line, weighedLine(line, store.items()), store.voidNeedsApproval());
  // Read now because the view is moved into the dialog on the next line.
  const bool needsApproval = view.needsApproval;
  std::optional<VoidAnswer> asked = co_await askVoid(context, std::move(view));
  // An expired token means the owning screen is gone, so nothing after this may use the context.
  // The test is repeated after each further dialog.
  if (!asked || alive.expired()) co_return;
  std::optional<std::string> approver;
  // Approval comes second because the manager is told the quantity and the reason, which are known
  // only after the first dialog. Declining it ends the flow with nothing voided.
  if (needsApproval) {
    ApprovalAsk ask;
    ask.why = "Void " + qtyText(quantityJson(asked->qty)) + " \u00D7 " + lineLabel(line) + ": " + asked->reason;
    std::string ability = "orders.void";
    std::optional<Json> who = co_await askApprovalFor(context, store, std::move(ability), std::move(ask));
    if (!who || alive.expired()) co_return;
    approver = str(*who, "id");
  }
  PosStore::LineVoid what{lineId, asked->qty, asked->reason, approver};
  Task<Json> voiding = store.voidLine(orderId, std::move(what));
  co_await guard(noticesOf(store), std::move(voiding), alive);
}

Task<void> moveTableFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::weak_ptr<void> alive) {
  const Json* order = store.orders().find(orderId);
  if (!order || !orderActions(*order).move) co_return;
  // Serves the list, the title and the merge question, so these describe one state of the order
  // however long the dialogs stay open. The move itself goes by id.
  const Json snapshot = *order;
  TableOrder orderOf = [&store](const std::string& id) { return store.tableOrder(id); };
  // A bill that cannot be computed counts as 0, so one faulty order does not keep the list of
  // tables from opening.
  BillTotal total = [&store](const Json& o) -> int64_t {
    try {
      return store.computeBill(o).calc.total;
    } catch (const std::exception&) {
      return 0;
    }
  };
  std::vector<MoveRow> rows = moveRows(store.boot(), snapshot, orderOf, total);
  std::string title = orderTitle(snapshot);
  std::optional<MoveRow> to = co_await askMoveTable(context, std::move(title), std::move(rows));
  if (!to || alive.expired()) co_return;
  // A free table is taken at once, but on an occupied one two orders become a single bill, so that
  // case needs a second yes.
  if (to->state == MoveState::occupied) {
    std::string question = mergeQuestion(orderShortName(snapshot), to->name);
    std::string yes = "Merge";
    const bool merge = co_await confirm(context, std::move(question), std::move(yes));
    if (!merge || alive.expired()) co_return;
  }
  // Looked up again by id, because the list may have changed during the dialogs. It stays null
  // when the table is no longer there, and the flow then ends without moving anything.
  Json table;
  const Json& tables = field(store.boot(), "tables");
  if (tables.is_array())
    for (const Json& t : tables)
      if (str(t, "id") == to->tableId) table = t;
  if (table.is_null()) co_return;
  Task<Json> moving = store.moveOrder(orderId, std::move(table));
  co_await guard(noticesOf(store), std::move(moving), alive);
}

Task<void> splitBillFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::weak_ptr<void> alive) {
  const Json* order = store.orders().find(orderId);
  if (!order || !orderActions(*order).split) co_return;
  // Keeps the order as it was before the split, which the closing message needs together with the
  // new part.
  const Json snapshot = *order;
  const Json& items = store.items();
  auto weighed = [&items](const Json& l) { return weighedLine(l, items); };
  std::vector<SplitRow> rows = splitRows(snapshot, weighed);
  std::string title = orderTitle(snapshot);
  std::optional<std::vector<PosStore::SplitPick>> picks = co_await askSplit(context, std::move(title), std::move(rows));
  if (!picks || alive.expired()) co_return;
  Task<Json> splitting = store.splitOrder(orderId, std::move(*picks));
  std::optional<Json> part = co_await guard(noticesOf(store), std::move(splitting), alive);
  // The message appears only when the split gave a result; without one there is no part to
  // describe.
  if (part) store.toast(splitDoneText(snapshot, *part));
}

Task<void> lineNoteFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::string lineId,
                        std::weak_ptr<void> alive) {
  const Json* order = store.orders().find(orderId);
  const Json* line = order ? lineOf(*order, lineId) : nullptr;
  if (!line || !canNote(*order, *line)) co_return;
  // Title and text are copied out before the dialog opens, so `line` is not used after the wait.
  std::string title = "Note for " + str(*line, "name");
  std::string current = str(*line, "notes");
  NoteAnswer note = co_await askNote(context, std::move(title), std::move(current));
  if (!note || alive.expired()) co_return;
  // The inner optional is passed on as it is: text replaces the note, and an empty one, from
  // Clear, removes it.
  Task<void> saving = store.setLineNote(lineId, std::move(*note));
  co_await guard(noticesOf(store), std::move(saving), alive);
}

Task<void> reprintKotFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::weak_ptr<void> alive) {
  const Json* order = store.orders().find(orderId);
  if (!order || !store.printQueue()) co_return;
  const Json snapshot = *order;
  std::vector<Json> kots;
  try {
    kots = store.kotsOf(snapshot);
  } catch (const std::exception&) {
    // The rows come from the order alone: the ticket can still print again.
  }
  std::vector<KotRow> rows = kotRows(snapshot, kots);
  if (rows.empty()) co_return;
  std::optional<KotRow> pick;
  // A single ticket prints again without a question. Nothing has been awaited on this path, so
  // `alive` is tested only in the other branch.
  if (rows.size() == 1) {
    pick = rows.front();
  } else {
    std::string title = orderTitle(snapshot);
    pick = co_await askReprintKot(context, std::move(title), std::move(rows));
    if (!pick || alive.expired()) co_return;
  }
  // The queue may have gone with the screen while the dialog was open.
  PrintQueue* queue = store.printQueue();
  if (!queue) co_return;
  // A false result is reported as a ticket that never reached a printer, with its number when it
  // has one: "KOT 12" or else "This KOT".
  if (queue->reprint(pick->id))
    store.toast(reprintSentText(pick->number));
  else
    store.toast((pick->number.empty() ? std::string("This KOT") : "KOT " + pick->number) +
                " was never sent to a printer.");
}

Task<void> kitchenNoteFlow(Gtk::Widget& context, PosStore& store, std::string orderId, std::weak_ptr<void> alive) {
  const Json* order = store.orders().find(orderId);
  // Ends without a dialog when the order is gone or its state does not allow a kitchen note.
  if (!order || !orderActions(*order).kitchenNote) co_return;
  std::string title = "Kitchen note";
  std::string current = str(*order, "kitchen_note");
  NoteAnswer note = co_await askNote(context, std::move(title), std::move(current));
  if (!note || alive.expired()) co_return;
  Task<void> saving = store.setKitchenNote(std::move(*note));
  co_await guard(noticesOf(store), std::move(saving), alive);
}

}  // namespace pos::ui
