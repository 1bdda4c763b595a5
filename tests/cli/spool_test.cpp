// The spool: what goes in comes out, in order, from memory or from a file that has no name.
#include "output/spool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"

using larkspan::Err;
using larkspan::cli::Spool;

namespace {

std::string replayed(Spool& s) {
  std::string out;
  Err e = s.replay([&](std::string_view piece) -> Err {
    out.append(piece);
    return nullptr;
  });
  EXPECT_FALSE(e) << e.message();
  return out;
}

TEST(Spool, GivesBackEverythingInOrderWhereverItWaited) {
  std::string big(3 << 20, 'b');  // more than one piece of the read-back
  for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  struct Case {
    std::size_t threshold;
    std::vector<std::string> pieces;
  };
  Case cases[] = {
      {1 << 20, {"one\n", "two\n"}},     // memory only
      {0, {"one\n", "", "two\n"}},       // every piece straight to the file
      {5, {"abc", "def", "ghij", "k"}},  // pieces that cross the threshold
      {5, {"ab", "a piece larger than it", "c"}},
      {1000, {"head", big, "tail"}},
      {std::size_t{4} << 20, {big, big}},  // the file, then a tail in memory
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    Spool s(dir.path(), c.threshold);
    std::string all;
    for (const auto& p : c.pieces) {
      s.write(p);
      all += p;
    }
    EXPECT_FALSE(s.error());
    EXPECT_EQ(s.empty(), all.empty());
    EXPECT_TRUE(replayed(s) == all) << c.threshold;
    EXPECT_TRUE(replayed(s) == all) << "a second replay " << c.threshold;
    // The file, while it exists, has no name in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(Spool, AFolderThatCannotTakeTheFileIsAnErrorOnlyWhenNeeded) {
  testsupport::TempDir dir;
  const std::string missing = dir.path() + "/missing";
  Spool small(missing, 100);
  small.write("fits in memory\n");
  EXPECT_FALSE(small.error());
  EXPECT_EQ(replayed(small), "fits in memory\n");

  Spool spilled(missing, 4);
  spilled.write("past the threshold\n");
  spilled.write("and more\n");
  ASSERT_TRUE(spilled.error());
  EXPECT_EQ(spilled.error().message(), "cannot hold the output in a temporary file in \"" +
                                           missing + "\": create: No such file or directory");
  bool called = false;
  Err e = spilled.replay([&](std::string_view) -> Err {
    called = true;
    return nullptr;
  });
  EXPECT_TRUE(e);
  EXPECT_FALSE(called) << "nothing of a spool that failed is handed on";
}

TEST(Spool, TheSinksFailureEndsTheReplay) {
  testsupport::TempDir dir;
  Spool s(dir.path(), 0);
  s.write(std::string(3 << 20, 'x'));
  int calls = 0;
  Err e = s.replay([&](std::string_view) -> Err {
    ++calls;
    return larkspan::newError("write: broken pipe");
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "write: broken pipe");
  EXPECT_EQ(calls, 1);
}

}  // namespace
