// Shell completion answered from the command tree. The scripts for bash, zsh, fish and PowerShell
// call the program back at completion time with the words typed so far:
//   PROGRAM __complete WORD... CURRENT
// and read one candidate per line ("value" or "value<TAB>description") followed by a last line
// ":N", where bit 1 of N asks the shell not to offer file names. The request never fails and never
// writes to standard error: whatever goes wrong, the answer is just shorter.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.hpp"

namespace command {

inline constexpr std::string_view kCompleteCommand = "__complete";
inline constexpr int kNoFiles = 1;

struct Completions {
  std::vector<Candidate> candidates;
  int directive = 0;
};

// What to offer for the last of `words` (the word under the cursor, possibly empty), the others
// being the words before it on the command line after the program name. Flags among them are set
// on the tree, as a real run would, so that argument completers see them (a profile, say).
Completions complete(Command& root, const Args& words);
// The protocol's text of an answer.
std::string completionText(const Completions& c);

// The hidden command the scripts call; attach it to the root.
std::unique_ptr<Command> completionRequestCommand();

// The scripts, for a program of this name.
std::string bashCompletion(std::string_view program);
std::string zshCompletion(std::string_view program);
std::string fishCompletion(std::string_view program);
std::string powershellCompletion(std::string_view program);

}  // namespace command
