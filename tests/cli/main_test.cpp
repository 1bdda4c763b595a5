// The root command and Main, run in process against memory streams.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "app.hpp"
#include "errors/errors.hpp"
#include "in_process.hpp"
#include "larkspan/version.hpp"
#include "platform/signals.hpp"

using namespace larkspan;
using namespace larkspan::cli;
using namespace std::chrono_literals;

namespace {

// The version the build gives the program.
const std::string kVersion = LARKSPAN_VERSION;

using clitest::Extend;
using clitest::Outcome;
using clitest::runMain;

// Usage text to compare a run's output with, taken from a fresh tree. The default flags have to be
// set up first, because usage lists them too.
std::string rootUsage() {
  auto [root, a] = newRoot(nullptr, nullptr, nullptr);
  root->initDefaultFlagsTree();
  return root->usageString();
}

// Running without arguments counts as asking for help: the text goes to standard output with exit
// 0, unlike the usage errors below, which go to the error stream with exit 2.
TEST(Root, NoArgumentsPrintsTheHelpWithTheExitCodes) {
  auto r = runMain({});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // The expected text is built from exitCodeHelp(), so a change to the codes needs no edit here.
  // What is pinned is the place of the block, directly before the usage.
  EXPECT_NE(r.out.find("Exit codes:\n" + exitCodeHelp() + "\n\nUsage:\n  larkspan [command]"),
            std::string::npos)
      << r.out;
  // Names are padded to the longest one ("conversations").
  EXPECT_NE(r.out.find("\n  help          Help about any command\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n  version       Print the CLI version\n"), std::string::npos);
  EXPECT_NE(r.out.find("  -o, --output string      output format: table, json or yaml (default "
                       "\"table\")\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  -v, --version            version for larkspan\n"), std::string::npos);
}

// The root help is where a new user learns what the program does: each thing it does is named
// with the command that does it.
TEST(Root, HelpNamesTheCommandOfEachThingItDoes) {
  auto help = runMain({}).out;
  // Only the text before the exit codes is searched, so the command list further down cannot
  // satisfy a check that the prose has to meet.
  std::string prose = help.substr(0, help.find("Exit codes:"));
  // The prose is wrapped: a line break counts as the blank it stands for.
  std::replace(prose.begin(), prose.end(), '\n', ' ');
  // The parentheses are part of the search: a command's name used as an ordinary word does not
  // count as naming it.
  for (const char* named :
       {"(ping)", "(keys)", "(webhooks)", "(conversations, messages)", "(attachments)",
        "(accounts)", "(audit)", "(stats)", "(realtime)", "(webhooks listen)", "(verify)",
        "(conversations erase)", "(auth)", "(messages reply, react, human-agent)"}) {
    EXPECT_NE(prose.find(named), std::string::npos) << named << "\n" << prose;
  }
}

TEST(Root, VersionFlagPrintsTheBareVersion) {
  EXPECT_EQ(runMain({"--version"}).out, kVersion + "\n");
  EXPECT_EQ(runMain({"-v"}).out, kVersion + "\n");
}

// The expected error stream is put together from three parts: the report with its newline, a blank
// line, and the usage of the command in question. Comparing the whole text also rules out stray
// output.
TEST(Root, UsageErrorsExit2WithReportBlankLineAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string report;
    std::string usageOf;  // the command whose usage follows
  };
  Case cases[] = {
      {{"bogus"}, "error: unknown command \"bogus\" for \"larkspan\"\n", "larkspan"},
      {{"version", "extra"}, "error: larkspan version takes no arguments\n", "version"},
      {{"--output", "JSON", "version"},
       "error: invalid --output \"JSON\": use table, json or yaml\n",
       "version"},
      {{"--timeout=-1s", "version"}, "error: --timeout must not be negative\n", "version"},
      {{"--timeout", "abc", "version"},
       "error: invalid argument \"abc\" for \"--timeout\" flag: invalid duration \"abc\"\n",
       "version"},
      {{"version", "--bogus"}, "error: unknown flag: --bogus\n", "version"},
      {{"help", "nosuch"}, "error: unknown help topic \"nosuch\"\n", "help"},
  };
  auto [root, a] = newRoot(nullptr, nullptr, nullptr);
  root->initDefaultFlagsTree();
  for (auto& c : cases) {
    auto r = runMain(c.args);
    // The root is not a child of itself, so it is chosen by name. Any other usageOf has to be a
    // direct child of the root.
    Command* cmd = c.usageOf == "larkspan" ? root.get() : root->child(c.usageOf);
    EXPECT_EQ(r.code, 2) << c.report;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.report + "\n" + cmd->usageString());
  }
}

