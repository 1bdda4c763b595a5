// Escaping of query values, as the gateway's router reads them (path segments: pathEscape in
// client.hpp).
#pragma once

#include <string>
#include <string_view>

namespace larkspan {

// A query value in form encoding: a blank becomes "+".
std::string queryEscape(std::string_view value);

}  // namespace larkspan

#include "larkspan/errors.hpp"

namespace larkspan {

struct ParsedURL {
  std::string scheme;
  std::string host;  // with the port, if any
  std::string path;  // as written (escapes kept)
};

// Reads an absolute URL the way browsers and HTTP clients agree on: scheme, "//" authority,
// path. A URL that cannot be read is an error naming the reason; a relative reference parses
// with an empty scheme or host, which the caller refuses.
Result<ParsedURL> parseBaseURL(std::string_view url);

}  // namespace larkspan
