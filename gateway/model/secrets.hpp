// Secrets that callers hand in (API keys, realtime tickets, a hold's one-time secret): what the
// store keeps in their place, and how one given is compared with one kept.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace gateway {

// How an API key starts: the scope it acts in, then letters and digits.
inline constexpr std::string_view kLiveKeyPrefix = "larkspan_live_";
inline constexpr std::string_view kTestKeyPrefix = "larkspan_test_";
inline constexpr std::array<std::string_view, 2> kKeyPrefixes = {kLiveKeyPrefix, kTestKeyPrefix};

// SHA-256 of a secret, raw bytes: what the store keeps in place of keys and tickets.
std::string secretDigest(std::string_view secret);

// Whether a secret given by a caller is the one kept, in a time that does not say where they
// first differ.
bool sameSecret(std::string_view given, std::string_view secret);

}  // namespace gateway
