/*
 * Checks how command-line words become flag values, positional arguments or error texts, and how
 * flags are listed in usage text. Most tests go through one helper, which registers the same set
 * of flags, parses a short argument list and returns the values, the positionals and the error
 * together. The last test builds its own set, because it checks the formatted lines and parses
 * nothing.
 */
#include "command/flags.hpp"

#include <gtest/gtest.h>

using namespace command;
using namespace std::chrono_literals;

namespace {

struct Values {
  std::string output;
  bool quiet = false;
  bool yes = false;
  int limit = 0;
  std::chrono::nanoseconds timeout{};
  std::vector<std::string> events;
  std::vector<std::string> attachments;
};

// The outcome of one parse. An empty error means success, and positional is filled only then.
struct Parsed {
  Values v;
  std::vector<std::string> positional;
  std::string error;
};

// The flags write through pointers into p.v, so p is declared before the set and outlives it. Each
// call starts with fresh values, and nothing carries over from one parse to the next. A shorthand
// of 0 means that the flag has only its long name.
Parsed parse(std::vector<std::string> args) {
  Parsed p;
  FlagSet set;
  set.addString(&p.v.output, "output", 'o', "table", "output format");
  set.addBool(&p.v.quiet, "quiet", 'q', false, "quiet");
  set.addBool(&p.v.yes, "yes", 'y', false, "yes");
  set.addInt(&p.v.limit, "limit", 0, 50, "page size");
  set.addDuration(&p.v.timeout, "timeout", 0, 30s, "per-request timeout");
  set.addStringSlice(&p.v.events, "events", 0, {}, "event types");
  set.addStringArray(&p.v.attachments, "attachment", 'a', {}, "attachments");
  FlagLookup all;
  all.include(set);
  auto r = parseFlags(all, args);
  if (r) {
    p.positional = *r;
  } else {
    p.error = r.error().message();
  }
  return p;
}

TEST(Flags, ValueForms) {
  EXPECT_EQ(parse({"--output=json"}).v.output, "json");
  EXPECT_EQ(parse({"--output", "json"}).v.output, "json");
  EXPECT_EQ(parse({"-o", "json"}).v.output, "json");
  EXPECT_EQ(parse({"-ojson"}).v.output, "json");
  // The equals sign after a shorthand is a separator and not part of the value.
  EXPECT_EQ(parse({"-o=json"}).v.output, "json");
  // An explicit empty value replaces the default, which only applies when the flag is absent.
  EXPECT_EQ(parse({"--output="}).v.output, "");
  EXPECT_EQ(parse({}).v.output, "table");
  EXPECT_EQ(parse({"-o", "yaml", "--output", "json"}).v.output, "json") << "the last one wins";
}

TEST(Flags, Bools) {
  EXPECT_TRUE(parse({"--quiet"}).v.quiet);
  EXPECT_FALSE(parse({"--quiet=false"}).v.quiet);
  auto combined = parse({"-qy"});
  EXPECT_TRUE(combined.v.quiet && combined.v.yes);
  // A bool never takes the next word as its value.
  auto p = parse({"--quiet", "false"});
  EXPECT_TRUE(p.v.quiet);
  EXPECT_EQ(p.positional, (std::vector<std::string>{"false"}));
  EXPECT_EQ(parse({"--quiet=maybe"}).error,
            "invalid argument \"maybe\" for \"-q, --quiet\" flag: invalid boolean \"maybe\"");
}

TEST(Flags, NumbersAndDurations) {
  // The parser sets no range of its own: 101 and -1 both pass, and a command that needs limits has
  // to check them itself.
  EXPECT_EQ(parse({"--limit", "101"}).v.limit, 101);
  EXPECT_EQ(parse({"--limit=-1"}).v.limit, -1);
  EXPECT_EQ(parse({"--timeout", "1h30m"}).v.timeout, 90min);
  EXPECT_EQ(parse({"--timeout=-1s"}).v.timeout, -1s);
  // Zero is accepted without a unit.
  EXPECT_EQ(parse({"--timeout", "0"}).v.timeout, 0s);
  EXPECT_EQ(parse({"--timeout", "abc"}).error,
            "invalid argument \"abc\" for \"--timeout\" flag: invalid duration \"abc\"");
  EXPECT_EQ(parse({"--limit", "ten"}).error,
            "invalid argument \"ten\" for \"--limit\" flag: invalid integer \"ten\"");
  // The digits are valid but exceed a 32-bit int, whose largest value is 2147483647, so the error
  // differs from the one for "ten".
  EXPECT_EQ(parse({"--limit", "99999999999"}).error,
            "invalid argument \"99999999999\" for \"--limit\" flag: integer out of range "
            "\"99999999999\"");
}

TEST(Flags, Lists) {
  // Repeated flags add to the list, and commas split each value: "a,b" and then "c" give three
  // entries. Double quotes keep a comma inside one entry.
  EXPECT_EQ(parse({"--events", "a,b", "--events=c"}).v.events,
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(parse({"--events", "\"x,y\",z"}).v.events, (std::vector<std::string>{"x,y", "z"}));
  // An array flag takes each value whole, so the comma in a file name does not split it.
  EXPECT_EQ(parse({"-a", "image=@a,b.jpg", "-a", "file=@c"}).v.attachments,
            (std::vector<std::string>{"image=@a,b.jpg", "file=@c"}));
}

TEST(Flags, PositionalsAndTerminator) {
  // Flags are still read after the first positional. The "--" is dropped and ends flag parsing, so
  // the "-o" behind it is a plain word and output keeps its default.
  auto p = parse({"a", "-q", "b", "--", "-o", "--x"});
  EXPECT_TRUE(p.v.quiet);
  EXPECT_EQ(p.v.output, "table");
  EXPECT_EQ(p.positional, (std::vector<std::string>{"a", "b", "-o", "--x"}));
  EXPECT_EQ(parse({"-"}).positional, (std::vector<std::string>{"-"}));
}

TEST(Flags, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // An unknown long flag is reported without its value. In a group such as -qx, the error names
  // the letter that failed and the whole group.
  Case cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-qx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--output"}, "flag needs an argument: --output"},
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"---output"}, "bad flag syntax: ---output"},
  };
  for (auto& c : cases) EXPECT_EQ(parse(c.args).error, c.want);
}

TEST(Flags, UsageLinesAreSortedAndAligned) {
  Values v;
  FlagSet set;
  set.addString(&v.output, "output", 'o', "table", "output format");
  set.addBool(&v.quiet, "quiet", 'q', false, "print only ids");
  set.addDuration(&v.timeout, "timeout", 0, 30s, "per-request timeout");
  // A hidden flag is still registered but gets no usage line.
  set.addInt(&v.limit, "limit", 0, 0, "page size").hidden = true;
  std::vector<const Flag*> flags;
  // These pointers do not own the flags, so the set must outlive the list.
  for (auto& f : set.all()) flags.push_back(f.get());
  // A flag without a shorthand is indented so that the long names line up. The false default of a
  // bool is not shown.
  EXPECT_EQ(flagUsages(flags),
            "  -o, --output string      output format (default \"table\")\n"
            "  -q, --quiet              print only ids\n"
            "      --timeout duration   per-request timeout (default 30s)\n");
}

}  // namespace
