// Lists and records in every output form, and the cell formatters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "app.hpp"
#include "output/output.hpp"
#include "output/yaml.hpp"
#include "support/process.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

// Checks what the app writes to its output and error streams for lists and records as table, JSON
// and YAML, and how single values become cell text. Most tests build a view and hand it to a
// helper that runs a fresh app over in-memory buffers, then compare the captured bytes with exact
// text. Table rows, quiet ids and the encoded value come from the same items, so one list can be
// checked in each form. Tests that need a failing writer, a spool threshold or a pseudo-terminal
// set up the app or the whole program themselves.
struct Item {
  std::string id;
  std::string text;
};

// Each key is followed at once by its value and each begin has its end. An empty vector still
// writes an array, with nothing in it.
void encode(Encoder& e, const std::vector<Item>& items) {
  e.beginArray();
  for (const auto& i : items) {
    e.beginObject();
    e.key("id");
    e.string(i.id);
    e.key("text");
    e.string(i.text);
    e.endObject();
  }
  e.endArray();
}

struct Printed {
  std::string out;
  std::string err;
  Err result;
};

// Runs one emit with the given output settings.
template <class Emit>
Printed emit(std::string_view output, bool quiet, bool color, Emit&& fn) {
  // The app keeps plain pointers to these locals, so fn has to finish its output before returning;
  // the text is taken out of the buffers only after that.
  command::BufferOutput out, err;
  app a;
  a.stdout_ = &out;
  a.stderr_ = &err;
  // value() throws on a name that is no format, so a misspelt one fails the test instead of
  // running under another format.
  a.outputAs = parseOutputFormat(output).value();
  a.quiet = quiet;
  a.color = color;
  Err r = fn(a);
  return {out.str(), err.str(), r};
}

// Fills the same items in three ways: rows for the table, ids for quiet output, and the encoded
// array for JSON and YAML. A change to one has to be matched in the others, or the forms stop
// describing the same list.
listView messages(const std::vector<Item>& items, std::string next) {
  listView v;
  v.headers = {"ID", "TEXT"};
  for (const auto& i : items) {
    v.rows.push_back({i.id, i.text});
    v.ids.push_back(i.id);
  }
  v.items = encodable(items);
  v.next = std::move(next);
  return v;
}

// Ids of three, four and five characters need different padding, and the texts take two, three or
// four bytes a character, so counting bytes would show.
const std::vector<Item> kItems = {{"m_1", "café"}, {"m_22", "😀 emoji"}, {"m_333", "漢字"}};

// The ID column is as wide as its longest cell, m_333, plus two blanks: 5 + 2 = 7, so m_1 is
// followed by four blanks. The last column gets no padding.
TEST(EmitList, TableAlignsWithColourOnAndOff) {
  auto plain = emit("table", false, false, [](app& a) { return a.emitList(messages(kItems, "")); });
  EXPECT_EQ(plain.out,
            "ID     TEXT\n"
            "m_1    café\n"
            "m_22   😀 emoji\n"
            "m_333  漢字\n");
  EXPECT_EQ(plain.err, "");
  // The escape sequences around a bold header take no columns: ID is still followed by five
  // blanks, as without colour.
  auto bold = emit("table", false, true, [](app& a) { return a.emitList(messages(kItems, "")); });
  EXPECT_EQ(bold.out,
            "\033[1mID\033[0m     \033[1mTEXT\033[0m\n"
            "m_1    café\n"
            "m_22   😀 emoji\n"
            "m_333  漢字\n");
}

// A terminal gives a wide character two columns and a combining mark none: padding by code
// points would push the rows after such a cell out of line.
TEST(EmitList, PadsCellsByTheColumnsATerminalGives) {
  listView v;
  v.headers = {"ID", "NAME", "PLATFORM"};
  // Li Lei makes the NAME column 6 wide, 8 with the gap. 李雷 takes 4 columns and gets 4 blanks,
  // where counting code points would give 6; e plus its combining accent takes one column, so that
  // name takes 5 and gets 3.
  v.rows = {{"c_1", "李雷", "instagram"},
            {"c_2", "Li Lei", "messenger"},
            {"c_3", "Zoë", "x"},
            {"c_4", "e\u0301mile", "y"},
            {"c_5", "ＡＢ", "z"}};
  auto printed = emit("table", false, false, [&](app& a) { return a.emitList(v); });
  EXPECT_EQ(printed.out,
            "ID   NAME    PLATFORM\n"
            "c_1  李雷    instagram\n"
            "c_2  Li Lei  messenger\n"
            "c_3  Zoë     x\n"
            "c_4  e\u0301mile   y\n"
            "c_5  ＡＢ    z\n");
}

