// PosStore: the one in-memory model of the device. Every screen reads it and every change goes
// through it; screens keep no copies and refresh when it notifies.
//
// This header is the whole contract a screen may use: state is read through accessors and
// changed only through the operations. Definitions are split by area: store.cpp (start-up,
// pipeline, outlet data), store_orders.cpp (orders and lines), store_kots.cpp (kitchen
// tickets), store_billing.cpp (bill preview and issue), store_payments.cpp (payments),
// store_staff.cpp (sign-in, approval and audit), store_online.cpp (the online-order inbox),
// store_sync.cpp (pairing, bootstrap, pull, push and the sync loop).
//
// Failures: an expected refusal (an unavailable item, an order already billed) is a notice on
// `toasts` and the operation returns normally; anything else is an exception whose text is
// meant for the user (`ApiError` for refusals that mirror the server's, std::invalid_argument
// for input that cannot be right). Screens run operations through `guard`.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/clock.hpp"
#include "pos_core/core/json.hpp"
#include "pos_core/core/serial.hpp"
#include "pos_core/core/signal.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/core/timers.hpp"
#include "pos_core/data/doc_map.hpp"
#include "pos_core/domain/bill.hpp"
#include "pos_core/domain/credit_note.hpp"
#include "pos_core/domain/day_report.hpp"
#include "pos_core/domain/invoice.hpp"

namespace pos {

class LocalDb;
class Api;
class PrintQueue;
struct PosStoreTestPeer;

// The business a B2B bill is made out to: its GSTIN, name and address.
struct Buyer {
  std::optional<std::string> gstin, legalName, address;
};

enum class Screen { loading = 0, setup = 1, lock = 2, pos = 3 };

class PosStore {
 public:
  // Prints the KOT documents just made for the order; runs on its own, nobody waits for it.
  using KotHook = std::function<void(std::vector<Json> kots, Json order)>;

  // The push debounce: a burst of changes leads to one push this long after the last.
  static constexpr unsigned kPushDelayMs = 300;
  // The sync loop's period.
  static constexpr unsigned kSyncTickMs = 5000;
  // A push sends at most this many mutations per request.
  static constexpr size_t kPushBatch = 50;
  // The server refuses request bodies above this size.
  static constexpr size_t kServerBodyLimit = 2 * 1024 * 1024;
  // ... and a push keeps its batches to half of it: the stored texts it counts differ a little
  // from the text sent, and a batch near the limit would fail whole.
  static constexpr size_t kPushBatchBytes = 1024 * 1024;

  // `db` must be open; the database, the client, the timers and the clock outlive the store.
  // Timers run on the GLib main loop and time is the system's unless a test supplies its own.
  PosStore(LocalDb& db, Api& api);
  PosStore(LocalDb& db, Api& api, Timers& timers, Clock& clock = systemClock());
  ~PosStore();
  PosStore(const PosStore&) = delete;
  PosStore& operator=(const PosStore&) = delete;

  // ---- state (read-only) ----
  Screen screen() const { return _screen; }
  const Json& boot() const { return _boot; }  // the bootstrap document; null before the first
  const std::optional<DeviceSeries>& series() const { return _series; }  // none before the first bootstrap
  const Json& staff() const { return _staff; }  // the signed-in member of staff; null when locked
  const DocMap& orders() const { return _orders; }
  const DocMap& invoices() const { return _invoices; }
  const DocMap& payments() const { return _payments; }
  const std::optional<std::string>& activeOrderId() const { return _activeOrderId; }
  // The order open in the cart, or nullptr for the home view.
  const Json* activeOrder() const;
  int pendingCount() const { return _pendingCount; }  // outbox mutations waiting
  int deadCount() const { return _deadCount; }        // mutations the server refused
  bool online() const { return _online; }             // the server answered the last attempt
  // The last time the back office took the queue or gave its changes (a push, a pull, a
  // bootstrap); kept across restarts.
  const std::optional<std::string>& lastSyncAt() const { return _lastSyncAt; }
  const std::string& serverUrl() const;               // the back office in use
  const Json& inbox() const { return _inbox; }        // online orders of the last fetch, in the server's order
  bool inboxEnabled() const { return _inboxEnabled; }  // online ordering is on, as the server last said
  const Clock& clock() const { return _clock; }

