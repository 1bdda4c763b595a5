/*
 * Opens a path the user named and hands back a move-only owner of its descriptor. The type check
 * runs on the open descriptor, not the path, so it judges the very file that will be read.
 */
#include "input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace larkspan::cli {

Result<RegularFile> RegularFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(newError(std::strerror(errno)));
  // Owns fd from here, so every early return below closes it.
  RegularFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(newError(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(newError("not a regular file"));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(newError(std::strerror(errno)));
  }
  file.size_ = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return file;
}

// Leaves -1 behind, so the moved-from object's destructor closes nothing.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace larkspan::cli
