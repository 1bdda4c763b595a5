// The helpers the resource commands share.
#include <gtest/gtest.h>

#include "app.hpp"
#include "errors/errors.hpp"
#include "shared.hpp"

using namespace larkspan;
using namespace larkspan::cli;
using namespace std::chrono_literals;

namespace {

TEST(ListOptions, LimitMustBe1To100) {
  // Both ends are allowed: 1 and 100 pass, 0 and 101 fail.
  for (int limit : {1, 50, 100}) {
    listOptions o;
    o.limit = limit;
    EXPECT_FALSE(o.validate()) << limit;
  }
  for (int limit : {0, -1, 101}) {
    listOptions o;
    o.limit = limit;
    Err e = o.validate();
    EXPECT_EQ(exitCodeFor(e), 2);
    EXPECT_EQ(e.message(), "--limit must be between 1 and 100");
  }
}

// Each value is split at its commas and the pieces join one list in the order given, so a repeated
// flag and a comma list can be mixed. Duplicates stay.
TEST(SplitList, TrimsAndDropsEmptyPieces) {
  EXPECT_EQ(splitList({"a, b", ",c,,d "}), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(splitList({" , ,", ""}), std::vector<std::string>{});
  EXPECT_EQ(splitList({}), std::vector<std::string>{});
  EXPECT_EQ(splitList({"x,x"}), (std::vector<std::string>{"x", "x"}));
}

TEST(ParseTimeOrAge, EveryForm) {
  Time now = *parseRFC3339("2026-09-03T10:00:00Z");
  struct Case {
    std::string in;
    std::string want;  // RFC 3339 in UTC with fraction, or the error
  };
  // An age goes back from now with or without its sign, and "0" is an age, so it means now and not
  // 1970. A bare number is seconds or milliseconds by its size: 1788429600 and 1788429600000 name
  // the same instant, yet 1000000000000 still counts as seconds and lands in the year 33658.
  Case cases[] = {
      {"6h", "2026-09-03T04:00:00Z"},
      {"-6h", "2026-09-03T04:00:00Z"},
      {" 1h30m ", "2026-09-03T08:30:00Z"},
      {"0", "2026-09-03T10:00:00Z"},
      // The longest ages a duration holds, either sign: no overflow.
      {"-2562047h47m16.854775808s", "1734-05-25T10:12:43.145224192Z"},
      {"2562047h47m16.854775807s", "1734-05-25T10:12:43.145224193Z"},
      {"2026-09-03T10:00:00.123456789+02:00", "2026-09-03T08:00:00.123456789Z"},
      {"2026-09-03", "2026-09-03T00:00:00Z"},
      {"1788429600", "2026-09-03T10:00:00Z"},
      {"1788429600000", "2026-09-03T10:00:00Z"},
      {"1000000000000", "33658-09-27T01:46:40Z"},
      {"", "empty time"},
      {"   ", "empty time"},
      {"yesterday",
       "cannot parse \"yesterday\" as a time: use RFC 3339 (2026-09-03T10:00:00Z), a date "
       "(2026-09-03), a unix epoch, or an age such as 6h"},
      {"2026-13-01", "cannot parse"},
      {"99999999999999999999", "cannot parse"},
  };
  for (auto& c : cases) {
    auto got = parseTimeOrAge(c.in, now);
    if (got) {
      Time utc = *got;
      // Clearing the offset prints the same instant in UTC: 10:00 at +02:00 comes out as 08:00.
      utc.offset = 0;
      EXPECT_EQ(formatRFC3339(utc), c.want) << c.in;
    } else {
      // The result picks the branch, so an unexpected failure is compared with a time and fails
      // the row too.
      EXPECT_TRUE(got.error().message().starts_with(c.want))
          << c.in << ": " << got.error().message();
    }
  }
}

// Wires an app and a command to a typed answer and a captured stderr. Both hold pointers to
// members of this same object, so it must not be copied or moved.
struct Question {
  app a;
  command::BufferOutput err;
  command::StringInput in;
  Command cmd;
  explicit Question(std::string answer) : in(std::move(answer)) {
    a.stderr_ = &err;
    cmd.setIn(&in);
  }
};

bool terminalYes(const command::Input&) {
  return true;
}
bool terminalNo(const command::Input&) {
  return false;
}

// Replaces the terminal test for one test.
struct TerminalIs {
  // Keeps the current function before replacing it, and the destructor puts it back even when an
  // ASSERT leaves the test early.
  explicit TerminalIs(bool (*test)(const command::Input&)) : saved(confirmIsTerminal) {
    confirmIsTerminal = test;
  }
  ~TerminalIs() { confirmIsTerminal = saved; }
  bool (*saved)(const command::Input&);
};

TEST(Confirm, AnswersAtATerminal) {
  TerminalIs terminal(terminalYes);
  for (const char* yes : {"Y\n", "yes\n", " YES \n", "y"}) {
    Question q(yes);
    EXPECT_FALSE(q.a.confirm(q.cmd, "Revoke key k_1?")) << yes;
    EXPECT_EQ(q.err.str(), "Revoke key k_1? [y/N] ");
  }
  // An empty string is input that ends without an answer. It counts as no, like a bare Enter.
  for (const char* no : {"\n", "n\n", "", "yess\n", "y es\n"}) {
    Question q(no);
    Err e = q.a.confirm(q.cmd, "Revoke?");
    EXPECT_EQ(exitCodeFor(e), 1) << no;
    EXPECT_EQ(e.message(), "cancelled: nothing was changed (pass --yes to skip the question)");
  }
  Question erase("yes\n");
  EXPECT_FALSE(erase.a.confirmErase(erase.cmd, "Erase?"));
}

TEST(Confirm, WithoutATerminal) {
  TerminalIs terminal(terminalNo);
  // The waiting "n" would cancel if it were read, so the pass below shows that no question is put.
  Question q("n\n");
  EXPECT_FALSE(q.a.confirm(q.cmd, "Revoke?")) << "scripts are never asked";
  EXPECT_EQ(q.err.str(), "");
  // Erasing differs from confirm here: with no one to ask, it refuses instead of going on.
  Err e = q.a.confirmErase(q.cmd, "Erase?");
  EXPECT_EQ(exitCodeFor(e), 2);
  EXPECT_EQ(e.message(),
            "erasing data needs --yes when no one is at a terminal: nothing was changed");
  q.a.yes = true;
  EXPECT_FALSE(q.a.confirmErase(q.cmd, "Erase?"));
}

TEST(Browser, OnlyWebLinksAreOpened) {
  // "-e" has no scheme at all and could be taken for an option by a program that is given it.
  for (const char* url : {"file:///etc/passwd", "-e", "javascript:alert(1)", "smb://host/x"}) {
    Err e = systemOpenBrowser(url);
    ASSERT_TRUE(e) << url;
    EXPECT_TRUE(e.message().starts_with("refusing to open")) << e.message();
  }
}

}  // namespace
