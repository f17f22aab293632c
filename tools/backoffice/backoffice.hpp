// The outlet's back office: accounts, devices, the menu and tables, orders with versions,
// the change log that feeds pulls, staff PINs, online orders and issued bills. These are its
// rules; they reach the data only through the storage (store/storage.hpp), each operation in
// units of work. Every public operation is safe to call from many threads at once.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/domain/day_report.hpp"

namespace backoffice {

namespace store {
class Records;
class Storage;
}  // namespace store
using store::Records;

using Json = pos::Json;

// A refusal that becomes an HTTP reply: {"message": …, "errors": {field: [texts]}}.
struct ApiFailure : std::runtime_error {
  ApiFailure(int status, const std::string& message, Json errors = Json())
      : std::runtime_error(message), status(status), errors(std::move(errors)) {}
  int status;
  Json errors;
};

// 422 with one message for one field.
ApiFailure fieldError(const std::string& field, const std::string& message);

struct Device {
  std::string id;
  std::string outletId;
  std::string name;
  std::string kind;
  std::string prefix;
};

struct DemoLogin {
  std::string email;
  std::string password;
  std::vector<std::pair<std::string, std::string>> pins;  // staff name and role, PIN
};

// The demo chain: one owner, several outlets, each with its own staff.
struct DemoChainOutlet {
  std::string id, name, city, stateCode;
  struct Person {
    std::string id, label, pin;  // label: name and role
  };
  std::vector<Person> staff;
};

struct DemoChainLogin {
  std::string email;
  std::string password;
  std::vector<DemoChainOutlet> outlets;
};

class Backoffice {
 public:
  struct Options {
    std::string dbPath;
    // Change-log rows per pull page unless the request asks for fewer.
    int pullPage = 500;
    // Base of public e-bill links handed to devices; empty leaves it to the device.
    std::string publicBaseUrl;
    // Rounds of the server's own PIN and password hashes.
    int hashRounds = 120000;
    // Connections to a database server held at most (0: the storage's default).
    int dbConnections = 0;
  };

  explicit Backoffice(Options options);
  ~Backoffice();

  // The demo outlet, its staff and the owner account; only on a database without an outlet.
  // Returns true when it seeded.
  bool seedDemoIfEmpty();
  static DemoLogin demoLogin();
  bool hasOutlet();
  bool hasDemoOutlet();
  // The demo chain (three outlets of one owner in two states); only on a database without an
  // outlet. Returns true when it seeded.
  bool seedDemoChainIfEmpty();
  static DemoChainLogin demoChainLogin();
  bool hasDemoChain();

  // A fresh six-digit single-use code for the first (or the named) outlet, valid 15 minutes.
  std::string newPairingCode(const std::string& outletId = {});

  // Endpoints. Each returns the JSON reply or throws ApiFailure. `clientAddr` is the address
  // the request came from: wrong codes and passwords are counted per address as well.
  Json health();
  Json pair(const Json& body, const std::string& clientAddr);
  Json login(const Json& body, const std::string& clientAddr);
  Json me(const std::string& ownerToken);
  Json registerDevice(const std::string& ownerToken, const Json& body);
  Json logout(const std::string& ownerToken);
  Json bootstrap(const std::string& deviceToken);
  Json pull(const std::string& deviceToken, const std::string& since, const std::string& limit);
  Json push(const std::string& deviceToken, const Json& body);
  // The same reply, serialised: the HTTP route's, which spares serialising what was prepared.
  std::string pushReply(const std::string& deviceToken, const Json& body);
  Json staffLogin(const std::string& deviceToken, const Json& body);
  Json approve(const std::string& deviceToken, const Json& body);
  Json onlineOrders(const std::string& deviceToken);
  Json onlineAction(const std::string& deviceToken, const std::string& id, const std::string& action,
                    const Json& body);
  // The customer's bill page, or nothing for an unknown token.
  std::optional<std::string> ebillPage(const std::string& publicToken);

  // The credential checks alone (401 when the token does not admit), so that the HTTP layer
  // can refuse a request before it reads the body.
  void requireDevice(const std::string& deviceToken);
  void requireOwner(const std::string& ownerToken);

  // Operator commands.
  // Each acts on the outlet named (404 for one the back office does not hold), or on the first
  // when none is.
  Json createOnlineOrder(const std::string& channel, bool paid, const std::string& table,
                         const std::string& outletId = {});
  Json setPrice(const std::string& item, int64_t paise, const std::string& outletId = {});
  // Takes the item off the menu; terminals drop it at their next pull.
  Json removeItem(const std::string& item, const std::string& outletId = {});
  Json revokeDevice(const std::string& deviceId);
  // Applies the unsent changes a terminal saved when it lost its pairing ("unsynced-….json") as
  // the device they came from. Changes already received are answered as before and change nothing.
  Json importUnsynced(const std::string& deviceId, const Json& archive);
  // Every device, or the named outlet's.
  Json devices(const std::string& outletId = {});
  // An outlet's documents of the business days `from` to `to` ("YYYY-MM-DD", inclusive),
  // each kind counted apart, as GST returns keep them: tax invoices (and bills of supply),
  // aggregators' order summaries, whose GST the operator pays, cancelled bills and credit notes.
  Json salesReport(const std::string& from, const std::string& to, const std::string& outletId = {});
  // A terminal's business day ("YYYY-MM-DD"), of the terminal's outlet: {"device", "business_day",
  // "figures": the day's figures worked out here, "z_report": the Z report that closed it, or
  // null}. The figures come from the same function the terminal's X and Z reports use.
  Json dayReport(const std::string& deviceId, const std::string& day);
  // An outlet's Z reports, by device and day.
  Json zReports(const std::string& outletId = {});

