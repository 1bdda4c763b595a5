// Limiting a libcurl transfer to HTTP and HTTPS on every libcurl this transport loads (7.68 and
// later). Kept apart so that the choice can be tested without an old libcurl at hand.
#pragma once

#include <curl/curl.h>

namespace larkspan {

// Sets the limit through `byName` (CURLOPT_PROTOCOLS_STR, libcurl 7.85 and later) or, when that
// option is unknown to the library, through `byMask` (CURLOPT_PROTOCOLS, the older bit mask).
// False when neither took: the transfer must not start unlimited.
template <class ByName, class ByMask>
bool limitToHTTP(ByName byName, ByMask byMask) {
  if (byName("http,https") == CURLE_OK) return true;
  return byMask(static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK;
}

}  // namespace larkspan
