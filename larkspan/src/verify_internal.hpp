// The parts of verification that tests reach directly, and the settings of one verification.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "larkspan/verify.hpp"

namespace larkspan {

// The settings of one verification, filled by VerifyOptions over the defaults.
struct verifyOptions {
  // The largest accepted distance between the signing time and now, either way.
  Duration tolerance = std::chrono::minutes(5);
  // The clock; empty means the system clock.
  std::function<Time()> now;
};

struct signatureHeader {
  std::int64_t timestamp = 0;
  std::vector<std::string_view> signatures;  // views into the parsed value
  bool wellFormed = false;
};

// Reads "t=<seconds>,v1=<hex>,...": the last t wins, empty v1 values and unknown keys are
// skipped, and a t that is not a positive integer spoils the whole value.
signatureHeader parseSignatureHeader(std::string_view value);

using Mac = std::array<unsigned char, 32>;

// HMAC-SHA256 keyed with `key` over the texts one after the other, computed by libcrypto, which
// the first call loads.
Result<Mac> hmacSHA256(std::string_view key, std::initializer_list<std::string_view> texts);

// How many HMACs this process has computed: the cost of one verification is one, whatever
// the header holds.
std::uint64_t hmacCount();

}  // namespace larkspan
