// The root command and Main, run in process against memory streams.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <thread>

#include "app.hpp"
#include "errors.hpp"
#include "signals.hpp"

using namespace larkspan;
using namespace larkspan::cli;
using namespace std::chrono_literals;

namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

using Extend = std::function<void(Command&, app&)>;

Outcome runMain(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                const Extend& extend = {}, Context ctx = Context::background()) {
  command::StringInput in("");
  command::BufferOutput out, err;
  version = "0.6.0";
  int code = Main(
      ctx, args, in, out, err,
      [env](std::string_view k) {
        auto it = env.find(std::string(k));
        return it == env.end() ? std::string() : it->second;
      },
      extend);
  return {code, out.str(), err.str()};
}

std::string rootUsage() {
  auto [root, a] = newRoot(nullptr, nullptr, nullptr);
  root->initDefaultFlagsTree();
  return root->usageString();
}

TEST(Root, NoArgumentsPrintsTheHelpWithTheExitCodes) {
  auto r = runMain({});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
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

TEST(Root, VersionFlagPrintsTheBareVersion) {
  EXPECT_EQ(runMain({"--version"}).out, "0.6.0\n");
  EXPECT_EQ(runMain({"-v"}).out, "0.6.0\n");
}

TEST(Root, UsageErrorsExit2WithReportBlankLineAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string report;
    std::string usageOf;  // the command whose usage follows
  };
  Case cases[] = {
      {{"bogus"}, "error: unknown command \"bogus\" for \"larkspan\"\n", "larkspan"},
      {{"version", "extra"}, "error: larkspan version takes no arguments\n", "version"},
      {{"--output", "JSON", "version"}, "error: invalid --output \"JSON\": use table, json or yaml\n",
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
    Command* cmd = c.usageOf == "larkspan" ? root.get() : root->child(c.usageOf);
    EXPECT_EQ(r.code, 2) << c.report;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.report + "\n" + cmd->usageString());
  }
}

TEST(Root, SuggestsCloseCommandNames) {
  auto r = runMain({"verson"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("error: unknown command \"verson\" for \"larkspan\"\n\nDid you "
                                "mean this?\n\tversion\n\n"))
      << r.err;
}

TEST(Root, JsonReportThenBlankLineAndUsage) {
  auto r = runMain({"--output", "json", "bogus"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "{\"error\":{\"code\":\"usage\",\"message\":\"unknown command \\\"bogus\\\" for "
            "\\\"larkspan\\\"\",\"exit\":2}}\n\n" +
                rootUsage());
}

TEST(Root, ZeroTimeoutIsAccepted) {
  auto r = runMain({"--timeout", "0", "version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "0.6.0\n");
}

TEST(Builtins, VersionForms) {
  EXPECT_EQ(runMain({"version"}).out, "0.6.0\n");
  EXPECT_EQ(runMain({"version", "--quiet", "--output", "json"}).out, "0.6.0\n");
  auto json = runMain({"version", "-o", "json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_TRUE(json.out.starts_with("{\n  \"version\": \"0.6.0\",\n  \"compiler\": ")) << json.out;
  EXPECT_NE(json.out.find("\n  \"os\": \"linux\",\n  \"arch\": "), std::string::npos);
  auto yaml = runMain({"version", "-o", "yaml"});
  EXPECT_TRUE(yaml.out.starts_with("version: 0.6.0\ncompiler: ")) << yaml.out;
  EXPECT_NE(yaml.out.find("\nos: linux\narch: "), std::string::npos);
}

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

// A test tree: a group with a child, and bodies that fail or wait.
Extend testTree(std::function<Err(Command&)> body) {
  return [body](Command& root, app& a) {
    auto group = std::make_unique<Command>();
    group->use = "keys";
    group->shortText = "Manage keys";
    auto list = std::make_unique<Command>();
    list->use = "list";
    list->shortText = "List keys";
    list->args = noArgs;
    list->run = a.run([body](Command& c, const Args&) { return body(c); });
    group->add(std::move(list));
    root.add(std::move(group));
  };
}

TEST(Root, AGroupGivenAnUnknownWordPrintsItsHelp) {
  auto tree = testTree([](Command&) { return Err(); });
  auto r = runMain({"keys", "bogus"}, {}, tree);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("Manage keys\n\nUsage:\n  larkspan keys [command]\n")) << r.out;
  EXPECT_EQ(runMain({"keys"}, {}, tree).out, r.out);
}

TEST(Root, ErrorsAfterTheBodyStartedKeepTheirClassification) {
  auto plain = runMain({"keys", "list"}, {}, testTree([](Command&) { return newError("boom"); }));
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err, "error: boom\n");

  auto usage = runMain({"keys", "list"}, {},
                       testTree([](Command&) { return usagef("--name is required", {}); }));
  EXPECT_EQ(usage.code, 2);
  EXPECT_TRUE(usage.err.starts_with("error: --name is required\n\nUsage:\n  larkspan keys list"));

  auto withCode = runMain({"keys", "list"}, {},
                          testTree([](Command&) { return withExit(3, newError("no API key")); }));
  EXPECT_EQ(withCode.code, 3);
  EXPECT_EQ(withCode.err, "error: no API key\n");
}

TEST(Root, ColourOnlyAtATerminalWithoutNoColor) {
  // Memory streams are never terminals, whatever NO_COLOR says.
  auto r = runMain({"keys", "list"}, {{"NO_COLOR", ""}},
                   testTree([](Command&) { return newError("boom"); }));
  EXPECT_EQ(r.err, "error: boom\n");
}

TEST(Root, InterruptEndsAWaitingBodyWithExit10) {
  Context ctx = Context::background().withCancel();
  SignalWatcher watcher(ctx);
  std::thread interrupter([] {
    std::this_thread::sleep_for(50ms);
    ::kill(::getpid(), SIGINT);
  });
  auto r = runMain({"keys", "list"}, {},
                   testTree([](Command& c) { return c.context().sleepFor(1h); }), ctx);
  interrupter.join();
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.err, "error: context canceled\n");
}

TEST(Version, Resolution) {
  EXPECT_EQ(resolveVersion("v1.4.0", ""), "1.4.0");
  EXPECT_EQ(resolveVersion(" 2.0.0 ", "v9"), "2.0.0");
  EXPECT_EQ(resolveVersion("vv1", ""), "v1");
  EXPECT_EQ(resolveVersion("  ", "v1.5.0"), "1.5.0");
  EXPECT_EQ(resolveVersion("", "(devel)"), "0.6.0");
  EXPECT_EQ(resolveVersion("", ""), "0.6.0");
}

}  // namespace
