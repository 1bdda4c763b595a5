// Text a person reads on the gateway's pages before acting on it: what would draw as nothing,
// or reorder the text around it, is shown by its code point; what scripts and emoji are drawn
// with stays as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/framework/markup.hpp"

namespace {

// Builds the mark expected for one code point. The angle brackets are entities, so the reader sees
// <U+200B> as text. The hex is upper case and padded to at least four digits, as in 0007 and
// E0041.
std::string codePointMark(const std::string& hex) {
  return "<span class=\"cp\">&lt;U+" + hex + "&gt;</span>";
}

struct VisibleCase {
  std::string what;
  std::string text;
  std::string markup;
};

TEST(VisibleMarkup, ShowsWhatWouldNotBeSeenAndKeepsWhatIsDrawn) {
  // Some characters appear in both roles, so the neighbours decide. U+200D is marked between ASCII
  // letters and at the end, yet kept between emoji; of two U+FE0F after an x the first is kept and
  // the second marked. Bad UTF-8 gives U+FFFD and reading goes on: the lone C3 takes one, its
  // neighbour "(" survives, and the three bytes of a surrogate take three.
  std::vector<VisibleCase> cases = {
      {"a zero-width space", "pay\u200Bpal", "pay" + codePointMark("200B") + "pal"},
      {"a byte order mark", "\uFEFFhi", codePointMark("FEFF") + "hi"},
      {"a soft hyphen", "a\u00ADb", "a" + codePointMark("00AD") + "b"},
      {"a word joiner", "a\u2060b", "a" + codePointMark("2060") + "b"},
      {"a Hangul filler", "a\u3164b", "a" + codePointMark("3164") + "b"},
      {"a tag character", "ok\U000E0041", "ok" + codePointMark("E0041")},
      {"a C1 control", "a\u0085b", "a" + codePointMark("0085") + "b"},
      {"a bell", "a\ab", "a" + codePointMark("0007") + "b"},
      {"a NUL", std::string("a\0b", 3), "a" + codePointMark("0000") + "b"},
      {"a DEL", "a\x7f", "a" + codePointMark("007F")},
      {"a CR alone", "a\rb", "a" + codePointMark("000D") + "b"},
      {"a line separator", "a\u2028b", "a" + codePointMark("2028") + "b"},
      {"a joiner between ASCII letters", "a\u200Db", "a" + codePointMark("200D") + "b"},
      {"a joiner at the end", "\u05D0\u200D", "\u05D0" + codePointMark("200D")},
      {"a run of variation selectors", "x\uFE0F\uFE0F", "x\uFE0F" + codePointMark("FE0F")},
      {"a selector after nothing", "\uFE0Fx", codePointMark("FE0F") + "x"},
      {"a selector that is not for presentation", "x\uFE01", "x" + codePointMark("FE01")},
      {"markup characters", "<b>&\"'", "&lt;b&gt;&amp;&quot;&#39;"},
      {"line breaks and tabs", "a\r\nb\tc\n", "a\r\nb\tc\n"},
      {"Hebrew", "\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD"},
      {"an emoji joined with ZWJ", "👨\u200D👩\u200D👧", "👨\u200D👩\u200D👧"},
      {"a flag with a selector and a joiner", "🏳\uFE0F\u200D🌈", "🏳\uFE0F\u200D🌈"},
      {"a keycap", "1\uFE0F\u20E3", "1\uFE0F\u20E3"},
      {"Persian with a non-joiner", "\u0645\u06CC\u200C\u062E", "\u0645\u06CC\u200C\u062E"},
      {"a musical symbol", "\U0001D11E", "\U0001D11E"},
      {"bytes that are not UTF-8", "a\xC3(b", "a\uFFFD(b"},
      {"an overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  // Every bidi control, each of which would reorder what a person reads.
  for (const char* bidi : {"061C", "200E", "200F", "202A", "202B", "202C", "202D", "202E", "2066",
                           "2067", "2068", "2069"}) {
    // The listed hex text is parsed for the input and reused as it stands in the expected mark, so
    // the two cannot disagree.
    char32_t c = static_cast<char32_t>(std::stoul(bidi, nullptr, 16));
    // UTF-8 is encoded by hand: two bytes below 0x800, three otherwise. U+061C becomes D8 9C and
    // U+202E becomes E2 80 AE. The listed controls need no one-byte or four-byte form.
    std::string utf8 = c < 0x800 ? std::string{static_cast<char>(0xC0 | (c >> 6)),
                                               static_cast<char>(0x80 | (c & 0x3F))}
                                 : std::string{static_cast<char>(0xE0 | (c >> 12)),
                                               static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                               static_cast<char>(0x80 | (c & 0x3F))};
    // The letters on both sides must come out unchanged, which shows that the mark replaces the
    // control and nothing next to it.
    cases.push_back({std::string("bidi control U+") + bidi, "RTL" + utf8 + "LTR",
                     "RTL" + codePointMark(bidi) + "LTR"});
  }
  for (const VisibleCase& c : cases) {
    EXPECT_EQ(gateway::visibleMarkup(c.text), c.markup) << c.what;
  }
}

}  // namespace
