// The Markdown command reference: one document rendered from the live command tree (the global
// flags, then a section per available command with its synopsis, texts, examples, subcommands
// and flags). It depends only on the tree, so one build always renders the same bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/command.hpp"

namespace larkspan::cli {

// The default place of the committed reference, relative to the source tree.
inline constexpr std::string_view kReferencePath = "docs/cli/reference.md";

// The whole document for the tree under `root`.
std::string Reference(const command::Command& root);

// The pieces, for tests and for other renderings of the same tree.
// The lines of a text, split at each newline (a final newline gives a last, empty line).
std::vector<std::string_view> splitLines(std::string_view text);
// The lines of a command's example as a page shows them: without the final newlines and without
// the two-space indent that the help output keeps.
std::vector<std::string_view> exampleLines(std::string_view example);
std::string synopsis(const command::Command& cmd);
std::string escapeProse(std::string_view text);
std::string escapeCell(std::string_view text);
std::string anchor(std::string_view path);
// Appends a Long text, turning lines indented by two spaces into text code blocks.
void writeLong(std::string& out, std::string_view longText);

}  // namespace larkspan::cli
