/*
 * Renders a command tree as man(7) source, one string per page. A depth-first walk carries a
 * single vector of pages; for each command, page builds the text in section order, handing one
 * output string to the write helpers, which append to it. Prose goes through roffEscape while the
 * requests around it are added raw, so escaping has to happen before the markup is joined on. Flag
 * lists, extra sections and cross-references leave out their heading when they have nothing to
 * show.
 */
#include "docs/manpage.hpp"

#include <algorithm>

#include "docs/reference.hpp"
#include "larkspan/private/text.hpp"

namespace larkspan::cli {

using command::Command;
using command::Flag;

namespace {

bool blank(std::string_view line) {
  return trimSpaceView(line).empty();
}

// File names, titles and cross-references all use this form, so "larkspan webhooks get" is
// larkspan-webhooks-get in each of them.
std::string pageName(const Command& cmd) {
  std::string name = cmd.commandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

// A command or flag name in bold, hyphens as the minus sign a reader can copy.
std::string bold(std::string_view name) {
  std::string out = "\\fB";
  // Escaping comes first: done afterwards, it would turn the backslash of each "\-" into "\e".
  // "--tenant" comes out as \fB\-\-tenant\fR.
  for (char c : roffEscape(name)) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out + "\\fR";
}

// Prose paragraphs, and lines indented by two spaces as unfilled blocks.
void writeText(std::string& out, std::string_view text) {
  bool inBlock = false, paragraph = false;
  for (auto line : splitLines(trimSpaceView(text))) {
    // A line of nothing but two or more spaces counts as indented too: it keeps the block open but
    // prints nothing.
    if (line.starts_with("  ")) {
      if (!inBlock) out += ".PP\n.RS 4\n.nf\n";
      inBlock = true;
      if (!blank(line)) out += roffEscape(line.substr(2)) + "\n";
      continue;
    }
    // A blank line ends the paragraph but not an open block, so indented groups with only blank
    // lines between them share one .nf block.
    if (blank(line)) {
      paragraph = false;
      continue;
    }
    if (inBlock) out += ".fi\n.RE\n";
    inBlock = false;
    if (!paragraph) out += ".PP\n";
    paragraph = true;
    out += roffEscape(line) + "\n";
  }
  // Text that ends inside a block never reaches the close above, and an open .nf would leave the
  // following sections unfilled.
  if (inBlock) out += ".fi\n.RE\n";
}

void writeRoffExamples(std::string& out, std::string_view example) {
  out += ".SH EXAMPLES\n.RS 4\n.nf\n";
  for (auto line : exampleLines(example)) out += roffEscape(line) + "\n";
  out += ".fi\n.RE\n";
}

// The list is taken by value, so filtering and sorting leave the caller's order alone. Hidden
// flags go first, so that a command with only hidden ones gets no heading.
void writeFlags(std::string& out, const char* heading, std::vector<const Flag*> flags) {
  std::erase_if(flags, [](const Flag* f) { return f->hidden; });
  if (flags.empty()) return;
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  out += std::string(".SH ") + heading + "\n";
  for (const Flag* f : flags) {
    out += ".TP\n";
    if (f->shorthand) out += bold(std::string("-") + f->shorthand) + ", ";
    out += bold("--" + f->name);
    if (auto type = f->typeName(); !type.empty()) out += " \\fI" + type + "\\fR";
    out += "\n" + roffEscape(f->usage);
    if (!f->defaultIsZero()) out += " (default " + roffEscape(f->defValue) + ")";
    out += "\n";
  }
}

std::string synopsisLine(const Command& cmd) {
  std::string_view rest = cmd.use;
  // What follows the name in the use line is the arguments: "get <id>" with the name "get" leaves
  // " <id>", trimmed below. The min keeps remove_prefix within the view, since removing more than
  // its size is undefined.
  rest.remove_prefix(std::min(rest.size(), cmd.name().size()));
  std::string line = bold(cmd.commandPath());
  if (auto r = trimSpaceView(rest); !r.empty()) line += " " + roffEscape(r);
  if (cmd.hasAvailableSubCommands()) line += " \\fIcommand\\fR";
  return line + " [\\fIflags\\fR]";
}

// A section of terms, with the entries that concern this page: all of them on the root's.
void writeSection(std::string& out, const manSection& section, const Command& cmd) {
  std::vector<const manEntry*> entries;
  for (const auto& e : section.entries) {
    // The match is on the full path with spaces, not the hyphenated page name. An entry for
    // "larkspan webhooks listen" shows there and on the root page, not on the page of "larkspan
    // webhooks".
    if (e.command.empty() || !cmd.parent() || e.command == cmd.commandPath()) {
      entries.push_back(&e);
    }
  }
  if (entries.empty() && section.intro.empty()) return;
  out += ".SH " + section.heading + "\n";
  if (!section.intro.empty()) writeText(out, section.intro);
  for (const manEntry* e : entries) {
    out += ".TP\n\\fB" + roffEscape(e->term) + "\\fR\n" + roffEscape(e->text) + "\n";
  }
}

std::string page(const Command& cmd, const manual& extra) {
  const std::string& programVersion = extra.version;
  std::string name = pageName(cmd);
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    // toupper is undefined for a negative value other than EOF, which a plain char above 127 can
    // be.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  std::string out =
      ".TH \"" + roffEscape(upper) + "\" 1 \"\" \"larkspan " + roffEscape(programVersion) + "\"\n";
  // Neither hyphenated nor justified: a flag, a path or an error code broken at a line's end
  // reads with a typographic hyphen inside it, which a reader who copies it cannot use.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + roffEscape(name) + " \\- " + roffEscape(cmd.shortText) + "\n";
  out += ".SH SYNOPSIS\n.nf\n" + synopsisLine(cmd) + "\n.fi\n";
  out += ".SH DESCRIPTION\n";
  if (!cmd.parent() && !extra.rootDescription.empty()) {
    writeText(out, extra.rootDescription);
  } else {
    writeText(out, cmd.longText.empty() ? cmd.shortText : cmd.longText);
  }
  // Collected once for both COMMANDS and SEE ALSO, so the two lists name the same pages.
  std::vector<const Command*> subs;
  for (const Command* c : cmd.sortedChildren()) {
    if (c->isAvailable()) subs.push_back(c);
  }
  if (!subs.empty()) {
    out += ".SH COMMANDS\n";
    for (const Command* c : subs) {
      out += ".TP\n" + bold(pageName(*c)) + "(1)\n" + roffEscape(c->shortText) + "\n";
    }
  }
  writeFlags(out, "OPTIONS", cmd.localFlagList());
  writeFlags(out, "GLOBAL OPTIONS", cmd.inheritedFlagList());
  for (const auto& section : extra.sections) writeSection(out, section, cmd);
  if (!cmd.example.empty()) writeRoffExamples(out, cmd.example);
  std::vector<std::string> seeAlso;
  if (cmd.parent()) seeAlso.push_back(bold(pageName(*cmd.parent())) + "(1)");
  for (const Command* c : subs) seeAlso.push_back(bold(pageName(*c)) + "(1)");
  if (!seeAlso.empty()) {
    out += ".SH SEE ALSO\n";
    for (std::size_t i = 0; i < seeAlso.size(); ++i) {
      out += seeAlso[i] + (i + 1 < seeAlso.size() ? ",\n" : "\n");
    }
  }
  return out;
}

void walk(std::vector<manPage>& pages, const Command& cmd, const manual& extra, bool isRoot) {
  // Returning before the loop drops the whole subtree: an available command under an unavailable
  // one gets no page. The root is exempt from the check.
  if (!isRoot && !cmd.isAvailable()) return;
  pages.push_back({pageName(cmd) + ".1", page(cmd, extra)});
  for (const Command* c : cmd.sortedChildren()) walk(pages, *c, extra, false);
}

}  // namespace

// Only the first character of the whole argument is guarded, so text of several lines is split
// before it comes here, as writeText and writeRoffExamples do.
std::string roffEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  // A line that starts with a dot or an apostrophe would be read as a request.
  if (out.starts_with('.') || out.starts_with('\'')) out.insert(0, "\\&");
  return out;
}

std::vector<manPage> manPages(const Command& root, const manual& extra) {
  std::vector<manPage> pages;
  walk(pages, root, extra, true);
  return pages;
}

}  // namespace larkspan::cli
