// The operator's commands (main.cpp's command line): pairing codes, test online orders, menu
// prices, devices, bringing back a terminal's unsent changes, and the day's documents. They act on the first outlet
// unless told otherwise and answer in the same JSON as the endpoints.
#include <cctype>
#include <optional>

#include "pos_core/domain/business_day.hpp"
#include "pos_core/domain/money.hpp"
#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice {

namespace {

// In seconds, as it is added to nowUnix(): 15 * 60 = 900.
constexpr int64_t kPairingSeconds = 15 * 60;

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which is what the bytes of accented or non-Latin names are where char is
// signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The outlet an operator command acts on: the one named, or the first.
std::string Backoffice::operatorOutlet(Records& r, const std::string& outletId) {
  if (outletId.empty()) return firstOutlet(r);
  if (!r.outletExists(outletId)) throw ApiFailure(404, "No outlet " + outletId + ".");
  return outletId;
}

// The menu item an operator names by its id or, ignoring case, by its name; of the named outlet
// when one is named. Outlets of a chain share dish names, so a name found in several of them
// must come with its outlet.
std::optional<Backoffice::ItemRow> Backoffice::findItem(Records& r, const std::string& item,
                                                        const std::string& outletId) {
  // Called only for its 404: without it a mistyped outlet would look like a missing item.
  if (!outletId.empty()) operatorOutlet(r, outletId);
  std::optional<ItemRow> found;
  for (auto& e : r.catalogEntries("item")) {
    if (!outletId.empty() && e.outletId != outletId) continue;
    // An id match ends the search at once, even when an earlier entry had already matched by name.
    if (e.id == item) return ItemRow{e.id, e.outletId, std::move(e.doc)};
    if (lower(pos::str(e.doc, "name")) != lower(item)) continue;
    if (found && found->outletId != e.outletId)
      throw ApiFailure(409, item + " is on the menu of more than one outlet; name the outlet with --outlet.");
    // Of two items with the same name in one outlet, the first in the order of catalogEntries is
    // kept.
    if (!found) found = ItemRow{e.id, e.outletId, std::move(e.doc)};
  }
  return found;
}

std::string Backoffice::newPairingCode(const std::string& outletId) {
  return storage_->write([&](Records& r) {
    std::string outlet = operatorOutlet(r, outletId);
    // The cutoff lies a day (86400 s) back, well beyond the 15 minutes a code lives.
    r.dropUnusedPairingCodes(nowUnix() - 86400);
    // Draws until a code is free. The check and the insert share one unit of work, and the code
    // stays text, so leading zeros survive.
    for (;;) {
      std::string code = randomDigits(6);
      if (r.pairingCodeExists(code)) continue;
      r.insertPairingCode(code, outlet, nowUnix() + kPairingSeconds);
      return code;
    }
  });
}

Json Backoffice::createOnlineOrder(const std::string& channel, bool paid, const std::string& table,
                                   const std::string& outlet) {
  if (channel != "swiggy" && channel != "zomato" && channel != "store" && channel != "qr")
    throw fieldError("channel", "The channel must be swiggy, zomato, store or qr.");
  return storage_->write([&](Records& r) {
    std::string outletId = operatorOutlet(r, outlet);
    Json doc = onlineOrderDoc(r, outletId, channel, paid, table);
    // The order's number is text in the document but an integer for the store; std::stoll throws
    // if it does not start with a number, and then nothing is inserted.
    r.insertOnlineOrder(outletId, std::stoll(doc.at("number").get<std::string>()), doc, nowUnix());
    return doc;
  });
}

Json Backoffice::setPrice(const std::string& item, int64_t paise, const std::string& outletId) {
  if (paise < 0 || paise > pos::kMaxPaise) throw fieldError("price", "The price must be a positive amount in paise.");
  return storage_->write([&](Records& r) {
    auto found = findItem(r, item, outletId);
    if (!found) throw ApiFailure(404, "No item " + item + ".");
    // A copy of the whole stored document, so every field but the price goes back as it was.
    Json doc = found->doc;
    doc["price"] = paise;
    r.updateCatalogDoc("item", found->id, doc);
    // The change is logged under the outlet the item was found in, since outletId may be empty
    // here.
    r.logChange(found->outletId, "item", found->id);
    return doc;
  });
}

Json Backoffice::removeItem(const std::string& item, const std::string& outletId) {
  return storage_->write([&](Records& r) {
    auto found = findItem(r, item, outletId);
    if (!found) throw ApiFailure(404, "No item " + item + ".");
    r.deleteCatalogEntry("item", found->id);
    r.logChange(found->outletId, "item", found->id, "delete");
    // The name can still be given after the delete because findItem handed over its own copy of
    // the document.
    return Json{{"id", found->id}, {"name", pos::str(found->doc, "name")}};
  });
}

Json Backoffice::revokeDevice(const std::string& deviceId) {
  storage_->write([&](Records& r) {
    if (!r.revokeDevice(deviceId)) throw ApiFailure(404, "No device " + deviceId + ".");
  });
  return Json{{"id", deviceId}, {"revoked", true}};
}

Json Backoffice::devices(const std::string& outletId) {
  Json out = Json::array();
  auto all = storage_->read([&](Records& r) {
    // Here an empty outletId means the devices of all outlets, not the first one. A named outlet
    // is checked so that an unknown one gives a 404 instead of an empty list.
    if (!outletId.empty()) operatorOutlet(r, outletId);
    return r.devices();
  });
  for (const auto& d : all) {
    if (!outletId.empty() && d.outletId != outletId) continue;
    out.push_back(Json{{"id", d.id},
                       {"outlet_id", d.outletId},
                       {"name", d.name},
                       {"kind", d.kind},
                       {"series_prefix", d.seriesPrefix},
                       {"revoked", d.revoked},
                       {"created_at", d.createdAt},
                       {"last_seen", d.lastSeen ? Json(*d.lastSeen) : Json()},
                       {"app_version", d.appVersion ? Json(*d.appVersion) : Json()},
                       {"last_kot_seq", d.kotSeq}});
  }
  return out;
}

Json Backoffice::salesReport(const std::string& from, const std::string& to, const std::string& outlet) {
  return storage_->read([&](Records& r) {
    const std::string outletId = operatorOutlet(r, outlet);
    // From here on `outlet` is the outlet's document and hides the parameter of the same name,
    // which the line above still reads.
    const Json outlet = r.outletDoc(outletId).value_or(Json::object());
    auto inRange = [&](const Json& doc) {
      const std::optional<pos::Instant> at = pos::parseInstant(pos::str(doc, "issued_at"));
      // A document without a readable issue time belongs to no day and is left out of every sum.
      if (!at) return false;
      const std::string day = pos::businessDay(*at, outlet);
      // Both ends count, so from == to reports a single day. The days are compared as text, which
      // matches date order only while all three are written in the same fixed-width, year-first
      // form.
      return day >= from && day <= to;
    };
    auto sums = [] { return Json{{"count", 0}, {"taxable", 0}, {"cgst", 0}, {"sgst", 0}, {"igst", 0}, {"cess", 0}, {"total", 0}}; };
    // The keys listed here must also be in sums(): reading a missing one as int64_t would throw.
    auto add = [](Json& into, const Json& totals) {
      into["count"] = into["count"].get<int64_t>() + 1;
      for (const char* k : {"taxable", "cgst", "sgst", "igst", "cess", "total"})
        into[k] = into[k].get<int64_t>() + pos::int64(totals, k);
    };
    Json taxInvoices = sums(), summaries = sums(), cancelled = sums(), credits = sums();
    for (const store::InvoiceRecord& inv : r.invoicesOfOutlet(outletId)) {
      if (!inRange(inv.doc)) continue;
      const Json& totals = pos::field(inv.doc, "totals");
      // Cancellation is tested first, so a cancelled order summary counts as cancelled and not as
      // a summary; each invoice lands in exactly one sum.
      if (inv.status == "cancelled") add(cancelled, totals);
      else if (pos::str(inv.doc, "doc_type") == "order_summary") add(summaries, totals);
      else add(taxInvoices, totals);
    }
    // Credit notes count on their own day of issue and are not subtracted: a bill of 10000 paise
    // with a note of 2000 gives a tax_invoices total of 10000 and a credit_notes total of 2000.
    for (const store::CreditNoteRecord& c : r.creditNotesOfOutlet(outletId))
      if (inRange(c.doc)) add(credits, pos::field(c.doc, "totals"));
    return Json{{"from", from},
                {"to", to},
                {"outlet", pos::str(outlet, "name")},
                {"tax_invoices", taxInvoices},
                {"order_summaries", summaries},
                {"cancelled", cancelled},
                {"credit_notes", credits}};
  });
}

Json Backoffice::importUnsynced(const std::string& deviceId, const Json& archive) {
  if (!archive.is_object()) throw ApiFailure(422, "The file is not a saved queue of unsent changes.");
  std::vector<Json> mutations;
  // This is also the order in which the changes are applied below: the outbox first, then the
  // rejected ones.
  for (const char* key : {"outbox", "dead"}) {
    const Json& list = pos::field(archive, key);
    if (list.is_null()) continue;
    if (!list.is_array()) throw ApiFailure(422, std::string("The file's \"") + key + "\" is not a list.");
    for (const Json& e : list) {
      // Rejected changes were saved with their reason around them.
      const Json& m = std::string(key) == "dead" ? pos::field(e, "mutation") : e;
      if (!m.is_object()) throw ApiFailure(422, std::string("The file holds a change that is not an object."));
      mutations.push_back(m);
    }
  }
  // An empty outbox is a valid file and imports nothing; a file with no outbox key and no changes
  // is taken for something else.
  if (mutations.empty() && !archive.contains("outbox"))
    throw ApiFailure(422, "The file is not a saved queue of unsent changes.");

  auto row = storage_->read([&](Records& r) { return r.deviceById(deviceId); });
  if (!row) throw ApiFailure(404, "No device " + deviceId + ".");
  // The changes are applied as if this device had pushed them, so they are stored under its id and
  // its outlet.
  Device d{row->id, row->outletId, row->name, row->kind, row->seriesPrefix};

  // Every bill and ticket in the file must be of this device's series: a file of another device
  // would put its numbers in the wrong books.
  for (const Json& m : mutations) {
    const std::string type = pos::str(m, "type");
    if (type != "invoice.issue" && type != "kot.create") continue;
    const std::string number = pos::str(pos::field(m, "payload"), "number");
    // rfind(…, 0) == 0 tests for a prefix. The separator matters: for series A1, bill "A1/25"
    // passes, while "A12/3" fails, as it would not against "A1" alone.
    const bool ours = type == "invoice.issue" ? number.rfind(d.prefix + "/", 0) == 0
                                              : number.rfind(d.prefix + "-K", 0) == 0;
    if (!ours)
      throw ApiFailure(422, "The file's " + std::string(type == "invoice.issue" ? "bill " : "ticket ") + number +
                                " is not in the series " + d.prefix + " of device " + d.name +
                                ": the file comes from another device.");
  }

  // In one unit of work: the file comes in whole or not at all.
  return storage_->write([&](Records& r) {
    int64_t applied = 0, merged = 0, known = 0, refused = 0;
    Json messages = Json::array();
    for (const Json& m : mutations) {
      bool seen = false;
      // Must be asked before applyMutation, which records the id and would make every change look
      // already seen.
      if (const Json& id = pos::field(m, "id"); id.is_string()) seen = r.mutationSeenFrom(id.get<std::string>(), d.id);
      // A rejection comes back as a result, undone to its own savepoint, so one refused change
      // does not stop the rest; only an exception that escapes applyMutation abandons the whole
      // import.
      Json result = applyMutation(r, d, m);
      const std::string status = pos::str(result, "status");
      // Tested before the status, because a replay returns its stored answer, which may say
      // "applied" though nothing was changed this time.
      if (seen) {
        ++known;
      } else if (status == "applied") {
        ++applied;
      } else if (status == "conflict") {
        // A conflict is not a failure: applyOrderUpsert answers so when it merged two versions of
        // an order, or when the order was already closed and new lines may have moved to another.
        ++merged;
      } else {
        ++refused;
        messages.push_back(pos::str(result, "message"));
      }
    }
    return Json{{"device", {{"id", d.id}, {"name", d.name}, {"series_prefix", d.prefix}}},
                {"applied", applied},
                {"merged", merged},
                {"already_there", known},
                {"refused", refused},
                {"messages", messages}};
  });
}

}  // namespace backoffice
