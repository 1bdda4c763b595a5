// Times as the gateway writes them (RFC 3339 with any fraction and offset), read on the
// tests' side independently of the library's own time unit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

using WireInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The instant of "2025-03-14T15:09:26.5+01:00" and the like; none for other text.
std::optional<WireInstant> parseWireTime(std::string_view text);

// The same instant as a table shows it: UTC, whole seconds (the fraction dropped), "Z";
// `text` itself when it is not a time.
std::string utcSeconds(std::string_view text);

}  // namespace testsupport
