/*
 * Reads the token out of an Authorization value and shortens credentials for the request log.
 * maskCredential keeps the text up to the first blank and leaves it to maskToken how much of the
 * rest shows.
 */
#include "gateway/framework/auth.hpp"

#include <array>
#include <cctype>

#include "gateway/model/secrets.hpp"

namespace gateway {
namespace {

// Two characters past the prefix tell keys apart; a key must be much longer than that before
// showing them gives nothing away.
constexpr std::size_t kLoggedChars = 2;
constexpr std::size_t kMinHiddenChars = 16;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string maskToken(std::string_view token) {
  for (std::string_view prefix : kKeyPrefixes) {
    // A prefix of n characters needs a token of at least n + 18; a shorter one falls through to
    // "***".
    if (token.starts_with(prefix) &&
        token.size() >= prefix.size() + kLoggedChars + kMinHiddenChars) {
      return std::string(token.substr(0, prefix.size() + kLoggedChars)) + "\u2026";
    }
  }
  return "***";
}

}  // namespace

std::optional<std::string_view> bearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  // The <= also refuses the bare scheme, so a returned token is never empty; it is a view into the
  // caller's text.
  if (authorization.size() <= kScheme.size() ||
      !equalsIgnoringCase(authorization.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  return authorization.substr(kScheme.size());
}

std::string maskCredential(std::string_view value) {
  if (value.empty()) return {};
  std::size_t blank = value.find(' ');
  if (blank == std::string_view::npos) return "***";
  return std::string(value.substr(0, blank + 1)) + maskToken(value.substr(blank + 1));
}

}  // namespace gateway
