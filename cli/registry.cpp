/*
 * Collects commands, groups and overview phrases as they are registered, and later turns them into
 * a command tree and a wrapped paragraph. Registration stores only builder functions and text;
 * attach runs the builders for a given app, so one const registry can fill several trees. Because
 * attach sorts entries by depth, a group may be registered after the commands that join it.
 */
#include "registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app.hpp"
#include "command/stable_order.hpp"

namespace larkspan::cli {

namespace {

// The overview has always been wrapped at this width.
constexpr std::size_t kOverviewWidth = 86;

// Words joined by single spaces and broken before a word that would pass the width.
std::string wrapWords(std::string_view text, std::size_t width) {
  // lineStart is where the current line begins in out, so out.size() - lineStart is its length,
  // and the 1 is the joining space. At width 10, "aaaa bbbbb" just fits (4 + 1 + 5), and one more
  // letter moves the second word down. A word longer than the width gets a line of its own and is
  // never split.
  std::string out;
  std::size_t lineStart = 0;
  while (!text.empty()) {
    auto space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? "" : text.substr(space + 1);
    if (out.size() == lineStart) {
      out += word;
    } else if (out.size() - lineStart + 1 + word.size() > width) {
      out += '\n';
      lineStart = out.size();
      out += word;
    } else {
      out += ' ';
      out += word;
    }
  }
  return out;
}

// "a, b and c".
std::string joinPhrases(const std::vector<std::string_view>& phrases) {
  std::string out;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (i > 0) out += i + 1 == phrases.size() ? " and " : ", ";
    out += phrases[i];
  }
  return out;
}

// Follows the words down from root, one child for each: "a b" asks root for "a", then that child
// for "b". No words give root itself, and a null child ends the walk and is returned.
command::Command* findGroup(command::Command& root, std::string_view words) {
  command::Command* cmd = &root;
  while (cmd && !words.empty()) {
    auto space = words.find(' ');
    cmd = cmd->child(words.substr(0, space));
    words = space == std::string_view::npos ? "" : words.substr(space + 1);
  }
  return cmd;
}

}  // namespace

std::unique_ptr<command::Command> commandRegistry::buildGroup(const entry& e, app& a) {
  auto c = std::make_unique<command::Command>();
  c->use = e.name;
  c->shortText = e.group.shortText;
  c->longText = e.group.longText;
  c->example = e.group.example;
  for (commandBuilder build : e.group.commands) c->add(build(a));
  return c;
}

void commandRegistry::add(commandBuilder build, std::initializer_list<overviewPhrase> phrases) {
  addUnder({}, build, phrases);
}

void commandRegistry::addUnder(std::string_view parent, commandBuilder build,
                               std::initializer_list<overviewPhrase> phrases) {
  entries_.push_back({.build = build, .parent = std::string(parent)});
  for (const auto& p : phrases) phrases_.push_back({p.sentence, p.rank, std::string(p.text)});
}

commandGroup& commandRegistry::addGroup(groupTitle title) {
  return addGroupUnder({}, title);
}

commandGroup& commandRegistry::addGroupUnder(std::string_view parent, groupTitle title) {
  entries_.push_back(
      {.build = nullptr, .parent = std::string(parent), .name = std::string(title.name)});
  entries_.back().group.shortText = title.shortText;
  return entries_.back().group;
}

void commandRegistry::setHelp(commandBuilder build) {
  help_ = build;
}

void commandRegistry::attach(command::Command& root, app& a) const {
  if (help_) root.setHelpCommand(help_(a));
  // Groups before what joins them: a parent has fewer words than its children.
  // Ties keep the order of registration.
  for (std::size_t i : command::stableOrder(entries_.size(), [&](std::size_t n) {
         const std::string& parent = entries_[n].parent;
         // The number of words in the parent: "" gives 0, "webhooks" has no space and gives 1, and
         // each further word adds 1.
         return std::count(parent.begin(), parent.end(), ' ') + !parent.empty();
       })) {
    const entry* e = &entries_[i];
    command::Command* parent = findGroup(root, e->parent);
    if (!parent) {
      // A mistake of the source, the same on every run: the first test that builds the tree
      // stops here.
      std::fprintf(stderr, "larkspan: no group \"%s\" for a command to join\n", e->parent.c_str());
      std::abort();
    }
    parent->add(e->build ? e->build(a) : buildGroup(*e, a));
  }
}

std::string commandRegistry::overview() const {
  std::vector<phraseEntry> sorted = phrases_;
  // Group phrases are read here and not at registration, because the caller fills the group record
  // only after addGroup has returned it.
  for (const auto& e : entries_) {
    for (const auto& p : e.group.overview)
      sorted.push_back({p.sentence, p.rank, std::string(p.text)});
  }
  // By rank, ties in the order given.
  std::vector<std::string_view> api, also;
  for (std::size_t i :
       command::stableOrder(sorted.size(), [&](std::size_t n) { return sorted[n].rank; })) {
    const phraseEntry& p = sorted[i];
    (p.sentence == overviewSentence::api ? api : also).push_back(p.text);
  }
  std::string text =
      "larkspan is the command line of the LarkSpan API, with a command for every /v1 resource.";
  if (!api.empty()) text += " It " + joinPhrases(api) + ".";
  if (!also.empty()) text += " It also " + joinPhrases(also) + ".";
  return wrapWords(text, kOverviewWidth);
}

const commandRegistry& commandGroups() {
  // The language runs this initialiser once, even with several threads calling. The registry is
  // const to callers afterwards, so registration has to happen inside registerEveryGroup.
  static const commandRegistry groups = [] {
    commandRegistry r;
    registerEveryGroup(r);
    return r;
  }();
  return groups;
}

}  // namespace larkspan::cli
