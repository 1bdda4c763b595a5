// The key of a login read from standard input that is not a terminal: the first line, read in
// blocks, with a bound that ends hostile input at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/context.hpp"
#include "support/process.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

// Input that counts the reads made of it and how many bytes they took.
class CountingInput final : public command::Input {
 public:
  explicit CountingInput(std::string data) : data_(std::move(data)) {}
  long read(char* buf, std::size_t n) override {
    ++calls;
    std::size_t k = std::min(n, data_.size() - pos_);
    data_.copy(buf, k, pos_);
    pos_ += k;
    return static_cast<long>(k);
  }
  int calls = 0;
  std::size_t consumed() const { return pos_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

TEST(LoginKey, StandardInputIsReadInBlocksAndBounded) {
  const std::string tooLong = "the API key from standard input is longer than 4096 bytes";
  struct Case {
    const char* name;
    std::string input;
    std::string want;     // the key, when read
    std::string refusal;  // the message, when refused
  };
  Case cases[] = {
      {"the first line, trimmed", "  larkspan_test_abc \r\nsecond line\n", "larkspan_test_abc", ""},
      {"no final newline", "larkspan_test_abc", "larkspan_test_abc", ""},
      {"empty", "", "", ""},
      {"a line at the bound", std::string(4096, 'k') + "\n" + std::string(9000, 'x'),
       std::string(4096, 'k'), ""},
      {"a line over the bound", std::string(4097, 'k') + "\n", "", tooLong},
      {"10 MB of NUL bytes", std::string(10 << 20, '\0'), "", tooLong},
  };
  for (auto& c : cases) {
    app a;
    CountingInput in(c.input);
    auto key = a.readKey(in, Context::background());
    if (c.refusal.empty()) {
      ASSERT_TRUE(key) << c.name << ": " << key.error().message();
      EXPECT_EQ(*key, c.want) << c.name;
    } else {
      ASSERT_FALSE(key) << c.name;
      EXPECT_EQ(key.error().message(), c.refusal) << c.name;
      EXPECT_EQ(exitCodeFor(key.error()), 2) << c.name;
    }
    EXPECT_LE(in.calls, 6) << c.name << ": read in blocks, not byte by byte";
    EXPECT_LE(in.consumed(), 4097u + 1024u) << c.name << ": read no further than the bound";
  }
}

TEST(LoginKey, WhatFollowsTheLineOfAFileStaysUnread) {
  testsupport::TempDir dir;
  std::string path = dir.path() + "/key.txt";
  std::ofstream(path) << "larkspan_test_abc\nthe rest\n";
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  command::FdInput in(fd);
  app a;
  auto key = a.readKey(in, Context::background());
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*key, "larkspan_test_abc");
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 18);
  ::close(fd);
}

}  // namespace
