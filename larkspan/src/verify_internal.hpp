// The parts of verification that tests reach directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "larkspan/verify.hpp"

namespace larkspan {

struct signatureHeader {
  std::int64_t timestamp = 0;
  std::vector<std::string_view> signatures;  // views into the parsed value
  bool wellFormed = false;
};

// Reads "t=<seconds>,v1=<hex>,...": the last t wins, empty v1 values and unknown keys are
// skipped, and a t that is not a positive integer spoils the whole value.
signatureHeader parseSignatureHeader(std::string_view value);

// How many HMACs this process has computed: the cost of one verification is one, whatever
// the header holds.
std::uint64_t hmacCount();

// The ways a signature can be computed: the one chosen (chosenPath, below), or one named, so
// that tests hold each against libcrypto's own HMAC.
enum class hmacPath { chosen, nettle, libcryptoHash, libcryptoHMAC };

// The way a signature of `size` bytes takes when none is named: Nettle while the process is
// young and libcrypto not loaded; once Nettle has hashed kNettleUntil bytes, libcrypto's
// SHA-256 (a tenth faster) has repaid its load, so a long-lived process moves to it for good.
// Without libcrypto it stays with Nettle.
inline constexpr std::uint64_t kNettleUntil = std::uint64_t{8} << 20;
hmacPath chosenPath(std::size_t size);

Result<std::string> signVia(hmacPath path, std::string_view secret, std::int64_t timestamp,
                            std::string_view body);

}  // namespace larkspan
