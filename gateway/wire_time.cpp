/*
 * Formats a time as UTC text in whole seconds, like 2024-05-01T09:30:00Z.
 */
#include "gateway/wire_time.hpp"

#include <ctime>

namespace gateway {

std::string rfc3339(std::chrono::system_clock::time_point t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  // Fills the local `utc`, so concurrent calls share no buffer.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

}  // namespace gateway