TEST(EmitList, EmptyPagesAndCursors) {
  // Without rows the headers are still printed, and they alone set the widths.
  auto empty = emit("table", false, false, [](app& a) { return a.emitList(messages({}, "")); });
  EXPECT_EQ(empty.out, "ID  TEXT\n");
  // The cursor goes to the error stream, so that standard output holds nothing but the table.
  auto paged =
      emit("table", false, false, [](app& a) { return a.emitList(messages(kItems, "c_2")); });
  EXPECT_EQ(paged.err, "next_cursor: c_2\n");
  EXPECT_EQ(paged.out.find("c_2"), std::string::npos);

  EXPECT_EQ(emit("json", false, false, [](app& a) { return a.emitList(messages({}, "")); }).out,
            "[]\n");
  // A view whose items were never set prints the same empty array as one with an empty list.
  listView absent;
  EXPECT_EQ(emit("json", false, false, [&](app& a) { return a.emitList(absent); }).out, "[]\n");
  EXPECT_EQ(emit("yaml", false, false, [](app& a) { return a.emitList(messages({}, "")); }).out,
            "[]\n");
  // A cursor changes the shape: the bare array becomes the items member of an object, with
  // next_cursor beside it. Nothing goes to the error stream then, since the cursor is already in
  // the value.
  auto json = emit("json", false, false, [](app& a) {
    return a.emitList(messages({{"m_1", "<b> & co"}}, "c_2"));
  });
  EXPECT_EQ(json.out,
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": \"m_1\",\n"
            "      \"text\": \"\\u003cb\\u003e \\u0026 co\"\n"
            "    }\n"
            "  ],\n"
            "  \"next_cursor\": \"c_2\"\n"
            "}\n");
  EXPECT_EQ(json.err, "");
  // Text with a line break becomes a literal block; the minus in |- says that the text has no line
  // break at its end.
  auto yaml = emit("yaml", false, false, [](app& a) {
    return a.emitList(messages({{"m_1", "two\nlines"}}, "c_2"));
  });
  EXPECT_EQ(yaml.out,
            "items:\n"
            "  - id: m_1\n"
            "    text: |-\n"
            "      two\n"
            "      lines\n"
            "next_cursor: c_2\n");
}

// The cursor is given here too, yet quiet output leaves it out of both streams.
TEST(EmitList, QuietWinsOverEveryFormat) {
  for (const char* format : {"table", "json", "yaml"}) {
    auto r = emit(format, true, false, [](app& a) { return a.emitList(messages(kItems, "c_2")); });
    EXPECT_EQ(r.out, "m_1\nm_22\nm_333\n") << format;
    EXPECT_EQ(r.err, "") << format;
  }
}

TEST(EmitList, CellsCannotActOnTheTerminal) {
  // The escape byte, the right-to-left override and the tab come out as visible text. A raw tab
  // would also move whatever follows it in the row.
  auto r = emit("table", false, false, [](app& a) {
    return a.emitList(messages({{"m_1", "\x1b[2Jgone\u202eevil\tcol"}}, ""));
  });
  EXPECT_EQ(r.out, "ID   TEXT\nm_1  \\x1b[2Jgone\\u202eevil\\tcol\n");
  // JSON keeps the exact text, escaped by its own rules.
  auto j = emit("json", false, false, [](app& a) {
    return a.emitList(messages({{"m_1", "\x1b!"}}, ""));
  });
  EXPECT_NE(j.out.find("\"\\u001b!\""), std::string::npos) << j.out;
}

