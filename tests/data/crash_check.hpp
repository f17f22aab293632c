// What a restart must find after the program was killed at any point: every ticket, bill,
// payment and credit note whole with its queued mutation, the orders agreeing with them, and no number used
// twice. Shared by the step-by-step crash tests and the random-kill harness.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace pos::test {

// Everything a restart finds, read over a connection of its own.
struct Disk {
  std::vector<Json> orders, invoices, payments, kots, creditNotes, dayDocs, outbox;
  std::vector<Json> printJobs;  // {"ref", "kind", "state", "reprint"}, oldest first
  DeviceSeries series;
  int64_t lastCreditSeq = 0;  // the credit-note series as saved
  int64_t lastZSeq = 0;       // the Z-report series as saved

  explicit Disk(const std::filesystem::path& file) {
    RawDb raw(file);
    orders = raw.docs("SELECT doc FROM orders ORDER BY rowid");
    invoices = raw.docs("SELECT doc FROM invoices ORDER BY rowid");
    payments = raw.docs("SELECT doc FROM payments ORDER BY rowid");
    kots = raw.docs("SELECT doc FROM kots ORDER BY rowid");
    creditNotes = raw.docs("SELECT doc FROM credit_notes ORDER BY rowid");
    dayDocs = raw.docs("SELECT doc FROM day_docs ORDER BY rowid");
    // An upsert's payload may live in a column of its own.
    outbox = raw.docs(
        "SELECT CASE WHEN payload IS NULL THEN doc ELSE json_set(doc, '$.payload', json(payload)) END "
        "FROM outbox ORDER BY seq");
    printJobs = raw.docs(
        "SELECT json_object('ref', ref, 'kind', json_extract(doc, '$.kind'), 'state', state, 'reprint', "
        "json_extract(doc, '$.reprint')) FROM print_jobs ORDER BY seq");
    series = deviceSeriesFromJson(raw.docs("SELECT v FROM kv WHERE k = 'series'").at(0));
    for (const Json& c : raw.docs("SELECT v FROM kv WHERE k = 'series.C'")) lastCreditSeq = c["lastSeq"];
    for (const Json& z : raw.docs("SELECT v FROM kv WHERE k = 'series.Z'")) lastZSeq = z["lastSeq"];
  }
  std::set<std::string> payloadIds(const std::string& type) const {
    std::set<std::string> ids;
    for (auto& m : outbox)
      if (m["type"] == type) ids.insert(m["payload"]["id"].get<std::string>());
    return ids;
  }
  static std::set<std::string> ids(const std::vector<Json>& docs) {
    std::set<std::string> out;
    for (auto& d : docs) out.insert(d["id"].get<std::string>());
    return out;
  }
};

inline int64_t seqOf(const std::string& number, char sep) { return std::stoll(number.substr(number.rfind(sep) + 1)); }

