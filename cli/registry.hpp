// How the command groups join the tree. Each file of commands/ is one group (or one part of a
// family, such as deliveries under webhooks) and ends with one function named after the file,
// `register<File>Commands` (keys.cpp: registerKeysCommands), that adds its group and commands
// here, with the group's help and what the root's overview says of them; the build calls every
// such function (see CMakeLists.txt), so a new group is one new file. Completion of ids is
// attached by each command's own builder (idcompletion.hpp).
#pragma once

#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"

namespace larkspan::cli {

// The root's overview names what the program does in two sentences: what it does with the API
// ("It checks the gateway (ping), manages API keys (keys), ..."), then what it also does on this
// machine or for the user ("It also verifies a captured delivery offline (verify), ...").
enum class overviewSentence { api, also };

// A phrase of the overview that names its commands in parentheses: "manages API keys (keys)".
// Each sentence joins its phrases by rank, lowest first.
struct overviewPhrase {
  overviewSentence sentence;
  int rank;
  std::string_view text;
};

// A command group as its file describes it: what the root's overview says of it, its commands
// (built for each run, in this order), and its help (a line for listings, given with its name,
// the long text, and examples: each a comment line and command lines, indented by two spaces).
struct commandGroup {
  std::vector<overviewPhrase> overview;
  std::vector<commandBuilder> commands;
  std::string shortText;
  std::string longText;
  std::string example;
};

// A group's name (its word on the command line) and its line in listings.
struct groupTitle {
  std::string_view name;
  std::string_view shortText;
};

class commandRegistry {
 public:
  // A group at the root, described through the record returned.
  commandGroup& addGroup(groupTitle title);
  // The same for a group under the group whose words from the root are `parent`.
  commandGroup& addGroupUnder(std::string_view parent, groupTitle title);
  // A command at the root, with what the overview says of it and of its subcommands.
  void add(commandBuilder build, std::initializer_list<overviewPhrase> phrases = {});
  // A command under the group whose words from the root are `parent` ("webhooks"): a family
  // may span files, and each adds its own part.
  void addUnder(std::string_view parent, commandBuilder build,
                std::initializer_list<overviewPhrase> phrases = {});
  // The root's help command (it replaces the framework's own).
  void setHelp(commandBuilder build);

  // Builds every registered command for `a` and attaches it to `root`.
  void attach(command::Command& root, app& a) const;
  // The overview paragraph, wrapped as help texts are.
  std::string overview() const;

 private:
  struct entry {
    commandBuilder build = nullptr;  // a single command; null for a group
    std::string parent{};
    std::string name{};    // a group's
    commandGroup group{};  // a group's
  };
  struct phraseEntry {
    overviewSentence sentence;
    int rank;
    std::string text;
  };
  static std::unique_ptr<command::Command> buildGroup(const entry& e, app& a);
  std::deque<entry> entries_;  // a deque: the group records handed out stay where they are
  commandBuilder help_ = nullptr;
  std::vector<phraseEntry> phrases_;
};

// Every group of the program, registered once on first use.
const commandRegistry& commandGroups();

// Calls the registering function of every file of commands/ (written by the build).
void registerEveryGroup(commandRegistry& r);

}  // namespace larkspan::cli