// Ids and cursors are lines for scripts: ordinary ones byte for byte, but nothing in them may act
// on the terminal or split the line.
TEST(EmitList, QuietIdsAndTheCursorLineAreEscaped) {
  // The fourth id holds a line break: written raw, a script would read fake as an id of its own.
  // The é of the last one is ordinary text and stays as it is.
  const std::vector<Item> items = {{"mid.$cAAJsujCdyC", "a"},
                                   {"ig#1784#6001", "b"},
                                   {"m\x1b]0;owned\x07", "c"},
                                   {"m\u202e2\nfake", "d"},
                                   {"caf\xc3\xa9", "e"}};
  auto quiet = emit("table", true, false, [&](app& a) { return a.emitList(messages(items, "")); });
  EXPECT_EQ(quiet.out,
            "mid.$cAAJsujCdyC\nig#1784#6001\nm\\x1b]0;owned\\a\nm\\u202e2\\nfake\ncaf\xc3\xa9\n");
  // This cursor carries a forged second next_cursor line, which must stay within the first.
  auto cursor = emit("table", false, false, [&](app& a) {
    return a.emitList(messages({}, "c\x1b[2J\u202e\nnext_cursor: x"));
  });
  EXPECT_EQ(cursor.err, "next_cursor: c\\x1b[2J\\u202e\\nnext_cursor: x\n");
  auto exact =
      emit("json", false, false, [&](app& a) { return a.emitList(messages({}, "c\x1b")); });
  EXPECT_NE(exact.out.find("\"next_cursor\": \"c\\u001b\""), std::string::npos) << exact.out;
}

// A list long enough to leave memory (past the threshold, and past the pieces the spool is read
// back in, so that rows are cut between pieces) prints exactly what the writers print from
// memory: the table as TabWriter lays out the same lines, JSON and YAML as the whole value.
TEST(EmitList, ListsThroughTheSpoolPrintWhatMemoryPrints) {
  std::vector<Item> items;
  for (int i = 0; i < 30000; ++i) {
    // Multiplying by 7919 modulo 100003 scatters the ids and varies their length: row 1 is m_7919,
    // row 13 is m_2944. The 0 to 30 x's shift the multi-byte characters, so cuts between pieces
    // can fall at different places within them.
    items.push_back(
        {"m_" + std::to_string(i * 7919 % 100003),
         std::string(static_cast<std::size_t>(i % 31), 'x') + "é漢😀 " + std::to_string(i)});
  }
  command::BufferOutput laidOut;
  // The expected table comes from the same layout code, fed with tab-separated lines; flush must
  // come before the text is read, and a false Err means success.
  TabWriter w(laidOut);
  app plain;
  plain.color = true;
  w.write(plain.bold("ID") + "\t" + plain.bold("TEXT") + "\n");
  for (const auto& i : items) w.write(i.id + "\t" + i.text + "\n");
  ASSERT_FALSE(w.flush());
  // Guards the test itself: the table has to be over 1 MiB, far above 70000, the largest threshold
  // set below.
  ASSERT_GT(laidOut.str().size(), std::size_t{1} << 20);
  struct Case {
    const char* format;
    bool color;
    std::string want;
  };
  // The JSON text needs a final line break added, while the YAML text is compared as it is
  // returned.
  Case cases[] = {{"table", true, laidOut.str()},
                  {"json", false, toJson(encodable(items), 2).value() + "\n"},
                  {"yaml", false, toYaml(encodable(items)).value()}};
  testsupport::TempDir tmp;
  for (const auto& c : cases) {
    for (const char* threshold : {"", "0", "1000", "70000"}) {
      command::BufferOutput out, err;
      app a;
      a.stdout_ = &out;
      a.stderr_ = &err;
      a.outputAs = parseOutputFormat(c.format).value();
      a.color = c.color;
      // The app sees only this environment, so the settings of the machine cannot change the
      // result and temporary files go to the test's own directory.
      a.env = [&](std::string_view name) -> std::string {
        if (name == "LARKSPAN_SPOOL_BYTES") return threshold;
        return name == "TMPDIR" ? tmp.path() : "";
      };
      EXPECT_FALSE(a.emitList(messages(items, ""))) << c.format << " @" << threshold;
      // Compared as a plain truth value, so that a mismatch names the format and threshold instead
      // of printing two very long texts.
      EXPECT_TRUE(out.str() == c.want) << c.format << " @" << threshold;
      EXPECT_EQ(err.str(), "");
    }
  }
}

