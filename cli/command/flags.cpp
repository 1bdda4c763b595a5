/*
 * Binds command-line flags to variables and turns an argument list into assignments plus the
 * positional words left over. Each add method writes the default into the caller's variable and
 * stores a setter for later values; parseFlags walks the arguments, finds each flag through
 * FlagLookup and calls Flag::set. Variables and sets are held by plain pointers, so they must
 * outlive parsing. Flags are registered first, then parsed; help is built from the stored default
 * texts, not from what the variables hold by then.
 */
#include "command/flags.hpp"

#include <algorithm>
#include <charconv>

#include "larkspan/timetext.hpp"

namespace command {

using larkspan::quote;

namespace {

// Only these exact spellings count: "yes", "tRUE" and the empty string give nullopt, which
// addBool's setter reports as an invalid boolean.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False")
    return false;
  return std::nullopt;
}

// Builds the default text of a list flag: {"a", "b"} gives "[a,b]" and an empty list "[]", the
// text defaultIsZero compares with. Values are not quoted, so this is for display and not for
// reading back.
std::string joinList(const std::vector<std::string>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
  return s + "]";
}

// Splits one value of a comma list; a field may be double-quoted to hold a comma.
std::optional<std::vector<std::string>> splitCommas(std::string_view s) {
  std::vector<std::string> out;
  // An empty value means no fields at all; without this test the final push would make it one
  // empty field.
  if (s.empty()) return out;
  std::string field;
  bool quoted = false;
  bool wasQuoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one literal quote, and the extra step skips its
      // second half. This test must come before the closing one, which would otherwise end the
      // field early.
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == ',') {
      out.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // collected.
      field.clear();
      wasQuoted = false;
    } else {
      field += c;
    }
  }
  if (quoted) return std::nullopt;
  // No comma follows the last field, so it is added here; "a," gives "a" and an empty string.
  out.push_back(std::move(field));
  return out;
}

// A slice flag's value: comma-separated, with quotes around a value that holds a comma.
std::optional<std::string> readCommaList(std::string_view v, std::vector<std::string>& into) {
  auto parts = splitCommas(v);
  if (!parts) return "unterminated quote in " + quote(v);
  into = std::move(*parts);
  return std::nullopt;
}

// An array flag's value: taken whole, commas and all.
std::optional<std::string> readWholeValue(std::string_view v, std::vector<std::string>& into) {
  into.emplace_back(v);
  return std::nullopt;
}

}  // namespace

std::string Flag::typeName() const {
  switch (type) {
    case FlagType::string:
      return "string";
    case FlagType::boolean:
      return "";
    case FlagType::integer:
      return "int";
    case FlagType::duration:
      return "duration";
    case FlagType::stringSlice:
      return "strings";
    case FlagType::stringArray:
      return "stringArray";
  }
  return "";
}

// Compares texts, not values, so these literals must agree with what the add methods store as
// defValue. If the text of a zero default changes there, help starts to show it as a default.
bool Flag::defaultIsZero() const {
  switch (type) {
    case FlagType::string:
      return defValue.empty();
    case FlagType::boolean:
      return defValue == "false";
    case FlagType::integer:
      return defValue == "0";
    case FlagType::duration:
      return defValue == "0s";
    case FlagType::stringSlice:
    case FlagType::stringArray:
      return defValue == "[]";
  }
  return false;
}

std::optional<std::string> Flag::set(std::string_view value) {
  // The setter learns whether this is the first accepted value, which list flags use to drop their
  // default. The flag is marked as changed only on success, so after a refused value the next one
  // still counts as the first.
  auto err = setter_(value, !changed);
  if (!err) changed = true;
  return err;
}

Flag& FlagSet::add(FlagType type, std::string name, char shorthand, std::string usage,
                   std::string defValue, setter set) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name), f->shorthand = shorthand, f->usage = std::move(usage);
  f->type = type, f->defValue = std::move(defValue);
  f->setter_ = std::move(set);
  // Each flag has its own allocation, so the returned reference and the pointers from lookup stay
  // valid while the vector grows. Names are not checked for duplicates; lookup finds the one
  // registered first.
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::addString(std::string* target, std::string name, char shorthand, std::string def,
                         std::string usage) {
  // The copy for help is taken before the next line moves the default into the target.
  std::string shown = def;
  *target = std::move(def);
  return add(FlagType::string, std::move(name), shorthand, std::move(usage), std::move(shown),
             [target](std::string_view v, bool) -> std::optional<std::string> {
               target->assign(v);
               return std::nullopt;
             });
}

Flag& FlagSet::addBool(bool* target, std::string name, char shorthand, bool def,
                       std::string usage) {
  std::string shown = def ? "true" : "false";
  *target = def;
  return add(FlagType::boolean, std::move(name), shorthand, std::move(usage), std::move(shown),
             [target](std::string_view v, bool) -> std::optional<std::string> {
               auto b = parseBool(v);
               if (!b) return "invalid boolean " + quote(v);
               *target = *b;
               return std::nullopt;
             });
}