 private:
  Device deviceFor(Records& r, const std::string& token);
  std::string ownerFor(Records& r, const std::string& token);
  std::string firstOutlet(Records& r);
  Json deviceJson(Records& r, const std::string& deviceId);
  std::string issueDevice(Records& r, const std::string& outletId, const std::string& name, const std::string& kind,
                          const std::string& appVersion, bool replaceByName, Json& device);
  Json outletDoc(Records& r, const std::string& outletId);
  Json staffPublic(Records& r, const std::string& outletId);
  Json staffRecord(Records& r, const std::string& outletId, const std::string& userId, std::string& pinHash);
  Json checkStaffPin(const std::string& deviceToken, const std::string& userId, const std::string& pin);

  struct ItemRow {
    std::string id;
    std::string outletId;
    Json doc;
  };
  std::optional<ItemRow> findItem(Records& r, const std::string& item, const std::string& outletId);
  std::string operatorOutlet(Records& r, const std::string& outletId);

  Json applyMutation(Records& r, const Device& d, const Json& m);
  // An order.upsert as it is stored when it makes a new order, made before the unit of work.
  struct PreparedOrder {
    std::string mutationId, orderId, status;
    std::string docText;     // the order as stored
    std::string resultText;  // the mutation's answer as stored and sent
  };
  static std::optional<PreparedOrder> prepareNewOrder(const std::string& outletId, const Json& m);
  static bool storeNewOrder(Records& r, const Device& d, const PreparedOrder& p);
  Json applyOrderUpsert(Records& r, const Device& d, const Json& m);
  Json applyToClosedOrder(Records& r, const Device& d, const Json& server, int64_t current, const Json& payload);
  void markOrderBilled(Records& r, const Device& d, const std::string& orderId, const Json& invoice);
  Json moveLines(Records& r, const Device& d, const Json& from, Json lines);
  Json applyKot(Records& r, const Device& d, const Json& m);
  Json applyInvoice(Records& r, const Device& d, const Json& m);
  Json applyPayment(Records& r, const Device& d, const Json& m);
  Json applyCancel(Records& r, const Device& d, const Json& m);
  Json applyCreditNote(Records& r, const Device& d, const Json& m);
  Json applyAudit(Records& r, const Device& d, const Json& m);
  Json applyCashMove(Records& r, const Device& d, const Json& m);
  Json applyDayClose(Records& r, const Device& d, const Json& m);
  // The device's figures of a business day from the documents held here.
  pos::DayReport dayFigures(Records& r, const std::string& outletId, const std::string& deviceId,
                            const std::string& day);

  void seedDemo(Records& r, const DemoLogin& demo, const std::string& ownerHash,
                const std::vector<std::string>& pinHashes);
  Json onlineMove(Records& r, const std::string& deviceToken, const std::string& id, const std::string& action,
                  const Json& body);
  Json onlineOrderDoc(Records& r, const std::string& outletId, const std::string& channel, bool paid,
                      const std::string& table);

  // The failure books count wrong PINs, passwords and pairing codes in memory, per instance of
  // the back office by design: only the server checks credentials (the operator commands never
  // do), a restart forgetting ten minutes of guesses costs little, and several instances over one
  // database would each keep their own count. Kept out of the storage, they stay out of its
  // units of work, which may run more than once: a failure is booked after its unit is over.
  // They have a lock of their own, booksMu_, which every caller of these three holds.

  // Returns the time noted, for forgetFailure.
  int64_t noteFailure(std::map<std::string, std::vector<int64_t>>& book, const std::string& key);
  // Takes back one failure noted at `at`.
  void forgetFailure(std::map<std::string, std::vector<int64_t>>& book, const std::string& key, int64_t at);
  bool tooMany(std::map<std::string, std::vector<int64_t>>& book, const std::string& key, size_t limit);

  Options opt_;
  std::unique_ptr<store::Storage> storage_;
  std::once_flag dummyOnce_;
  std::string dummyHash_;
  std::mutex booksMu_;
  std::map<std::string, std::vector<int64_t>> pinFailures_;
  std::map<std::string, std::vector<int64_t>> pairFailures_;
};

// A text field of a request body, trimmed; empty when absent or null; 422 for another type.
std::string textField(const Json& body, const char* key);
// A required text field: 422 "The <label> is required." when empty, "… is too long." over 200.
std::string requiredText(const Json& body, const char* key, const char* label);
// Whether a member of staff (their record) may approve `ability` ("bill.cancel", …) other than a
// discount, whose limit is its own rule.
bool mayApprove(const Json& staff, const std::string& ability);
// Text helpers shared by the operations.
std::string htmlEscape(const std::string& s);

}  // namespace backoffice