TEST(EmitRecord, QuietValueAndNoteAreEscaped) {
  recordView v;
  v.fields = {{"id", "x"}};
  v.quiet = "ig#1\x1b[2J#2";
  // Unlike a quiet value, a note may span lines: its escape byte is made visible, but its line
  // break is kept.
  v.note = "saved \x1b[31mred\nsecond line";
  EXPECT_EQ(emit("table", true, false, [&](app& a) { return a.emitRecord(v); }).out,
            "ig#1\\x1b[2J#2\n");
  EXPECT_EQ(emit("table", false, false, [&](app& a) { return a.emitRecord(v); }).err,
            "saved \\x1b[31mred\nsecond line\n");
}

TEST(EmitRecord, Forms) {
  // The fields say k_1 and the encoded value says 123, so the output shows which of the two a form
  // was made from: the table uses the fields, JSON and YAML the value.
  auto view = [] {
    recordView v;
    v.fields = {{"id", "k_1"}, {"secret_prefix", "larkspan_test_ab…"}};
    v.quiet = "k_1";
    v.value = [](Encoder& e) {
      e.beginObject();
      e.key("id");
      e.string("123");
      e.endObject();
    };
    v.note = "store the secret now";
    return v;
  };
  auto table = emit("table", false, false, [&](app& a) { return a.emitRecord(view()); });
  EXPECT_EQ(table.out, "id             k_1\nsecret_prefix  larkspan_test_ab…\n");
  EXPECT_EQ(table.err, "store the secret now\n");
  auto json = emit("json", false, false, [&](app& a) { return a.emitRecord(view()); });
  EXPECT_EQ(json.out, "{\n  \"id\": \"123\"\n}\n");
  EXPECT_EQ(json.err, "");
  // The quotes keep 123 a string; bare, YAML would read it as a number.
  EXPECT_EQ(emit("yaml", false, false, [&](app& a) { return a.emitRecord(view()); }).out,
            "id: \"123\"\n");
  EXPECT_EQ(emit("json", true, false, [&](app& a) { return a.emitRecord(view()); }).out, "k_1\n");
  // With quiet set and no quiet value, nothing is printed at all, not even the note.
  auto silent = emit("table", true, false, [&](app& a) {
    auto v = view();
    v.quiet.clear();
    return a.emitRecord(v);
  });
  EXPECT_EQ(silent.out + silent.err, "");
}

TEST(EmitRecord, WriteFailuresAreReturned) {
  struct Broken final : command::Output {
    // Each write fails, so an emit that dropped the error would return an empty Err and fail the
    // expectations below.
    Err write(std::string_view) override { return newError("write: broken pipe"); }
  } broken;
  command::BufferOutput err;
  app a;
  a.stdout_ = &broken;
  a.stderr_ = &err;
  recordView v;
  v.fields = {{"a", "b"}};
  EXPECT_TRUE(a.emitRecord(v));
  a.outputAs = outputFormat::json;
  v.value = [](Encoder& e) { e.null(); };
  EXPECT_TRUE(a.emitRecord(v));
}