Flag& FlagSet::addInt(int* target, std::string name, char shorthand, int def, std::string usage) {
  std::string shown = std::to_string(def);
  *target = def;
  return add(FlagType::integer, std::move(name), shorthand, std::move(usage), std::move(shown),
             [target](std::string_view v, bool) -> std::optional<std::string> {
               std::string_view digits = v;
               // std::from_chars accepts a minus sign but no plus, so one leading plus is removed
               // first: "+5" reads as 5.
               if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
               int n = 0;
               auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
               if (digits.empty() || ec == std::errc::result_out_of_range) {
                 return (digits.empty() ? "invalid integer " : "integer out of range ") + quote(v);
               }
               // Parsing may stop early without an error: "12x" yields 12 with end at the x.
               // Requiring end to reach the last character refuses such input, and the target
               // keeps its value.
               if (ec != std::errc() || end != digits.data() + digits.size()) {
                 return "invalid integer " + quote(v);
               }
               *target = n;
               return std::nullopt;
             });
}

Flag& FlagSet::addDuration(std::chrono::nanoseconds* target, std::string name, char shorthand,
                           std::chrono::nanoseconds def, std::string usage) {
  std::string shown = larkspan::formatDuration(def);
  *target = def;
  return add(FlagType::duration, std::move(name), shorthand, std::move(usage), std::move(shown),
             [target](std::string_view v, bool) -> std::optional<std::string> {
               auto d = larkspan::parseDuration(v);
               if (!d) return d.error().message();
               *target = *d;
               return std::nullopt;
             });
}

Flag& FlagSet::addList(FlagType type, std::vector<std::string>* target, std::string name,
                       char shorthand, std::vector<std::string> def, std::string usage,
                       listReader read) {
  std::string shown = joinList(def);
  *target = std::move(def);
  return add(type, std::move(name), shorthand, std::move(usage), std::move(shown),
             [target, read](std::string_view v, bool first) -> std::optional<std::string> {
               std::vector<std::string> values;
               // The value is read into a fresh vector before the target is touched, so a refused
               // one leaves the list as it was. With the default {x}, the values "a,b" and then
               // "c" leave {a, b, c}.
               if (auto err = read(v, values)) return err;
               if (first) target->clear();  // the first value replaces the default; later ones add
               target->insert(target->end(), values.begin(), values.end());
               return std::nullopt;
             });
}

Flag& FlagSet::addStringSlice(std::vector<std::string>* target, std::string name, char shorthand,
                              std::vector<std::string> def, std::string usage) {
  return addList(FlagType::stringSlice, target, std::move(name), shorthand, std::move(def),
                 std::move(usage), readCommaList);
}

Flag& FlagSet::addStringArray(std::vector<std::string>* target, std::string name, char shorthand,
                              std::vector<std::string> def, std::string usage) {
  return addList(FlagType::stringArray, target, std::move(name), shorthand, std::move(def),
                 std::move(usage), readWholeValue);
}