  // ---- notification ----
  // Called once per main-loop turn in which the state changed, with what changed.
  Subscription subscribe(ChangeSignal::Listener fn) { return _changed.subscribe(std::move(fn)); }
  // User notices, delivered after the step that raised them.
  Subscription listenToasts(Notices::Listener fn) { return _toasts.listen(std::move(fn)); }
  void toast(std::string text) { _toasts.add(std::move(text)); }
  // The KOT print hook, set once by the application entry.
  void setKotHook(KotHook hook) { _onKot = std::move(hook); }

  // ---- start-up ----
  // Restores the server URL, the token, the bootstrap, the series and the recent documents,
  // and moves to the first real screen. Called once, not awaited.
  Task<void> init();

  // ---- outlet data (read-only views into the bootstrap; empty lists before the first) ----
  const Json& outlet() const;  // throws std::logic_error before a bootstrap with an outlet
  const Json& items() const;
  const Json& categories() const;
  const Json& tables() const;
  const Json& staffList() const;

  // ---- orders and lines ----
  void startQuick(const std::string& type);
  void openTable(const Json& table);
  void openOrder(std::optional<std::string> orderId);
  // The open or billed order of the table, or nullptr.
  const Json* tableOrder(const std::string& tableId) const;
  static int64_t linePrice(const Json& item, const std::string& orderType, const Json* variant = nullptr,
                           int64_t addonTotal = 0);
  // Order edits apply to the order that is active when they are called, even when their turn in
  // the serial chain comes after the user has opened another one.
  Task<void> addItem(Json item, Json addons, double qty, Json variant = nullptr);
  Task<void> changeQty(std::string lineId, double change);
  Task<void> setOrderType(std::string type);
  // `buyer`, when given, replaces the business buyer of a B2B bill (none clears it); a GSTIN
  // that fails its check is refused (std::invalid_argument) and nothing is stored.
  Task<void> setCustomer(std::optional<std::string> name, std::optional<std::string> phone,
                         std::optional<Buyer> buyer = std::nullopt);
  Task<void> setDiscount(int64_t bps, std::optional<std::string> approvedBy, std::optional<std::string> reason);
  // The guest agreed to the service charge (or took the agreement back). Without it the bill
  // carries none.
  Task<void> setServiceCharge(bool accepted);

  // ---- corrections ----
  struct BillCancel {
    std::string reason;      // required
    std::string approvedBy;  // the approving manager's staff id, required
    bool closeOrder = false;  // the order ends instead of opening again for a new bill
  };
  // Cancels the order's bill of the current business day: the bill keeps its number and is
  // marked cancelled with the reason, the approver and the time; every payment on it is given
  // back by a refund record; the order opens again for a new bill (or ends). All of it and its
  // "invoice.cancel" mutation commit together. Returns the cancelled bill; refusals are ApiError.
  Task<Json> cancelBill(std::string orderId, BillCancel what);
  // The bill's payments in one status: those taken ("success"), given back ("refunded"), or the
  // refund records ("refund").
  std::vector<Json> paymentsOn(const std::string& invoiceId, std::string_view status) const;

