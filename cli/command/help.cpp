/*
 * Assembles the help text of a command and writes it to the command's output. The usage text is
 * built section by section, each adding its own leading line breaks, so a section with nothing to
 * show leaves no gap; helpString puts the description in front.
 */
#include <algorithm>

#include "command/command.hpp"

namespace command {

namespace {

// flagUsages ends with a line break, which would add to those of the following section.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

std::string Command::usageString() const {
  std::string s = "Usage:";
  bool groups = hasAvailableSubCommands();
  if (runnable()) s += "\n  " + useLine();
  if (groups) s += "\n  " + commandPath() + " [command]";
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (groups) {
    std::size_t pad = 11;
    // The width covers all children, listed or not, so the subtraction below cannot wrap for their
    // names.
    for (auto& c : children_) pad = std::max(pad, c->name().size());
    s += "\n\nAvailable Commands:";
    for (Command* c : sortedChildren()) {
      if (!c->isAvailable() && c != helpCommand_) continue;
      std::string n = c->name();
      s += "\n  " + n + std::string(pad - n.size(), ' ') + " " + c->shortText;
    }
  }
  if (auto local = localFlagList(); !local.empty()) {
    // Hidden flags yield no text, so a list of only those gets no heading.
    if (auto text = trimRight(flagUsages(local)); !text.empty()) s += "\n\nFlags:\n" + text;
  }
  if (auto inherited = inheritedFlagList(); !inherited.empty()) {
    if (auto text = trimRight(flagUsages(inherited)); !text.empty()) {
      s += "\n\nGlobal Flags:\n" + text;
    }
  }
  if (groups) {
    s += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  }
  return s + "\n";
}

std::string Command::helpString() const {
  std::string s;
  if (auto text = trimRight(longText.empty() ? shortText : longText); !text.empty()) {
    s = text + "\n\n";
  }
  return s + usageString();
}

larkspan::Err Command::printHelp() const {
  return out().write(helpString());
}

}  // namespace command
