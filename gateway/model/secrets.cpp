/*
 * Hashes secrets to 32 raw bytes, which may include zeros, and compares byte strings by explicit
 * length.
 */
#include "gateway/model/secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>

namespace gateway {

std::string secretDigest(std::string_view secret) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest.data());
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

bool sameSecret(std::string_view given, std::string_view secret) {
  // Sizes must match first, since CRYPTO_memcmp reads the same number of bytes from both.
  return given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace gateway
