#include "platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include "app.hpp"
#include "platform/input.hpp"

namespace larkspan::cli {

bool isTerminal(const command::Output& stream) {
  return stream.fd() >= 0 && ::isatty(stream.fd()) == 1;
}

bool isTerminal(const command::Input& stream) {
  return stream.fd() >= 0 && ::isatty(stream.fd()) == 1;
}

namespace {

// Echo off for as long as it lives; the saved settings come back however the scope is left.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Keep the newline visible so the cursor moves on after Enter.
    quiet.c_lflag |= ECHONL;
    // TCSANOW, not TCSAFLUSH: a key typed (or pasted) right after the prompt must not be lost.
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

Result<std::string> readPasswordFromTerminal(int fd, const Context& ctx, command::Output& promptTo,
                                             std::string_view prompt) {
  EchoOff guard(fd);
  (void)promptTo.write(prompt);
  command::FdInput terminal(fd);
  InputReader reader(ctx, terminal);
  std::string line;
  for (;;) {
    char buf[256];
    auto n = reader.read(buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) return line;  // end of input: what was typed so far
    line.append(buf, *n);
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return line;
    }
  }
}

bool (*promptIsTerminal)(const command::Input& in) = isTerminal;
Result<std::string> (*readPassword)(int fd, const Context& ctx, command::Output& promptTo,
                                    std::string_view prompt) = readPasswordFromTerminal;

}  // namespace larkspan::cli
