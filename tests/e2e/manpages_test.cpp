// The manual pages as the build writes them: one per command, each read by man without a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/process.hpp"

namespace {

const std::string kGenerator =
    (std::filesystem::path(LARKSPAN_BIN).parent_path() / "larkspan-man").string();

TEST(ManPages, OnePerCommandAndManReadsEachWithoutWarnings) {
  if (!std::filesystem::exists("/usr/bin/man")) GTEST_SKIP() << "man-db is not installed";
  testsupport::TempDir dir;
  std::string folder = dir.path() + "/man1";
  auto made = testsupport::run(kGenerator, {folder});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  std::set<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    pages.insert(entry.path().filename().string());
  }
  // The same commands as the reference's sections.
  auto reference = testsupport::larkspan({"docs", "generate", "--out", "-"});
  std::set<std::string> commands;
  for (auto at = reference.out.find("\n### "); at != std::string::npos;
       at = reference.out.find("\n### ", at + 1)) {
    std::string path = reference.out.substr(at + 5, reference.out.find('\n', at + 1) - at - 5);
    std::replace(path.begin(), path.end(), ' ', '-');
    commands.insert(path + ".1");
  }
  EXPECT_EQ(pages, commands);
  EXPECT_TRUE(pages.contains("larkspan.1"));
  EXPECT_TRUE(pages.contains("larkspan-webhooks-deliveries-replay-all.1"));

  testsupport::RunOptions o;
  o.env["MANWIDTH"] = "80";
  for (const auto& page : pages) {
    auto r = testsupport::run("man", {"--warnings", "-l", folder + "/" + page}, o);
    EXPECT_EQ(r.exitCode, 0) << page;
    EXPECT_EQ(r.err, "") << page;
    EXPECT_NE(r.out.find("SYNOPSIS"), std::string::npos) << page;
  }
}

}  // namespace