  // A bill found by the number printed on it (this device's bills only), or null.
  Json findBill(const std::string& number) const;
  // The credit notes already issued against the bill, oldest first.
  std::vector<Json> creditNotesOf(const Json& invoice) const;
  // How much of each of the bill's lines (by position) its credit notes have given back so far.
  std::vector<double> creditedSoFar(const Json& invoice) const;
  struct CreditQuote {
    CreditAmounts amounts;  // the lines' share of the bill
    int64_t roundOff = 0;   // the bill's own, when the note completes the bill
    int64_t total() const { return amounts.total() + roundOff; }
  };
  // What crediting `picks` of the bill comes to (what is left of the whole bill when none are
  // given), as a credit note would be issued. Refusals are ApiError.
  CreditQuote quoteCredit(const Json& invoice, std::vector<CreditPick> picks) const;
  struct CreditRequest {
    std::vector<CreditPick> lines;  // none: the whole bill (what is left of it)
    std::string reason;             // required
    std::string approvedBy;         // the approving manager's staff id, required
    std::string refundMethod = "cash";
    std::optional<std::string> reference;
  };
  // Issues a credit note against a paid bill of an earlier business day: a document numbered in
  // the device's credit-note series, naming the bill's number and date, crediting the chosen
  // quantities with the GST the bill charged on them, and the refund that gives the amount
  // back; both commit with their "credit_note.issue" mutation. Never more of a line than is
  // left of it after earlier credit notes. Refusals are ApiError. Returns the credit note.
  Task<Json> issueCreditNote(std::string invoiceId, CreditRequest what);

  // ---- corrections during service ----
  // A line's kitchen note ("No onion") and the order's note for the kitchen hold at most this
  // many characters.
  static constexpr size_t kNoteLimit = 140;
  // Sets the note of a line not yet sent (none or blank clears it); a line with a note is never
  // merged with another line of the same item. Longer notes are refused (std::invalid_argument).
  Task<void> setLineNote(std::string lineId, std::optional<std::string> note);
  // The active order's note for the kitchen, printed at the top of its next tickets.
  Task<void> setKitchenNote(std::optional<std::string> note);
  // Whether the signed-in person needs a manager's approval to void a sent item: every role
  // below manager.
  bool voidNeedsApproval() const;
  struct LineVoid {
    std::string lineId;
    double qty = 0;                         // how many of the line; above 0, at most the line's
    std::string reason;                     // required
    std::optional<std::string> approvedBy;  // the approving manager's staff id
  };
  // Voids part or all of a line already sent to the kitchen: the voided quantity becomes a line
  // with status "cancelled" carrying the reason, who voided it, who approved and when (the
  // whole line itself, when all of it is voided); nothing is removed. The order, its audit
  // event and their mutations commit together, and the cancellation ticket goes to the ticket
  // hook. Refusals are ApiError. Returns the cancelled line.
  Task<Json> voidLine(std::string orderId, LineVoid what);
  // Moves an open dine-in order to another table. To a free table the order keeps its id, lines
  // and tickets; to a table with an open order the two merge into that one (its lines appended,
  // the tickets united) and this order ends as "merged", naming it. The kitchen gets a "MOVED"
  // ticket at every station with items of the order. Refusals are ApiError. Returns the order
  // that now holds the lines.
  Task<Json> moveOrder(std::string orderId, Json table);
  struct SplitPick {
    std::string lineId;
    double qty = 0;  // how many of the line move to the new bill
  };
  // Moves the picked lines (or quantities of them) of an open order into a new open order of the
  // same table, numbered after the table's other parts ("T2 · 2"), which is billed and paid on
  // its own. Both orders commit together. Refusals are ApiError. Returns the new order.
  Task<Json> splitOrder(std::string orderId, std::vector<SplitPick> picks);
  // Tickets that are not KOTs: a voided item's cancellation ({"kind": "void", …}) and a table
  // move ({"kind": "moved", …}), each for one station. Set once by the application entry.
  using TicketHook = std::function<void(std::vector<Json> tickets, Json order)>;
  void setTicketHook(TicketHook hook) { _onTicket = std::move(hook); }
  // The KOTs sent for `order` (its "kot_ids", those of orders merged into it too), as stored.
  std::vector<Json> kotsOf(const Json& order);
  // The device's print queue, set once by the application entry; null when nothing prints.
  void setPrintQueue(PrintQueue* queue) { _printQueue = queue; }
  PrintQueue* printQueue() const { return _printQueue; }

