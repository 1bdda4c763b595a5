// Random ids and tokens: request ids, record ids and fresh API keys.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gateway {

// Letters and digits from the operating system's cryptographic source: keys made here are
// real secrets, and ids must not repeat across gateways started in the same second.
std::string randomToken(std::size_t length);

// "req_" followed by random letters and digits, for the X-Request-Id header of every answer.
std::string newRequestId();

// A fresh API key with the test prefix, as the gateway makes one when none is given.
std::string newTestKey();

}  // namespace gateway
