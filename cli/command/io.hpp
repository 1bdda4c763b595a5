// The streams a command tree reads and writes: a file descriptor of the process, or memory
// (tests, and the shell's own buffered output). Writes report failure as an error value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "larkspan/errors.hpp"

namespace command {

// Writes all of `text` to the descriptor, going on after interruptions by signals: 0 once all
// is written, else the errno of the write that failed.
int writeAll(int fd, std::string_view text);

class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `text`, or fails.
  virtual larkspan::Err write(std::string_view text) = 0;
  // The process's file descriptor behind the stream, or -1.
  virtual int fd() const { return -1; }
};

class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  larkspan::Err write(std::string_view text) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};

class BufferOutput final : public Output {
 public:
  larkspan::Err write(std::string_view text) override {
    data_.append(text);
    return nullptr;
  }
  const std::string& str() const { return data_; }
  void clear() { data_.clear(); }

 private:
  std::string data_;
};

class Input {
 public:
  virtual ~Input() = default;
  // Reads up to n bytes: the count read, 0 at the end, -1 on failure.
  virtual long read(char* buf, std::size_t n) = 0;
  virtual int fd() const { return -1; }
};

class FdInput final : public Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  long read(char* buf, std::size_t n) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};

class StringInput final : public Input {
 public:
  explicit StringInput(std::string data) : data_(std::move(data)) {}
  long read(char* buf, std::size_t n) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace command