TEST(Root, SuggestsCloseCommandNames) {
  auto r = runMain({"verson"});
  EXPECT_EQ(r.code, 2);
  // The suggestion stands between the report and the usage. Only the beginning is compared, as the
  // usage follows it.
  EXPECT_TRUE(
      r.err.starts_with("error: unknown command \"verson\" for \"larkspan\"\n\nDid you "
                        "mean this?\n\tversion\n\n"))
      << r.err;
}

// Names within two edits (any case) or starting with what was typed are offered; three edits
// away is too far.
TEST(Root, SuggestionsReachTwoEditsAndNoFurther) {
  struct Case {
    std::string typed;
    std::string suggested;  // empty: no suggestion
  };
  Case cases[] = {
      {"vexsiyn", "version"},     // two substitutions
      {"VexSiyn", "version"},     // case does not count
      {"vrsin", "version"},       // two deletions
      {"pimg", "ping"},           // one
      {"conv", "conversations"},  // a prefix, however far
      {"vexsiyx", ""},            // three substitutions
      {"pxmx", ""},               // three
      {"vrsi", ""},               // three deletions
  };
  for (auto& c : cases) {
    auto r = runMain({c.typed});
    EXPECT_EQ(r.code, 2) << c.typed;
    std::string head = "error: unknown command \"" + c.typed + "\" for \"larkspan\"\n";
    // Without a suggestion "Usage:" has to follow the blank line at once. Comparing just the
    // report would also pass when an unwanted "Did you mean this?" came after it.
    std::string want = c.suggested.empty()
                           ? head + "\nUsage:"
                           : head + "\nDid you mean this?\n\t" + c.suggested + "\n\n";
    EXPECT_TRUE(r.err.starts_with(want)) << c.typed << ":\n" << r.err;
  }
}

// A shorthand bundle whose last letter takes a value takes the next word, before the command
// word as after it.
TEST(Root, ShorthandBundlesTakeTheirValueAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool json;
  };
  // The rows place the bundle before and after the command word, and give the value as the next
  // word, attached (-yojson) or after an equals sign (-yo=json). In "-yo json version", "json"
  // must go to -o; otherwise it would be taken for the command.
  Case cases[] = {
      {{"-qo", "json", "version"}, false},  // quiet wins over the format
      {{"version", "-qo", "json"}, false},
      {{"-yo", "json", "version"}, true},
      {{"-yqo", "yaml", "version"}, false},
      {{"-yojson", "version"}, true},
      {{"-yo=json", "version"}, true},
      {{"-o", "json", "version"}, true},
      {{"--output", "json", "-y", "version"}, true},
  };
  for (auto& c : cases) {
    auto r = runMain(c.args);
    // The failure text reads args[1], so each row needs at least two words.
    EXPECT_EQ(r.code, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
    // JSON output is an object and opens with a brace, while the bare version that quiet prints
    // does not. That is enough to tell which form was chosen.
    EXPECT_EQ(r.out.starts_with("{"), c.json) << c.args[0] << " " << c.args[1] << ": " << r.out;
  }
}

