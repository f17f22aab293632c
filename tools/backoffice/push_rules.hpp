// The checks a pushed mutation goes through, shared by the order rules (push.cpp) and the
// bills, tickets and payments (bills.cpp).
#pragma once
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

#include "pos_core/domain/money.hpp"
#include "tools/backoffice/backoffice.hpp"

namespace backoffice::push_rules {

// A mutation that cannot be right; it becomes a "rejected" result with this message.
struct Rejection : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline int statusRank(const std::string& s) {
  // An order ended with its cancelled bill, or merged into another, never opens again.
  if (s == "cancelled" || s == "merged") return 3;
  if (s == "paid") return 2;
  if (s == "billed") return 1;
  return 0;
}

inline bool isOrderStatus(const std::string& s) {
  return s == "open" || s == "billed" || s == "paid" || s == "cancelled" || s == "merged";
}

inline std::string needText(const Json& doc, const char* key, const char* what) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string() || it->get<std::string>().empty())
    throw Rejection(std::string(what) + " without a text \"" + key + "\"");
  return it->get<std::string>();
}

// Money the server adds up or shows: whole paise within the range the rules accept.
inline bool isMoney(const Json& v) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(pos::kMaxPaise);
  int64_t x = v.get<int64_t>();
  return x >= -pos::kMaxPaise && x <= pos::kMaxPaise;
}

inline bool isQuantity(const Json& v) {
  if (!v.is_number()) return false;
  double q = v.get<double>();
  return q >= -1e6 && q <= 1e6;
}

inline void checkOrder(const Json& p) {
  if (auto t = p.find("order_type"); t != p.end()) {
    static const char* types[] = {"dine_in", "takeaway", "delivery", "counter"};
    if (!t->is_string() || std::none_of(std::begin(types), std::end(types), [&](const char* x) { return *t == x; }))
      throw Rejection("Unknown order type");
  }
  if (auto s = p.find("status"); s != p.end() && (!s->is_string() || !isOrderStatus(s->get<std::string>())))
    throw Rejection("Unknown order status");
  // A merged order's items are on the order it names; without the name they would be lost.
  if (pos::str(p, "status") == "merged" && pos::str(p, "merged_into").empty())
    throw Rejection("A merged order must name the order it was merged into");
  auto lines = p.find("lines");
  if (lines == p.end() || !lines->is_array()) throw Rejection("Order without a list of lines");
  for (const auto& l : *lines) {
    if (!l.is_object()) throw Rejection("An order line is not an object");
    needText(l, "id", "Order line");
    auto q = l.find("qty");
    if (q == l.end() || !isQuantity(*q)) throw Rejection("Order line without a quantity");
    auto u = l.find("unit_price");
    if (u != l.end() && !isMoney(*u)) throw Rejection("Order line price is not whole paise");
    // A voided item is off the bill, with the reason it was voided.
    if (l.contains("void_reason") && (pos::str(l, "status") != "cancelled" || pos::str(l, "void_reason").empty()))
      throw Rejection("A voided line must be cancelled and give its reason");
  }
}

// The server's copy wins for every field both sides have, except that a line takes the newer
// of the two copies (by its "updated_at"), lines only one side has are kept, and the status
// never moves back (open < billed < paid).
inline Json mergeOrders(const Json& server, const Json& incoming) {
  Json merged = server;
  for (auto& [k, v] : incoming.items())
    if (!merged.contains(k)) merged[k] = v;
  Json lines = server.contains("lines") && server.at("lines").is_array() ? server.at("lines") : Json::array();
  for (const auto& l : incoming.at("lines")) {
    std::string id = l.at("id").get<std::string>();
    auto it = std::find_if(lines.begin(), lines.end(), [&](const Json& x) { return pos::str(x, "id") == id; });
    if (it == lines.end()) {
      lines.push_back(l);
    } else if (pos::str(*it, "status") != "cancelled" && pos::str(l, "updated_at") > pos::str(*it, "updated_at")) {
      *it = l;
    }
  }
  merged["lines"] = lines;
  std::string a = pos::str(server, "status", "open"), b = pos::str(incoming, "status", "open");
  merged["status"] = statusRank(b) > statusRank(a) ? b : a;
  return merged;
}

// "<prefix>/<yy-yy>/<digits>" → prefix, fy, seq.
inline bool parseInvoiceNumber(const std::string& n, std::string& prefix, std::string& fy, int64_t& seq) {
  auto a = n.find('/');
  if (a == std::string::npos) return false;
  auto b = n.find('/', a + 1);
  if (b == std::string::npos) return false;
  prefix = n.substr(0, a);
  fy = n.substr(a + 1, b - a - 1);
  std::string digits = n.substr(b + 1);
  if (fy.size() != 5 || !isdigit(static_cast<unsigned char>(fy[0])) || !isdigit(static_cast<unsigned char>(fy[1])) ||
      fy[2] != '-' || !isdigit(static_cast<unsigned char>(fy[3])) || !isdigit(static_cast<unsigned char>(fy[4])))
    return false;
  if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  seq = std::stoll(digits);
  return seq >= 1;
}

// A side series' "<prefix>/<kind><yyyy>/<digits>" (an order summary's S, a credit note's C) →
// prefix, fy ("26-27"), seq.
inline bool parseSideNumber(const std::string& n, char kind, std::string& prefix, std::string& fy, int64_t& seq) {
  auto a = n.find('/');
  if (a == std::string::npos || a + 6 >= n.size() || n[a + 1] != kind || n[a + 6] != '/') return false;
  std::string year = n.substr(a + 2, 4);
  if (year.find_first_not_of("0123456789") != std::string::npos) return false;
  std::string asInvoice = n.substr(0, a) + "/" + year.substr(0, 2) + "-" + year.substr(2, 2) + n.substr(a + 6);
  return parseInvoiceNumber(asInvoice, prefix, fy, seq);
}

inline bool parseSummaryNumber(const std::string& n, std::string& prefix, std::string& fy, int64_t& seq) {
  return parseSideNumber(n, 'S', prefix, fy, seq);
}

}  // namespace backoffice::push_rules
