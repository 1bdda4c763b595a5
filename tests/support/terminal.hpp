// A program at a pseudo-terminal, typed into the way a person would, for tests of what only an
// interactive session does (a shell's completion on Tab).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class Terminal {
 public:
  // Starts `program` with exactly `env` as its environment, at a terminal `columns` wide.
  Terminal(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env, int columns = 200);
  ~Terminal();  // SIGKILL and reap
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void type(const std::string& keys);
  // Reads until the output since the last call (or the start) contains `text`, and returns that
  // output; on timeout returns what came, without `text` (the caller's assertion then fails).
  std::string readUntil(const std::string& text,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
};

}  // namespace testsupport
