// Output that must not reach its stream before the command has succeeded (a walk of every page
// prints nothing when a later page fails), held so that a walk of any length runs in bounded
// memory: in memory up to a threshold, then in an unlinked temporary file that no other process
// can open and that disappears with the spool, whatever way the process ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "larkspan/errors.hpp"

namespace larkspan::cli {

class Spool {
 public:
  // `dir` is where the temporary file goes; `threshold` how many bytes stay in memory before it
  // is made (and how many gather between writes to it after that).
  Spool(std::string dir, std::size_t threshold);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Adds text at the end. A failure (no temporary file could be made, the disk is full) is
  // kept: the spool takes nothing more and error() reports it.
  void write(std::string_view text);
  Err error() const { return err_; }
  // Whether nothing has been written.
  bool empty() const { return size_ == 0; }

  // Everything written, in order, handed to `sink` in pieces of at most about a megabyte (a
  // piece may end anywhere); the first failure, the spool's or the sink's, ends it.
  Err replay(const std::function<Err(std::string_view)>& sink);

 private:
  Err spill();

  std::string dir_;
  std::size_t threshold_;
  std::string buf_;       // the text not yet in the file
  int fd_ = -1;           // the temporary file, once made
  std::size_t size_ = 0;  // bytes written in all
  Err err_;
};

}  // namespace larkspan::cli
