/*
 * Derives the texts for paying and sharing a bill from the invoice, order, outlet and bootstrap
 * documents. Empty settings fall back in a fixed order, and a payment link whose conditions are
 * not met comes back as nullopt.
 */
#include "pos_core/domain/bill_links.hpp"

#include "pos_core/domain/text.hpp"
#include "pos_core/domain/upi.hpp"

namespace pos {

int64_t invoiceTotal(const Json& invoice) { return int64(field(invoice, "totals"), "total"); }

std::optional<std::string> upiFor(const Json& outlet, const Json& invoice, int64_t amount) {
  if (amount <= 0) return std::nullopt;
  if (isFalse(field(outlet, "payment_methods"), "upi_static")) return std::nullopt;
  const std::string vpa = str(outlet, "upi_vpa");
  if (!isValidVpa(vpa)) return std::nullopt;
  std::string payee = str(outlet, "upi_payee_name");
  if (payee.empty()) payee = str(outlet, "name");
  if (payee.empty()) payee = "Quillo";
  const std::string number = str(invoice, "number");
  return buildUpiIntent(amount, "Bill " + number, payee, number, vpa);
}

std::string ebillBase(const Json& boot, const std::string& serverUrl) {
  std::string base = str(boot, "public_base_url");
  return base.empty() ? serverUrl : base;
}

std::string ebillLink(const Json& boot, const std::string& serverUrl, const Json& invoice) {
  return ebillUrl(invoice, ebillBase(boot, serverUrl));
}

std::string whatsAppNumber(std::string_view phone) {
  std::string digits;
  for (char c : phone)
    if (c >= '0' && c <= '9') digits += c;
  // The 00 test comes first, since the single 0 test would also match it and leave one zero in
  // front.
  if (digits.starts_with("00")) {
    // Dialled from abroad: the country code follows.
    digits.erase(0, 2);
  } else if (digits.starts_with("0")) {
    // The trunk prefix of a call within India; WhatsApp knows numbers only with their code.
    digits.erase(0, 1);
  }
  // "+91 0…": the trunk 0 written after the country code as well.
  if (digits.size() == 13 && digits.starts_with("910")) digits.erase(2, 1);
  // Must come last, once the prefixes are gone: an 11-digit number with a trunk 0 is down to 10
  // digits by now and gains 91, while a 12-digit one that already has its code stays unchanged.
  if (digits.size() == 10) digits.insert(0, "91");
  return digits;
}

std::string sharePhone(const Json& invoice, const Json& order) {
  // Trimmed first, so a phone of blanks on the bill still falls back to the order's.
  std::string phone(trimText(str(invoice, "customer_phone")));
  if (phone.empty()) phone = std::string(trimText(str(order, "customer_phone")));
  return phone;
}

}  // namespace pos
