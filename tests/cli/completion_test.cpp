// The completion request answered from the real command tree, and the completion command.
#include <gtest/gtest.h>

#include "app.hpp"
#include "command/completion.hpp"
#include "in_process.hpp"
#include "stub_gateway.hpp"

using command::Args;
using larkspan::cli::Main;

namespace {

using Run = clitest::Outcome;
using clitest::runMain;

std::vector<std::string> valuesOf(const std::string& answer) {
  std::vector<std::string> values;
  std::size_t at = 0;
  while (at < answer.size()) {
    auto nl = answer.find('\n', at);
    std::string line = answer.substr(at, nl - at);
    at = nl + 1;
    if (!line.starts_with(":")) values.push_back(line.substr(0, line.find('\t')));
  }
  return values;
}

TEST(CompletionRequest, AnswersFromTheTree) {
  struct Case {
    Args words;  // after __complete; the last is the word under the cursor
    std::vector<std::string> values;
    std::string last;  // the directive line
  };
  Case cases[] = {
      {{"webhooks", "deliveries", "replay-all", "--fr"}, {"--from"}, ":1"},
      {{"webhooks", "deliveries", "re"}, {"replay", "replay-all"}, ":1"},
      {{"completion", ""}, {"bash", "zsh", "fish", "powershell"}, ":1"},
      {{"completion", "bash", ""}, {}, ":1"},
      // The value of a flag: its values, or the shell's file names.
      {{"--output", ""}, {"table", "json", "yaml"}, ":1"},
      {{"-qo", "y"}, {"yaml"}, ":1"},
      {{"--output=j"}, {"--output=json"}, ":1"},
      {{"docs", "generate", "--out", ""}, {}, ":0"},
      // Flags already given are not offered again; values taken by flags are not words.
      {{"--output", "webhooks", "ver"}, {"verify", "version"}, ":1"},
      {{"docs", "check", "--file", "x", "--fi"}, {}, ":1"},
      {{"-q", "ping", "--q"}, {}, ":1"},
      {{"messages", "reply", "--text", "hi", "--tex"}, {}, ":1"},
      // ... unless they may be given again.
      {{"messages", "reply", "--attachment", "image=@a.png", "--att"}, {"--attachment"}, ":1"},
      {{"webhooks", "listen", "--secret", "whs_1", "--sec"}, {"--secret", "--secret-file"}, ":1"},
      {{"webhooks", "create", "--events", "test.event", "--ev"}, {"--events"}, ":1"},
      {{"webhooks", "deliveries", "replay-all", "--status", "failed", "--sta"}, {"--status"}, ":1"},
      {{"ping", "-"},
       {"--api-key", "--base-url", "--help", "-h", "--no-color", "--output", "-o", "--profile",
        "--quiet", "-q", "--timeout", "--tenant", "--yes", "-y"},
       ":1"},
      // help completes command paths; the request command is never offered.
      {{"help", "webhooks", "deliveries", "replay-"}, {"replay-all"}, ":1"},
      {{"__"}, {}, ":1"},
      // Nothing after "--" is a flag.
      {{"verify", "--", "--fi"}, {}, ":1"},
  };
  for (const auto& c : cases) {
    Args line{"__complete"};
    line.insert(line.end(), c.words.begin(), c.words.end());
    auto r = runMain(line);
    std::string words;
    for (const auto& w : c.words) words += "[" + w + "]";
    EXPECT_EQ(r.code, 0) << words;
    EXPECT_EQ(r.err, "") << words;
    auto got = valuesOf(r.out);
    auto want = c.values;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << words;
    EXPECT_TRUE(r.out.ends_with(c.last + "\n")) << words << r.out;
  }
}

TEST(CompletionRequest, DescribesWithShortTextsAndFlagHelp) {
  auto r = runMain({"__complete", "webhooks", ""});
  EXPECT_NE(r.out.find("deliveries\tInspect and replay an endpoint's deliveries\n"),
            std::string::npos)
      << r.out;
  r = runMain({"__complete", "version", "--ou"});
  EXPECT_EQ(r.out, "--output\toutput format: table, json or yaml\n:1\n");
}

TEST(CompletionRequest, NeverFailsNorWritesAnError) {
  const Args lines[] = {
      {"__complete"},
      {"__complete", "--timeout", "abc", "--bogus", ""},
      {"__complete", "--output", "JSON", "bogus", "words", "--help", ""},
      {"__complete", "--version", "-h", ""},
      {"__complete", "webhooks", "get", "a", "b", "c", "--"},
  };
  for (const auto& line : lines) {
    auto r = runMain(line);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(":1\n") || r.out.ends_with(":0\n")) << r.out;
  }
}

