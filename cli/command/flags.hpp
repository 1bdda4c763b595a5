// Flags bound to variables: string, bool, int, duration and two list kinds, with one-letter
// shorthands, default texts and help texts. Parsing follows the GNU-style rules scripts expect:
// --name=value, --name value, -n value, -nvalue, -n=value, combined bool shorthands (-qy),
// --bool=false, and "--" to end the flags.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "larkspan/errors.hpp"

namespace command {

enum class FlagType {
  string,
  boolean,
  integer,
  duration,
  stringSlice,  // each value is split at commas
  stringArray,  // each value is taken whole
};

class Flag {
 public:
  std::string name;
  char shorthand = 0;
  std::string usage;
  FlagType type = FlagType::string;
  std::string defValue;  // the default as help shows it
  bool hidden = false;
  bool changed = false;             // set on the command line
  std::vector<std::string> values;  // the values completion offers (none: file names)

  // The type word of help and usage ("string", "int", "duration", "strings", "stringArray";
  // empty for a bool, which takes no value).
  std::string typeName() const;
  bool takesValue() const { return type != FlagType::boolean; }
  // Whether the default is the zero value of its type (help then shows no default).
  bool defaultIsZero() const;
  // Parses and stores a value; the error is the parser's message.
  std::optional<std::string> set(std::string_view value);

 private:
  friend class FlagSet;
  std::function<std::optional<std::string>(std::string_view, bool first)> setter_;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  Flag& addString(std::string* target, std::string name, char shorthand, std::string def,
                  std::string usage);
  Flag& addBool(bool* target, std::string name, char shorthand, bool def, std::string usage);
  Flag& addInt(int* target, std::string name, char shorthand, int def, std::string usage);
  Flag& addDuration(std::chrono::nanoseconds* target, std::string name, char shorthand,
                    std::chrono::nanoseconds def, std::string usage);
  Flag& addStringSlice(std::vector<std::string>* target, std::string name, char shorthand,
                       std::vector<std::string> def, std::string usage);
  Flag& addStringArray(std::vector<std::string>* target, std::string name, char shorthand,
                       std::vector<std::string> def, std::string usage);

  Flag* lookup(std::string_view name) const;
  Flag* lookupShort(char c) const;
  // In registration order.
  const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }
  bool empty() const { return flags_.empty(); }

 private:
  using setter = std::function<std::optional<std::string>(std::string_view, bool first)>;
  // A flag of `type` whose default help shows as `defValue`, set through `set`.
  Flag& add(FlagType type, std::string name, char shorthand, std::string usage,
            std::string defValue, setter set);
  // A list flag: each value on the command line is read into values by `read` (an error is the
  // parser's message).
  using listReader = std::optional<std::string> (*)(std::string_view value,
                                                    std::vector<std::string>& into);
  Flag& addList(FlagType type, std::vector<std::string>* target, std::string name, char shorthand,
                std::vector<std::string> def, std::string usage, listReader read);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// A view over the flags a command accepts: its own and those it inherits.
class FlagLookup {
 public:
  void include(const FlagSet& set) { sets_.push_back(&set); }
  Flag* lookup(std::string_view name) const;
  Flag* lookupShort(char c) const;

 private:
  std::vector<const FlagSet*> sets_;
};

// Whether `arg`, read as parseFlags reads it, is a flag that takes the next argument as its
// value: "--name" of a flag with a value, or a shorthand bundle whose last letter takes one
// ("-o", "-qo"). An unknown flag counts as taking one; parsing refuses it anyway.
bool takesNextArgument(const FlagLookup& flags, std::string_view arg);

// Parses the command line against the flags; returns the positional arguments in order.
larkspan::Result<std::vector<std::string>> parseFlags(const FlagLookup& flags,
                                                      const std::vector<std::string>& args);

// Help lines for the visible flags, sorted by name, descriptions aligned:
//   -o, --output string      output format (default "table")
std::string flagUsages(const std::vector<const Flag*>& flags);

}  // namespace command
