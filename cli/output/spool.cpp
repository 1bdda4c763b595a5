// The spool: memory first, then an unlinked temporary file.
#include "output/spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "command/io.hpp"

namespace larkspan::cli {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

Err spoolError(std::string_view what, const std::string& dir, int code) {
  return errorf("cannot hold the output in a temporary file in %q: %s: %w",
                {dir, what, newError(std::strerror(code))});
}

// A file in `dir` that has no name, readable and writable by the user alone from the start.
// O_TMPFILE never gives it one; where the file system lacks it, a unique name is removed at
// once.
int openUnlinked(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += "larkspan-spool-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

}  // namespace

Spool::Spool(std::string dir, std::size_t threshold)
    : dir_(std::move(dir)), threshold_(threshold) {}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

Err Spool::spill() {
  if (fd_ < 0) {
    fd_ = openUnlinked(dir_);
    if (fd_ < 0) return spoolError("create", dir_, errno);
  }
  if (int code = command::writeAll(fd_, buf_)) return spoolError("write", dir_, code);
  buf_.clear();
  return nullptr;
}

void Spool::write(std::string_view text) {
  if (err_ || text.empty()) return;
  size_ += text.size();
  if (buf_.size() + text.size() > threshold_) {
    err_ = spill();
    if (err_) {
      std::string().swap(buf_);
      return;
    }
    // A piece larger than the whole buffer goes straight on.
    if (text.size() > threshold_) {
      if (int code = command::writeAll(fd_, text)) err_ = spoolError("write", dir_, code);
      return;
    }
  }
  // Grown by hand so that the buffer never takes more than the threshold: doubling would.
  const std::size_t need = buf_.size() + text.size();
  if (need > buf_.capacity())
    buf_.reserve(std::min(threshold_, std::max(need, 2 * buf_.capacity())));
  buf_.append(text);
}

Err Spool::replay(const std::function<Err(std::string_view)>& sink) {
  if (err_) return err_;
  if (fd_ >= 0) {
    std::string piece(kPiece, '\0');
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd_, piece.data(), piece.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return spoolError("read", dir_, errno);
      if (n == 0) break;
      at += n;
      if (Err e = sink(std::string_view(piece.data(), static_cast<std::size_t>(n)))) return e;
    }
  }
  for (std::size_t at = 0; at < buf_.size(); at += kPiece) {
    if (Err e = sink(std::string_view(buf_).substr(at, kPiece))) return e;
  }
  return nullptr;
}

}  // namespace larkspan::cli
