/*
 * Checks how text is prepared for a terminal: tab-separated cells lined up in columns, the number
 * of columns a text takes, and control characters made visible. The layout cases go through a
 * helper that feeds a TabWriter in pieces of a chosen size, flushes it and returns what reached a
 * memory buffer. Widths count terminal columns rather than bytes, which is why the width function
 * has its own table of cases here.
 */
#include "output/tabwriter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "output/display_width.hpp"
#include "output/safetext.hpp"

using larkspan::cli::displayWidth;
using larkspan::cli::TabWriter;
using larkspan::cli::visibleControls;

namespace {

// The piece size must be above zero for input that is not empty, or the loop would never advance.
// The last piece may be shorter, as substr stops at the end. The flush has to come before the
// buffer is read, since a cell's padding can depend on later lines.
std::string render(const std::string& in, std::size_t piece) {
  command::BufferOutput out;
  TabWriter w(out);
  for (std::size_t i = 0; i < in.size(); i += piece) w.write(std::string_view(in).substr(i, piece));
  EXPECT_FALSE(w.flush());
  return out.str();
}

// Bold as the shell writes it: each control sequence between two escape bytes.
std::string bold(const std::string& s) {
  return "\xff\x1b[1m\xff" + s + "\xff\x1b[0m\xff";
}

TEST(TabWriter, AlignsColumns) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // A cell counts towards a column's width only if a tab ends it. In the case where a line lacks
  // the column, "aaaa" makes the first column 4 + 2 = 6 wide, but "bbbbbb" is the last cell of its
  // line, so "b" above it gets just two blanks. After the lone "x" the widths start again, and
  // "12345" gives 7.
  const Case cases[] = {
      {"padding two past the widest cell; last cell as is",
       "ID\tSTATUS\tTEXT\nm_1\tdelivered\thello  there\nm_22\tok\tx\n",
       "ID    STATUS     TEXT\n"
       "m_1   delivered  hello  there\n"
       "m_22  ok         x\n"},
      // A terminal gives a wide character two columns and a combining mark none.
      {"widths in terminal columns", "é\tx\n😀😀\ty\n漢字漢\tz\nab\tw\n",
       "é       x\n😀😀    y\n漢字漢  z\nab      w\n"},
      {"a CJK name keeps its row in line",
       "ID\tNAME\tPLATFORM\nc_1\t李雷\tinstagram\nc_2\tLi Lei\tmessenger\n",
       "ID   NAME    PLATFORM\nc_1  李雷    instagram\nc_2  Li Lei  messenger\n"},
      {"combining marks and joiners take no column", "e\u0301e\u0301\tx\nab\u200bc\ty\nabcd\tz\n",
       "e\u0301e\u0301    x\nab\u200bc   y\nabcd  z\n"},
      {"a line without the column ends its block", "a\tb\tc\naaaa\tbbbbbb\nx\n12345\tz\tlast\n",
       "a     b  c\naaaa  bbbbbb\nx\n12345  z  last\n"},
      {"a shorter line ends the blocks of the columns it lacks",
       "aaa\tbbbbbbb\tc\nx\ty\nxx\tyy\tz\n", "aaa  bbbbbbb  c\nx    y\nxx   yy  z\n"},
      {"empty cells are padded", "\tb\tc\na\t\tc\n", "   b  c\na     c\n"},
      {"bold headers take no width",
       bold("ID") + "\t" + bold("STATUS") + "\t" + bold("TEXT") + "\nm_1\tdelivered\thi\n",
       "\x1b[1mID\x1b[0m   \x1b[1mSTATUS\x1b[0m     \x1b[1mTEXT\x1b[0m\n"
       "m_1  delivered  hi\n"},
      {"escaped tabs and line ends pass through", "a\xff\t\n\xff\tb\nccc\td\n",
       "a\t\n    b\nccc  d\n"},
      {"text after the last line end is kept", "a\tb\nlonger\tc\ntail\tend",
       "a       b\nlonger  c\ntail    end"},
      {"form feed ends the blocks and becomes a line end", "aaaa\tb\fc\td\n", "aaaa  b\nc  d\n"},
  };
  for (const auto& c : cases) {
    // Whole, and one byte at a time: a cell or an escape may be split across writes.
    EXPECT_EQ(render(c.in, c.in.size()), c.want) << c.name;
    // Single bytes also split characters such as é, so a width must not be taken from part of one.
    EXPECT_EQ(render(c.in, 1), c.want) << c.name << " (byte by byte)";
  }
}

