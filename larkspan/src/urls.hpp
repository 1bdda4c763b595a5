// Escaping of path segments and query values, as the gateway's router reads them.
#pragma once

#include <string>
#include <string_view>

namespace larkspan {

// An id as one path segment: "/" becomes %2F, "#" %23, and an id of only "." or ".." has its
// dots escaped, so an id can never change the route.
std::string pathEscape(std::string_view id);

// The route of one hold: the id escaped as one segment.
std::string holdPath(std::string_view holdID);

// A query value in form encoding: a blank becomes "+".
std::string queryEscape(std::string_view value);

// What of a URL named by someone else (a storage URL) may be shown: scheme, host and path,
// without the user information, the query or the fragment, where a signature or a password
// may be. "https://u:p@host/b?X-Amz-Signature=..." shows as "https://host/b".
std::string shownURL(std::string_view url);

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
