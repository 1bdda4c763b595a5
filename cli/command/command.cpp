/*
 * Turns a command line into the run of one command in a tree where each parent owns its children
 * and each child points back to its parent. `execute` stores the context, gives the subtree its
 * default flags, lets `find` walk down to a command and hands the leftover arguments to `runWith`.
 * Streams, context, the flag-error hook, persistent flags and the pre-run are looked up through
 * the parent pointers when needed, so nothing is copied down. Flags must be registered before
 * `execute`, because `find` uses them to tell a flag's value from a command name.
 */
#include "command/command.hpp"

#include <algorithm>
#include <cctype>

#include "command/stable_order.hpp"

namespace command {

using larkspan::Err;

// ---- The tree ---------------------------------------------------------------------------

Command& Command::add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  // The reference outlives later calls to `add`: growing the vector moves the owning pointers, not
  // the commands.
  return *children_.back();
}

Command& Command::root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::vector<Command*> Command::sortedChildren() const {
  // Ordered by name, then by position for equal names.
  std::vector<Command*> v;
  for (std::size_t i :
       stableOrder(children_.size(), [&](std::size_t c) { return children_[c]->name(); })) {
    v.push_back(children_[i].get());
  }
  return v;
}

// The match is exact and case-sensitive, and hidden commands are found too. With equal names the
// one added first wins.
Command* Command::child(std::string_view name) const {
  for (auto& c : children_) {
    if (c->name() == name) return c.get();
  }
  return nullptr;
}

std::string Command::name() const {
  // Without a space `find` gives npos and `substr` then keeps the whole text, so "list [id]" and
  // "list" both yield "list".
  return use.substr(0, use.find(' '));
}

std::string Command::commandPath() const {
  return parent_ ? parent_->commandPath() + " " + name() : name();
}

std::string Command::useLine() const {
  std::string line = parent_ ? parent_->commandPath() + " " + use : use;
  bool hasFlags = !localFlagList().empty() || !inheritedFlagList().empty();
  // A `use` text that already places "[flags]" itself doesn't get a second one.
  if (hasFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::isAvailable() const {
  if (hidden) return false;
  // The help command has a body but is left out of listings here; completion of subcommands adds
  // it back by comparing with `helpCommand()`.
  if (parent_ && parent_->helpCommand_ == this) return false;
  return runnable() || hasAvailableSubCommands();
}

bool Command::hasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->isAvailable(); });
}

void Command::setHelpCommand(std::unique_ptr<Command> help) {
  if (helpCommand_) {
    // Erasing destroys the old help command, so references to it end here. It must happen before
    // `helpCommand_` is reassigned, since the comparison uses the old pointer.
    std::erase_if(children_, [this](const auto& c) { return c.get() == helpCommand_; });
  }
  helpCommand_ = &add(std::move(help));
}

// ---- Flags ------------------------------------------------------------------------------

void Command::initDefaultFlags() {
  // The lookup makes repeated calls harmless: a help flag that is already there isn't added again.
  // The flag writes to a member of this command, which `runWith` reads after parsing.
  if (!localFlags_.lookup("help") && !persistentFlags_.lookup("help")) {
    // If an own or inherited flag already uses -h, help keeps only its long form.
    char shorthand = allFlags().lookupShort('h') ? 0 : 'h';
    localFlags_.addBool(&helpFlag_, "help", shorthand, false, "help for " + name());
  }
  if (!parent_ && !version.empty() && !localFlags_.lookup("version")) {
    char shorthand = allFlags().lookupShort('v') ? 0 : 'v';
    localFlags_.addBool(&versionFlag_, "version", shorthand, false, "version for " + name());
  }
}

void Command::initDefaultFlagsTree() {
  initDefaultFlags();
  for (auto& c : children_) c->initDefaultFlagsTree();
}

FlagLookup Command::allFlags() const {
  FlagLookup all;
  all.include(localFlags_);
  // Walks from this command to the root, so nearer persistent flags are included before those of
  // farther ancestors.
  for (const Command* c = this; c; c = c->parent_) all.include(c->persistentFlags_);
  return all;
}

std::vector<const Flag*> Command::localFlagList() const {
  std::vector<const Flag*> v;
  for (auto& f : localFlags_.all()) v.push_back(f.get());
  for (auto& f : persistentFlags_.all()) v.push_back(f.get());
  return v;
}

std::vector<const Flag*> Command::inheritedFlagList() const {
  std::vector<const Flag*> v;
  for (const Command* c = parent_; c; c = c->parent_) {
    for (auto& f : c->persistentFlags_.all()) v.push_back(f.get());
  }
  return v;
}

// ---- Streams ----------------------------------------------------------------------------

namespace {
FdOutput& stdoutStream() {
  static FdOutput s(1);
  return s;
}
FdOutput& stderrStream() {
  static FdOutput s(2);
  return s;
}
FdInput& stdinStream() {
  static FdInput s(0);
  return s;
}
}  // namespace

Output& Command::out() const {
  if (out_) return *out_;
  return parent_ ? parent_->out() : stdoutStream();
}

Output& Command::err() const {
  if (err_) return *err_;
  return parent_ ? parent_->err() : stderrStream();
}

Input& Command::in() const {
  if (in_) return *in_;
  return parent_ ? parent_->in() : stdinStream();
}

