// Webhook signatures: what the gateway puts in the LarkSpan-Signature header of every delivery,
// so that a receiver holding the endpoint's signing secret can prove where a delivery came from.
// Everything here works offline and needs no Client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "larkspan/errors.hpp"

namespace larkspan {

// The header that carries a delivery's signing time and signatures: "t=<unix seconds>,v1=<hex>"
// with one v1 per secret that signs (two during a rotation's overlap).
inline constexpr std::string_view kSignatureHeader = "LarkSpan-Signature";

// A v1 signature: HMAC-SHA256 keyed with the secret's bytes (its prefix included) over the
// timestamp in decimal, ".", and the body's exact bytes, as 64 lower-case hexadecimal digits.
// The hash is the system's libcrypto, loaded on first use; the only failure is a libcrypto
// that cannot be loaded (or a secret or body too large for it).
Result<std::string> Sign(std::string_view secret, std::int64_t timestamp, std::string_view body);

// The value of the signature header for a body signed at `timestamp` with each secret in turn:
// "t=<timestamp>,v1=<signature>[,v1=<signature>...]", as the gateway sends it.
Result<std::string> SignatureHeaderValue(std::int64_t timestamp, std::string_view body,
                                         const std::vector<std::string>& secrets);

}  // namespace larkspan
