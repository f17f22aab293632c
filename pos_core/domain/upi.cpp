/*
 * Checks UPI IDs and assembles the payment, e-bill and WhatsApp links as plain strings. Free text
 * is trimmed or cut first and percent-encoded last, so that no limit can split an escape and no
 * "&" or line break in a name can end a parameter early. The payment link is refused with an
 * exception before any of it is built, while the other two builders do no validation of their own.
 */
#include "pos_core/domain/upi.hpp"

#include <stdexcept>

#include "pos_core/domain/bill_links.hpp"
#include "pos_core/domain/money.hpp"
#include "pos_core/domain/text.hpp"

#ifndef QUILLO_WHATSAPP_BASE
// The phone digits are appended straight to this text, so a build that sets its own value must
// include whatever separator belongs before the number.
#define QUILLO_WHATSAPP_BASE "https://wa.me/"
#endif

namespace pos {

namespace {

// Plain ASCII ranges do not depend on the locale and reject the bytes of accented or Indian
// letters, which may be negative as char.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isValidVpa(std::optional<std::string_view> vpa) {
  std::string_view v = vpa ? trimText(*vpa) : std::string_view{};
  // The split is at the first "@". A second one falls into the handle, where the character checks
  // refuse it.
  size_t at = v.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view name = v.substr(0, at);
  std::string_view handle = v.substr(at + 1);
  if (name.size() < 2 || name.size() > 256) return false;
  for (char c : name)
    if (!(isAlpha(c) || isDigit(c) || c == '.' || c == '_' || c == '-')) return false;
  // The length test comes first so that handle[0] is not read from an empty handle. The upper
  // limit of 65 is the leading letter plus 64 more characters.
  if (handle.size() < 2 || handle.size() > 65 || !isAlpha(handle[0])) return false;
  for (char c : handle.substr(1))
    if (!(isAlpha(c) || isDigit(c) || c == '.' || c == '-')) return false;
  return true;
}

std::string buildUpiIntent(int64_t amountPaise, std::string_view note, std::string_view payeeName,
                           std::optional<std::string_view> reference, std::string_view vpa) {
  if (!isValidVpa(vpa)) throw std::invalid_argument("Invalid UPI ID (VPA)");
  if (amountPaise < 1) throw std::invalid_argument("UPI amount must be positive");
  std::string link = "upi://pay?pa=";
  // The ID is trimmed again because isValidVpa accepts surrounding blanks without changing the
  // caller's text.
  link += encodeUriComponent(trimText(vpa));
  link += "&pn=";
  // Trimming before the cut keeps leading blanks from using up the 50 units.
  link += encodeUriComponent(cutUtf16(trimText(payeeName), 50));
  link += "&am=";
  link += paiseToRupees(amountPaise);
  link += "&cu=INR";
  if (!note.empty()) {
    link += "&tn=";
    link += encodeUriComponent(cutUtf16(note, 80));
  }
  if (reference && !reference->empty()) {
    link += "&tr=";
    link += encodeUriComponent(cutUtf16(*reference, 35));
  }
  return link;
}

std::string ebillUrl(const Json& invoice, std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += "/b/";
  // An invoice without a token still yields a link (ending in "null"), as the screens expect
  // a text; such invoices do not come out of billing.
  const Json* token = nullptr;
  if (invoice.is_object()) {
    auto it = invoice.find("public_token");
    if (it != invoice.end()) token = &*it;
  }
  // A string token is appended without its JSON quotes; any other value is written as JSON text,
  // so a number 12 ends the link in "12".
  if (token && token->is_string())
    url += token->get_ref<const std::string&>();
  else
    url += token ? token->dump() : "null";
  return url;
}

std::string whatsAppBase() { return QUILLO_WHATSAPP_BASE; }

std::string buildWhatsAppShare(std::string_view invoiceNumber, std::string_view outletName, std::string_view phone,
                               std::string_view amountText, std::string_view ebillLink, std::string_view base) {
  const std::string digits = whatsAppNumber(phone);
  std::string message = "Thank you for visiting ";
  message += outletName;
  message += "!\nBill ";
  message += invoiceNumber;
  message += ": ";
  message += amountText;
  message += "\nView your GST bill: ";
  message += ebillLink;
  std::string link(base);
  link += digits;
  link += "?text=";
  // The whole message is encoded at once, so its line breaks travel as %0A and the e-bill link
  // inside it cannot be taken for part of the outer link.
  link += encodeUriComponent(message);
  return link;
}

std::string buildWhatsAppShare(std::string_view invoiceNumber, std::string_view outletName, std::string_view phone,
                               std::string_view amountText, std::string_view ebillLink) {
  return buildWhatsAppShare(invoiceNumber, outletName, phone, amountText, ebillLink, whatsAppBase());
}

}  // namespace pos
