// A small command framework: a tree of commands with help and usage texts, persistent and local
// flags, argument validators, a persistent pre-run, a flag-error hook, a version flag, and the
// lookups that help, suggestions, completion and a reference generator are built from. It knows
// nothing of the program that uses it.
//
// One execution, in order: find the command from the leading words (a group, the root included,
// rejects a word it does not know); parse its flags (errors go through the flag-error hook);
// --help prints help; --version on the root prints the version; a command without a body prints
// its help; the argument validator; the nearest persistent pre-run; the body.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/flags.hpp"
#include "command/io.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"

namespace command {

class Command;
using Args = std::vector<std::string>;
using Body = std::function<larkspan::Err(Command&, const Args&)>;

// One answer of shell completion: the word, and a line that describes it (may be empty).
struct Candidate {
  std::string value;
  std::string description;
};
// Offers words for the next positional argument, given those before it and the part typed.
using CompleteFunc =
    std::function<std::vector<Candidate>(Command&, const Args& before, std::string_view typed)>;

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;        // "name [args]"; the first word is the name
  std::string shortText;  // one line for listings
  std::string longText;   // the help text; Short is used when empty
  std::string example;    // indented example lines
  bool hidden = false;
  Body args;              // argument validator; none accepts anything
  Body run;               // the body; none makes this a group that prints its help
  Body persistentPreRun;  // runs before the body of this command and its descendants
  std::function<larkspan::Err(Command&, larkspan::Err)> flagErrorFunc;  // inherited
  std::vector<std::string> validArgs;                                   // offered by completion
  CompleteFunc completeArgs;  // offers positional arguments at completion time (ids, say)
  // The body gets the command line as typed, flags included; nothing runs before it (no
  // --help or --version, no validator, no pre-run), since none of that was parsed.
  bool disableFlagParsing = false;
  std::string version;  // root only: adds --version
  std::string versionTemplate = "{{.Version}}\n";

  // ---- The tree ----
  Command& add(std::unique_ptr<Command> child);
  Command* parent() const { return parent_; }
  Command& root();
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  // Children sorted by name, for listings.
  std::vector<Command*> sortedChildren() const;
  Command* child(std::string_view name) const;
  std::string name() const;
  // The words from the root to this command ("larkspan keys list").
  std::string commandPath() const;
  // The command path with the arguments of `use`, and " [flags]" when it takes flags.
  std::string useLine() const;
  bool runnable() const { return static_cast<bool>(run); }
  // Listed in help: not hidden, and runnable or a group with something to list.
  bool isAvailable() const;
  bool hasAvailableSubCommands() const;

  // Replaces the help command attached to the root (its name must be "help").
  void setHelpCommand(std::unique_ptr<Command> help);
  Command* helpCommand() const { return helpCommand_; }

  // ---- Flags ----
  FlagSet& flags() { return localFlags_; }
  FlagSet& persistentFlags() { return persistentFlags_; }
  const FlagSet& flags() const { return localFlags_; }
  const FlagSet& persistentFlags() const { return persistentFlags_; }
  // Every flag this command accepts: its own (help and version included), then inherited ones.
  FlagLookup allFlags() const;
  // Its local and persistent flags, and those it inherits from ancestors.
  std::vector<const Flag*> localFlagList() const;
  std::vector<const Flag*> inheritedFlagList() const;
  // Adds --help (and --version on a root with a version) if missing.
  void initDefaultFlags();
  // The same for this command and every descendant; execute() does it before anything runs, so
  // help, usage and completion see the same flags everywhere.
  void initDefaultFlagsTree();

  // ---- Streams and context (inherited from the parent when unset) ----
  void setOut(Output* out) { out_ = out; }
  void setErr(Output* err) { err_ = err; }
  void setIn(Input* in) { in_ = in; }
  Output& out() const;
  Output& err() const;
  Input& in() const;
  const larkspan::Context& context() const;

  // ---- Texts ----
  std::string usageString() const;
  std::string helpString() const;
  // Writes the help text to out().
  larkspan::Err printHelp() const;

  // ---- Running ----
  struct Found {
    Command* command;   // the command reached (never null)
    Args args;          // the arguments left for it, flags included
    larkspan::Err err;  // an unknown command under a group
  };
  Found find(const Args& line);

  struct Outcome {
    Command* command;  // the command that ran or failed
    larkspan::Err err;
  };
  // Runs a command line on this (root) command.
  Outcome execute(const larkspan::Context& ctx, const Args& line);

  // Close names of children for an unknown word.
  std::vector<std::string> suggestionsFor(std::string_view typed) const;

 private:
  larkspan::Err runWith(const Args& line);
  std::function<larkspan::Err(Command&, larkspan::Err)> inheritedFlagErrorFunc() const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  Command* helpCommand_ = nullptr;
  FlagSet localFlags_;
  FlagSet persistentFlags_;
  bool helpFlag_ = false;
  bool versionFlag_ = false;
  Output* out_ = nullptr;
  Output* err_ = nullptr;
  Input* in_ = nullptr;
  larkspan::Context ctx_ = larkspan::Context::background();
  bool hasCtx_ = false;
};

}  // namespace command