const larkspan::Context& Command::context() const {
  // `execute` sets the context on the command it's called on, and descendants reach it by
  // climbing. A root that never ran answers with its default background context.
  if (hasCtx_ || !parent_) return ctx_;
  return parent_->context();
}

// ---- Finding ----------------------------------------------------------------------------

namespace {

// The words of the command line that are neither flags nor flag values, up to "--".
Args commandWords(const Args& args, const FlagLookup& flags) {
  Args words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    // A flag's separate value is skipped with the flag. If --output takes a value, `--output json
    // keys list` gives the words keys and list, not json.
    if (takesNextArgument(flags, s)) {
      ++i;
    } else if (!s.empty() && s[0] != '-') {
      words.push_back(s);
    }
  }
  return words;
}

// The arguments without the first occurrence of word `x` that is not a flag value.
Args withoutWord(const Args& args, const FlagLookup& flags, const std::string& x) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    // Skips values just as `commandWords` does, so the word removed is the one reported there. If
    // --profile takes a value, `--profile keys keys list` loses the second keys and the profile's
    // value stays.
    if (takesNextArgument(flags, s)) {
      ++i;
    } else if (s == x) {
      Args out(args.begin(), args.begin() + static_cast<long>(i));
      out.insert(out.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      return out;
    }
  }
  return args;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::size_t editDistance(std::string_view a, std::string_view b) {
  // Levenshtein distance in a single row: after round i, `row[j]` is the distance between the
  // first i characters of `a` and the first j of `b`. Swapped letters cost two edits, so "lsit"
  // and "list" are 2 apart.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // `row[j]` still holds the previous round's value here; it is saved because it becomes the
      // diagonal for the next column once overwritten.
      std::size_t up = row[j];
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> Command::suggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  std::string t = lower(typed);
  for (Command* c : sortedChildren()) {
    if (!c->isAvailable()) continue;
    std::string n = lower(c->name());
    // The prefix test catches abbreviations that are too far off in edits: "conv" is 9 edits from
    // "conversations" but is still offered.
    if (editDistance(t, n) <= 2 || n.starts_with(t)) out.push_back(c->name());
  }
  return out;
}

Command::Found Command::find(const Args& line) {
  Command* cur = this;
  Args rest = line;
  for (;;) {
    // Looked up anew at each level, because a child may accept flags its parent doesn't know.
    // Flags typed before a subcommand stay in `rest` and are parsed later with the flags of the
    // command reached.
    FlagLookup flags = cur->allFlags();
    Args words = commandWords(rest, flags);
    if (words.empty()) break;
    Command* next = cur->child(words[0]);
    if (!next) break;
    rest = withoutWord(rest, flags, words[0]);
    cur = next;
  }
  Err err;
  // A group (the root included) has no body to take the word as an argument: a word it does
  // not know is a mistyped command, and printing the help instead would let a script believe
  // that something ran.
  if (!cur->runnable() && !cur->args && !cur->children_.empty()) {
    Args words = commandWords(rest, cur->allFlags());
    if (!words.empty()) {
      std::string msg = "unknown command " + larkspan::quote(words[0]) + " for " +
                        larkspan::quote(cur->commandPath());
      if (auto s = cur->suggestionsFor(words[0]); !s.empty()) {
        msg += "\n\nDid you mean this?";
        for (auto& name : s) msg += "\n\t" + name;
      }
      err = larkspan::newError(std::move(msg));
    }
  }
  return {cur, std::move(rest), err};
}

// ---- Running ----------------------------------------------------------------------------

std::function<Err(Command&, Err)> Command::inheritedFlagErrorFunc() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->flagErrorFunc) return c->flagErrorFunc;
  }
  // The fallback passes the error through, so the caller can invoke the result without testing it.
  return [](Command&, Err e) { return e; };
}

Command::Outcome Command::execute(const larkspan::Context& ctx, const Args& line) {
  ctx_ = ctx;
  hasCtx_ = true;
  initDefaultFlagsTree();
  auto found = find(line);
  if (found.err) {
    // The flags still count for the report (--output json asks for a JSON one).
    (void)parseFlags(found.command->allFlags(), found.args);
    return {found.command, found.err};
  }
  return {found.command, found.command->runWith(found.args)};
}

Err Command::runWith(const Args& line) {
  if (disableFlagParsing) return run ? run(*this, line) : printHelp();
  auto positional = parseFlags(allFlags(), line);
  // The hook's return value becomes the outcome of the run; the validator, pre-run and body are
  // skipped whatever it returns.
  if (!positional) return inheritedFlagErrorFunc()(*this, positional.error());
  // Tested before the validator, so --help works even when required arguments are absent.
  if (helpFlag_) return printHelp();
  if (versionFlag_) {
    std::string text = versionTemplate;
    for (auto at = text.find("{{.Version}}"); at != std::string::npos;
         at = text.find("{{.Version}}", at + version.size())) {
      text.replace(at, 12, version);
    }
    return out().write(text);
  }
  if (!runnable()) return printHelp();
  if (args) {
    if (Err e = args(*this, *positional)) return e;
  }
  for (Command* c = this; c; c = c->parent_) {
    if (c->persistentPreRun) {
      if (Err e = c->persistentPreRun(*this, *positional)) return e;
      // Only the nearest pre-run runs: one set on a subcommand replaces its ancestor's instead of
      // adding to it. It receives the command being run, not the one that defines it.
      break;
    }
  }
  return run(*this, *positional);
}

}  // namespace command
