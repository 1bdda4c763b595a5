// Terminal safety for text that strangers wrote (message texts, handles, ids, cursors, the
// gateway's error messages): shown in a table, a quiet id line, the cursor line or a human error
// report, their control characters could move the cursor, recolour or clear the screen, reorder
// what follows, or start a line that looks like the program's own.
#pragma once

#include <string>
#include <string_view>

namespace larkspan::cli {

// `s` with every character that acts on a terminal shown in a visible escaped form: C0 controls
// (as \t, \n, \r, \a, \b, \f, \v or \xNN; "\n" and "\t" are kept when keepLineBreaks is true),
// DEL, C1 controls, the bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069) and the marks U+200E, U+200F and U+061C (as \uNNNN), and each byte that is
// not valid UTF-8 (as \xNN). Everything else, printable non-ASCII included, is unchanged.
std::string visibleControls(std::string_view s, bool keepLineBreaks);
// The same, appended to `out` (table cells go straight into their line).
void appendVisible(std::string& out, std::string_view s, bool keepLineBreaks);

}  // namespace larkspan::cli