TEST(DisplayWidth, CountsTheColumnsATerminalGives) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  // A byte 0xff counts as one column here, as invalid text. Only TabWriter takes it as an escape
  // mark that is dropped from the output.
  const Case cases[] = {
      {"", 0},
      {"plain ascii", 11},
      {"café", 4},                   // precomposed é
      {"cafe\u0301", 4},             // e and a combining acute
      {"李雷", 4},                   // CJK ideographs
      {"ｆｕｌｌ", 8},               // fullwidth Latin
      {"ｶﾀｶﾅ", 4},                   // halfwidth katakana
      {"한국어", 6},                 // Hangul syllables
      {"\u1100\u1161\u11a8", 2},     // a syllable of conjoining jamo
      {"😀", 2},                      // emoji
      {"a\u200bb\u200dc\ufe0f", 3},  // zero-width space, joiner, variation selector
      {"\u0928\u0941", 1},           // Devanagari consonant and a vowel sign below
      {"\U00020000", 2},             // CJK extension B
      {"\xff\xc3", 2},               // each invalid byte one column
      {"\u00ad", 1},                 // the soft hyphen, which terminals show
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

// If the first width, 9 + 2 = 11, outlived the flush, "a" would be followed by ten blanks instead
// of two.
TEST(TabWriter, FlushStartsAnew) {
  command::BufferOutput out;
  TabWriter w(out);
  w.write("long cell\tx\n");
  EXPECT_FALSE(w.flush());
  w.write("a\tb\n");
  EXPECT_FALSE(w.flush());
  EXPECT_EQ(out.str(), "long cell  x\na  b\n");
}

TEST(TabWriter, FailingStreamIsAnError) {
  struct Broken final : command::Output {
    larkspan::Err write(std::string_view) override { return larkspan::newError("closed"); }
  } broken;
  TabWriter w(broken);
  w.write("a\tb\n");
  // The result of the write above is not looked at: the flush is where the stream's error must
  // show.
  EXPECT_TRUE(w.flush());
}

TEST(VisibleControls, EscapesWhatActsOnATerminal) {
  struct Case {
    std::string in;
    bool keepLineBreaks;
    std::string want;
  };
  // Keeping line breaks spares tabs and "\n" but not "\r", which is escaped even right before a
  // "\n". Bytes that are not valid UTF-8 are escaped one by one, so an encoded surrogate gives
  // three escapes. A backslash already in the text is not doubled.
  const Case cases[] = {
      {"plain text, é ✓ 漢字 😀 \\ \u2028", false, "plain text, é ✓ 漢字 😀 \\ \u2028"},
      {"\x1b[31mred\x1b[0m", false, "\\x1b[31mred\\x1b[0m"},
      {"a\tb\nc\r\n", true, "a\tb\nc\\r\n"},
      {"a\tb\nc\r\n", false, "a\\tb\\nc\\r\\n"},
      {std::string("\x00\x07\x08\x0b\x0c\x7f", 6), true, "\\x00\\a\\b\\v\\f\\x7f"},
      {"c1 \xc2\x80 \xc2\x85 \xc2\x9f \xc2\xa0", false, "c1 \\u0080 \\u0085 \\u009f \xc2\xa0"},
      {"bidi \u202ax\u202e \u2066\u2069 \u200e\u200f\u061c", false,
       "bidi \\u202ax\\u202e \\u2066\\u2069 \\u200e\\u200f\\u061c"},
      {"bad \xff \xe2\x82 \xed\xa0\x80 \xc0\xaf ok", false,
       "bad \\xff \\xe2\\x82 \\xed\\xa0\\x80 \\xc0\\xaf ok"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visibleControls(c.in, c.keepLineBreaks), c.want) << c.in;
  }
}

}  // namespace
