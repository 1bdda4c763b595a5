#include "file_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace larkspan {

namespace {

struct openFile {
  int fd = -1;
  ~openFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The system's reason stays reachable as the cause, for callers that name the file themselves.
Err errnoError(std::string_view what, int code) {
  std::string reason = std::strerror(code);
  return wrapError(std::string(what) + ": " + reason, newError(reason));
}

}  // namespace

Result<BodySource> fileBody(const std::string& path) {
  auto file = std::make_shared<openFile>();
  // Without waiting: a FIFO with no writer would hold a plain open() until one comes, which no
  // cancellation reaches. Only a regular file is read, so the wait never comes later either.
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file->fd < 0) return fail(errnoError("open " + quote(path), errno));
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return fail(errnoError("stat " + quote(path), errno));
  if (!S_ISREG(st.st_mode)) return fail(newError(quote(path) + " is not a regular file"));
  const int flags = ::fcntl(file->fd, F_GETFL);
  if (flags < 0 || ::fcntl(file->fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(errnoError("open " + quote(path), errno));
  }
  BodySource src;
  src.length = static_cast<std::uint64_t>(st.st_size);
  src.read = [file](std::uint64_t offset, char* buf, std::size_t n) -> Result<std::size_t> {
    for (;;) {
      ssize_t got = ::pread(file->fd, buf, n, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return fail(errnoError("read", errno));
    }
  };
  return src;
}

}  // namespace larkspan
