// PBKDF2 (RFC 8018) with HMAC-SHA-256, for the PIN hashes the device keeps.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pos {

// The key derived from the password and salt (their bytes as given) in `rounds` iterations,
// `bytes` long, written as lowercase hexadecimal.
std::string pbkdf2Sha256Hex(std::string_view password, std::string_view salt, int rounds, size_t bytes);

}  // namespace pos