  // ---- the drawer and the day's close ----
  // The business day that holds now, under the outlet's "day_starts_at".
  std::string businessDayNow() const;
  // This terminal's drawer documents (opening cash, cash in and out) of the business day, oldest
  // first.
  std::vector<Json> cashMovesOf(const std::string& day) const;
  // Someone is signed in and nobody has given the drawer's opening cash for today's business day
  // on this terminal yet.
  bool needsOpeningCash() const;
  // Records the cash the drawer starts today's business day with (0 is an answer). Refused with
  // ApiError when it was given already. Returns the document.
  Task<Json> openDrawer(int64_t amount);
  // Records cash put into the drawer (cash_kind::in) or taken out of it (cash_kind::out) with its
  // reason ("Change from bank", "Vegetables"); the document and its "cash.move" mutation commit
  // together. Refusals (no reason, no amount) are ApiError. Returns the document.
  Task<Json> moveCash(std::string kind, int64_t amount, std::string reason);
  // This terminal's figures of the business day (today's when none is named) as they stand now.
  DayReport dayReport(std::optional<std::string> day = std::nullopt) const;
  // The Z report that closed the business day on this terminal, or null.
  Json zReportOf(const std::string& day) const;
  // What the close of today's business day has to say first.
  struct CloseCheck {
    std::string day;
    bool closed = false;              // this terminal closed the day already
    int unsynced = 0;                 // changes the back office has not yet taken
    std::vector<std::string> unpaid;  // the numbers of bills not paid yet
  };
  CloseCheck closeCheck() const;
  struct DayClose {
    int64_t counted = 0;                    // the cash counted in the drawer, in paise
    std::optional<std::string> approvedBy;  // a manager who let the close go on with changes not yet synced
    bool unpaidSeen = false;                // the person closing was shown the unpaid bills
  };
  // Closes today's business day on this terminal: a Z report numbered in its own series, with the
  // day's figures, the cash expected, counted and the difference, committed with its "day.close"
  // mutation and its print job. Refusals are ApiError: "This day is already closed", "3 changes
  // not yet synced" without a manager's approval, and the unpaid bills unless they were seen.
  // Returns the Z report.
  Task<Json> closeDay(DayClose what);
  // Prints the day's figures as they stand (an X report) on the bill printer. False when this
  // terminal has no bill printer.
  bool printXReport();

  // ---- kitchen order tickets ----
  // Sends the order's pending lines to the kitchen (the active order when none is named), as
  // one step of the serial chain. Returns the tickets made, in order; possibly none.
  Task<std::vector<Json>> sendKot(std::optional<std::string> orderId = std::nullopt);

  // ---- bills ----
  // The bill preview of an order under the outlet's settings (throws std::logic_error before
  // the first bootstrap). Screens, billing and quillo-cli share the domain's one calculation.
  // The preview reads the order's lines in place: keep the order alive and unchanged while
  // using it.
  BillPreview computeBill(const Json& order) const;
  // Issues the order's bill as one step of the serial chain: the invoice, or none when the
  // order is unknown or has nothing to bill. Issuing again returns the same invoice.
  Task<std::optional<Json>> issueBill(std::string orderId);
  // The invoice the order names, or nullptr. Valid until the next change of the invoices.
  const Json* invoiceFor(const std::string& orderId) const;
  // Counts one more printed copy of the invoice ("prints"), on this device: the pay flow prints
  // a bill only while none was printed, and later copies say they are duplicates.
  Task<void> markPrinted(std::string invoiceId);

  // ---- payments ----
  struct PaymentExtras {
    std::optional<int64_t> tendered;           // cash handed over, in paise
    std::optional<std::string> tender;         // the online channel of a marketplace order
    std::optional<std::string> customerPhone;  // credit only
    std::optional<std::string> customerName;   // credit only
  };
  // Records one payment towards the order's bill, capped at what is still due, and settles the
  // bill when it is covered. Fails with ApiError "Bill the order first" when there is no bill;
  // stores nothing when nothing is due or nothing was given.
  Task<void> recordPayment(std::string orderId, int64_t amount, std::string method,
                           std::optional<std::string> reference, PaymentExtras extras = {});
  // The sum of the order's successful payments, in paise.
  int64_t paidFor(const std::string& orderId) const;

