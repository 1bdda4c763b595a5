/*
 * Moves bytes between descriptors or memory and the callers' buffers, retrying calls that a signal
 * interrupts.
 */
#include "command/io.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace command {

int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may accept only part of the text; the loop continues with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

larkspan::Err FdOutput::write(std::string_view text) {
  if (int code = writeAll(fd_, text)) {
    return larkspan::newError(std::string("write: ") + std::strerror(code));
  }
  return nullptr;
}

long FdInput::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

long StringInput::read(char* buf, std::size_t n) {
  // At the end this is 0, which callers read as end of input.
  std::size_t k = std::min(n, data_.size() - pos_);
  data_.copy(buf, k, pos_);
  pos_ += k;
  return static_cast<long>(k);
}

}  // namespace command
