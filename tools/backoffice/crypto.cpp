/*
 * Produces random tokens, digests, salted secret hashes, ids and clock strings from OpenSSL and
 * the system clock. All randomness passes through one fill routine that throws on failure, so no
 * id, salt or token is built from an unfilled buffer. Hashing a secret writes its scheme, rounds
 * and salt beside the result, and verification reads them back to repeat the derivation, so the
 * two must change together. No state is kept between calls.
 */
#include "tools/backoffice/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace backoffice {

namespace {
std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

void fillRandom(unsigned char* p, size_t n) {
  if (RAND_bytes(p, static_cast<int>(n)) != 1) throw std::runtime_error("no secure random source");
}
}  // namespace

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  fillRandom(buf.data(), buf.size());
  return hex(buf.data(), buf.size());
}

std::string newToken() { return randomHex(32); }

// Draws one byte per attempt and keeps its last decimal digit: 137 gives 7, while 252 is thrown
// away and drawn again. Leading zeros are kept because the result is text; n of zero or less gives
// an empty string.
std::string randomDigits(int n) {
  std::string out;
  while (static_cast<int>(out.size()) < n) {
    unsigned char b;
    fillRandom(&b, 1);
    // 250 is the largest multiple of 10 below 256: rejecting the rest keeps digits uniform.
    if (b < 250) out.push_back(static_cast<char>('0' + b % 10));
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return hex(md, sizeof md);
}

std::string pbkdf2Hex(std::string_view secret, std::string_view salt, int rounds) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        rounds, EVP_sha256(), sizeof out, out) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return hex(out, sizeof out);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The salt goes into the derivation as its 32 hex characters, not as the 16 bytes behind them;
// verifySecret passes the same text back.
std::string hashSecret(std::string_view secret, int rounds) {
  std::string salt = randomHex(16);
  return "pbkdf2_sha256$" + std::to_string(rounds) + "$" + salt + "$" + pbkdf2Hex(secret, salt, rounds);
}

bool verifySecret(std::string_view secret, std::string_view stored) {
  // Cuts the next part off the front of stored, up to a '$' or the end. A missing or empty part
  // returns false, which fails the whole check.
  auto next = [&stored](std::string_view& part) {
    auto p = stored.find('$');
    part = stored.substr(0, p);
    stored = p == std::string_view::npos ? std::string_view() : stored.substr(p + 1);
    return !part.empty();
  };
  std::string_view scheme, rounds, salt, hash;
  if (!next(scheme) || !next(rounds) || !next(salt) || !next(hash)) return false;
  if (scheme != "pbkdf2_sha256" || rounds.size() > 7) return false;
  // At most seven digits get this far, so n peaks at 9999999 and cannot overflow an int.
  int n = 0;
  for (char c : rounds) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1) return false;
  return constantTimeEquals(pbkdf2Hex(secret, salt, n), hash);
}

std::string uuidv7() {
  unsigned char b[16];
  fillRandom(b, sizeof b);
  uint64_t ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The 48-bit millisecond time goes in high byte first, so ids from different milliseconds sort
  // by time as text; within one millisecond the order is random.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (40 - 8 * i));
  b[6] = static_cast<unsigned char>(0x70 | (b[6] & 0x0f));
  b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3f));
  std::string h = hex(b, sizeof b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string nowIso() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string financialYearNow() {
  std::time_t ist = static_cast<std::time_t>(nowUnix() + 5 * 3600 + 30 * 60);
  std::tm tm{};
  gmtime_r(&ist, &tm);
  // The year turns on 1 April, Indian time: 31 March 2025 18:30 UTC is already April there and
  // gives 25-26, a second earlier 24-25.
  int start = tm.tm_year + 1900 - (tm.tm_mon < 3 ? 1 : 0);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d", start % 100, (start + 1) % 100);
  return buf;
}

}  // namespace backoffice
