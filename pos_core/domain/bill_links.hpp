// The links a bill carries: the UPI link of what is still due and the e-bill's address, and the
// phone a share of it goes to. Pure: documents and settings in, texts out.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pos_core/core/json.hpp"

namespace pos {

// The bill's total in paise (0 when the invoice carries none).
int64_t invoiceTotal(const Json& invoice);

// The UPI link for `amount` paise of the bill, when the outlet takes UPI by QR and has a valid
// UPI ID; nothing otherwise (nothing due, UPI turned off, no usable ID).
std::optional<std::string> upiFor(const Json& outlet, const Json& invoice, int64_t amount);

// Where the e-bill pages live: the outlet's public address when the bootstrap names one,
// otherwise the back office the terminal talks to.
std::string ebillBase(const Json& boot, const std::string& serverUrl);

// The e-bill link of an invoice under the bootstrap's public address or the server's.
std::string ebillLink(const Json& boot, const std::string& serverUrl, const Json& invoice);

// The number a WhatsApp link reaches for a phone as Indians write it: its digits, with the
// country code 91 in front. A trunk 0 ("098450 12345", "+91 098450 12345") is dropped, an
// international 00 gives way to the code that follows it, and a ten-digit mobile gains 91.
// Empty when the phone has no digits.
std::string whatsAppNumber(std::string_view phone);

// The customer's phone for a WhatsApp share: the bill's, else the order's; empty when neither.
std::string sharePhone(const Json& invoice, const Json& order);

}  // namespace pos
