// Secrets of the back office: random tokens, their SHA-256 digests, salted PBKDF2 hashes of
// passwords and PINs, and comparisons that take the same time whatever the input.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace backoffice {

// The PIN hash the terminal keeps: PBKDF2-HMAC-SHA256, 120000 rounds, 32 bytes, lowercase hex.
inline constexpr int kPbkdf2Rounds = 120000;

std::string randomHex(size_t bytes);
// 256 random bits as 64 hexadecimal characters.
std::string newToken();
// n decimal digits, each uniform.
std::string randomDigits(int n);
std::string sha256Hex(std::string_view data);
std::string pbkdf2Hex(std::string_view secret, std::string_view salt, int rounds);
bool constantTimeEquals(std::string_view a, std::string_view b);

// "pbkdf2_sha256$<rounds>$<salt hex>$<hash hex>" with a fresh 128-bit salt.
std::string hashSecret(std::string_view secret, int rounds = kPbkdf2Rounds);
// False for a wrong secret or a stored text of another shape.
bool verifySecret(std::string_view secret, std::string_view stored);

std::string uuidv7();
// UTC, ISO 8601 with milliseconds and "Z".
std::string nowIso();
int64_t nowUnix();
// The Indian financial year (1 April to 31 March, IST) of the present moment, as "26-27".
std::string financialYearNow();

}  // namespace backoffice
