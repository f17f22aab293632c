// What the device sends its server: the outbox mutations and their payloads. Pure functions:
// the store decides when to queue them, this file decides what they look like.
#pragma once
#include <string>
#include <string_view>

#include "pos_core/core/json.hpp"

namespace pos::wire {

// Mutation types.
inline constexpr std::string_view orderUpsert = "order.upsert";
inline constexpr std::string_view kotCreate = "kot.create";
inline constexpr std::string_view invoiceIssue = "invoice.issue";
inline constexpr std::string_view paymentRecord = "payment.record";
inline constexpr std::string_view invoiceCancel = "invoice.cancel";
inline constexpr std::string_view creditNoteIssue = "credit_note.issue";
inline constexpr std::string_view auditEvent = "audit.event";
inline constexpr std::string_view cashMove = "cash.move";  // the drawer's opening cash, cash in or out
inline constexpr std::string_view dayClose = "day.close";  // a Z report

// The order as the server takes it has every key but the device-side ones ("server_version",
// "invoice_id", "staff_name", "table_name", "kot_ids").
bool isDeviceSideKey(std::string_view key);

// The order's JSON text (as stored) and its wire form's text, from one pass of serialisation:
// the wire form is the order without its device-side top-level keys, so each member is encoded
// once.
struct OrderTexts {
  std::string row;
  std::string wire;
};
OrderTexts texts(const Json& order);

// An "order.upsert" of the order, based on its "server_version", with a null "payload": the
// store keeps the payload's text (the wire form from texts()) beside the envelope.
Json upsertEnvelope(const Json& order, std::string id, std::string createdAt);
// A mutation of any other type (no base version, never folded into another).
Json mutation(std::string_view type, std::string entityId, Json payload, std::string id, std::string createdAt);

// The "kot.create" payload: the KOT with the staff member who sent it.
Json kotPayload(const Json& kot, const Json& staffId);
// The "invoice.issue" payload: the invoice's own fields, the discount's approval when there is
// one, and the lines with their discount under the server's name.
Json invoicePayload(const Json& invoice, const Json& order);

}  // namespace pos::wire
