/*
 * Waits for input with poll() on two descriptors, the input's and the cancellation's, and checks a
 * file's kind before handing it out. open() is openIfPresent() with absence turned into an error;
 * readAll() then consumes the descriptor from its current offset.
 */
#include "platform/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace larkspan::cli {

InputReader::InputReader(const Context& ctx, command::Input& in)
    : ctx_(ctx), in_(in), cancel_(ctx) {}

Result<std::size_t> InputReader::read(char* buf, std::size_t n) {
  auto cancelled = [&]() -> Err {
    if (Err e = ctx_.err()) return e;
    if (interruptPending()) return Canceled();
    return nullptr;
  };
  for (;;) {
    if (Err e = cancelled()) return fail(e);
    if (in_.fd() >= 0) {
      pollfd fds[2] = {{in_.fd(), POLLIN, 0}, {cancel_.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return fail(newError(std::strerror(errno)));
      }
      // Cancellation wins over data that became ready at the same time.
      if (fds[1].revents) continue;  // cancelled: said at the top
    }
    // Ready (data, an end, or an error the read reports): this read does not wait.
    const long got = in_.read(buf, n);
    if (got < 0) {
      if (errno == EAGAIN) continue;
      return fail(newError(std::strerror(errno)));
    }
    if (got == 0) {
      if (Err e = cancelled()) return fail(e);
    }
    return static_cast<std::size_t>(got);
  }
}

Result<RegularFile> RegularFile::open(const std::string& path) {
  auto file = openIfPresent(path);
  if (!file) return fail(file.error());
  if (!*file) return fail(newError(std::strerror(ENOENT)));
  return std::move(**file);
}

Result<std::optional<RegularFile>> RegularFile::openIfPresent(const std::string& path) {
  // O_NOCTTY keeps a terminal at this path from becoming the controlling one before fstat turns it
  // away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) return fail(newError(std::strerror(errno)));
  // Owns the descriptor from here, so the failing returns below close it.
  RegularFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(newError(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(newError("not a regular file"));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(newError(std::strerror(errno)));
  }
  file.size_ = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return std::optional<RegularFile>(std::move(file));
}

Result<std::string> RegularFile::readAll(std::size_t limit, const Err& tooLarge) {
  // Refuses before reading, which also bounds the reserve by `limit`.
  if (size_ > limit) return fail(tooLarge);
  std::string data;
  data.reserve(size_);
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(newError(std::strerror(errno)));
    if (n == 0) return data;
    // Cannot wrap, as `data` never outgrows `limit`: with a limit of 10 and 8 bytes held, 2 more
    // are kept and 3 are refused.
    if (static_cast<std::size_t>(n) > limit - data.size()) return fail(tooLarge);
    data.append(buf, static_cast<std::size_t>(n));
  }
}

// The source keeps -1, so its destructor skips the close and the descriptor is closed once.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace larkspan::cli