// The format is read once, exactly as typed: a near miss is no format at all.
TEST(OutputFormat, ParsesTheThreeNamesExactly) {
  struct Case {
    std::string_view text;
    std::optional<outputFormat> want;
  };
  Case cases[] = {
      {"table", outputFormat::table}, {"json", outputFormat::json}, {"yaml", outputFormat::yaml},
      {"JSON", std::nullopt},         {"yml", std::nullopt},        {" json", std::nullopt},
      {"json\n", std::nullopt},       {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parseOutputFormat(c.text), c.want) << c.text;
}

TEST(Cells, Truncate) {
  struct Case {
    std::string in;
    int n;
    std::string want;
  };
  std::string seventy(70, 'x');
  std::string forty(40, 'y');
  // The limit counts characters, not bytes or columns, and the ellipsis is one of them: 70 x's cut
  // to 60 become 59 and the mark. A CR LF pair turns into one blank, but LF CR into two. At a
  // limit of 1 there is no room for the mark, so only the first letter stays.
  Case cases[] = {
      {seventy, 60, std::string(59, 'x') + "…"},
      {"a\r\nb", 40, "a b"},
      {"a\n\rb\tc", 40, "a  b c"},
      {forty, 40, forty},
      {forty + "z", 40, std::string(39, 'y') + "…"},
      {"hello", 1, "h"},
      {"hello", 0, ""},
      {"", 5, ""},
      {"héllo wörld", 5, "héll…"},
      {"漢字漢字漢字", 3, "漢字…"},
      {"😀😀", 2, "😀😀"},
  };
  for (auto& c : cases) EXPECT_EQ(truncate(c.in, c.n), c.want) << c.in << " @" << c.n;
}

TEST(Cells, TimesAndDashes) {
  EXPECT_EQ(fmtTime(Time{}), "-");
  // Times are shown in UTC with the fraction cut off, not rounded: 12:00:00.9 at +02:00 is
  // 10:00:00Z. The 999 milliseconds below are dropped in the same way.
  EXPECT_EQ(fmtTime(*parseRFC3339("2026-09-03T12:00:00.9+02:00")), "2026-09-03T10:00:00Z");
  EXPECT_EQ(timeOrDash(std::nullopt), "-");
  EXPECT_EQ(timeOrDash(Time{}), "-");
  // Zero stands for no time, so the epoch itself is shown as a dash.
  EXPECT_EQ(fmtMillis(0), "-");
  EXPECT_EQ(fmtMillis(1788429600999), "2026-09-03T10:00:00Z");
  EXPECT_EQ(fmtMillis(1788429600000), "2026-09-03T10:00:00Z");
  EXPECT_EQ(strOrDash(std::nullopt), "-");
  EXPECT_EQ(strOrDash(std::string()), "-");
  EXPECT_EQ(strOrDash(std::string("x")), "x");
  EXPECT_EQ(dashIfEmpty(""), "-");
  EXPECT_EQ(intOrDash(std::nullopt), "-");
  EXPECT_EQ(intOrDash(-3), "-3");
  EXPECT_EQ(boolStr(false), "false");
}

// Colour follows the terminal: a pseudo-terminal as standard output makes the headers bold,
// unless NO_COLOR has a value or --no-color is given.
TEST(Colour, DecidedByTheTerminalAndNoColor) {
  struct Case {
    std::vector<std::string> flags;
    std::string noColor;
    bool bold;
  };
  Case cases[] = {{{}, "", true}, {{}, "1", false}, {{"--no-color"}, "", false}};
  for (auto& c : cases) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // Access has to be granted and the pair unlocked before the slave side can be opened.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    command::FdOutput out(slave);
    command::BufferOutput err;
    command::StringInput in("");
    std::vector<std::string> args = {"show"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    std::string noColor = c.noColor;
    int code = Main(
        Context::background(), args, in, out, err,
        [noColor](std::string_view k) { return k == "NO_COLOR" ? noColor : std::string(); },
        [](Command& root, app& a) {
          // A command that prints one header and no rows is enough, since only headers are made
          // bold.
          auto show = std::make_unique<Command>();
          show->use = "show";
          show->run = a.run([&a](Command&, const Args&) {
            listView v;
            v.headers = {"ID"};
            return a.emitList(v);
          });
          root.add(std::move(show));
        });
    EXPECT_EQ(code, 0);
    char buf[256];
    // The slave stays open until this read is done: on Linux, reading the master after the last
    // slave descriptor is closed ends in an error once the buffer is empty.
    ssize_t n = read(master, buf, sizeof buf);
    std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
    close(slave);
    close(master);
    // Searches instead of comparing the whole text, because a terminal by default turns each line
    // feed into CR LF.
    EXPECT_EQ(got.find("\033[1mID\033[0m") != std::string::npos, c.bold) << got;
  }
}

}  // namespace
