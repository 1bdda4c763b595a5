// The helpers of the verify command, reachable by tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "command/io.hpp"
#include "larkspan/errors.hpp"

namespace larkspan {
class JsonValue;
}

namespace larkspan::cli {

// The most a captured delivery or a raw body may hold: far above any delivery the gateway
// sends, and low enough that a wrong file (a disk image) is refused instead of swallowed.
inline constexpr std::size_t kMaxVerifyInput = 32u << 20;

// All of the input: standard input when `path` is empty or "-", otherwise the file.
Result<std::string> readInput(command::Input& in, std::string_view path);

// The text of one captured header value: a string as it is, an array's elements joined with
// ", ", anything else as its JSON text.
std::string headerValue(JsonValue& v);

// "content-type" -> "Content-Type".
std::string canonicalHeaderName(std::string_view name);

}  // namespace larkspan::cli
