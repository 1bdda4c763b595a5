// What a command reads from outside: its standard input, read so that Ctrl-C ends the wait at
// once, and the files its flags name, opened without waiting and only when they are files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "command/io.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "platform/signals.hpp"

namespace larkspan::cli {

// Reads a command's input (a terminal, a pipe, a file) waiting for it and for the run's
// cancellation together, so an interrupt ends a read that would otherwise wait for a writer
// without end. An input that is no descriptor (a test's memory) is read as it is.
class InputReader {
 public:
  InputReader(const Context& ctx, command::Input& in);

  // Up to `n` bytes; 0 at the end. Canceled() when the run was cancelled first, and also at an
  // end that came with an interrupt (a Ctrl-C ends the writer of a pipe as well, and its end is
  // no input); a failed read is errno's text.
  Result<std::size_t> read(char* buf, std::size_t n);

 private:
  Context ctx_;
  command::Input& in_;
  CancelFd cancel_;
};

// A file the user named on the command line, open for reading. It was opened without waiting
// (a FIFO with no writer holds a plain open() until one comes, deaf to Ctrl-C) and it is a
// regular file: a device or a pipe can answer without end (/dev/zero), and a file is what every
// such flag asks for. Standard input, which a command may read instead, is not opened here.
class RegularFile {
 public:
  // The error is the reason alone (errno's text, or "not a regular file"): the caller names
  // the path in its own words.
  static Result<RegularFile> open(const std::string& path);
  // As open, but a file that does not exist is no file rather than an error.
  static Result<std::optional<RegularFile>> openIfPresent(const std::string& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  ~RegularFile();

  // Reads block again: the file is read as any file is.
  int fd() const { return fd_; }
  // The size when it was opened.
  std::size_t size() const { return size_; }
  // What is left of the file, when that is at most `limit` bytes, else `tooLarge`. The bound
  // holds for what is read, not for the size seen at the open: a file may grow meanwhile.
  Result<std::string> readAll(std::size_t limit, const Err& tooLarge);

 private:
  RegularFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace larkspan::cli
