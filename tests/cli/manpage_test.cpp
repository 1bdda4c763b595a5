// Manual pages rendered from a small tree: roff's special characters never become requests.
#include <gtest/gtest.h>

#include "manpage.hpp"

using command::Args;
using command::Command;
using larkspan::cli::manPages;
using larkspan::cli::roffEscape;

namespace {

TEST(ManPage, EscapesWhatRoffWouldRead) {
  struct Case {
    std::string text, want;
  };
  Case cases[] = {
      {"plain - text", "plain - text"},
      {"a \\n backslash", "a \\en backslash"},
      {".SH not a request", "\\&.SH not a request"},
      {"'br not either", "\\&'br not either"},
  };
  for (const auto& c : cases) EXPECT_EQ(roffEscape(c.text), c.want) << c.text;
}

TEST(ManPage, PagesFollowTheTree) {
  auto root = std::make_unique<Command>();
  root->use = "tool";
  root->shortText = "The tool";
  auto list = std::make_unique<Command>();
  list->use = "list <id>";
  list->shortText = "List";
  list->longText = "Prose line.\n.dangerous\n\n  code \\d\n\nMore.";
  list->example = "  # One\n  tool list x";
  list->run = [](Command&, const Args&) { return larkspan::Err(); };
  auto hidden = std::make_unique<Command>();
  hidden->use = "ghost";
  hidden->hidden = true;
  hidden->run = list->run;
  root->add(std::move(list));
  root->add(std::move(hidden));
  root->initDefaultFlagsTree();

  auto pages = manPages(*root, "1.2.3");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].fileName, "tool.1");
  EXPECT_EQ(pages[1].fileName, "tool-list.1");
  const std::string& text = pages[1].text;
  EXPECT_TRUE(
      text.starts_with(".TH \"TOOL-LIST\" 1 \"\" \"larkspan 1.2.3\"\n.SH NAME\n"
                       "tool-list \\- List\n"))
      << text;
  EXPECT_NE(text.find(".PP\nProse line.\n\\&.dangerous\n.PP\n.RS 4\n.nf\ncode \\ed\n.fi\n.RE\n"
                      ".PP\nMore.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(".SH EXAMPLES\n.RS 4\n.nf\n# One\ntool list x\n.fi\n.RE\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(".SH SEE ALSO\n\\fBtool\\fR(1)\n"), std::string::npos) << text;
}

}  // namespace
