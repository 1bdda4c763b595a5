// The manual pages as the build writes them: one per command, each read by man without a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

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
    // No word is broken at a line's end: a flag or a code with a typographic hyphen (U+2010)
    // inside cannot be copied.
    EXPECT_EQ(r.out.find("\u2010"), std::string::npos) << page << "\n" << r.out;
    // The sections of a command's manual page, in the usual order.
    std::size_t from = 0;
    for (const char* heading :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT", "FILES", "SEE ALSO"}) {
      auto at = r.out.find("\n" + std::string(heading) + "\n", from);
      EXPECT_NE(at, std::string::npos) << page << " lacks " << heading << " in order\n" << r.out;
      if (at != std::string::npos) from = at + 1;
    }
  }
}

// The exit codes the root help lists are larkspan(1)'s EXIT STATUS, and not a part of its
// DESCRIPTION.
TEST(ManPages, RootPageHasTheHelpsExitCodesInTheirOwnSection) {
  testsupport::TempDir dir;
  std::string folder = dir.path() + "/man1";
  auto made = testsupport::run(kGenerator, {folder});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::ifstream in(folder + "/larkspan.1");
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto exitStatus = page.find(".SH EXIT STATUS\n");
  ASSERT_NE(exitStatus, std::string::npos) << page;
  EXPECT_EQ(page.find("Exit codes:"), std::string::npos) << page;

  auto help = testsupport::larkspan({"--help"});
  auto table = help.out.find("Exit codes:\n");
  ASSERT_NE(table, std::string::npos) << help.out;
  std::istringstream rows(help.out.substr(table + 12, help.out.find("\n\n", table) - table - 12));
  int count = 0;
  for (std::string row; std::getline(rows, row); ++count) {
    // "  10  network error, ..."
    auto code = row.substr(2, row.find(' ', 2) - 2);
    auto meaning = row.substr(row.find_first_not_of(' ', 2 + code.size()));
    EXPECT_NE(page.find(".TP\n\\fB" + code + "\\fR\n" + meaning + "\n", exitStatus),
              std::string::npos)
        << row;
  }
  EXPECT_EQ(count, 11);
}

}  // namespace
