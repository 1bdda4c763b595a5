// Login profiles in the configuration file, and how flags, environment and profile resolve to
// the credentials of a run.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "larkspan/errors.hpp"

namespace larkspan::cli {

struct profile {
  std::string APIKey;
  std::string BaseURL;  // left out of the file when empty
  std::string Tenant;   // left out of the file when empty
};

struct config {
  std::string DefaultProfile;
  std::map<std::string, profile> Profiles;  // sorted by name, as the file writes them

  // Sorted in ascending byte order.
  std::vector<std::string> profileNames() const;
};

struct credentials {
  std::string apiKey;
  std::string baseURL;
  std::string tenant;
  std::string profile;
  std::string source;  // "flags or environment", or "profile " + name
};

// The file's text: two-space indentation, members in order, a final newline.
std::string encodeConfig(const config& c);
// Reads the file's text; unknown members are ignored, a missing or null profile set is empty.
Result<config> decodeConfig(std::string text);

// The display form of a key: the live or test prefix and two more characters, or four
// characters of another key, then "…".
std::string maskKey(std::string_view key);

inline constexpr std::string_view kDefaultProfileName = "default";
inline constexpr std::string_view kAnonymousKey = "anonymous";

}  // namespace larkspan::cli
