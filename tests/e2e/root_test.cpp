// The real binary as a process: help, version, usage errors and their exit codes.
#include <gtest/gtest.h>
#include <signal.h>

#include "larkspan/version.hpp"
#include "support/process.hpp"

namespace {

// The version the build gives the program.
const std::string kVersion = LARKSPAN_VERSION;

// Takes the expected usage text from the program itself: runs the command with --help and keeps
// standard output from the first "Usage:" to the end. An empty list gives the root's usage. If the
// help has no "Usage:", find returns npos and substr throws, which fails the test that called it.
std::string usageOf(std::vector<std::string> cmd) {
  cmd.push_back("--help");
  auto help = testsupport::larkspan(cmd).out;
  return help.substr(help.find("Usage:"));
}

TEST(Root, NoArgumentsPrintsTheRootHelp) {
  auto r = testsupport::larkspan({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(
      r.out.find("Exit codes:\n"
                 "  0   success\n"
                 "  1   unexpected error, or a no to the question before revoke, delete, rotate or "
                 "erase\n"),
      std::string::npos)
      << r.out;
  // The match begins at the row for code 10 and runs through the blank line into "Usage:", so a
  // row added after 10 or text put between the table and the usage fails here.
  EXPECT_NE(r.out.find("\n  10  network error, timeout (an upload or hold wait too) or a 5xx from "
                       "the gateway (internal_error, or no envelope)\n\nUsage:\n"),
            std::string::npos);
}

TEST(Root, VersionFlag) {
  auto r = testsupport::larkspan({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kVersion + "\n");
}

TEST(Root, UsageErrorsExit2) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
    // Words of the command whose usage must follow the message; empty means the root. For an
    // unknown word under a group it is the group, so "keys bogus" expects the usage of "keys".
    std::vector<std::string> usageOf;
  };
  Case cases[] = {
      {{"bogus"}, "error: unknown command \"bogus\" for \"larkspan\"", {}},
      {{"version", "extra"}, "error: larkspan version takes no arguments", {"version"}},
      {{"--output", "JSON", "version"},
       "error: invalid --output \"JSON\": use table, json or yaml",
       {"version"}},
      {{"--timeout=-1s", "version"}, "error: --timeout must not be negative", {"version"}},
      {{"--timeout", "abc", "version"},
       "error: invalid argument \"abc\" for \"--timeout\" flag: invalid duration \"abc\"",
       {"version"}},
      {{"help", "nosuch"}, "error: unknown help topic \"nosuch\"", {"help"}},
      // A mistyped word under a group is no more a success than one under the root.
      {{"keys", "bogus"}, "error: unknown command \"bogus\" for \"larkspan keys\"", {"keys"}},
      {{"webhooks", "deliveries", "lst"},
       "error: unknown command \"lst\" for \"larkspan webhooks deliveries\"\n\nDid you mean "
       "this?\n\tlist",
       {"webhooks", "deliveries"}},
  };
  for (auto& c : cases) {
    auto r = testsupport::larkspan(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.firstLine;
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, so a stray note fails too. Despite its name,
    // firstLine can span lines: the "lst" case carries its suggestion in it.
    EXPECT_EQ(r.err, c.firstLine + "\n\n" + usageOf(c.usageOf));
  }
}

TEST(Root, JsonReportIsOneLineThenUsage) {
  auto r = testsupport::larkspan({"--output", "json", "bogus"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "{\"error\":{\"code\":\"usage\",\"message\":\"unknown command \\\"bogus\\\" for "
            "\\\"larkspan\\\"\",\"exit\":2}}\n\n" +
                usageOf({}));
}

// Zero is the boundary of the --timeout check: -1s ends with exit 2 above, while a bare 0, with no
// unit, must parse and let the command run.
TEST(Root, ZeroTimeoutIsAccepted) {
  auto r = testsupport::larkspan({"--timeout", "0", "version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kVersion + "\n");
}

TEST(Builtins, HelpEqualsTheHelpFlag) {
  auto viaHelp = testsupport::larkspan({"help", "version"});
  EXPECT_EQ(viaHelp.exitCode, 0);
  EXPECT_EQ(viaHelp.out, testsupport::larkspan({"version", "--help"}).out);
  EXPECT_EQ(testsupport::larkspan({"help"}).out, testsupport::larkspan({}).out);
}

// A bundle of shorthands whose last letter takes a value takes the next word, wherever the
// bundle stands.
TEST(Root, ShorthandBundlesBeforeTheCommandWord) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-qo", "json", "version"},
                                        {"version", "-qo", "json"},
                                        {"-yo", "json", "version"}}) {
    auto r = testsupport::larkspan(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "");
  }
  // The loop checks only exit codes and standard error; this shows that "json" really became the
  // value of -o. It uses the -y bundle because -q prints the bare version even with JSON asked
  // for.
  EXPECT_TRUE(
      testsupport::larkspan({"-yo", "json", "version"}).out.starts_with("{\n  \"version\": "));
}

TEST(Builtins, VersionInEveryOutputMode) {
  EXPECT_EQ(testsupport::larkspan({"version"}).out, kVersion + "\n");
  EXPECT_EQ(testsupport::larkspan({"version", "-q", "-o", "json"}).out, kVersion + "\n");
  auto json = testsupport::larkspan({"version", "-ojson"});
  EXPECT_EQ(json.exitCode, 0);
  // Only the start of the document is compared, since the compiler's value depends on the build.
  EXPECT_TRUE(json.out.starts_with("{\n  \"version\": \"" + kVersion + "\",\n  \"compiler\": \""))
      << json.out;
  auto yaml = testsupport::larkspan({"version", "--output=yaml"});
  EXPECT_TRUE(yaml.out.starts_with("version: " + kVersion + "\ncompiler: ")) << yaml.out;
}

}  // namespace