// Ids offered from the gateway's lists: what a shell could not insert as it is, or what has
// nothing left to do, is not offered, and a description names what is there and nothing else.
TEST(IdCompletion, OffersOnlyUsableIdsWithPlainDescriptions) {
  struct Case {
    const char* name;
    std::string route;
    std::string data;
    Args words;  // after __complete
    std::string answer;
  };
  const Case cases[] = {
      {"revoked keys have nothing left to revoke",
       "GET /v1/keys",
       R"({"keys":[{"id":"key_1","prefix":"larkspan_test_ab","label":"ci","status":"active"},)"
       R"({"id":"key_2","prefix":"larkspan_test_cd","label":"","status":"revoked"},)"
       R"({"id":"key_3","prefix":"larkspan_test_ef","label":"","status":"active"}]})",
       {"keys", "revoke", ""},
       "key_1\tlarkspan_test_ab, ci\nkey_3\tlarkspan_test_ef\n:1\n"},
      {"a word the shell would expand is left out",
       "GET /v1/webhooks",
       R"({"endpoints":[{"id":"we_$HOME","url":"https://a.test/"},{"id":"we_`id`","url":"x"},)"
       R"({"id":"we_1","url":"https://b.test/"}]})",
       {"webhooks", "get", ""},
       "we_1\thttps://b.test/\n:1\n"},
      {"an empty name leaves no blank at the start",
       "GET /v1/conversations?limit=50",
       R"({"conversations":[)"
       R"({"id":"ig#1#2","platform":"instagram","participant_id":"p2","participant_handle":""},)"
       R"({"id":"ig#1#3","platform":"instagram","participant_id":""},)"
       R"({"id":"ig#1#4","platform":"instagram","participant_id":"p4",)"
       R"("participant_handle":"Li Lei","participant_username":""},)"
       R"({"id":"ig#1#5","platform":"instagram","participant_id":"p5",)"
       R"("participant_handle":"Li Lei","participant_username":"li.lei"}],"next_cursor":""})",
       {"conversations", "get", ""},
       "ig#1#2\tp2 on instagram\nig#1#3\tinstagram\nig#1#4\tLi Lei on instagram\n"
       "ig#1#5\t@li.lei on instagram\n:1\n"},
      {"an account without a handle",
       "GET /v1/accounts",
       R"({"accounts":[{"account_key":"instagram#178","platform":"instagram","handle":""},)"
       R"({"account_key":"messenger#9","platform":"messenger","handle":"shop"}]})",
       {"accounts", "disconnect", ""},
       "instagram#178\tinstagram\nmessenger#9\tshop on messenger\n:1\n"},
  };
  for (const auto& c : cases) {
    stub::Gateway gw({{c.route, stub::Gateway::ok(c.data)}});
    Args line{"__complete"};
    line.insert(line.end(), c.words.begin(), c.words.end());
    auto r = gw.run(line);
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out, c.answer) << c.name;
  }
}

TEST(CompletionCommand, PrintsEachShellsScript) {
  struct Case {
    std::string shell;
    std::vector<std::string> has;
  };
  Case cases[] = {
      {"bash", {"complete -F __larkspan_complete larkspan", "__complete"}},
      {"zsh", {"#compdef larkspan", "compdef _larkspan larkspan", "_describe"}},
      {"fish", {"complete -c larkspan -f -a '(__larkspan_complete)'", "__complete"}},
      {"powershell",
       {"Register-ArgumentCompleter -Native -CommandName 'larkspan'", "__complete",
        "[System.Management.Automation.CompletionResult]::new($value, $value, 'ParameterValue', "
        "$desc)"}},
  };
  for (const auto& c : cases) {
    auto r = runMain({"completion", c.shell});
    EXPECT_EQ(r.code, 0) << c.shell;
    EXPECT_EQ(r.err, "");
    for (const auto& h : c.has) EXPECT_NE(r.out.find(h), std::string::npos) << c.shell << h;
  }
}

TEST(CompletionCommand, RefusesOtherShellsAndCounts) {
  auto r = runMain({"completion", "Bash"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with(
      "error: unknown shell \"Bash\": use bash, zsh, fish or powershell\n\nUsage:\n"))
      << r.err;
  r = runMain({"completion"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("error: larkspan completion takes 1 argument(s): shell\n"))
      << r.err;
}

}  // namespace
