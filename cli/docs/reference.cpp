#include "docs/reference.hpp"
#include "larkspan/private/text.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <utility>
#include <vector>

namespace larkspan::cli {

using command::Command;
using command::Flag;
using command::FlagType;

namespace {

constexpr std::string_view kFence = "```";

std::string replaceAll(std::string_view text,
                       std::initializer_list<std::pair<char, std::string_view>> table) {
  std::string out;
  for (char c : text) {
    auto it = std::find_if(table.begin(), table.end(), [c](const auto& p) { return p.first == c; });
    if (it == table.end()) {
      out += c;
    } else {
      out += it->second;
    }
  }
  return out;
}

bool visible(const Flag& f) {
  return !f.hidden && f.name != "help";
}

// The flags a command declares itself, local and persistent alike, that a reader should see.
std::vector<const Flag*> visibleLocalFlags(const Command& cmd) {
  std::vector<const Flag*> flags;
  for (const Flag* f : cmd.localFlagList()) {
    if (visible(*f)) flags.push_back(f);
  }
  return flags;
}

std::vector<const Command*> availableSubcommands(const Command& cmd) {
  std::vector<const Command*> out;
  for (const Command* c : cmd.sortedChildren()) {
    if (c->isAvailable()) out.push_back(c);
  }
  return out;
}

std::string typeCell(const Flag& f) {
  switch (f.type) {
    case FlagType::boolean:
      return "bool";
    case FlagType::stringSlice:
    case FlagType::stringArray:
      return "strings";
    default:
      return f.typeName();
  }
}

std::string defaultCell(const Flag& f) {
  const std::string& d = f.defValue;
  if (d.empty() || d == "[]" || d == "false" || d == "0") return "";
  return "`" + d + "`";
}

void writeFlagTable(std::string& out, std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  out += "| Flag | Type | Default | Description |\n|---|---|---|---|\n";
  for (const Flag* f : flags) {
    if (!visible(*f)) continue;
    std::string name = "`--" + f->name + "`";
    if (f->shorthand) name = std::string("`-") + f->shorthand + "`, " + name;
    out += "| " + name + " | " + typeCell(*f) + " | " + defaultCell(*f) + " | " +
           escapeCell(f->usage) + " |\n";
  }
}

void writeMarkdownExamples(std::string& out, std::string_view example) {
  out += "Examples:\n\n";
  out += kFence;
  out += "sh\n";
  for (auto line : exampleLines(example)) {
    out += line;
    out += '\n';
  }
  out += kFence;
  out += "\n\n";
}

void writeCommand(std::string& out, const Command& cmd, bool isRoot) {
  out += "### " + cmd.commandPath() + "\n\n";
  if (!cmd.shortText.empty()) out += escapeProse(cmd.shortText) + "\n\n";
  out += std::string(kFence) + "\n" + synopsis(cmd) + "\n" + std::string(kFence) + "\n\n";
  if (!cmd.longText.empty()) writeLong(out, trimSpaceView(cmd.longText));
  if (!cmd.example.empty()) writeMarkdownExamples(out, cmd.example);
  if (auto subs = availableSubcommands(cmd); !subs.empty()) {
    out += "Subcommands:\n\n";
    for (const Command* c : subs) {
      out +=
          "- [" + c->commandPath() + "](#" + anchor(c->commandPath()) + "): " + c->shortText + "\n";
    }
    out += "\n";
  }
  // The root's flags are the global flags at the top; its help and version flags are not listed.
  if (isRoot) return;
  if (auto flags = visibleLocalFlags(cmd); !flags.empty()) {
    out += "Flags:\n\n";
    writeFlagTable(out, flags);
    out += "\n";
  }
}

void writeTree(std::string& out, const Command& cmd, bool isRoot) {
  if (!isRoot && !cmd.isAvailable()) return;
  writeCommand(out, cmd, isRoot);
  for (const Command* c : cmd.sortedChildren()) writeTree(out, *c, false);
}

}  // namespace

std::string escapeProse(std::string_view text) {
  return replaceAll(text, {{'<', "\\<"}, {'>', "\\>"}});
}

std::string escapeCell(std::string_view text) {
  return replaceAll(text, {{'|', "\\|"}, {'<', "&lt;"}, {'>', "&gt;"}});
}

std::string anchor(std::string_view path) {
  std::string out;
  for (char c : path) {
    out += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::vector<std::string_view> exampleLines(std::string_view example) {
  while (!example.empty() && example.back() == '\n') example.remove_suffix(1);
  auto lines = splitLines(example);
  for (auto& line : lines) {
    if (line.starts_with("  ")) line.remove_prefix(2);
  }
  return lines;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

std::string synopsis(const Command& cmd) {
  std::string_view rest = cmd.use;
  rest.remove_prefix(std::min(rest.size(), cmd.name().size()));
  rest = trimSpaceView(rest);
  std::string line = cmd.commandPath();
  if (!rest.empty()) line += " " + std::string(rest);
  if (!availableSubcommands(cmd).empty()) line += " [command]";
  if (!visibleLocalFlags(cmd).empty()) line += " [flags]";
  return line;
}

void writeLong(std::string& out, std::string_view longText) {
  bool inBlock = false;
  for (auto line : splitLines(longText)) {
    bool indented = line.starts_with("  ");
    bool blank = trimSpaceView(line).empty();
    if (indented && !inBlock) {
      if (!out.ends_with("\n\n")) out += '\n';
      out += kFence;
      out += "text\n";
      inBlock = true;
    }
    if (inBlock) {
      if (indented) {
        if (!blank) {
          out += line.substr(2);
          out += '\n';
        }
        continue;
      }
      // A blank line inside the indented part does not end the block.
      if (blank) continue;
      out += kFence;
      out += "\n\n";
      inBlock = false;
    }
    out += escapeProse(line);
    out += '\n';
  }
  if (inBlock) {
    out += kFence;
    out += '\n';
  }
  out += '\n';
}

std::string Reference(const Command& root) {
  std::string out =
      "# larkspan command reference\n\n"
      "Generated by `larkspan docs generate`; do not edit by hand. Run `larkspan docs check` to "
      "confirm it is current.\n\n"
      "## Global flags\n\n"
      "These flags are accepted by every command.\n\n";
  std::vector<const Flag*> global;
  for (auto& f : root.persistentFlags().all()) global.push_back(f.get());
  writeFlagTable(out, global);
  out += "\n## Commands\n\n";
  writeTree(out, root, true);
  while (out.ends_with('\n')) out.pop_back();
  out += '\n';
  return out;
}

}  // namespace larkspan::cli
