// Where `verify` and `webhooks listen` take the signing secret from: --secret, --secret-file
// or LARKSPAN_WEBHOOK_SECRET, flags first, and what a secret file may be.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "errors/errors.hpp"
#include "in_process.hpp"
#include "larkspan/verify.hpp"
#include "receiver/signing_secret.hpp"
#include "support/process.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

// One set of sources and its outcome. An exit of 0 means that secrets is compared, in order; with
// another exit, message and the exit code are.
struct SourceCase {
  std::string name;
  std::vector<std::string> flags;
  std::vector<std::string> files;  // names inside the test's folder
  std::string variable;
  std::vector<std::string> secrets;  // empty: an error
  int exit = 0;
  std::string message;  // a part of the error
};

TEST(SigningSecret, FlagsFirstThenTheVariable) {
  testsupport::TempDir dir;
  // Binary mode writes the bytes as given, which the rows about LF and CRLF depend on.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() + "/" + name, std::ios::binary) << text;
  };
  write("plain", "whs_plain");
  write("newline", "whs_newline\n");
  write("crlf", "whs_crlf\r\n");
  write("two-newlines", "whs_two\n\n");
  write("empty", "");
  write("only-newline", "\n");
  // Four bytes over the limit, because the prefix comes on top of kMaxSecretFile characters.
  write("large", "whs_" + std::string(kMaxSecretFile, 'x'));
  // Exactly at the limit with its newline counted. The size is judged on the file as it stands,
  // before the newline is taken off.
  write("at-limit", std::string(kMaxSecretFile - 1, 'y') + "\n");
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/folder").c_str(), 0700), 0);

  const std::string required =
      "a signing secret is required: set LARKSPAN_WEBHOOK_SECRET, or pass --secret-file or "
      "--secret";
  // The variable loses blanks on both sides, while a file loses one final LF or CRLF and no more.
  // A source that is named but unusable ends in an error and does not fall back: an empty flag or
  // an empty file fails although the variable holds whs_var. Wrong use of the flags, or no secret
  // at all, gives exit 2, and trouble with a file gives 1.
  const std::vector<SourceCase> cases = {
      {"the flag", {"whs_flag"}, {}, "", {"whs_flag"}, 0, ""},
      {"the flag twice", {"whs_a", "whs_b"}, {}, "", {"whs_a", "whs_b"}, 0, ""},
      {"the variable, blanks aside", {}, {}, " whs_var\n", {"whs_var"}, 0, ""},
      {"the flag over the variable", {"whs_flag"}, {}, "whs_var", {"whs_flag"}, 0, ""},
      {"a file over the variable", {}, {"plain"}, "whs_var", {"whs_plain"}, 0, ""},
      {"a final newline is not the secret's", {}, {"newline"}, "", {"whs_newline"}, 0, ""},
      {"nor a final CRLF", {}, {"crlf"}, "", {"whs_crlf"}, 0, ""},
      {"only one newline goes", {}, {"two-newlines"}, "", {"whs_two\n"}, 0, ""},
      {"two files", {}, {"plain", "crlf"}, "", {"whs_plain", "whs_crlf"}, 0, ""},
      {"a file at the limit", {}, {"at-limit"}, "", {std::string(kMaxSecretFile - 1, 'y')}, 0, ""},
      {"nothing", {}, {}, "", {}, 2, required},
      {"a blank variable", {}, {}, "  ", {}, 2, required},
      {"both flags",
       {"whs_flag"},
       {"plain"},
       "",
       {},
       2,
       "--secret and --secret-file cannot be used together"},
      {"an empty flag", {""}, {}, "whs_var", {}, 2, "--secret must not be empty"},
      {"an empty file", {}, {"empty"}, "whs_var", {}, 1, "/empty: the file is empty"},
      {"a file of a newline", {}, {"only-newline"}, "", {}, 1, "the file is empty"},
      {"a file too large",
       {},
       {"large"},
       "",
       {},
       1,
       "/large: larger than 4 KiB, which no signing secret is"},
      {"a FIFO, which would block", {}, {"fifo"}, "", {}, 1, "/fifo: not a regular file"},
      {"a folder", {}, {"folder"}, "", {}, 1, "/folder: not a regular file"},
      {"no such file", {}, {"missing"}, "", {}, 1, "/missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> files;
    for (const auto& f : c.files) files.push_back(dir.path() + "/" + f);
    auto got = signingSecrets(c.flags, files, c.variable);
    if (c.exit == 0) {
      // Stops before the result is read, since a failed one holds no list.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.secrets) << c.name;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    const std::string message = got.error().message();
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(exitCodeFor(got.error()), c.exit) << c.name << ": " << message;
    // A file's contents never reach a report.
    EXPECT_EQ(message.find("whs_"), std::string::npos) << c.name << ": " << message;
  }
}

// verify takes the secret from each source as listen does.
TEST(SigningSecret, VerifyTakesItFromTheVariableOrAFile) {
  // The same instant goes into the signature and into the app's clock below, so the outcome does
  // not depend on the day the test runs.
  constexpr std::int64_t now = 1756900000;
  const std::string secret = "whs_from_elsewhere";
  const std::string body = R"({"id":"evt_s","type":"test.event","created":1756900000})";
  // Signs the very string that is written to the body file. A single byte of difference, such as
  // an added newline, would make the check fail.
  const std::string sig = "t=" + std::to_string(now) + ",v1=" + Sign(secret, now, body).value();
  testsupport::TempDir dir;
  const std::string bodyFile = dir.path() + "/body", secretFile = dir.path() + "/secret";
  std::ofstream(bodyFile, std::ios::binary) << body;
  // The file ends in a newline that the signing secret did not have, so the run that reads it
  // passes only if the newline is taken off.
  std::ofstream(secretFile) << secret << "\n";
  auto run = [&](std::vector<std::string> args, clitest::Env env) {
    // The shared arguments go in front, because the command's name must come before the flags of
    // each run.
    args.insert(args.begin(), {"verify", "--raw", "--file", bodyFile, "--header",
                               "LarkSpan-Signature: " + sig, "-q"});
    // The hook receives the app before the command does its work, which is the chance to replace
    // its clock.
    return clitest::runMain(std::move(args), std::move(env), [&](command::Command&, cli::app& a) {
      a.now = [&] { return timeFromUnix(now); };
    });
  };
  auto fromVariable = run({}, {{"LARKSPAN_WEBHOOK_SECRET", secret}});
  EXPECT_EQ(fromVariable.code, 0) << fromVariable.err;
  EXPECT_EQ(fromVariable.out, "evt_s\n");
  // The variable holds a wrong secret, so exit 0 shows that the file was used.
  auto fromFile = run({"--secret-file", secretFile}, {{"LARKSPAN_WEBHOOK_SECRET", "whs_wrong"}});
  EXPECT_EQ(fromFile.code, 0) << fromFile.err;
  // The reverse: the right secret is in the variable, yet the wrong flag decides and the signature
  // fails with 9. The variable is not tried as a second chance.
  auto flagWins = run({"--secret", "whs_wrong"}, {{"LARKSPAN_WEBHOOK_SECRET", secret}});
  EXPECT_EQ(flagWins.code, 9) << flagWins.err;
}

}  // namespace
