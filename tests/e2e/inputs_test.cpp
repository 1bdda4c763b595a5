// What the program reads from outside, through the real binary: files named on the command line
// that are no files (a FIFO with no writer, a device) are refused at once with their path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"

using testsupport::Gateway;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// Without the fix these runs wait for ever; the deadline only bounds that failure.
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

}  // namespace