// With JSON output the report is a single compact line on the error stream, and its "exit" field
// repeats the exit code of the process. The usage after it stays plain text, so a reader of the
// stream should parse only the first line.
TEST(Root, JsonReportThenBlankLineAndUsage) {
  auto r = runMain({"--output", "json", "bogus"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "{\"error\":{\"code\":\"usage\",\"message\":\"unknown command \\\"bogus\\\" for "
            "\\\"larkspan\\\"\",\"exit\":2}}\n\n" +
                rootUsage());
}

// Zero is the edge of the allowed range: -1s is refused above, while a plain 0 passes even without
// a unit.
TEST(Root, ZeroTimeoutIsAccepted) {
  auto r = runMain({"--timeout", "0", "version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kVersion + "\n");
}

TEST(Builtins, VersionForms) {
  EXPECT_EQ(runMain({"version"}).out, kVersion + "\n");
  // Quiet wins over the output format here too, leaving the bare version.
  EXPECT_EQ(runMain({"version", "--quiet", "--output", "json"}).out, kVersion + "\n");
  auto json = runMain({"version", "-o", "json"});
  EXPECT_EQ(json.code, 0);
  // The compiler and architecture differ between builds, so only the fixed text around them is
  // compared.
  EXPECT_TRUE(json.out.starts_with("{\n  \"version\": \"" + kVersion + "\",\n  \"compiler\": "))
      << json.out;
  // The operating system is pinned, so this check holds only for a Linux build.
  EXPECT_NE(json.out.find("\n  \"os\": \"linux\",\n  \"arch\": "), std::string::npos);
  auto yaml = runMain({"version", "-o", "yaml"});
  EXPECT_TRUE(yaml.out.starts_with("version: " + kVersion + "\ncompiler: ")) << yaml.out;
  EXPECT_NE(yaml.out.find("\nos: linux\narch: "), std::string::npos);
}

// What help shows as a command line ("larkspan ..." in an example, or quoted in a description)
// names a command of the tree, and --yes names only questions that are asked.
TEST(Builtins, HelpNamesOnlyCommandsThatExist) {
  auto [root, a] = newRoot(nullptr, nullptr, nullptr);
  root->initDefaultFlagsTree();
  std::vector<Command*> all = {root.get()};
  // The list grows while it is walked, which visits the whole tree level by level. The loop goes
  // by index because push_back can move the vector's storage and invalidate iterators. The
  // pointers stay good as long as root lives.
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (auto& c : all[i]->children()) all.push_back(c.get());
  }
  int checked = 0;
  for (Command* cmd : all) {
    std::string text = cmd->helpString();
    for (std::size_t at = text.find("larkspan "); at != std::string::npos;
         at = text.find("larkspan ", at + 1)) {
      // An example is a line indented by exactly two blanks: they come right before the name, and
      // before them is a newline or the start of the text. The tests on "at" come first to keep
      // the lookups behind it within the string.
      bool example =
          at >= 2 && text.compare(at - 2, 2, "  ") == 0 && (at == 2 || text[at - 3] == '\n');
      bool quoted = at >= 1 && text[at - 1] == '"';
      if (!example && !quoted) continue;
      // "larkspan " is 9 characters long, so the words start at at + 9 and run to the closing
      // quote or the end of the line. When neither follows, the length is larger than what is left
      // and substr stops at the end of the text.
      std::istringstream words(text.substr(at + 9, text.find_first_of("\"\n", at + 9) - at - 9));
      Command* cur = root.get();
      // The walk goes down the tree word by word and stops at a flag or at a placeholder such as
      // "[command]", which names no command.
      for (std::string w; words >> w && !w.starts_with('-') && !w.starts_with('[');) {
        Command* next = cur->child(w);
        if (!next) {
          // An unknown word is a mistake only at the root or under a group. Below a command
          // without children it is an argument, as key_1 is in "larkspan keys revoke key_1".
          if (cur == root.get() || !cur->children().empty()) {
            ADD_FAILURE() << "help of \"" << cmd->commandPath() << "\" names \"" << w
                          << "\" under \"" << cur->commandPath() << "\"";
          }
          break;
        }
        ++checked;
        // "larkspan help X" names a command too.
        cur = next == root->helpCommand() ? root.get() : next;
      }
    }
  }
  // Guards the search itself: if the help's layout changed so that no command line was recognised,
  // the loops would find no failure and the test would pass without having checked anything.
  EXPECT_GT(checked, 20);
  std::string help = runMain({}).out;
  auto yes = help.find("-y, --yes");
  ASSERT_NE(yes, std::string::npos);
  // The flag's line is cut out up to its newline, so the description must end the line, with
  // nothing after it.
  EXPECT_TRUE(help.substr(yes, help.find('\n', yes) - yes)
                  .ends_with("answer yes to the question before revoke, delete, rotate and erase"))
      << help.substr(yes, 120);
}

// The two ways to ask for help are compared with each other, so most of the wording can change
// without touching this test.
TEST(Builtins, HelpIsTheSameAsTheHelpFlag) {
  EXPECT_EQ(runMain({"help", "version"}).out, runMain({"version", "--help"}).out);
  EXPECT_EQ(runMain({"help"}).out, runMain({}).out);
  EXPECT_EQ(runMain({"help", "help"}).out, runMain({"help", "--help"}).out);
  auto v = runMain({"version", "-h"}).out;
  EXPECT_TRUE(v.starts_with("Print the version of larkspan.")) << v;
  EXPECT_NE(v.find("Usage:\n  larkspan version [flags]\n\nExamples:\n"), std::string::npos);
  EXPECT_NE(v.find("Flags:\n  -h, --help   help for version\n\nGlobal Flags:\n"), std::string::npos)
      << v;
}

// A test tree (a group the real tree lacks): a group with a child, and bodies that fail or wait.
Extend testTree(std::function<Err(Command&)> body) {
  // The body is captured by value because the extension runs after testTree has returned. Each
  // call builds new commands, so one extension can be applied to several trees, as the group test
  // below does. The commands are filled in before they are moved, since a moved unique_ptr is
  // empty.
  return [body](Command& root, app& a) {
    auto group = std::make_unique<Command>();
    group->use = "widgets";
    group->shortText = "Manage widgets";
    auto list = std::make_unique<Command>();
    list->use = "list";
    list->shortText = "List widgets";
    list->args = noArgs;
    list->run = a.run([body](Command& c, const Args&) { return body(c); });
    group->add(std::move(list));
    root.add(std::move(group));
  };
}

// A group alone prints its help and succeeds; a word it does not know is a usage error with
// the group's usage, as at the root, so that a script learns its command did nothing.
TEST(Root, AGroupRefusesAnUnknownWordAndAlonePrintsItsHelp) {
  auto tree = testTree([](Command&) { return Err(); });
  auto help = runMain({"widgets"}, {}, tree);
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Manage widgets\n\nUsage:\n  larkspan widgets [command]\n"))
      << help.out;
  EXPECT_EQ(runMain({"widgets", "--help"}, {}, tree).out, help.out);

  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  const Case cases[] = {
      {{"widgets", "bogus"}, "error: unknown command \"bogus\" for \"larkspan widgets\"\n"},
      {{"widgets", "lst"},
       "error: unknown command \"lst\" for \"larkspan widgets\"\n\nDid you mean this?\n\tlist\n"},
      {{"widgets", "-q", "bogus"}, "error: unknown command \"bogus\" for \"larkspan widgets\"\n"},
  };
  auto [root, a] = newRoot(nullptr, nullptr, nullptr);
  // The widgets group is added before the default flags are set up, so that the setup covers it as
  // well and its usage matches what a run prints.
  tree(*root, *a);
  root->initDefaultFlagsTree();
  for (const auto& c : cases) {
    // A report may already hold a suggestion, as for "lst". The blank line and the group's usage
    // follow in either case, and a flag before the unknown word does not hide it.
    auto r = runMain(c.args, {}, tree);
    EXPECT_EQ(r.code, 2) << c.report;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.report + "\n" + root->child("widgets")->usageString());
  }
  // The real tree's groups, nested ones included.
  auto keys = runMain({"keys", "bogus"});
  EXPECT_EQ(keys.code, 2);
  EXPECT_TRUE(keys.err.starts_with("error: unknown command \"bogus\" for \"larkspan keys\"\n"))
      << keys.err;
  // For a nested group the report gives the full path, and the suggestions come from that group's
  // own children.
  auto lst = runMain({"webhooks", "deliveries", "lst"});
  EXPECT_EQ(lst.code, 2);
  EXPECT_TRUE(
      lst.err.starts_with("error: unknown command \"lst\" for \"larkspan webhooks "
                          "deliveries\"\n\nDid you mean this?\n\tlist\n"))
      << lst.err;
  EXPECT_EQ(runMain({"webhooks", "deliveries"}).code, 0);
}

TEST(Root, ErrorsAfterTheBodyStartedKeepTheirClassification) {
  // A plain error exits with 1 and prints no usage, since the command line itself was fine.
  auto plain =
      runMain({"widgets", "list"}, {}, testTree([](Command&) { return newError("boom"); }));
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err, "error: boom\n");

  // An error made by usagef still counts as a usage error when the body returns it: exit 2,
  // followed by the usage of the command that was running, not of the root.
  auto usage = runMain({"widgets", "list"}, {},
                       testTree([](Command&) { return usagef("--name is required", {}); }));
  EXPECT_EQ(usage.code, 2);
  EXPECT_TRUE(
      usage.err.starts_with("error: --name is required\n\nUsage:\n  larkspan widgets list"));

  // withExit sets the code but leaves the message alone, and no usage is added.
  auto withCode = runMain({"widgets", "list"}, {},
                          testTree([](Command&) { return withExit(3, newError("no API key")); }));
  EXPECT_EQ(withCode.code, 3);
  EXPECT_EQ(withCode.err, "error: no API key\n");
}

