// The back office's records: every read and write the rules make, by name, over one SQL
// connection. All the back office's SQL is here (and in the schema): standard SQL with `?`
// parameters, so that another database needs little more than its own connection and schema.
// Documents are stored as JSON text and handed out parsed.
//
// One word is SQLite's own: `rowid`, by which some queries take rows in the order they arrived
// (the first outlet, an owner's outlets, the open orders, the bill of an order that stands, a
// day's documents, an outlet's payments). Rows are never deleted from those tables, so SQLite's
// row numbers are that order; a database without them has a column of that name numbered on
// insert (PostgreSQL's schema, pg_storage.cpp), and the queries read the same on both.
// Numbering rows in portable SQL takes an index and a MAX per insert, which costs SQLite a tenth
// or more of its push throughput, so SQLite keeps its own numbers.
//
// Records runs inside a unit of work (storage.hpp) and never begins or ends a transaction.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pos_core/core/json.hpp"
#include "tools/backoffice/store/sql.hpp"

namespace backoffice::store {

using Json = pos::Json;

struct DeviceRecord {
  std::string id;
  std::string outletId;
  std::string name;
  std::string kind;
  std::optional<std::string> appVersion;
  std::string seriesPrefix;
  std::optional<std::string> tokenHash;  // none once revoked
  bool revoked = false;
  std::string createdAt;
  std::optional<std::string> lastSeen;
  int64_t kotSeq = 0;  // the highest ticket number received from the device
};

struct OwnerRecord {
  std::string id;
  std::string email;
  std::string name;
  std::string passwordHash;
};

struct SessionRecord {
  std::string tokenHash;
  std::string ownerId;
  bool revoked = false;
  int64_t expiresAt = 0;  // Unix seconds
};

struct PairingCodeRecord {
  std::string outletId;
  int64_t expiresAt = 0;  // Unix seconds
  bool used = false;
};

struct StaffRecord {
  std::string id;
  Json doc;
  std::optional<std::string> pinHash;
};

struct CatalogEntry {
  std::string id;
  std::string outletId;
  Json doc;
};

struct OutletEntry {
  std::string id;
  Json doc;
};

// One row of an outlet's change log; its seq is the position a pull's cursor counts.
struct Change {
  int64_t seq = 0;
  std::string entity;
  std::string entityId;
  std::string op;  // "upsert" or "delete"
};

struct OrderRecord {
  std::string outletId;
  int64_t version = 0;
  std::string status;
  Json doc;
};

struct StoredMutation {
  std::string deviceId;
  Json result;
};

struct InvoiceRecord {
  std::string id;
  std::string outletId;
  std::string orderId;
  std::string deviceId;
  std::string number;
  std::string publicToken;
  std::string status;
  Json doc;
};

struct CreditNoteRecord {
  std::string id;
  std::string outletId;
  std::string invoiceId;
  std::string deviceId;
  std::string number;
  Json doc;
};

struct PaymentRecord {
  std::string id;
  std::string invoiceId;
  std::string orderId;
  int64_t amount = 0;
  std::string status;
  Json doc;
};

class Records {
 public:
  explicit Records(Sql& sql) : sql_(sql) {}

  // ---- outlets, owners and their sessions (records_accounts.cpp) ----
  bool hasOutlet();
  bool outletExists(const std::string& outletId);
  // The outlet made first, which the operator commands act on.
  std::optional<std::string> firstOutletId();
  std::optional<Json> outletDoc(const std::string& outletId);
  std::optional<Json> outletExtras(const std::string& outletId);
  void insertOutlet(const std::string& outletId, const Json& doc, const Json& extras);
  bool onlineEnabled(const std::string& outletId);
  // Counts the outlet's online orders on by one and returns the new count.
  int64_t nextOnlineSeq(const std::string& outletId);

  std::optional<OwnerRecord> ownerById(const std::string& ownerId);
  // E-mail addresses match without regard to the case of ASCII letters.
  std::optional<OwnerRecord> ownerByEmail(const std::string& email);
  void insertOwner(const OwnerRecord& owner);
  void linkOwnerOutlet(const std::string& ownerId, const std::string& outletId);
  bool ownsOutlet(const std::string& ownerId, const std::string& outletId);
  // In the order the outlets were made.
  std::vector<OutletEntry> outletsOf(const std::string& ownerId);

  std::optional<SessionRecord> sessionByTokenHash(const std::string& tokenHash);
  void insertSession(const SessionRecord& session, const std::string& deviceName, const std::string& createdAt);
  void revokeSession(const std::string& tokenHash);

