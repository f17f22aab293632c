/*
 * Turns order, ticket and invoice documents into the JSON that goes to the server. An order takes
 * two steps: texts() produces its stored text and its wire text together, and upsertEnvelope()
 * puts its id and version around a payload left null. Other mutations go through mutation(), which
 * takes a finished payload such as kotPayload() or invoicePayload() returns. The functions share
 * no state.
 */
#include "pos_core/data/wire.hpp"

#include <utility>

#include "pos_core/core/json_text.hpp"

namespace pos::wire {

bool isDeviceSideKey(std::string_view key) {
  return key == "server_version" || key == "invoice_id" || key == "staff_name" || key == "table_name" ||
         key == "kot_ids";
}

OrderTexts texts(const Json& order) {
  OrderTexts t;
  t.row.reserve(4096);
  t.wire.reserve(4096);
  {
    JsonWriter row(t.row), wire(t.wire);
    row.raw('{');
    wire.raw('{');
    bool firstOnWire = true;
    for (const auto& [key, value] : order.get_ref<const Json::object_t&>()) {
      // A size of 1 means only the opening brace is written, so the first member gets no comma.
      if (row.size() > 1) row.raw(',');
      // Taken after the comma, so the slice copied to the wire holds just the key, the colon and
      // the value.
      const size_t start = row.size();
      row.string(key);
      row.raw(':');
      row.value(value);
      if (isDeviceSideKey(key)) continue;
      // The wire needs its own flag: when the order's first key is device-side, the row already
      // has a member and the wire has none.
      if (!firstOnWire) wire.raw(',');
      firstOnWire = false;
      wire.raw(row.since(start));
    }
    row.raw('}');
    wire.raw('}');
  }
  return t;
}

Json upsertEnvelope(const Json& order, std::string id, std::string createdAt) {
  // An order without "server_version" gets a null base version, while one without "id" makes at()
  // throw.
  auto version = order.find("server_version");
  return Json{{"id", std::move(id)},
              {"type", orderUpsert},
              {"entityId", order.at("id")},
              {"baseVersion", version != order.end() ? *version : Json()},
              {"payload", nullptr},
              {"createdAt", std::move(createdAt)},
              {"attempts", 0}};
}

Json mutation(std::string_view type, std::string entityId, Json payload, std::string id, std::string createdAt) {
  return Json{{"id", std::move(id)},         {"type", type},          {"entityId", std::move(entityId)},
              {"payload", std::move(payload)}, {"baseVersion", nullptr}, {"createdAt", std::move(createdAt)},
              {"attempts", 0}};
}

Json kotPayload(const Json& kot, const Json& staffId) {
  Json p = kot;
  p["staff_id"] = staffId;
  return p;
}

Json invoicePayload(const Json& invoice, const Json& order) {
  Json p;
  // at() throws when one of these keys is absent, so the invoice must carry them all, as null
  // where there is no value.
  for (const char* key : {"id", "order_id", "number", "issued_at", "public_token", "staff_id", "table_name",
                          "customer_name", "customer_phone", "customer_gstin", "discount", "service_charge_bps"})
    p[key] = invoice.at(key);
  // An order summary says what it is: the back office keeps it apart from tax invoices.
  if (isTrue(invoice, "tax_by_operator")) {
    p["doc_type"] = field(invoice, "doc_type");
    p["tax_by_operator"] = true;
  }
  // A business buyer's name and address; bills made before they were asked for have none.
  for (const char* key : {"customer_legal_name", "customer_address"})
    if (const Json& v = field(invoice, key); !v.is_null()) p[key] = v;
  if (int64(invoice, "discount") > 0) {
    p["discount_id"] = nullptr;
    p["discount_code"] = nullptr;
    p["discount_reason"] = field(order, "discount_reason");
    p["discount_approved_by"] = field(order, "discount_approved_by");
  }
  Json lines = Json::array();
  for (const Json& l : invoice.at("lines")) {
    Json w = l;
    // Read before the erase below; a line without the key yields null. A "line_discount" of 500
    // goes out as a "discount" of 500.
    Json discount = w["line_discount"];
    w.erase("gross");
    w.erase("line_discount");
    w["discount"] = std::move(discount);
    lines.push_back(std::move(w));
  }
  p["lines"] = std::move(lines);
  p["totals"] = invoice.at("totals");
  // What the back office's day report groups the bill by, as this terminal's own does.
  for (const char* key : {"order_type", "channel", "by_rate", "complimentary"})
    if (const Json& v = field(invoice, key); !v.is_null()) p[key] = v;
  return p;
}

}  // namespace pos::wire
