/*
 * Turns the raw parts of a request into values a handler can use. parseQuery splits the query
 * string and passes each name and value through percentDecode, and the Call methods look up
 * headers and parameters or parse the body. Lookups report absence as an empty string, while a bad
 * body comes back as a ready 400 reply.
 */
#include "gateway/framework/call.hpp"

#include <strings.h>

namespace gateway {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bodies beyond this depth are junk for every route; refusing them keeps the parser's
// recursion bounded.
constexpr std::size_t kMaxJsonDepth = 64;

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text: "%41" passes at i = 0 (2 < 3) and gives "A", while
    // "%4" is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::multimap<std::string, std::string> parseQuery(std::string_view rawQuery) {
  std::multimap<std::string, std::string> query;
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    // Splitting comes before decoding, so an escaped & or = stays inside its name or value. Only
    // the first '=' divides: "a=b=c" gives a the value "b=c".
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    query.emplace(percentDecode(name, true), percentDecode(value, true));
  }
  return query;
}

std::string Call::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

std::string Call::queryValue(std::string_view name) const {
  auto it = query.find(std::string(name));
  return it == query.end() ? std::string() : it->second;
}

std::expected<nlohmann::json, Reply> Call::jsonBody() const {
  bool tooDeep = false;
  auto limitDepth = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (static_cast<std::size_t>(depth) > kMaxJsonDepth) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json value = nlohmann::json::parse(body, limitDepth, false);
  // The callback's refusal is no syntax error, so the parser may return a value that is not marked
  // discarded; the flag must be tested by itself.
  if (tooDeep)
    return std::unexpected(fail(400, "invalid_request", "request body is nested too deeply"));
  if (value.is_discarded()) {
    return std::unexpected(fail(400, "invalid_request", "request body is not valid JSON"));
  }
  return value;
}

}  // namespace gateway