  // ---- staff and the catalog: menu, tables, floors, printers (records_accounts.cpp) ----
  std::optional<StaffRecord> staffMember(const std::string& outletId, const std::string& userId);
  // In the outlet's order.
  std::vector<StaffRecord> staffList(const std::string& outletId);
  void insertStaff(const std::string& outletId, int64_t position, const StaffRecord& staff);

  // The outlet's entries of a kind ("item", "table", …) as a list of documents, in its order.
  Json catalogList(const std::string& kind, const std::string& outletId);
  std::optional<Json> catalogDoc(const std::string& kind, const std::string& id);
  // Every outlet's entries of a kind, in order of position.
  std::vector<CatalogEntry> catalogEntries(const std::string& kind);
  void insertCatalogEntry(const std::string& kind, const CatalogEntry& entry, int64_t position);
  void updateCatalogDoc(const std::string& kind, const std::string& id, const Json& doc);
  void deleteCatalogEntry(const std::string& kind, const std::string& id);

  // ---- devices and pairing codes (records_devices.cpp) ----
  std::optional<DeviceRecord> deviceByTokenHash(const std::string& tokenHash);
  std::optional<DeviceRecord> deviceById(const std::string& deviceId);
  // In the order they were made.
  std::vector<DeviceRecord> devices();
  int64_t deviceCount();
  bool seriesPrefixTaken(const std::string& prefix);
  bool deviceNameTaken(const std::string& outletId, const std::string& name);
  void insertDevice(const DeviceRecord& device);
  // Revokes the outlet's devices in service under this name and kind.
  void revokeDevicesNamed(const std::string& outletId, const std::string& name, const std::string& kind);
  // False when there is no such device.
  bool revokeDevice(const std::string& deviceId);
  void touchDevice(const std::string& deviceId, const std::string& at);
  // Raises the device's ticket counter to `seq`; never lowers it.
  void raiseKotSeq(const std::string& deviceId, int64_t seq);

  std::optional<PairingCodeRecord> pairingCode(const std::string& code);
  bool pairingCodeExists(const std::string& code);
  void insertPairingCode(const std::string& code, const std::string& outletId, int64_t expiresAt);
  // Forgets the unused codes that expired before `before`.
  void dropUnusedPairingCodes(int64_t before);
  void spendPairingCode(const std::string& code, const std::string& at, const std::string& deviceId);

  // ---- the change log, orders and pushed mutations (records_orders.cpp) ----
  void logChange(const std::string& outletId, const std::string& entity, const std::string& id,
                 const char* op = "upsert");
  // The current end of the outlet's change log (0 for none).
  int64_t cursorOf(const std::string& outletId);
  // Up to `count` rows after `since`, in order.
  std::vector<Change> changesAfter(const std::string& outletId, int64_t since, int64_t count);

  std::optional<OrderRecord> orderById(const std::string& orderId);
  // The outlet's open and billed orders as a list of documents, in the order they arrived.
  Json openOrders(const std::string& outletId);
  // Stores a version of an order (a new one unless `exists`), notes the device it came from and
  // enters it in the change log.
  void saveOrder(const std::string& outletId, const std::string& deviceId, const Json& doc, int64_t version,
                 bool exists);
  // The same for a document already in its stored form: `docText` is the order serialised, with
  // that id and status.
  void saveOrderText(const std::string& outletId, const std::string& deviceId, const std::string& orderId,
                     const std::string& status, const std::string& docText, int64_t version, bool exists);
  bool orderExists(const std::string& orderId);
  // Whether any version of the order above `base` came from a device other than `deviceId`.
  bool changedByOthersSince(const std::string& orderId, int64_t base, const std::string& deviceId);
  // The order a line of a billed order was moved to, if it was.
  std::optional<std::string> movedLineTarget(const std::string& lineId);
  void noteMovedLine(const std::string& lineId, const std::string& fromOrder, const std::string& toOrder);

  std::optional<StoredMutation> mutationResult(const std::string& mutationId);
  bool mutationSeenFrom(const std::string& mutationId, const std::string& deviceId);
  void recordMutation(const std::string& mutationId, const std::string& deviceId, const std::string& type,
                      const Json& result, const std::string& at);
  // The same for a result already serialised, whose "status" is `status`.
  void recordMutationText(const std::string& mutationId, const std::string& deviceId, const std::string& type,
                          const std::string& status, const std::string& resultText, const std::string& at);

  // Of the given order and mutation ids, those already stored: a batch's worth looked up at once.
  struct StoredIds {
    std::set<std::string> orders, mutations;
  };
  StoredIds storedIds(const std::vector<std::string_view>& orderIds, const std::vector<std::string_view>& mutationIds);
  // New orders, each from an order.upsert that was applied: stored as saveOrderText (version 1,
  // not existing) and recordMutationText would store them one by one, in their order, but a few
  // rows to a statement. Their order ids and mutation ids are new and distinct.
  struct NewOrder {
    std::string_view orderId, status, docText, mutationId, resultText;
  };
  void saveNewOrders(const std::string& outletId, const std::string& deviceId, const std::vector<NewOrder>& orders,
                     const std::string& at);

