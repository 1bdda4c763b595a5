// The process helpers every end-to-end test stands on.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "support/gateway.hpp"
#include "support/process.hpp"

namespace {

using testsupport::run;

// Checks the helpers that run child processes for other tests: the environment a child gets, its
// input and output, its exit codes, its time limit and a port that refuses connections. Common
// command-line programs serve as the children, so an outcome can be read from their output or exit
// status.
TEST(TestSupport, RunsWithAMinimalEnvironment) {
  setenv("LARKSPAN_API_KEY", "leaked", 1);
  setenv("NO_COLOR", "1", 1);
  testsupport::RunOptions options;
  options.env = {{"LARKSPAN_TENANT", "acme"}};
  testsupport::RunResult r = run("env", {}, options);
  unsetenv("LARKSPAN_API_KEY");
  unsetenv("NO_COLOR");

  EXPECT_EQ(r.exitCode, 0);
  // The newline in front ties the match to the start of a line, so a variable whose name merely
  // ends in LANG does not satisfy it.
  EXPECT_NE(r.out.find("\nLANG=C.UTF-8\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LARKSPAN_TENANT=acme\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("LARKSPAN_API_KEY"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("NO_COLOR"), std::string::npos) << r.out;
  std::size_t home = r.out.find("HOME=");
  ASSERT_NE(home, std::string::npos);
  // Skips the five characters of "HOME=" and takes the rest of that line.
  std::string homePath = r.out.substr(home + 5, r.out.find('\n', home) - home - 5);
  EXPECT_FALSE(std::filesystem::exists(homePath)) << "the temporary home is removed";
}

TEST(TestSupport, PassesStdinAndCollectsBothStreams) {
  testsupport::RunOptions withInput;
  withInput.stdinText = "hello\n";
  EXPECT_EQ(run("cat", {}, withInput).out, "hello\n");
  EXPECT_EQ(run("cat", {}).out, "") << "stdin is /dev/null";
  // A million bytes is more than a pipe holds by default, so run has to read while the child is
  // still writing, or both would wait forever.
  EXPECT_EQ(run("head", {"-c", "1000000", "/dev/zero"}).out.size(), 1'000'000u);

  testsupport::RunResult failed = run("cat", {"/nonexistent"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.err.find("/nonexistent"), std::string::npos);
}

TEST(TestSupport, ChildStopsOnSignalWithTheSignalInItsExitCode) {
  testsupport::Child child("sleep", {"30"});
  child.signal(SIGTERM);
  // Follows the shell's convention: SIGTERM is 15, so the code is 143.
  EXPECT_EQ(child.wait().exitCode, 128 + SIGTERM);
}

void runPastItsTimeout() {
  testsupport::RunOptions options;
  options.timeout = std::chrono::milliseconds(200);
  run("sleep", {"30"}, options);
}

TEST(TestSupport, KillsARunPastItsTimeoutAndFailsTheTest) {
  // The macro catches the failure that run reports and fails if there is none. The 200 ms in the
  // text comes from the timeout set above.
  EXPECT_NONFATAL_FAILURE(runPastItsTimeout(), "did not finish within 200 ms");
}

TEST(TestSupport, ClosedPortRefusesConnections) {
  testsupport::RunResult r = run("curl", {"-sS", testsupport::closedPortURL() + "/v1/ping"});
  EXPECT_EQ(r.exitCode, 7) << r.err;  // curl: failed to connect
}

}  // namespace
