// Manual pages in roff (man(7)) rendered from the command tree: larkspan(1) and one page per
// available command, named after its path (larkspan-webhooks-get.1). A build target writes them;
// they are not a command of the program.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/command.hpp"

namespace larkspan::cli {

struct manPage {
  std::string fileName;  // "larkspan-webhooks-get.1"
  std::string text;
};

// Every page of the tree under `root`, root first, in the reference's order. `programVersion` goes
// in each page's footer; there is no date, so a build renders the same bytes every time.
std::vector<manPage> manPages(const command::Command& root, std::string_view programVersion);

// Text safe to put in a roff line: backslashes escaped, and a leading dot or quote defused.
std::string roffEscape(std::string_view text);

}  // namespace larkspan::cli
