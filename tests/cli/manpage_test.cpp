// Manual pages rendered from a small tree: roff's special characters never become requests, and
// each page has the sections a manual page has.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app.hpp"
#include "docs/manpage.hpp"
#include "docs/manual.hpp"
#include "docs/reference.hpp"
#include "errors/errors.hpp"

using command::Args;
using command::Command;
using larkspan::cli::manPages;
using larkspan::cli::roffEscape;

namespace {

TEST(ManPage, EscapesWhatRoffWouldRead) {
  struct Case {
    std::string text, want;
  };
  // In roff a backslash starts an escape, so it is written as \e. A dot or an apostrophe at the
  // start of a line would begin a request, so \& goes before it: it prints nothing but moves the
  // character off the first position. Dashes in running text are left alone.
  Case cases[] = {
      {"plain - text", "plain - text"},
      {"a \\n backslash", "a \\en backslash"},
      {".SH not a request", "\\&.SH not a request"},
      {"'br not either", "\\&'br not either"},
  };
  for (const auto& c : cases) EXPECT_EQ(roffEscape(c.text), c.want) << c.text;
}

TEST(ManPage, PagesFollowTheTree) {
  auto root = std::make_unique<Command>();
  root->use = "tool";
  root->shortText = "The tool";
  auto list = std::make_unique<Command>();
  list->use = "list <id>";
  list->shortText = "List";
  // Holds what the renderer has to handle in one text: a line that starts with a dot, an indented
  // block with a backslash in it, and paragraphs split by blank lines.
  list->longText = "Prose line.\n.dangerous\n\n  code \\d\n\nMore.";
  list->example = "  # One\n  tool list x";
  list->run = [](Command&, const Args&) { return larkspan::Err(); };
  auto hidden = std::make_unique<Command>();
  hidden->use = "ghost";
  hidden->hidden = true;
  // Copied before list is moved into the tree, as the pointer is empty afterwards. Having a body
  // makes ghost runnable, so only its hidden flag can keep it off the pages.
  hidden->run = list->run;
  root->add(std::move(list));
  root->add(std::move(hidden));
  root->initDefaultFlagsTree();

  larkspan::cli::manual plain;
  plain.version = "1.2.3";
  auto pages = manPages(*root, plain);
  // The root and list get a page each, and the hidden command gets none. The root comes first,
  // which the indexes below rely on.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].fileName, "tool.1");
  EXPECT_EQ(pages[1].fileName, "tool-list.1");
  const std::string& text = pages[1].text;
  // The title is the command path joined with dashes, in capitals for .TH. The date field is left
  // empty, so a page does not change from one day to the next. The requests .nh and .ad l switch
  // off hyphenation and justified lines.
  EXPECT_TRUE(
      text.starts_with(".TH \"TOOL-LIST\" 1 \"\" \"larkspan 1.2.3\"\n.nh\n.ad l\n.SH NAME\n"
                       "tool-list \\- List\n"))
      << text;
  // Ordinary text becomes .PP paragraphs, while an indented block loses its indent and is set line
  // for line between .nf and .fi. Escaping applies inside such a block too: \d comes out as \ed.
  EXPECT_NE(text.find(".PP\nProse line.\n\\&.dangerous\n.PP\n.RS 4\n.nf\ncode \\ed\n.fi\n.RE\n"
                      ".PP\nMore.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(".SH EXAMPLES\n.RS 4\n.nf\n# One\ntool list x\n.fi\n.RE\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(".SH SEE ALSO\n\\fBtool\\fR(1)\n"), std::string::npos) << text;
}

// The text of a page's section, from its heading to the next one.
std::string section(const std::string& page, const std::string& heading) {
  // The newline after the heading makes the match exact: "EXIT" would not find "EXIT STATUS". A
  // page without the section gives an empty string.
  auto at = page.find(".SH " + heading + "\n");
  if (at == std::string::npos) return "";
  // The search starts at the dot of the section's own heading, past the newline before it, so it
  // can only find a later one. Taking end + 1 keeps the section's last newline, which callers
  // match at the end of an entry. The last section runs to the end of the page.
  auto end = page.find("\n.SH ", at);
  return page.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

TEST(ManPage, SectionsBeyondTheTreeListWhatConcernsEachPage) {
  auto root = std::make_unique<Command>();
  root->use = "tool";
  root->shortText = "The tool";
  root->longText = "Root prose.\n\nExit codes:\n  0 fine";
  root->example = "  tool";
  auto body = [](Command&, const Args&) { return larkspan::Err(); };
  // The first name is a prefix of the second, so an entry for "tool listen" shows whether the
  // whole path is compared or just its beginning.
  for (const char* use : {"list", "listen"}) {
    auto c = std::make_unique<Command>();
    c->use = use;
    c->shortText = "Something";
    c->run = body;
    root->add(std::move(c));
  }
  root->initDefaultFlagsTree();
  // The third field of an entry names the command it belongs to, and an empty one puts it on every
  // page. The root page shows every entry regardless. A section with empty introductory text goes
  // straight from its heading to the first entry.
  larkspan::cli::manual extra{
      .version = "1.2.3",
      .rootDescription = "Root prose.",
      .sections = {
          {"EXIT STATUS", "Codes.", {{"0", "fine", ""}, {"1", "not fine", ""}}},
          {"ENVIRONMENT",
           "",
           {{"TOOL_KEY", "a key", ""}, {"TOOL_SECRET", "a secret", "tool listen"}}},
          {"FILES", "", {{"~/.tool.lock", "a lock", "tool listen"}}},
      }};
  auto pages = manPages(*root, extra);
  ASSERT_EQ(pages.size(), 3u);

  struct Case {
    std::size_t page;
    std::vector<std::string> inOrder;  // each after the one before
    std::vector<std::string> absent;
  };
  // The page numbers follow the tree: 0 is tool, 1 is tool list and 2 is tool listen. On page 1
  // the FILES heading must be missing too, since a section whose entries all belong elsewhere is
  // dropped whole.
  const Case cases[] = {
      // The root: its own description, not the Long text; every entry.
      {0,
       {".SH DESCRIPTION\n.PP\nRoot prose.\n.SH COMMANDS\n", ".SH OPTIONS\n",
        ".SH EXIT STATUS\n.PP\nCodes.\n.TP\n\\fB0\\fR\nfine\n.TP\n\\fB1\\fR\nnot fine\n",
        ".SH ENVIRONMENT\n.TP\n\\fBTOOL_KEY\\fR\na key\n.TP\n\\fBTOOL_SECRET\\fR\na secret\n",
        ".SH FILES\n.TP\n\\fB~/.tool.lock\\fR\na lock\n", ".SH EXAMPLES\n", ".SH SEE ALSO\n"},
       {"Exit codes:"}},
      // A command: the entries of every page, not another command's.
      {1,
       {".SH DESCRIPTION\n", ".SH EXIT STATUS\n.PP\nCodes.\n", ".SH ENVIRONMENT\n.TP\n\\fBTOOL_KEY",
        ".SH SEE ALSO\n"},
       {"TOOL_SECRET", ".SH FILES", "Root prose."}},
      // The command an entry belongs to.
      {2,
       {".SH EXIT STATUS\n", ".SH ENVIRONMENT\n.TP\n\\fBTOOL_KEY\\fR\na key\n.TP\n\\fBTOOL_SECRET",
        ".SH FILES\n.TP\n\\fB~/.tool.lock", ".SH SEE ALSO\n"},
       {}},
  };
  for (const auto& c : cases) {
    const std::string& text = pages[c.page].text;
    std::size_t from = 0;
    for (const auto& want : c.inOrder) {
      auto at = text.find(want, from);
      // This has to be an ASSERT: the next search starts from the position found, which means
      // nothing after a miss.
      ASSERT_NE(at, std::string::npos)
          << pages[c.page].fileName << " lacks, in order: " << want << "\n"
          << text;
      // Moving past each match enforces the order and keeps two expected texts from matching the
      // same place.
      from = at + want.size();
    }
    for (const auto& not_wanted : c.absent) {
      EXPECT_EQ(text.find(not_wanted), std::string::npos)
          << pages[c.page].fileName << " has " << not_wanted << "\n"
          << text;
    }
  }
}

// larkspan(1): what the root help tells in its Long text is on the page once, each part in its
// own section.
TEST(ManPage, RootPageTellsTheHelpInSections) {
  auto [root, app] = larkspan::cli::newRoot(nullptr, nullptr, nullptr);
  root->initDefaultFlagsTree();
  auto pages = manPages(*root, larkspan::cli::programManual("1.2.3"));
  ASSERT_FALSE(pages.empty());
  const std::string& page = pages[0].text;
  const std::string description = section(page, "DESCRIPTION");
  ASSERT_FALSE(description.empty()) << page;
  // One phrase from each part that has moved to a section of its own. Finding it in the
  // description would mean the page tells that part twice.
  for (const char* moved : {"Exit codes:", "Credentials resolve", "Colour is used", "0600"}) {
    EXPECT_EQ(description.find(moved), std::string::npos) << moved << "\n" << description;
  }
  // Nothing the description keeps is new: it is the help's Long text, less the parts moved.
  for (const auto& paragraph : {std::string("larkspan is the command line"),
                                std::string("Output is a table by default.")}) {
    EXPECT_NE(description.find(paragraph), std::string::npos) << paragraph;
  }
  const std::string kept = larkspan::cli::rootManualDescription();
  // Compared line by line because the parts taken out leave gaps, so the kept text need not be one
  // stretch of the help.
  for (const auto& line : larkspan::cli::splitLines(kept)) {
    EXPECT_NE(root->longText.find(line), std::string::npos) << line;
  }

  const std::string exitStatus = section(page, "EXIT STATUS");
  // The rows come from the table of exit codes, and each meaning is escaped as the page does it,
  // so new or reworded codes are covered without an edit here.
  for (const auto& row : larkspan::cli::exitCodeTable()) {
    EXPECT_NE(exitStatus.find(".TP\n\\fB" + std::to_string(row.code) + "\\fR\n" +
                              roffEscape(row.meaning) + "\n"),
              std::string::npos)
        << row.code << "\n"
        << exitStatus;
  }
  // Every variable the help names has its entry.
  const std::string environment = section(page, "ENVIRONMENT");
  // The names are read from the help text, so a variable mentioned there later needs an
  // ENVIRONMENT entry for this test to pass. The set drops repeats. The regex is a named object
  // because the iterator keeps a pointer to it.
  const std::regex variable("\\b(LARKSPAN_[A-Z_]+|NO_COLOR)\\b");
  std::set<std::string> named;
  for (std::sregex_iterator it(root->longText.begin(), root->longText.end(), variable), end;
       it != end; ++it) {
    named.insert((*it)[1]);
  }
  // Without a minimum, a pattern that matched nothing would leave the loop below empty and the
  // test passing.
  EXPECT_GE(named.size(), 6u);
  for (const auto& name : named) {
    EXPECT_NE(environment.find(".TP\n\\fB" + name + "\\fR\n"), std::string::npos) << name;
  }
  const std::string files = section(page, "FILES");
  // The path is printed with the variable's name in it, not with the value it has where the page
  // is built.
  EXPECT_NE(files.find("\\fB$LARKSPAN_CONFIG_DIR/config.json\\fR"), std::string::npos) << files;
  EXPECT_NE(files.find("mode 0600"), std::string::npos) << files;
}

}  // namespace
