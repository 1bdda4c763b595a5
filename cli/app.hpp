// The per-run record of the shell, the entry `Main`, and what every command is built from:
// the run wrapper and the argument validators.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/command.hpp"
#include "config/config.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"
#include "output/output.hpp"
#include "output/tabwriter.hpp"

namespace larkspan {
class Client;
}  // namespace larkspan

namespace larkspan::cli {

using command::Args;
using command::Body;
using command::Command;

// An environment lookup: the value, or empty when unset.
using Env = std::function<std::string(std::string_view)>;

// The program's version: "dev" until the entry resolves it.
extern std::string version;

inline constexpr std::string_view kLiveKeyPrefix = "larkspan_live_";
inline constexpr std::string_view kTestKeyPrefix = "larkspan_test_";

struct app {
  command::Output* stdout_ = nullptr;  // results
  command::Output* stderr_ = nullptr;  // reports, notes, prompts, cursors
  Env env;
  std::string apiKey;
  std::string baseURL;
  std::string tenant;
  std::string profile;
  std::string output = "table";  // --output as typed; read once, into outputAs, by the pre-run
  outputFormat outputAs = outputFormat::table;
  bool quiet = false;
  bool noColor = false;
  bool errColor = false;
  bool yes = false;
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  bool color = false;
  bool entered = false;
  // The clock that time arguments (an age such as 6h) count back from; tests fix it.
  std::function<Time()> now = timeNow;

  // Registers a command body: marks the run as entered, then runs the body.
  Body run(Body body);
  // As run, for a body that has nothing to check before its request: the client is made first
  // (exit 3 without a key) and handed to it.
  using clientBody = std::function<Err(Command& cmd, const Args& args, const Client& client)>;
  Body runWithClient(clientBody body);
  // As runWithClient, for a command that changes the resource its first argument names: the
  // question (`question` with %s for that argument) comes first, as confirm asks it.
  Body runConfirmed(std::string_view question, clientBody body);

  // The key and the base URL's password of every client this run made, each with what a report
  // shows in its place. A gateway, or whatever answers in its name, may repeat one in a
  // message; no report of ours does.
  struct secret {
    std::string value;
    std::string shown;
  };
  mutable std::vector<secret> keptSecrets;
  void keepSecret(std::string value, std::string shown) const;
  // The text with every kept secret replaced by its shown form.
  std::string hideSecrets(std::string text) const;

  // The report of a failure on `w`: human lines, or one JSON line with --output json.
  void printError(command::Output& w, const Err& err) const;
  void printErrorJSON(command::Output& w, const Err& err) const;

  // ---- Output: every command prints through these ----
  // A list as a table (the next cursor on stderr), JSON or YAML, or its ids in quiet mode.
  Err emitList(const listView& v) const;
  // A record as a two-column table (the note on stderr), JSON or YAML, or its quiet value.
  Err emitRecord(const recordView& v) const;
  // Any value as JSON or YAML on standard output, in one write.
  Err emitStructured(const Encodable& value) const;
  // The text in bold when colour is on, wrapped so that the table writer gives it no width.
  std::string bold(std::string_view text) const;
  TabWriter newTabWriter() const;

  // ---- Credentials and the configuration file ----
  Result<std::string> configPath() const;
  Result<std::string> userConfigDir() const;
  struct loadedConfig {
    config cfg;        // empty when the file does not exist
    std::string path;  // where it was (or would be) read from
    Err err;
  };
  loadedConfig loadConfig() const;
  // Writes the file through a temporary file and a rename; returns the path written.
  Result<std::string> saveConfig(const config& c) const;
  std::string profileName(const config* cfg) const;
  Result<credentials> resolveCredentials() const;
  // A client that carries an API key (exit 3 without one).
  Result<std::unique_ptr<Client>> client() const;
  // A client with the resolved key, or a placeholder when there is none (for ping).
  Result<std::unique_ptr<Client>> anonymousClient() const;
  Result<std::unique_ptr<Client>> newClient(const std::string& key, const std::string& base,
                                            const std::string& workspace) const;

  // The question before a destructive action: --yes and input that is not a terminal go on;
  // at a terminal anything but y or yes stops the command (exit 1).
  Err confirm(Command& cmd, const std::string& question) const;
  // As confirm, but with no terminal and no --yes it stops (exit 2): erasing needs a person.
  Err confirmErase(Command& cmd, const std::string& question) const;
  Err ask(Command& cmd, const std::string& question) const;

  // The key for a login: asked for without echo at a terminal, else the first line of input.
  Result<std::string> readKey(command::Input& in, const Context& ctx) const;
};

// Validators of positional arguments.
Err noArgs(Command& cmd, const Args& args);
Body exactArgs(int n, std::vector<std::string> names);

// Builds one command, with its subcommands, for one run.
using commandBuilder = std::unique_ptr<Command> (*)(app& a);

bool validFormat(std::string_view format);
// Whether the stream is a file handle of the process at an interactive terminal.
bool isTerminal(const command::Output& stream);
bool isTerminal(const command::Input& stream);

// The version to report: the build-time value without one leading "v", else the build
// information's module version, else the project's version.
std::string resolveVersion(std::string_view buildVersion, std::string_view buildInfoVersion);
// The module version the build recorded: a release tag, or "(devel)".
std::string_view buildInfoVersion();

// Builds the root command and the whole tree for one run.
std::pair<std::unique_ptr<Command>, std::unique_ptr<app>> newRoot(command::Output* out,
                                                                  command::Output* err, Env env);

// Runs one command line and returns its exit code; never exits the process. `extend` may add
// commands to the tree before it runs (tests use it).
int Main(const Context& ctx, const Args& args, command::Input& in, command::Output& out,
         command::Output& err, Env env,
         const std::function<void(Command& root, app& a)>& extend = {});

}  // namespace larkspan::cli
