/*
 * Starts programs with piped output and a minimal environment, and collects what they print and
 * how they exit. The Child constructor makes the pipes and spawns; from then on pump moves the
 * bytes, feeding stdin and filling two output buffers on the caller's thread. readLine and
 * readErrLine cut lines out of those buffers, while wait drains the rest, reaps the process and
 * turns its status into an exit code. reaped_ records that the pid is gone, so nothing signals or
 * waits for it again.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kTermGrace{5000};

// Variables a sanitizer build needs in every process it starts.
constexpr const char* kPassedThrough[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

std::vector<std::string> environmentFor(const RunOptions& opts, const std::string& home) {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
  env["LANG"] = "C.UTF-8";
  env["HOME"] = home;
  for (const char* name : kPassedThrough) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  // Applied last so that a test's own values win: LANG=C here replaces the C.UTF-8 set above.
  for (const auto& [name, value] : opts.env) env[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The result points into `strings`, which must outlive it and stay unchanged until the spawn; the
// closing null ends the array, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Close-on-exec keeps the parent's ends out of processes started elsewhere. A stray copy of a
// write end would keep its reader from ever seeing end of file.
void makePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
}

std::string errnoText(int error) {
  return std::system_category().message(error);
}

}  // namespace

// mkdtemp replaces the X's inside `pattern` itself, so after the call it holds the real folder
// name. An empty TMPDIR counts as unset.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/larkspan-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal here instead of throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const RunOptions& opts)
    : opts_(opts), program_(program) {
  // The temporary home is a member, so the folder lives as long as the Child and is removed after
  // the destructor has reaped the process.
  if (!opts_.env.contains("HOME")) home_.emplace();
  std::vector<std::string> env =
      environmentFor(opts_, home_ ? home_->path() : opts_.env.at("HOME"));
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());

  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
  if (opts_.stdinText) makePipe(inPipe);
  makePipe(outPipe);
  makePipe(errPipe);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (opts_.stdinText) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // Sockets of an in-process gateway and other tests' pipes must not reach the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A child that exits before reading all its input must not kill the test with SIGPIPE.
  static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  // Ignored signals survive exec: the child must start with default dispositions and nothing
  // blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argvp = pointers(argv);
  std::vector<char*> envp = pointers(env);
  // The PATH searched is the test process's own, not the one in opts.env.
  auto spawn = program.find('/') == std::string::npos ? posix_spawnp : posix_spawn;
  int error = spawn(&pid_, program.c_str(), &actions, &attr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  // The parent must drop the child's ends: while it holds a write end of stdout or stderr, read
  // never reports end of file and wait would run into its deadline.
  for (int fd : {inPipe[0], outPipe[1], errPipe[1]}) {
    if (fd >= 0) close(fd);
  }
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  // A constructor that throws gets no destructor call, so the pipes are closed by hand.
  // posix_spawn returns its error code, which is why errno is not used.
  if (error != 0) {
    closeFds();
    reaped_ = true;
    throw std::runtime_error("start " + program + ": " + errnoText(error));
  }
  // Without O_NONBLOCK, writing a large stdin text could block while the child itself is blocked
  // on a full stdout that nobody reads.
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  if (opts_.stdinText) {
    stdinLeft_ = *opts_.stdinText;
    // pump closes stdin after a write, and with empty text there is none, so the end of input has
    // to be given here.
    if (stdinLeft_.empty() && !opts_.stdinStaysOpen) {
      close(in_);
      in_ = -1;
    }
  }
}

Child::~Child() {
  if (!reaped_) {
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + kTermGrace;
    while (waitpid(pid_, &status_, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        break;
      }
      // Keeps draining while waiting, since a child blocked on a full pipe might not get to its
      // exit.
      pump(milliseconds(10));
    }
  }
  closeFds();
}

// One poll round: at most one write and one read per stream, so callers loop. A timeout or an
// interrupted poll returns true, and the caller checks its own deadline.
bool Child::pump(milliseconds timeout) {
  pollfd fds[3];
  nfds_t n = 0;
  for (int fd : {out_, err_}) {
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  }
  // Once the text is written, an open stdin is left out of the poll; it would be writable at once
  // each time and turn the wait into a busy loop.
  if (in_ >= 0 && !stdinLeft_.empty()) fds[n++] = {in_, POLLOUT, 0};
  if (n == 0) {
    // Nothing left to read: the caller only waits for the process to end.
    std::this_thread::sleep_for(timeout);
    return false;
  }
  if (poll(fds, n, static_cast<int>(timeout.count())) <= 0) return true;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    int fd = fds[i].fd;
    if (fd == in_) {
      ssize_t written = write(in_, stdinLeft_.data(), stdinLeft_.size());
      // A pipe may take just part of the text; the rest stays for the next round.
      if (written > 0) stdinLeft_.erase(0, static_cast<std::size_t>(written));
      // A child that stops reading early (EPIPE) simply gets no more input.
      if ((stdinLeft_.empty() && !opts_.stdinStaysOpen) || (written < 0 && errno != EAGAIN)) {
        close(in_);
        in_ = -1;
      }
      continue;
    }
    char buffer[65536];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      (fd == out_ ? outBuf_ : errBuf_).append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EAGAIN) {
      close(fd);
      (fd == out_ ? out_ : err_) = -1;
    }
  }
  return out_ >= 0 || err_ >= 0 || in_ >= 0;
}

std::optional<std::string> Child::readLine(milliseconds timeout) {
  return lineFrom(outBuf_, out_, timeout);
}

std::optional<std::string> Child::readErrLine(milliseconds timeout) {
  return lineFrom(errBuf_, err_, timeout);
}

// `fd` is a reference to out_ or err_ because pump sets that member to -1 at end of file, which
// ends this loop. The buffer is searched before the clock is checked, so a line already read is
// returned even with a zero timeout. Text without a newline stays in the buffer for wait.
std::optional<std::string> Child::lineFrom(std::string& buf, const int& fd, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    if (std::size_t nl = buf.find('\n'); nl != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (fd < 0 || left.count() <= 0) return std::nullopt;
    pump(left);
  }
}

void Child::signal(int sig) {
  // After reaping, the system may give the pid to another process, so it must not be signalled.
  if (!reaped_) kill(pid_, sig);
}

// Drains both outputs to their end, then reaps. A second call finds the process reaped and returns
// the same exit code with empty outputs.
RunResult Child::wait() {
  auto deadline = Clock::now() + opts_.timeout;
  bool killed = false;
  // Returns true when waiting should stop. The first expiry kills and allows 2 more seconds: with
  // a timeout of 30000 ms the kill comes at 30 s and the drain is given up at about 32 s. Both
  // loops share this state, so the process is killed and the failure reported once.
  auto killOnDeadline = [&] {
    if (Clock::now() < deadline) return false;
    if (killed) return true;  // something else holds the pipes open; give up on the rest
    ADD_FAILURE() << program_ << " did not finish within " << opts_.timeout.count()
                  << " ms; killed";
    kill(pid_, SIGKILL);
    killed = true;
    deadline = Clock::now() + milliseconds(2000);
    return false;
  };
  while ((out_ >= 0 || err_ >= 0) && !killOnDeadline()) {
    pump(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
  }
  // A process may close its output and still run.
  while (!reaped_) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
    } else if (killOnDeadline()) {
      waitpid(pid_, &status_, 0);
      reaped_ = true;
    } else {
      pump(milliseconds(10));
    }
  }
  closeFds();
  RunResult result;
  // A process ended by SIGTERM (15) gives 143, as a shell would report it.
  result.exitCode = WIFEXITED(status_)     ? WEXITSTATUS(status_)
                    : WIFSIGNALED(status_) ? 128 + WTERMSIG(status_)
                                           : -1;
  result.out = std::exchange(outBuf_, {});
  result.err = std::exchange(errBuf_, {});
  return result;
}

void Child::closeFds() {
  // Resetting to -1 lets the destructor call this again after wait without closing a number that
  // has since been reused.
  for (int* fd : {&in_, &out_, &err_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opts) {
  Child child(program, args, opts);
  return child.wait();
}

RunResult larkspan(const std::vector<std::string>& args, const RunOptions& opts) {
  return run(LARKSPAN_BIN, args, opts);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // "a\n\nb" gives "a" and an empty line; "b" has no newline and is dropped.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask removes the file type: a regular file's 0100644 becomes 0644. When stat fails, the
  // zeroed struct normally yields 0 and the test goes on, as EXPECT_EQ does not stop it.
  return st.st_mode & 07777;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that did not open leaves the stream failed, so the iterator is at its end at once.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  // Words are not quoted, so one that contains a space reads as two.
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

void PrintTo(const RunResult& r, std::ostream* os) {
  *os << "exit " << r.exitCode << ", stdout " << testing::PrintToString(r.out) << ", stderr "
      << testing::PrintToString(r.err);
}

}  // namespace testsupport