  // ---- staff ----
  // Signs the person of the staff list entry in with their PIN and opens the point-of-sale
  // screen. The server decides when it answers (its refusal comes back unchanged); only when no
  // answer arrived is the PIN checked against the hash kept from the last online sign-in.
  Task<void> staffLogin(Json entry, std::string pin);
  // Signs out whoever is signed in and shows the lock screen.
  void lock();
  // After this many wrong PINs in a row on this terminal, online or offline, the next sign-in
  // waits kPinFirstWaitS seconds; every further wrong PIN doubles the wait, up to kPinLongestWaitS.
  // A right PIN starts the count again. The count is kept in the database, so a restart does not
  // clear it.
  static constexpr int kPinTriesBeforeWait = 5;
  static constexpr int64_t kPinFirstWaitS = 30;
  static constexpr int64_t kPinLongestWaitS = 15 * 60;
  // The seconds left before the next sign-in may be tried (rounded up); 0 when it may be now.
  int64_t pinWaitSeconds() const;
  // "Too many wrong PINs. Try again in 30 s." (or "in 2 min 5 s").
  static std::string pinWaitText(int64_t seconds);
  // The largest discount, in basis points, the signed-in person may give alone; none: no limit.
  std::optional<int64_t> discountLimit() const;
  // A manager's approval of a discount, checked by the server (there is no offline form): the
  // approver's staff record.
  Task<Json> approve(Json approver, std::string pin, int64_t bps);
  // The same check for another ability ("bill.cancel"): a manager's or the owner's PIN.
  Task<Json> approveAbility(Json approver, std::string pin, std::string ability);
  // Queues an audit event with `extra` merged over "action", "staff_id" and "at".
  Task<void> auditEvent(std::string action, Json extra);
  // The PIN's salted hash (64 lowercase hex digits), computed on a worker thread.
  static Task<std::string> pinHash(std::string pin, std::string salt);

  // ---- online orders ----
  // How many inbox orders wait for accept or reject.
  int inboxNeedsAction() const;
  static std::string channelLabel(const Json& channel);
  static bool isAggregator(const Json& order);
  // Fetches the inbox; a failed or unreadable fetch leaves the last list and says nothing.
  Task<void> refreshInbox();
  // Accepts the online order on the server and turns it into a local order with its KOT sent:
  // a table-QR order joins the table's open order; other orders are billed at once, and an
  // aggregator's prepaid order also gets its payment.
  Task<void> acceptOnline(Json order);
  Task<void> rejectOnline(Json order, std::string reason);
  Task<void> advanceOnline(Json order, std::string status);

  // ---- pairing ----
  // Trims the address, drops trailing "/" and makes it the server, stored for the next start.
  Task<void> setServer(std::string url);
  // Pairs with a code shown in the back office.
  Task<void> pair(std::string code);
  // Registers the device with the owner's login; the password and the owner's token are never
  // stored.
  Task<void> registerWithOwner(std::string email, std::string password, std::string deviceName);
  // Forgets the pairing and the device's data; queued and dead mutations are first written to
  // a file in the data folder, with a notice naming it.
  Task<void> unpair();

  // ---- sync ----
  // Fetches the outlet's bootstrap and applies it. The reply is checked before anything is
  // stored: one without a usable "device" numbering is refused and the last good one stays.
  Task<void> refreshBootstrap();
  // Fetches what changed since the stored cursor, following "has_more". Never fails with an
  // ApiError; a pull already running makes this one do nothing.
  Task<void> pull();
  // Pushes the outbox to the server in batches of at most 50 mutations and kPushBatchBytes.
  // A batch the server refuses as a whole for what it holds (400, 413, 422) is split until the
  // mutation it cannot take is alone, and that one becomes a dead letter with the reason; a
  // mutation too large for any request becomes one without being sent.
  Task<void> flush();

 private:
  friend struct PosStoreTestPeer;

  // Edits an order document in place; returns false when it found nothing to change, and then
  // nothing is saved or queued.
  using Edit = std::function<bool(Json& order)>;

