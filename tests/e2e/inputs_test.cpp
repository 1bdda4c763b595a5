// What the program reads from outside, through the real binary: files named on the command line
// that are no files (a FIFO with no writer, a device) are refused at once with their path, and
// an interrupt ends a run that waits for its standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"

using testsupport::Gateway;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// Without the fixes these runs wait for ever; the deadline only bounds that failure.
constexpr std::chrono::milliseconds kDeadline{10000};

TEST(NamedFiles, OnlyARegularFileIsOpenedAndNothingWaitsForAWriter) {
  Gateway gw;
  testsupport::Cli cli(gw.baseURL(), gw.apiKey());
  cli.opts.timeout = kDeadline;
  TempDir dir;
  const std::string fifo = dir.path() + "/photo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string conv = "--conversation=ig#1#2";
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string report;
  };
  const Row rows[] = {
      {{"verify", "--secret", "whs_x", "--file", fifo},
       1,
       "error: open " + fifo + ": not a regular file\n"},
      {{"verify", "--secret", "whs_x", "--raw", "--file", "/dev/zero"},
       1,
       "error: open /dev/zero: not a regular file\n"},
      {{"attachments", "upload", conv, "--file", fifo},
       2,
       "error: " + fifo + " is not a regular file\n"},
      {{"attachments", "upload", conv, "--file", "/dev/zero"},
       2,
       "error: /dev/zero is not a regular file\n"},
      {{"messages", "reply", conv, "--attachment", "image=@" + fifo},
       2,
       "error: " + fifo + " is not a regular file\n"},
      {{"messages", "human-agent", conv, "--actor", "Ann", "--attachment", "image=@" + fifo},
       2,
       "error: " + fifo + " is not a regular file\n"},
      {{"docs", "check", "--file", fifo},
       1,
       "error: " + fifo + ": not a regular file; run \"larkspan docs generate --out " + fifo +
           "\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testsupport::joined(row.args));
    RunResult r = cli.run(row.args);
    EXPECT_EQ(r.exitCode, row.code) << r.err;
    // A usage error goes on with a blank line and the usage.
    EXPECT_EQ(r.err.substr(0, row.report.size()), row.report);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(gw.requests().size(), 0u) << gw.requests().dump();
}

// Whether the process has its signal watcher: once it blocks SIGINT and SIGTERM a signal is
// the watcher's (one that comes before its thread runs waits for it), never the default action.
bool watchesSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("SigBlk:")) continue;
    const unsigned long long blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
    const unsigned long long both = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
    return (blocked & both) == both;
  }
  return false;
}

// A Ctrl-C (or a terminate signal) while a command waits for standard input that a writer
// keeps open without writing ends the run at once as a cancelled one; the first signal is
// enough.
TEST(Interrupts, EndAWaitForStandardInput) {
  testsupport::Cli cli(testsupport::closedPortURL());
  struct Row {
    std::vector<std::string> args;
    std::string report;
  };
  const Row rows[] = {
      {{"verify", "--secret", "whs_x"}, "error: read stdin: context canceled\n"},
      {{"verify", "--secret", "whs_x", "--raw", "--file", "-"},
       "error: read stdin: context canceled\n"},
      {{"auth", "login"}, "error: read API key from stdin: context canceled\n"},
  };
  for (int sig : {SIGINT, SIGTERM}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testsupport::joined(row.args) + " with signal " + std::to_string(sig));
      testsupport::RunOptions opts = cli.opts;
      opts.stdinText = "{";  // a start, and then nothing more
      opts.stdinStaysOpen = true;
      opts.timeout = kDeadline;
      testsupport::Child run(LARKSPAN_BIN, row.args, opts);
      for (int i = 0; i < 1000 && !watchesSignals(run.pid()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(watchesSignals(run.pid()));
      run.signal(sig);
      RunResult r = run.wait();
      EXPECT_EQ(r.exitCode, 10) << r.err;
      EXPECT_EQ(r.err, row.report);
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(std::ifstream(cli.configFile()).good()) << "a cancelled login wrote its profile";
}

}  // namespace
