// How many terminal columns text takes, for aligning table columns: a terminal gives an East
// Asian wide or fullwidth character (CJK, Hangul, kana, most emoji) two columns and a combining
// mark none, so counting code points pushes a row with such a name out of line.
#pragma once

#include <cstddef>
#include <string_view>

namespace larkspan::cli {

// 2 for each East Asian wide or fullwidth character, 0 for each combining mark, format
// character (zero-width space and joiner, bidi marks, variation selectors) and Hangul medial or
// final jamo, 1 for anything else, each invalid byte included.
std::size_t displayWidth(std::string_view text);

}  // namespace larkspan::cli