TEST(Root, ColourOnlyAtATerminalWithoutNoColor) {
  // Memory streams are never terminals, whatever NO_COLOR says.
  auto r = runMain({"widgets", "list"}, {{"NO_COLOR", ""}},
                   testTree([](Command&) { return newError("boom"); }));
  EXPECT_EQ(r.err, "error: boom\n");
}

TEST(Root, InterruptEndsAWaitingBodyWithExit10) {
  Context ctx = Context::background().withCancel();
  // The watcher is given the same context as the run, so SIGINT cancels what the body waits on. It
  // has to exist before the signal is sent, because the default action of SIGINT would end the
  // test process.
  SignalWatcher watcher(ctx);
  std::thread interrupter([] {
    std::this_thread::sleep_for(50ms);
    ::kill(::getpid(), SIGINT);
  });
  // The hour is never waited out: cancelling the context ends the sleep, and the error it returns
  // leads to exit 10.
  auto r = runMain({"widgets", "list"}, {},
                   testTree([](Command& c) { return c.context().sleepFor(1h); }), ctx);
  // Joined before the checks, because destroying a std::thread that is still joinable terminates
  // the program.
  interrupter.join();
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.err, "error: context canceled\n");
}

// The first argument wins unless it is blank after trimming, then the second is tried, and
// kVersion is the last resort, also for "(devel)". Exactly one leading "v" is removed, so "vv1"
// gives "v1".
TEST(Version, Resolution) {
  EXPECT_EQ(resolveVersion("v1.4.0", ""), "1.4.0");
  EXPECT_EQ(resolveVersion(" 2.0.0 ", "v9"), "2.0.0");
  EXPECT_EQ(resolveVersion("vv1", ""), "v1");
  EXPECT_EQ(resolveVersion("  ", "v1.5.0"), "1.5.0");
  EXPECT_EQ(resolveVersion("", "(devel)"), kVersion);
  EXPECT_EQ(resolveVersion("", ""), kVersion);
}

}  // namespace
