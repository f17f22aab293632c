// The links that leave the terminal: the UPI payment link, the e-bill link and the WhatsApp
// click-to-chat share of the e-bill.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pos_core/core/json.hpp"

namespace pos {

// The trimmed text matches ^[a-zA-Z0-9._-]{2,256}@[a-zA-Z][a-zA-Z0-9.-]{1,64}$. nullopt
// counts as empty.
bool isValidVpa(std::optional<std::string_view> vpa);

// "upi://pay?pa=…&pn=…&am=450.00&cu=INR[&tn=…][&tr=…]": the payee name cut to 50, the note
// to 80 and the reference to 35 UTF-16 code units; "tn" and "tr" only when not empty.
// Throws std::invalid_argument "Invalid UPI ID (VPA)" or "UPI amount must be positive".
std::string buildUpiIntent(int64_t amountPaise, std::string_view note, std::string_view payeeName,
                           std::optional<std::string_view> reference, std::string_view vpa);

// base without its trailing "/" characters, then "/b/" and the invoice's "public_token". The
// store passes the bootstrap's "public_base_url", or the API client's base address.
std::string ebillUrl(const Json& invoice, std::string_view base);

// The base address of WhatsApp share links (the QUILLO_WHATSAPP_BASE build setting).
std::string whatsAppBase();

// base + the phone's WhatsApp number (whatsAppNumber of bill_links.hpp) + "?text=" + the
// encoded three-line message thanking the guest, naming the bill and its amount, and
// linking the e-bill.
std::string buildWhatsAppShare(std::string_view invoiceNumber, std::string_view outletName, std::string_view phone,
                               std::string_view amountText, std::string_view ebillLink, std::string_view base);
std::string buildWhatsAppShare(std::string_view invoiceNumber, std::string_view outletName, std::string_view phone,
                               std::string_view amountText, std::string_view ebillLink);

}  // namespace pos
