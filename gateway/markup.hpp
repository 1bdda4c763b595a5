// Text that goes into an HTML page or an XML document the gateway writes.
#pragma once

#include <string>
#include <string_view>

namespace gateway {

// `text` as element content or a quoted attribute value: the five characters that markup
// gives meaning to become references, and control characters (which XML does not allow and
// a page would not show) become U+FFFD.
std::string escapeMarkup(std::string_view text);

}  // namespace gateway
