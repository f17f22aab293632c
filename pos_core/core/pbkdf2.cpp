/*
 * Derives a key from a password and salt through OpenSSL and returns it as hex text, throwing when
 * the derivation reports failure.
 */
#include "pos_core/core/pbkdf2.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace pos {

std::string pbkdf2Sha256Hex(std::string_view password, std::string_view salt, int rounds, size_t bytes) {
  std::vector<unsigned char> key(bytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                        EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
    throw std::runtime_error("The PIN could not be checked on this device.");
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  // High nibble first: 0x3F gives "3f" and 0x05 keeps its zero as "05", so the text is exactly
  // bytes * 2 long.
  for (unsigned char b : key) {
    hex += digits[b >> 4];
    hex += digits[b & 0xF];
  }
  return hex;
}

}  // namespace pos
