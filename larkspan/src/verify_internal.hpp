// The parts of verification that tests reach directly.
#pragma once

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

// Sign through libcrypto's own HMAC (its provider's), which signing falls back to where
// SHA-256's direct calls are missing: the reference the direct path is checked against.
Result<std::string> signThroughProvider(std::string_view secret, std::int64_t timestamp,
                                        std::string_view body);

}  // namespace larkspan
