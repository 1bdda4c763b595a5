// How command groups join the tree and the root's overview: the overview is joined from what
// each group says of itself, and every command it names is one of the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app.hpp"
#include "in_process.hpp"
#include "registry.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

// The overview paragraph of the root help, with its line breaks read as the blanks they
// stand for.
std::string rootOverview() {
  std::string help = clitest::runMain({}).out;
  std::string prose = help.substr(0, help.find("\n\n"));
  std::replace(prose.begin(), prose.end(), '\n', ' ');
  return prose;
}

// The command at `path` (words from the root), or null.
Command* findPath(Command& root, const std::string& path) {
  Command* at = &root;
  std::size_t start = 0;
  while (at && start < path.size()) {
    std::size_t space = path.find(' ', start);
    if (space == std::string::npos) space = path.size();
    at = at->child(path.substr(start, space - start));
    start = space + 1;
  }
  return at;
}

// Every command the program offers is named in the root's overview, but for those about the
// program itself; and every name in the overview is a command of the tree, so that a renamed
// or removed command cannot leave the overview behind.
TEST(RootOverview, NamesEveryTopLevelCommandAndOnlyCommandsOfTheTree) {
  std::string prose = rootOverview();
  auto [root, a] = newRoot(nullptr, nullptr, nullptr);
  root->initDefaultFlagsTree();

  // "(conversations, messages)", "(messages reply, react, human-agent)": a name is a path from
  // the root or, after the first of a list, a sibling of the one before it.
  std::set<std::string> named;
  int lists = 0;
  for (std::size_t open = prose.find('('); open != std::string::npos;
       open = prose.find('(', open + 1)) {
    std::size_t close = prose.find(')', open);
    ASSERT_NE(close, std::string::npos) << prose;
    std::string inside = prose.substr(open + 1, close - open - 1);
    ++lists;
    Command* previous = nullptr;
    std::size_t start = 0;
    while (start <= inside.size()) {
      std::size_t comma = inside.find(", ", start);
      std::string name =
          inside.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      Command* found = findPath(*root, name);
      if (!found && previous && previous->parent()) found = previous->parent()->child(name);
      if (!found) {
        ADD_FAILURE() << "the overview names \"" << name << "\", which is no command";
        break;
      }
      // The top-level command under which it stands.
      Command* top = found;
      while (top->parent() != root.get()) top = top->parent();
      named.insert(top->name());
      previous = found;
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
  }
  EXPECT_GE(lists, 10) << prose;

  const std::set<std::string> aboutTheProgram = {"help", "completion", "version", "docs"};
  for (const auto& child : root->children()) {
    if (!child->isAvailable() || aboutTheProgram.contains(child->name())) continue;
    EXPECT_TRUE(named.contains(child->name()))
        << "the root's overview does not name \"" << child->name() << "\"\n"
        << prose;
  }
}

std::unique_ptr<Command> group(app&) {
  auto c = std::make_unique<Command>();
  c->use = "group";
  return c;
}
std::unique_ptr<Command> part(app&) {
  auto c = std::make_unique<Command>();
  c->use = "part";
  return c;
}
std::unique_ptr<Command> leaf(app&) {
  auto c = std::make_unique<Command>();
  c->use = "leaf";
  c->run = [](Command&, const Args&) -> Err { return nullptr; };
  return c;
}

// Parts of a family may register before the group they join, in any order: each is attached
// under its group all the same.
TEST(CommandRegistry, AttachesEachPartUnderItsGroupWhateverTheOrderOfRegistration) {
  commandRegistry r;
  r.addUnder("group part", leaf);
  r.addUnder("group", part);
  r.add(group);
  app a;
  Command root;
  root.use = "root";
  r.attach(root, a);
  ASSERT_EQ(root.children().size(), 1u);
  EXPECT_NE(findPath(root, "group part leaf"), nullptr);
}

std::unique_ptr<Command> other(app&) {
  auto c = std::make_unique<Command>();
  c->use = "other";
  c->run = [](Command&, const Args&) -> Err { return nullptr; };
  return c;
}

// A group described by its file is built with its help and its commands in the order given, and
// what it says of itself joins the overview by rank with what single commands say.
TEST(CommandRegistry, AGroupIsBuiltFromItsDescription) {
  commandRegistry r;
  r.add(leaf, {{overviewSentence::api, 20, "c (leaf)"}});
  commandGroup& g = r.addGroup({.name = "family", .shortText = "The family"});
  g.commands = {other, leaf};
  g.overview = {{overviewSentence::api, 10, "a (family)"}, {overviewSentence::also, 5, "b"}};
  g.longText = "All of it.";
  g.example = "  larkspan family other";
  r.addGroupUnder("family", {.name = "young", .shortText = "Younger"}).commands = {leaf};

  app a;
  Command root;
  root.use = "root";
  r.attach(root, a);
  Command* family = root.child("family");
  ASSERT_NE(family, nullptr);
  EXPECT_EQ(family->shortText, "The family");
  EXPECT_EQ(family->longText, "All of it.");
  EXPECT_EQ(family->example, "  larkspan family other");
  std::vector<std::string> names;
  for (const auto& c : family->children()) names.push_back(c->name());
  EXPECT_EQ(names, (std::vector<std::string>{"other", "leaf", "young"}));
  ASSERT_NE(findPath(root, "family young leaf"), nullptr);
  EXPECT_EQ(findPath(root, "family young")->shortText, "Younger");
  EXPECT_TRUE(r.overview().ends_with(" It a (family) and c (leaf). It also b.")) << r.overview();
}

// Each sentence joins its phrases by rank, lowest first, whatever the order the groups
// registered in; a sentence without phrases is left out.
TEST(CommandRegistry, OverviewJoinsPhrasesByRankIntoTheirSentence) {
  const std::string lead =
      "larkspan is the command line of the LarkSpan API, with a command for every /v1\nresource.";
  struct Case {
    const char* name;
    std::vector<overviewPhrase> phrases;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"none", {}, lead},
      {"one", {{overviewSentence::api, 5, "does a (a)"}}, lead + " It does a (a)."},
      {"two in rank order",
       {{overviewSentence::api, 20, "does b (b)"}, {overviewSentence::api, 10, "does a (a)"}},
       lead + " It does a (a) and does b (b)."},
      {"three, and the other sentence alone",
       {{overviewSentence::also, 2, "y (y)"},
        {overviewSentence::api, 3, "c"},
        {overviewSentence::api, 1, "a"},
        {overviewSentence::api, 2, "b"}},
       lead + " It a, b and c. It also y (y)."},
      {"only the other sentence",
       {{overviewSentence::also, 9, "z"}, {overviewSentence::also, 1, "x"}},
       lead + " It also x and z."},
  };
  for (const auto& c : cases) {
    commandRegistry r;
    for (const auto& p : c.phrases) r.add(leaf, {p});
    EXPECT_EQ(r.overview(), c.want) << c.name;
  }
}

// Lines break before a word that would pass the width the overview has always had.
TEST(CommandRegistry, OverviewWrapsBeforeAWordThatWouldPassTheWidth) {
  commandRegistry r;
  r.add(leaf, {{overviewSentence::api, 1,
                "says a great deal about what it does, so much that the words run on past the "
                "width of a line"}});
  std::string text = r.overview();
  std::size_t lineStart = 0;
  int lines = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', lineStart)) {
    EXPECT_LE(nl - lineStart, 86u) << text;
    // The next word would not have fitted on this line.
    std::size_t nextWord = text.find_first_of(" \n", nl + 1);
    if (nextWord == std::string::npos) nextWord = text.size();
    EXPECT_GT(nl - lineStart + 1 + (nextWord - nl - 1), 86u) << text;
    lineStart = nl + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 2) << text;
}

}  // namespace
