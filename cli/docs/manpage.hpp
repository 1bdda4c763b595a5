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

// One entry of a section that lists terms: an exit code, a variable, a path.
struct manEntry {
  std::string term;
  std::string text;
  // The path of the one command whose page lists the entry besides the root's ("larkspan
  // webhooks listen"); empty for an entry of every page.
  std::string command;
};

// A section the command tree does not hold, such as EXIT STATUS, ENVIRONMENT or FILES: a
// paragraph, then the entries that concern the page.
struct manSection {
  std::string heading;
  std::string intro;
  std::vector<manEntry> entries;
};

// What the pages tell beside each command's own texts.
struct manual {
  // In each page's footer; there is no date, so a build renders the same bytes every time.
  std::string version;
  // The root page's DESCRIPTION, which replaces the root's Long text there: a help text that
  // holds what the sections below tell would otherwise say it twice. Empty keeps the Long text.
  std::string rootDescription;
  // In this order, after the options and before the examples.
  std::vector<manSection> sections;
};

// Every page of the tree under `root`, root first, in the reference's order.
std::vector<manPage> manPages(const command::Command& root, const manual& extra);

// Text safe to put in a roff line: backslashes escaped, and a leading dot or quote defused.
std::string roffEscape(std::string_view text);

}  // namespace larkspan::cli
