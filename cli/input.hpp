// What a command reads from outside: the files its flags name, opened without waiting and only
// when they are files.
#pragma once

#include <cstddef>
#include <string>

#include "larkspan/errors.hpp"

namespace larkspan::cli {

// A file the user named on the command line, open for reading. It was opened without waiting
// (a FIFO with no writer holds a plain open() until one comes, deaf to Ctrl-C) and it is a
// regular file: a device or a pipe can answer without end (/dev/zero), and a file is what every
// such flag asks for. Standard input, which a command may read instead, is not opened here.
class RegularFile {
 public:
  // The error is the reason alone (errno's text, or "not a regular file"): the caller names
  // the path in its own words.
  static Result<RegularFile> open(const std::string& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  ~RegularFile();

  // Reads block again: the file is read as any file is.
  int fd() const { return fd_; }
  // The size when it was opened.
  std::size_t size() const { return size_; }

 private:
  RegularFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace larkspan::cli
