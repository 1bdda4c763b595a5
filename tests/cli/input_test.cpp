// What commands read from outside: files named on the command line, only regular files, opened
// without waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "input.hpp"
#include "support/process.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

TEST(RegularFile, OpensAFileAndRefusesAnythingElseWithoutWaiting) {
  testsupport::TempDir dir;
  const std::string file = dir.path() + "/capture.json";
  std::ofstream(file) << "12345";
  // No writer: a plain open() of it would wait for one.
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::string path;
    std::string refusal;  // empty: opened
  };
  const Row rows[] = {
      {file, ""},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.path(), "not a regular file"},
      {dir.path() + "/missing", "No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    auto opened = RegularFile::open(row.path);
    if (!row.refusal.empty()) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), row.refusal);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->size(), 5u);
    // Reads wait again, as on any file.
    EXPECT_EQ(::fcntl(opened->fd(), F_GETFL) & O_NONBLOCK, 0);
    char buf[8];
    EXPECT_EQ(::read(opened->fd(), buf, sizeof buf), 5);
  }
}

}  // namespace