  // Savepoints inside the unit of work; `name` is a constant identifier.
  void savepoint(const char* name) { sql_.savepoint(name); }
  void releaseSavepoint(const char* name) { sql_.releaseSavepoint(name); }
  void rollbackToSavepoint(const char* name) { sql_.rollbackToSavepoint(name); }

  // ---- tickets, bills, payments and audit events (records_bills.cpp) ----
  std::optional<std::string> kotIdByNumber(const std::string& number);
  std::optional<std::string> kotNumberById(const std::string& kotId);
  void insertKot(const std::string& kotId, const std::string& orderId, const std::string& deviceId,
                 const std::string& number, const Json& doc);

  std::optional<InvoiceRecord> invoiceById(const std::string& invoiceId);
  std::optional<InvoiceRecord> invoiceByNumber(const std::string& number);
  std::optional<InvoiceRecord> invoiceByPublicToken(const std::string& publicToken);
  // The bill of the order that is not cancelled; of several, the first to arrive.
  std::optional<InvoiceRecord> invoiceForOrder(const std::string& orderId, const std::string& outletId);
  void insertInvoice(const InvoiceRecord& invoice);
  void markInvoicePaid(const std::string& invoiceId, const Json& doc);
  // Replaces the bill's status and document (a cancellation).
  void updateInvoice(const std::string& invoiceId, const std::string& status, const Json& doc);
  // The highest sequence received in a series and financial year (0 for none).
  int64_t lastInvoiceSeq(const std::string& prefix, const std::string& fy);
  // Raises it to `seq`; never lowers it.
  void raiseInvoiceSeq(const std::string& prefix, const std::string& fy, int64_t seq);

  // Every bill and every credit note of the outlet, for its reports.
  std::vector<InvoiceRecord> invoicesOfOutlet(const std::string& outletId);
  std::vector<CreditNoteRecord> creditNotesOfOutlet(const std::string& outletId);
  std::optional<CreditNoteRecord> creditNoteByNumber(const std::string& number);
  // The bill's credit notes, in the order they arrived.
  std::vector<CreditNoteRecord> creditNotesOfInvoice(const std::string& invoiceId);
  void insertCreditNote(const CreditNoteRecord& note);

  bool paymentExists(const std::string& paymentId);
  void insertPayment(const PaymentRecord& payment);
  // The sum of the invoice's successful payments.
  int64_t paidOnInvoice(const std::string& invoiceId);
  // The invoice's payments in any status, in the order they arrived.
  std::vector<PaymentRecord> paymentsOfInvoice(const std::string& invoiceId);
  void updatePayment(const std::string& paymentId, const std::string& status, const Json& doc);

  // Keeps the first event under an id; a second with the same id changes nothing.
  void insertAudit(const std::string& id, const std::string& deviceId, const Json& doc);

  // ---- the terminals' business days (records_days.cpp) ----
  // A drawer document (opening cash, cash in or out) or a Z report, by its id.
  std::optional<Json> dayDoc(const std::string& id);
  // The device's documents of a business day, in the order they arrived.
  std::vector<Json> dayDocsOf(const std::string& deviceId, const std::string& day);
  // The outlet's Z reports, by device and day.
  std::vector<Json> zReportsOfOutlet(const std::string& outletId);
  std::optional<Json> zReportByNumber(const std::string& number);
  void insertDayDoc(const std::string& id, const std::string& outletId, const std::string& deviceId,
                    const std::string& day, const std::string& kind, const std::optional<std::string>& number,
                    const Json& doc);
  // Every payment and refund on the outlet's bills, and every order of the outlet, for its reports.
  std::vector<Json> paymentsOfOutlet(const std::string& outletId);
  std::vector<Json> ordersOfOutlet(const std::string& outletId);

  // ---- online orders (records_online.cpp) ----
  // Newest first, at most 100: those in play and the finished ones updated after `finishedSince`.
  Json onlineInbox(const std::string& outletId, int64_t finishedSince);
  std::optional<Json> onlineOrder(const std::string& id, const std::string& outletId);
  void insertOnlineOrder(const std::string& outletId, int64_t seq, const Json& doc, int64_t updatedAt);
  void updateOnlineOrder(const std::string& id, const std::string& status, const Json& doc, int64_t updatedAt);

 private:
  Sql& sql_;
};

}  // namespace backoffice::store
