// What commands read from outside: files named on the command line (only regular files, opened
// without waiting) and standard input, whose reads end with the run's cancellation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "in_process.hpp"
#include "platform/input.hpp"
#include "shared.hpp"
#include "support/process.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

TEST(RegularFile, OpensAFileAndRefusesAnythingElseWithoutWaiting) {
  testsupport::TempDir dir;
  const std::string file = dir.path() + "/capture.json";
  std::ofstream(file) << "12345";
  // No writer: a plain open() of it would wait for one.
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::string path;
    std::string refusal;  // empty: opened
  };
  const Row rows[] = {
      {file, ""},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.path(), "not a regular file"},
      {dir.path() + "/missing", "No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    auto opened = RegularFile::open(row.path);
    if (!row.refusal.empty()) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), row.refusal);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->size(), 5u);
    // Reads wait again, as on any file.
    EXPECT_EQ(::fcntl(opened->fd(), F_GETFL) & O_NONBLOCK, 0);
    char buf[8];
    EXPECT_EQ(::read(opened->fd(), buf, sizeof buf), 5);
  }
}

// A pipe whose writer is held open and never writes, or one whose writer has gone.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void endWriter() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

TEST(InputReader, ACancelledRunWaitsForNoInput) {
  Pipe idle;
  command::FdInput in(idle.fds[0]);
  Context ctx = Context::background().withCancel();
  ctx.cancel();
  char buf[16];
  auto got = InputReader(ctx, in).read(buf, sizeof buf);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), Canceled()));
}

// The same Ctrl-C that interrupts the program ends the writer of its pipe (`cat | larkspan
// verify`), and that end can come before the signal watcher has cancelled the run: an end
// that comes while an interrupt waits for the watcher is a cancellation, not an empty input.
TEST(InputReader, AnEndThatComesWithAnInterruptIsACancellation) {
  Pipe ended;
  ended.endWriter();
  command::FdInput in(ended.fds[0]);
  const Context ctx = Context::background();
  char buf[16];
  auto plain = InputReader(ctx, in).read(buf, sizeof buf);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, 0u);

  // Blocked in this thread and sent to it: pending, as for the watcher that has not taken it.
  sigset_t interrupt, saved;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &interrupt, &saved), 0);
  ASSERT_EQ(::pthread_kill(::pthread_self(), SIGINT), 0);
  auto interrupted = InputReader(ctx, in).read(buf, sizeof buf);
  const timespec now{0, 0};
  EXPECT_EQ(::sigtimedwait(&interrupt, nullptr, &now), SIGINT);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_FALSE(interrupted);
  EXPECT_TRUE(is(interrupted.error(), Canceled()));
}

// A run can end on an interrupt that the watcher has not taken yet (above). The watcher takes it
// as it goes, or unblocking it would end the process by the signal after the run's report,
// with 130 instead of the run's exit code.
TEST(SignalWatcher, TakesASignalThatEndedTheRunBeforeItGoes) {
  Context ctx = Context::background().withCancel();
  {
    SignalWatcher watcher(ctx);
    // Sent to this thread, it stays pending here, where the watcher's thread never takes it: as
    // a signal is in the moment before that thread wakes.
    ASSERT_EQ(::pthread_kill(::pthread_self(), SIGINT), 0);
    EXPECT_TRUE(interruptPending());
  }
  EXPECT_FALSE(interruptPending());
}

// Every command that reads its standard input reports a run cancelled while it reads as
// cancelled (exit 10), also when the input then ends: never as an empty input (a parse error
// or a missing key) nor as a no to its question.
TEST(CancelledRuns, AnInputReadWhenCtrlCComesIsACancelledRun) {
  auto saved = confirmIsTerminal;
  confirmIsTerminal = [](const command::Input&) { return true; };
  struct Row {
    std::vector<std::string> args;
    std::string report;
  };
  const Row rows[] = {
      {{"verify", "--secret", "whs_x"}, "error: read stdin: context canceled\n"},
      {{"verify", "--secret", "whs_x", "--raw", "--file", "-"},
       "error: read stdin: context canceled\n"},
      {{"auth", "login"}, "error: read API key from stdin: context canceled\n"},
      {{"keys", "revoke", "key_1"},
       "Revoke key key_1? Anything using it stops working now. [y/N] error: read the answer: "
       "context canceled\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testsupport::joined(row.args));
    Context ctx = Context::background().withCancel();
    ctx.cancel();
    auto r = clitest::runMain(row.args, {{"LARKSPAN_CONFIG_DIR", "/nonexistent"}}, {}, ctx);
    EXPECT_EQ(r.code, 10) << r.err;
    EXPECT_EQ(r.err, row.report);
    EXPECT_EQ(r.out, "");
  }
  confirmIsTerminal = saved;
}

}  // namespace
