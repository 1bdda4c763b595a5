#include "command/completion.hpp"

#include <algorithm>

namespace command {

namespace {

// One line of a description: the shells show it beside the word, so a line break, a tab or any
// other control character would break the protocol or the terminal.
std::string oneLine(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? ' ' : c;
  }
  return out;
}

// A word the shells can insert as it is: no white space, quotes or characters a shell expands.
// (Command names, flags and ids are made of these; anything else is dropped, not escaped.)
bool insertable(std::string_view word) {
  if (word.empty() || word[0] == ':') return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
    return std::string_view(" \t\"'`$\\;&|<>()*?[]{}!~").find(c) == std::string_view::npos;
  });
}

void offer(Completions& out, std::string_view typed, std::string value, std::string_view desc) {
  if (!value.starts_with(typed) || !insertable(value)) return;
  for (const auto& c : out.candidates) {
    if (c.value == value) return;
  }
  out.candidates.push_back({std::move(value), oneLine(desc)});
}

// Every flag the command accepts, its own first, as help lists them.
std::vector<const Flag*> flagsOf(const Command& cmd) {
  auto flags = cmd.localFlagList();
  auto inherited = cmd.inheritedFlagList();
  flags.insert(flags.end(), inherited.begin(), inherited.end());
  return flags;
}

bool repeatable(const Flag& f) {
  return f.type == FlagType::stringSlice || f.type == FlagType::stringArray;
}

void offerFlags(Completions& out, const Command& cmd, std::string_view typed) {
  std::vector<const Flag*> flags = flagsOf(cmd);
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : flags) {
    if (f->hidden || (f->changed && !repeatable(*f))) continue;
    offer(out, typed, "--" + f->name, f->usage);
    if (f->shorthand && !typed.starts_with("--")) {
      offer(out, typed, std::string("-") + f->shorthand, f->usage);
    }
  }
}

void offerFlagValues(Completions& out, const Flag& f, std::string_view prefix,
                     std::string_view typed) {
  if (f.values.empty()) return;  // a path, or free text: the shell's own file names
  out.directive |= kNoFiles;
  for (const auto& v : f.values) offer(out, typed, std::string(prefix) + v, "");
}

void offerSubcommands(Completions& out, const Command& cmd, std::string_view typed) {
  for (const Command* c : cmd.sortedChildren()) {
    bool help = c == cmd.helpCommand();
    if (c->isAvailable() || help) offer(out, typed, c->name(), c->shortText);
  }
}

// Sets the flags a word (and maybe its value) names, as parsing would; an error is no matter.
void applyFlag(const Command& cmd, const std::string& word, const std::string* value) {
  Args line{word};
  if (value) line.push_back(*value);
  (void)parseFlags(cmd.allFlags(), line);
}

}  // namespace

Completions complete(Command& root, const Args& words) {
  Completions out;
  std::string typed = words.empty() ? "" : words.back();
  Command* cmd = &root;
  Args positional;
  const Flag* pending = nullptr;  // the flag whose value is being typed
  bool flagsEnded = false;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    if (flagsEnded || w.size() < 2 || w[0] != '-') {
      Command* next = positional.empty() && !flagsEnded ? cmd->child(w) : nullptr;
      if (next && next->name() != kCompleteCommand) {
        cmd = next;
      } else {
        positional.push_back(w);
      }
      continue;
    }
    if (w == "--") {
      flagsEnded = true;
      continue;
    }
    FlagLookup flags = cmd->allFlags();
    if (!takesNextArgument(flags, w)) {
      applyFlag(*cmd, w, nullptr);
    } else if (i + 2 < words.size()) {
      applyFlag(*cmd, w, &words[i + 1]);
      ++i;
    } else {
      pending =
          w[1] == '-' ? flags.lookup(std::string_view(w).substr(2)) : flags.lookupShort(w.back());
    }
  }

  if (pending) {
    offerFlagValues(out, *pending, "", typed);
    return out;
  }
  if (!flagsEnded && typed.starts_with("--") && typed.find('=') != std::string::npos) {
    auto eq = typed.find('=');
    if (const Flag* f = cmd->allFlags().lookup(std::string_view(typed).substr(2, eq - 2))) {
      offerFlagValues(out, *f, typed.substr(0, eq + 1), typed);
    }
    return out;
  }
  out.directive |= kNoFiles;
  if (!flagsEnded && typed.starts_with("-")) {
    offerFlags(out, *cmd, typed);
    return out;
  }
  if (cmd == root.helpCommand()) {
    // help takes a command path: complete it from the root.
    Command* at = &root;
    for (const auto& w : positional) {
      at = at->child(w);
      if (!at) return out;
    }
    for (const Command* c : at->sortedChildren()) {
      if (c->isAvailable()) offer(out, typed, c->name(), c->shortText);
    }
    return out;
  }
  if (positional.empty()) {
    offerSubcommands(out, *cmd, typed);
    for (const auto& v : cmd->validArgs) offer(out, typed, v, "");
  }
  if (cmd->completeArgs) {
    for (auto& c : cmd->completeArgs(*cmd, positional, typed)) {
      offer(out, typed, std::move(c.value), c.description);
    }
  }
  return out;
}

std::string completionText(const Completions& c) {
  std::string text;
  for (const auto& cand : c.candidates) {
    text += cand.value;
    if (!cand.description.empty()) text += "\t" + cand.description;
    text += '\n';
  }
  return text + ":" + std::to_string(c.directive) + "\n";
}

std::unique_ptr<Command> completionRequestCommand() {
  auto c = std::make_unique<Command>();
  c->use = std::string(kCompleteCommand) + " [words]";
  c->shortText = "Answer a completion script's request";
  c->hidden = true;
  c->disableFlagParsing = true;
  c->run = [](Command& cmd, const Args& words) -> larkspan::Err {
    (void)cmd.out().write(completionText(complete(cmd.root(), words)));
    return nullptr;
  };
  return c;
}

}  // namespace command
