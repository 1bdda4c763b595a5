/*
 * Runs a program on a pseudo-terminal and exchanges bytes with it through one descriptor. The
 * constructor forks the child, type() writes its input, and readUntil() gathers its output in
 * pending_. Whatever follows a match stays there for the next call.
 */
#include "support/terminal.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace testsupport {

Terminal::Terminal(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, int columns) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // These pointers aim into the strings' own buffers, so both string vectors must be complete
  // first: growing one later could move its strings and leave the pointers dangling.
  std::vector<char*> argv, envp;
  for (auto& s : argStrings) argv.push_back(s.data());
  for (auto& s : envStrings) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  winsize size{};
  size.ws_row = 50;
  size.ws_col = static_cast<unsigned short>(columns);
  pid_ = forkpty(&fd_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "forkpty");
  if (pid_ == 0) {
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails; _exit keeps the forked copy from running the parent's exit
    // handlers or flushing its stdio buffers.
    _exit(127);
  }
}

Terminal::~Terminal() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

void Terminal::type(const std::string& keys) {
  std::string_view rest = keys;
  while (!rest.empty()) {
    ssize_t n = write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "write to terminal");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Terminal::readUntil(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searched before the clock is checked, so text already held is returned even with a zero
    // timeout.
    if (auto at = pending_.find(text); at != std::string::npos) {
      std::string got = pending_.substr(0, at + text.size());
      pending_.erase(0, at + text.size());
      return got;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::exchange(pending_, "");
    pollfd p{fd_, POLLIN, 0};
    // A timeout and an interrupting signal both loop back, where the time left is worked out
    // afresh.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return std::exchange(pending_, "");  // the program ended
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace testsupport