Flag* FlagSet::lookup(std::string_view name) const {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

// The letter must not be 0, which is what flags without a shorthand hold.
Flag* FlagSet::lookupShort(char c) const {
  for (auto& f : flags_) {
    if (f->shorthand == c) return f.get();
  }
  return nullptr;
}

// Sets are searched in the order they were included, so a flag in an earlier set hides one of the
// same name in a later set.
Flag* FlagLookup::lookup(std::string_view name) const {
  for (auto* s : sets_) {
    if (auto* f = s->lookup(name)) return f;
  }
  return nullptr;
}

Flag* FlagLookup::lookupShort(char c) const {
  for (auto* s : sets_) {
    if (auto* f = s->lookupShort(c)) return f;
  }
  return nullptr;
}

// ---- Parsing ------------------------------------------------------------------------------

namespace {

std::string flagTitle(const Flag& f) {
  std::string s = "--" + f.name;
  if (f.shorthand) s = std::string("-") + f.shorthand + ", " + s;
  return s;
}

// Adds the value and the flag's title to the setter's bare message; nullptr means the value was
// stored.
larkspan::Err setFlag(Flag& f, std::string_view value) {
  if (auto msg = f.set(value)) {
    return larkspan::newError("invalid argument " + quote(value) + " for " + quote(flagTitle(f)) +
                              " flag: " + *msg);
  }
  return nullptr;
}

using Args = std::vector<std::string>;

// One "--name[=value]" argument; may take the next argument as its value.
larkspan::Err parseLong(const FlagLookup& flags, const std::string& arg, Args::const_iterator& it,
                        Args::const_iterator end) {
  std::string_view body = std::string_view(arg).substr(2);
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return larkspan::newError("bad flag syntax: " + arg);
  }
  // Only the first equals sign separates: "--a=b=c" gives a the value "b=c", and "--a=" gives it
  // an empty one.
  auto eq = body.find('=');
  std::string_view name = body.substr(0, eq);
  Flag* f = flags.lookup(name);
  if (!f) return larkspan::newError("unknown flag: --" + std::string(name));
  if (eq != std::string_view::npos) return setFlag(*f, body.substr(eq + 1));
  // A bool never takes the next argument, so in "--flag false" the word false stays positional;
  // only "--flag=false" turns it off.
  if (!f->takesValue()) return setFlag(*f, "true");
  if (it == end) return larkspan::newError("flag needs an argument: " + arg);
  return setFlag(*f, *it++);
}

// One "-abc" argument: bool shorthands may be combined; a value may follow attached, after
// "=", or as the next argument.
larkspan::Err parseShort(const FlagLookup& flags, const std::string& arg, Args::const_iterator& it,
                         Args::const_iterator end) {
  std::string_view rest = std::string_view(arg).substr(1);
  // Each pass handles one letter. For "-qn5" with q a bool, q is set to true and n gets "5";
  // "-n=5" gives the same value without the equals sign. Letters set before a failing one stay
  // set.
  while (!rest.empty()) {
    char c = rest[0];
    Flag* f = flags.lookupShort(c);
    if (!f) {
      return larkspan::newError("unknown shorthand flag: '" + std::string(1, c) + "' in -" +
                                std::string(rest));
    }
    if (rest.size() > 2 && rest[1] == '=') return setFlag(*f, rest.substr(2));
    if (!f->takesValue()) {
      if (auto e = setFlag(*f, "true")) return e;
      rest.remove_prefix(1);
      continue;
    }
    if (rest.size() > 1) return setFlag(*f, rest.substr(1));
    if (it == end) {
      return larkspan::newError("flag needs an argument: '" + std::string(1, c) + "' in -" +
                                std::string(rest));
    }
    return setFlag(*f, *it++);
  }
  return nullptr;
}

}  // namespace

// Must agree with parseLong and parseShort on where a value comes from, or a caller would take a
// value for a positional word. Nothing is set here.
bool takesNextArgument(const FlagLookup& flags, std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-' || arg == "--") return false;
  if (arg[1] == '-') {
    std::string_view body = arg.substr(2);
    if (body.find('=') != std::string_view::npos) return false;
    Flag* f = flags.lookup(body);
    return !f || f->takesValue();
  }
  // The same walk as parseShort: bools may be combined, and the first letter that takes a value
  // ends the bundle, with its value attached or in the next argument.
  std::string_view rest = arg.substr(1);
  while (!rest.empty()) {
    Flag* f = flags.lookupShort(rest[0]);
    if (!f) return true;
    if (rest.size() > 1 && rest[1] == '=') return false;
    if (f->takesValue()) return rest.size() == 1;
    rest.remove_prefix(1);
  }
  return false;
}

larkspan::Result<Args> parseFlags(const FlagLookup& flags, const Args& args) {
  Args positional;
  for (auto it = args.begin(); it != args.end();) {
    // The iterator moves on before the argument is parsed, so the parsers find a possible value at
    // it.
    const std::string& arg = *it++;
    // A lone "-" and an empty argument are positional words, not flags.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      positional.insert(positional.end(), it, args.end());
      break;
    }
    auto err = arg[1] == '-' ? parseLong(flags, arg, it, args.end())
                             : parseShort(flags, arg, it, args.end());
    // Parsing stops at the first error, but the flags set before it keep their new values.
    if (err) return larkspan::fail(err);
  }
  return positional;
}

// ---- Help ---------------------------------------------------------------------------------

std::string flagUsages(const std::vector<const Flag*>& flags) {
  std::vector<const Flag*> shown;
  for (auto* f : flags) {
    if (!f->hidden) shown.push_back(f);
  }
  std::sort(shown.begin(), shown.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (auto* f : shown) {
    // Both forms take eight characters up to the name, so long names line up with or without a
    // shorthand.
    std::string left =
        f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    if (auto t = f->typeName(); !t.empty()) left += " " + t;
    std::string right = f->usage;
    if (!f->defaultIsZero()) {
      right +=
          " (default " + (f->type == FlagType::string ? quote(f->defValue) : f->defValue) + ")";
    }
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (auto& [left, right] : lines) {
    out += left;
    // The width is the longest left part, so the subtraction cannot wrap. Left parts of 10 and 14
    // characters get 7 and 3 spaces.
    out.append(width - left.size() + 3, ' ');
    out += right;
    out += '\n';
  }
  return out;
}

}  // namespace command
