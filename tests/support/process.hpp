#pragma once

#include <sys/types.h>

#include <chrono>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exitCode = -1;  // 128+signal when killed by a signal
  std::string out, err;
};
// How a failed expectation shows a run: its exit code and both outputs, quoted.
void PrintTo(const RunResult& r, std::ostream* os);

struct RunOptions {
  // Set over a minimal base environment (PATH, LANG=C.UTF-8, HOME=a fresh temporary folder);
  // LARKSPAN_* and NO_COLOR of the test process never leak in.
  std::map<std::string, std::string> env;
  std::optional<std::string> stdinText;  // nullopt: stdin is /dev/null
  // With stdinText: the pipe stays open once the text is written, as a writer that has not
  // finished, until the process ends (the program waits for more).
  bool stdinStaysOpen = false;
  // For `run`, from the start; for `Child::wait`, from the call. After it the process is killed
  // and the test fails.
  std::chrono::milliseconds timeout{30000};
};

// Runs a program to its end without a shell; `program` without a "/" is looked up in PATH.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opts = {});
// Runs the larkspan binary of this build.
RunResult larkspan(const std::vector<std::string>& args, const RunOptions& opts = {});

// The lines of a program's output, each without its newline (text after the last one is
// dropped: a program's lines end with one).
std::vector<std::string> lines(const std::string& text);

// The permission bits of a file or folder (setuid, setgid and sticky included); a test
// failure when it cannot be read.
unsigned modeOf(const std::string& path);

// The bytes of a file; empty when it cannot be read.
std::string fileText(const std::string& path);

// A command line's words joined with spaces, for messages.
std::string joined(const std::vector<std::string>& args);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A background process, e.g. a gateway or a CLI run to be interrupted. Its stdout and stderr
// are drained whenever the test reads from it, so it never blocks on a full pipe while the
// test waits for a line.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const RunOptions& opts = {});
  ~Child();  // SIGTERM, then SIGKILL after a grace period, and reap
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // One line of its stdout without the newline; nullopt at end of output or after `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // The same for its stderr.
  std::optional<std::string> readErrLine(std::chrono::milliseconds timeout);
  void signal(int sig);
  // The remaining stdout and stderr and the exit code.
  RunResult wait();
  pid_t pid() const { return pid_; }

 private:
  // Reads what is there (waiting up to `timeout` for something); false when both pipes ended.
  bool pump(std::chrono::milliseconds timeout);
  std::optional<std::string> lineFrom(std::string& buf, const int& fd,
                                      std::chrono::milliseconds timeout);
  void closeFds();

  RunOptions opts_;
  std::optional<TempDir> home_;
  std::string program_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string stdinLeft_;
  std::string outBuf_, errBuf_;
};

}  // namespace testsupport
