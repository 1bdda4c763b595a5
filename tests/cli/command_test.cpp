// The command framework on its own: how the finder reads flags between command words.
#include <gtest/gtest.h>

#include "command/command.hpp"

using command::Args;
using command::Command;

namespace {

struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>();
  std::string output;
  bool quiet = false;
  bool yes = false;
  Tree() {
    root->use = "tool";
    root->persistentFlags().addString(&output, "output", 'o', "table", "format");
    root->persistentFlags().addBool(&quiet, "quiet", 'q', false, "quiet");
    root->persistentFlags().addBool(&yes, "yes", 'y', false, "yes");
    auto group = std::make_unique<Command>();
    group->use = "items";
    auto list = std::make_unique<Command>();
    list->use = "list";
    list->run = [](Command&, const Args&) { return larkspan::Err(); };
    group->add(std::move(list));
    root->add(std::move(group));
  }
};

TEST(Finder, AShorthandBundleEndingInAValueFlagTakesTheNextWord) {
  struct Case {
    Args line;
    std::string found;  // the command path reached
    Args rest;          // what is left for its flags and arguments
  };
  Case cases[] = {
      {{"-qo", "json", "items", "list"}, "tool items list", {"-qo", "json"}},
      {{"-yqo", "json", "items", "list"}, "tool items list", {"-yqo", "json"}},
      {{"items", "-qo", "json", "list"}, "tool items list", {"-qo", "json"}},
      {{"-o", "items", "items", "list"}, "tool items list", {"-o", "items"}},
      // The value is attached: the next word is a command word.
      {{"-qojson", "items", "list"}, "tool items list", {"-qojson"}},
      {{"-qo=json", "items", "list"}, "tool items list", {"-qo=json"}},
      {{"-oq", "items", "list"}, "tool items list", {"-oq"}},
      // Only bools: nothing is taken.
      {{"-qy", "items", "list"}, "tool items list", {"-qy"}},
      {{"--quiet", "items", "list"}, "tool items list", {"--quiet"}},
      {{"--output", "items", "items", "list"}, "tool items list", {"--output", "items"}},
      {{"--output=json", "items", "list"}, "tool items list", {"--output=json"}},
      // The value taken is not a command word, even when it names one.
      {{"-qo", "items"}, "tool", {"-qo", "items"}},
  };
  for (auto& c : cases) {
    Tree t;
    t.root->initDefaultFlagsTree();
    auto found = t.root->find(c.line);
    std::string line;
    for (auto& w : c.line) line += w + " ";
    EXPECT_EQ(found.command->commandPath(), c.found) << line;
    EXPECT_EQ(found.args, c.rest) << line;
  }
}

TEST(Finder, BundledValueReachesTheFlag) {
  Tree t;
  auto outcome =
      t.root->execute(larkspan::Context::background(), {"-yqo", "json", "items", "list"});
  EXPECT_FALSE(outcome.err);
  EXPECT_EQ(outcome.command->commandPath(), "tool items list");
  EXPECT_EQ(t.output, "json");
  EXPECT_TRUE(t.quiet && t.yes);
}

}  // namespace
