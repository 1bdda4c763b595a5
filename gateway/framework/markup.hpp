// Text that goes into an HTML page or an XML document the gateway writes.
#pragma once

#include <string>
#include <string_view>

namespace gateway {

// `text` as element content or a quoted attribute value: the five characters that markup
// gives meaning to become references, and control characters (which XML does not allow and
// a page would not show) become U+FFFD.
std::string escapeMarkup(std::string_view text);

// Outside text as element content of a page where a person judges what it says before acting
// on it (the hold page): escaped as `escapeMarkup` does, and every character that would not be
// seen, or that would change how the text around it is seen, written as its code point
// ("<U+202E>") inside a `<span class="cp">` for the page to set apart. Those are controls (a
// CR not followed by LF too), bidi marks, embeddings, overrides and isolates, zero-width and
// other format characters, fillers that look like nothing, tag characters, and variation
// selectors. A variation selector right after a visible character, and a zero-width joiner or
// non-joiner between two visible characters outside ASCII, are written as they are: emoji and
// scripts such as Persian are drawn with them, and they hide nothing there. Bytes that are not
// UTF-8 become U+FFFD.
std::string visibleMarkup(std::string_view text);

}  // namespace gateway