// What must hold after any crash: each document with its mutation, the order agreeing with
// its tickets, bill and payments, and every number used once and covered by the saved series.
inline void expectWholeOrAbsent(const Disk& d) {
  EXPECT_EQ(Disk::ids(d.kots), d.payloadIds("kot.create"));
  // Every ticket has its print job: the kitchen hears of every KOT, and of none that is not there.
  // So has every cancellation made here (its slip) and every credit note.
  std::map<std::string, std::set<std::string>> printedRefs;
  for (const Json& j : d.printJobs) printedRefs[j["kind"].get<std::string>()].insert(j["ref"].get<std::string>());
  EXPECT_EQ(Disk::ids(d.kots), printedRefs["kot"]);
  std::set<std::string> cancelledHere;
  for (const Json& inv : d.invoices)
    if (inv["status"] == "cancelled" && inv.contains("cancel_reason")) cancelledHere.insert(inv["id"].get<std::string>());
  EXPECT_EQ(cancelledHere, printedRefs["cancel_slip"]);
  EXPECT_EQ(Disk::ids(d.creditNotes), printedRefs["credit_note"]);
  EXPECT_EQ(Disk::ids(d.invoices), d.payloadIds("invoice.issue"));
  // Takings and refunds share the payments table; each with the mutation that carries it.
  std::vector<Json> takings, refunds;
  for (auto& p : d.payments) (p["status"] == "refund" ? refunds : takings).push_back(p);
  EXPECT_EQ(Disk::ids(takings), d.payloadIds("payment.record"));
  std::set<std::string> cancelledIds, refundsQueued;
  for (auto& m : d.outbox)
    if (m["type"] == "invoice.cancel") {
      cancelledIds.insert(m["payload"]["invoice_id"].get<std::string>());
      for (auto& r : m["payload"]["refunds"]) refundsQueued.insert(r["id"].get<std::string>());
    } else if (m["type"] == "credit_note.issue") {
      refundsQueued.insert(m["payload"]["refund"]["id"].get<std::string>());
    }
  EXPECT_EQ(Disk::ids(refunds), refundsQueued);
  // A credit note with its mutation, and with its refund of its total.
  EXPECT_EQ(Disk::ids(d.creditNotes), d.payloadIds("credit_note.issue"));
  std::map<std::string, int64_t> refundOfNote;
  for (auto& r : refunds)
    if (r.contains("credit_note_id")) refundOfNote[r["credit_note_id"].get<std::string>()] += r["amount"].get<int64_t>();
  for (auto& c : d.creditNotes) EXPECT_EQ(refundOfNote[c["id"].get<std::string>()], c["totals"]["total"].get<int64_t>());
  std::set<std::string> cancelledStored;
  for (auto& inv : d.invoices)
    if (inv["status"] == "cancelled") cancelledStored.insert(inv["id"].get<std::string>());
  EXPECT_EQ(cancelledStored, cancelledIds);
  // A payment given back has its one refund, and its bill is cancelled.
  std::map<std::string, int64_t> refundOf;
  for (auto& r : refunds)
    if (r.contains("payment_id")) refundOf[r["payment_id"].get<std::string>()] += r["amount"].get<int64_t>();
  for (auto& p : takings) {
    const bool given = p["status"] == "refunded";
    EXPECT_EQ(given, refundOf.count(p["id"].get<std::string>()) == 1) << "payment " << p["id"];
    if (given) {
      EXPECT_EQ(refundOf[p["id"].get<std::string>()], p["amount"].get<int64_t>());
      EXPECT_TRUE(cancelledStored.count(p["invoice_id"].get<std::string>()));
    }
  }

  std::map<std::string, const Json*> invoiceById;
  for (auto& inv : d.invoices) invoiceById[inv["id"]] = &inv;
  // A voided line has its audit event; a merged order's items are on the order it names.
  std::set<std::string> voidsAudited;
  for (auto& m : d.outbox)
    if (m["type"] == "audit.event" && m["payload"]["action"] == "order.line_voided")
      voidsAudited.insert(m["payload"]["line_id"].get<std::string>());
  std::map<std::string, const Json*> orderById;
  for (auto& order : d.orders) orderById[order["id"]] = &order;
  for (auto& order : d.orders) {
    const std::string id = order["id"];
    SCOPED_TRACE("order " + id);
    // Its own tickets, those of the orders merged into it and those of the bill it was split from.
    std::set<std::string> kotIds, ticketsOfOrder, merged{id, order.value("split_of", "")};
    for (auto& o : d.orders)
      if (o.value("merged_into", "") == id) merged.insert(o["id"].get<std::string>());
    for (auto& k : order["kot_ids"]) kotIds.insert(k.get<std::string>());
    for (auto& k : d.kots)
      if (merged.count(k["order_id"].get<std::string>())) ticketsOfOrder.insert(k["id"].get<std::string>());
    if (order.value("split_of", "").empty()) {
      EXPECT_EQ(kotIds, ticketsOfOrder);
    } else {
      for (auto& k : kotIds) EXPECT_TRUE(ticketsOfOrder.count(k)) << "ticket " << k;
    }
    size_t movedOut = 0;
    for (auto& l : order["lines"]) {
      bool onTicket = !l["kot_id"].is_null();
      if (onTicket) {
        EXPECT_TRUE(ticketsOfOrder.count(l["kot_id"].get<std::string>())) << l["name"];
      }
      if (l["status"] == "cancelled") {
        // Nothing cancelled was ever unsent: a void or a move of a sent item.
        if (l["station"] != "none") {
          EXPECT_TRUE(onTicket) << l["name"];
        }
        if (l.contains("void_reason")) {
          EXPECT_TRUE(voidsAudited.count(l["id"].get<std::string>())) << l["name"];
        }
        if (l.contains("moved_to")) ++movedOut;
      } else if (l["station"] != "none") {
        EXPECT_EQ(l["status"] == "fired", onTicket) << l["name"];
      }
    }
    if (order["status"] == "merged") {
      const Json* into = orderById[order.value("merged_into", "")];
      ASSERT_NE(into, nullptr) << "merged into an order that is not stored";
      size_t movedIn = 0;
      for (auto& l : (*into)["lines"]) movedIn += l.value("moved_from", "") == id;
      EXPECT_EQ(movedIn, movedOut);
    }
    // The server's copy of the order (the newest queued upsert) has the same lines.
    const Json* upsert = nullptr;
    for (auto& m : d.outbox)
      if (m["type"] == "order.upsert" && m["entityId"] == id) upsert = &m;
    ASSERT_NE(upsert, nullptr);
    EXPECT_EQ((*upsert)["payload"]["lines"].dump(), order["lines"].dump());

    // Billed exactly when its invoice exists; paid exactly when the payments cover it.
    const Json* inv = order["invoice_id"].is_null() ? nullptr : invoiceById[order["invoice_id"]];
    EXPECT_EQ(order["status"] == "billed" || order["status"] == "paid", inv != nullptr);
    // The bills it had before are cancelled, all of them.
    if (order.contains("cancelled_invoice_ids")) {
      for (auto& gone : order["cancelled_invoice_ids"]) {
        EXPECT_TRUE(cancelledStored.count(gone.get<std::string>()));
      }
    }
    if (!inv) continue;
    int64_t paid = 0;
    for (auto& p : takings)
      if (p["invoice_id"] == (*inv)["id"] && p["status"] == "success") paid += p["amount"].get<int64_t>();
    bool covered = paid >= (*inv)["totals"]["total"].get<int64_t>();
    EXPECT_EQ((*inv)["status"] == "paid", covered);
    EXPECT_EQ(order["status"] == "paid", covered);
  }

  std::set<std::string> numbers;
  for (auto& inv : d.invoices) {
    EXPECT_TRUE(numbers.insert(inv["number"]).second) << "invoice number used twice: " << inv["number"];
    EXPECT_LE(seqOf(inv["number"], '/'), d.series.lastSeq);
  }
  for (auto& c : d.creditNotes) {
    EXPECT_TRUE(numbers.insert(c["number"]).second) << "credit note number used twice: " << c["number"];
    EXPECT_LE(seqOf(c["number"], '/'), d.lastCreditSeq);
  }
  for (auto& k : d.kots) {
    EXPECT_TRUE(numbers.insert(k["number"]).second) << "KOT number used twice: " << k["number"];
    EXPECT_LE(seqOf(k["number"], 'K'), d.series.kotSeq);
  }

  // The drawer's moves and the Z reports, each with its mutation; a Z report whole, printed, one
  // a day, its number used once.
  std::vector<Json> moves, zReports;
  for (auto& doc : d.dayDocs) (doc["kind"] == "z_report" ? zReports : moves).push_back(doc);
  EXPECT_EQ(Disk::ids(moves), d.payloadIds("cash.move"));
  EXPECT_EQ(Disk::ids(zReports), d.payloadIds("day.close"));
  EXPECT_EQ(Disk::ids(zReports), printedRefs["day_report"]);
  std::set<std::string> closedDays;
  for (auto& z : zReports) {
    EXPECT_TRUE(closedDays.insert(z["business_day"]).second) << "day closed twice: " << z["business_day"];
    EXPECT_TRUE(numbers.insert(z["number"]).second) << "Z report number used twice: " << z["number"];
    EXPECT_LE(seqOf(z["number"], '/'), d.lastZSeq);
    EXPECT_TRUE(z["report"]["sections"].is_array());
    EXPECT_EQ(z["cash"]["difference"].get<int64_t>(),
              z["cash"]["counted"].get<int64_t>() - z["cash"]["expected"].get<int64_t>());
  }
}

// A device as a restart brings it up: the stored token, bootstrap, series and documents.
struct Device {
  LocalDb db;
  Api api{"http://127.0.0.1:9"};
  ManualTimers timers;
  std::unique_ptr<PosStore> store;

  explicit Device(const std::filesystem::path& dir, Clock& clock = systemClock()) {
    db.open(dir);
    store = std::make_unique<PosStore>(db, api, timers, clock);
    // A forked child must not start the server link (GLib's worker threads do not survive a fork).
    PosStoreTestPeer{*store}.restore();
    PosStoreTestPeer{*store}.staff() = Json{{"id", "s1"}, {"name", "Asha"}};
  }
};

// A paired device's folder before its first sale: token, outlet and invoice series.
inline void seedDevice(const std::filesystem::path& dir) {
  LocalDb db;
  db.open(dir);
  db.setKvJson("token", "device-token");
  db.setKvJson("boot", sampleBoot());
  db.setKvJson("series", toJson(DeviceSeries{"A", financialYear(std::chrono::system_clock::now()), 6, 40}));
}

}  // namespace pos::test