  // ---- server link ----
  Task<void> _adoptToken(std::string token);
  Task<void> _mergeServerOrder(Json server);
  void _mergeServerOrderNow(const Json& server);
  void _onEntity(const Json& result, const Json& mutation);
  // Moves a mutation the server can never take to the dead letters, with a notice.
  void _setAside(const Json& mutation, const std::string& reason);
  void _startSync();
  // The back office answered a sync exchange: now is the last sync, stored for the next start.
  void _synced();
  Task<void> _tick();
  // Writes the queued and dead mutations to unsynced-<UTC time>.json before a wipe; returns the
  // file, or nothing when there was nothing to keep.
  std::optional<std::string> _keepUnsynced();
  // Wipes the database and memory for a new pairing (or none), keeping only the server URL.
  void _forgetDevice();

  // ---- staff ----
  // PBKDF2-HMAC-SHA-256 of the PIN under the salt: 120000 rounds, 32 bytes, lowercase hex.
  static std::string _pbkdf2(const std::string& pin, const std::string& salt);
  // Counts a wrong PIN towards the wait, or clears the count after a right one.
  void _pinWrong();
  void _pinRight();

  // ---- online orders ----
  // The notes of an aggregator's order: "<channel> #<reference> | OTP <otp> | <customer's notes>".
  static std::string _aggregatorNotes(const Json& order);
  // Adds the online order's lines that the local order lacks (matched by id), saves and queues
  // it and sends its KOT, as one serial step; makes the order when there is none.
  Task<void> _addOnlineLines(std::string orderId, std::string type, Json table, Json online,
                             std::optional<std::string> source);
  Task<void> _addOnlineLinesNow(std::string orderId, std::string type, Json table, Json online,
                                std::optional<std::string> source);

  // ---- pipeline ----
  void _go(Screen s);
  void _notify(Changes what) { _changed.notify(what); }
  std::string _now() const { return _clock.iso(); }
  static Json _deepCopy(const Json& map) { return map; }  // JSON values copy deeply
  // The same deep copy, made into `into`: where `into` already has the same shape (the order's
  // previous version, as it is after every tap) its lists, members and texts are overwritten
  // in place instead of allocated again. Nothing of `from` is shared.
  static void _deepCopyInto(Json& into, const Json& from, int depth = 8);

  // Runs `action` (a callable returning Task<T>) after every action queued before it; its
  // result or failure goes to this caller only.
  template <class F>
  auto _serial(F action) {
    return _chain.run(std::move(action));
  }
  // Applies `edit` to a copy of the order, then saves and queues the copy, as one serial step.
  Task<void> _mutate(std::string orderId, Edit edit);
  Task<void> _mutateNow(std::string orderId, Edit edit);
  Task<void> _saveOrder(Json order);
  Task<void> _queueOrder(Json order);
  Task<void> _queue(std::string type, std::string entityId, Json payload);
  void _kick();
  Task<void> _refreshCounts();

  // Building blocks for changes that commit several rows in one transaction: they write rows
  // only, leaving memory, notification and the push kick to the caller after the commit.
  // _enqueueOrder returns whether it added a row (rather than folding into the newest one).
  bool _enqueueOrder(const Json& order, const std::string& text);
  void _enqueue(const Json& mutation);
  // Another copy of the program on this device shares the database and may have billed or paid
  // an order since this one loaded it. Inside the caller's transaction (which holds the write
  // lock), a stored row whose status differs from the one in memory replaces it, with its
  // invoice. Returns the order as it now stands, or nullptr when it is unknown.
  const Json* _reloadIfMovedOn(const std::string& id);
  // Rows written in the current transaction that the counters must learn of after the commit.
  void _committed(int queued);

  // ---- orders ----
  Json _newOrder(const std::string& type, const Json* table = nullptr) const;
  std::string _defaultQuickType() const;
  static bool _sameAddons(const Json& lineAddons, const Json& entries);
  const Json& _bootList(const char* key) const;
  // Start-up from what is stored: the server, the token, the bootstrap, the series, the recent
  // documents and the first screen. False when the device is not paired.
  bool _restore();
  void _loadDocuments();

