#include "gateway/model/ids.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "gateway/model/secrets.hpp"

namespace gateway {
namespace {

constexpr std::string_view kTokenAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

std::string randomToken(std::size_t length) {
  std::string out;
  out.reserve(length);
  std::array<unsigned char, 64> pool{};
  while (out.size() < length) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
      // Without a working random source no key or id could be trusted; there is no fallback.
      std::abort();
    }
    for (unsigned char byte : pool) {
      // 248 is the largest multiple of 62 below 256: rejecting the rest keeps every letter
      // equally likely.
      if (byte < 248 && out.size() < length)
        out.push_back(kTokenAlphabet[byte % kTokenAlphabet.size()]);
    }
  }
  return out;
}

std::string newRequestId() {
  return "req_" + randomToken(24);
}

std::string newTestKey() {
  return std::string(kTestKeyPrefix) + randomToken(32);
}

}  // namespace gateway