  // ---- kitchen order tickets ----
  // The send itself, for callers already inside a serial step (billing, online orders).
  Task<std::vector<Json>> _sendKotNow(std::optional<std::string> orderId);
  // Draws the next KOT number inside the caller's transaction.
  std::string _nextKot();
  // Draws the next number of a side series (order summaries, credit notes) inside the caller's
  // transaction: after the larger of this device's last number and the back office's.
  std::string _nextSideNumber(SideKind kind, Instant at);
  // The device's series as the database holds it now (another copy of the program on this
  // device may have drawn numbers), or the one in memory when none is stored.
  DeviceSeries _currentSeries();
  // Makes `next` the device's series: written inside the caller's transaction, in memory at once.
  void _advanceSeries(DeviceSeries next);
  // Puts the series in memory back unless kept: numbers drawn in a transaction that rolled back
  // were never handed out.
  struct SeriesUndo {
    PosStore& store;
    std::optional<DeviceSeries> before = store._series;
    bool kept = false;
    ~SeriesUndo() {
      if (!kept) store._series = std::move(before);
    }
  };

  // ---- the drawer ----
  // Stores a drawer document of today's business day with its "cash.move" mutation, in one
  // transaction that refuses a second opening of the day. Returns the document.
  Json _recordCashMove(std::string_view kind, int64_t amount, Json reason);

  // ---- bills ----
  Task<std::optional<Json>> _issueBillNow(std::string orderId);
  // 16 characters from A–Z a–z 0–9, each uniform, from the operating system's secure source.
  static std::string _publicToken();

  // ---- payments ----
  // Marks the invoice and the order paid when the payments cover the bill.
  Task<void> _settleIfPaid(std::string orderId);
  // The paid copies of an invoice and its order, when `paid` covers the bill and either is not
  // marked paid yet. Writes nothing: the caller commits them with the rows they depend on.
  struct Settlement {
    Json invoice;
    Json order;
  };
  static std::optional<Settlement> _settlement(const Json& invoice, const Json& order, int64_t paid);
  // Writes the settlement's two rows; the caller holds the transaction.
  void _putSettlement(const Settlement& s);
  // Puts committed settlement copies into memory and returns home when the order was open.
  void _applySettlement(Settlement s);

  LocalDb& _db;
  Api& _api;
  std::unique_ptr<Timers> _ownTimers;
  Timers* _timers;
  Clock& _clock;

  Screen _screen = Screen::loading;
  Json _boot;
  std::optional<DeviceSeries> _series;
  Json _staff;
  DocMap _orders;
  // An edit's copy of its order is made here; after the save it changes places with the stored
  // order, so the next edit overwrites the previous version instead of freeing it.
  Json _editCopy;
  DocMap _invoices;
  DocMap _payments;
  std::optional<std::string> _activeOrderId;
  int _pendingCount = 0;
  int _deadCount = 0;
  bool _online = true;
  std::optional<std::string> _lastSyncAt;
  Json _inbox = Json::array();
  bool _inboxEnabled = false;
  // Inbox fetches may overlap: each is numbered, and a reply older than the list shown is dropped.
  uint64_t _inboxAsked = 0;
  uint64_t _inboxShown = 0;
  Timers::Id _syncTimer = 0;
  int _syncTick = 0;
  bool _flushing = false;
  // The last refusal of a whole push shown as a notice: the same one is not shown on every tick.
  std::string _pushRefusal;
  bool _pulling = false;
  // Moves on with every pairing and unpairing: a reply to a request of an earlier pairing is
  // ignored when it arrives.
  uint64_t _pairing = 0;

  Notices _toasts;
  ChangeSignal _changed;
  SerialQueue _chain;
  KotHook _onKot;
  TicketHook _onTicket;
  PrintQueue* _printQueue = nullptr;
  Timers::Id _kickTimer = 0;
};

}  // namespace pos
