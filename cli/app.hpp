// The per-run record of the shell, the entry `Main`, and what every command is built from:
// the run wrapper and the argument validators.
#pragma once

#include <chrono>
#include <functional>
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
struct Attachment;
struct Hold;
struct SendResult;
struct UploadParams;
struct UploadedAttachment;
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

  std::unique_ptr<Command> pingCommand();
  std::unique_ptr<Command> versionCommand();
  std::unique_ptr<Command> authCommand();
  std::unique_ptr<Command> authLoginCommand();
  std::unique_ptr<Command> authStatusCommand();
  std::unique_ptr<Command> authLogoutCommand();
  std::unique_ptr<Command> keysCommand();
  std::unique_ptr<Command> keysCreateCommand();
  std::unique_ptr<Command> keysListCommand();
  std::unique_ptr<Command> keysRevokeCommand();
  std::unique_ptr<Command> conversationsCommand();
  std::unique_ptr<Command> conversationsListCommand();
  std::unique_ptr<Command> conversationsGetCommand();
  std::unique_ptr<Command> conversationsEraseCommand();
  std::unique_ptr<Command> messagesCommand();
  std::unique_ptr<Command> messagesListCommand();
  std::unique_ptr<Command> messagesGetCommand();
  std::unique_ptr<Command> messagesReplyCommand();
  std::unique_ptr<Command> messagesReactCommand();
  std::unique_ptr<Command> messagesHumanAgentCommand();
  std::unique_ptr<Command> attachmentsCommand();
  std::unique_ptr<Command> attachmentsUploadCommand();
  std::unique_ptr<Command> attachmentsGetCommand();
  std::unique_ptr<Command> webhooksCommand();
  std::unique_ptr<Command> webhooksCreateCommand();
  std::unique_ptr<Command> webhooksListCommand();
  std::unique_ptr<Command> webhooksGetCommand();
  std::unique_ptr<Command> webhooksUpdateCommand();
  std::unique_ptr<Command> webhooksDeleteCommand();
  std::unique_ptr<Command> webhooksRotateCommand();
  std::unique_ptr<Command> webhooksTestCommand();
  std::unique_ptr<Command> webhooksListenCommand();
  std::unique_ptr<Command> deliveriesCommand();
  std::unique_ptr<Command> deliveriesListCommand();
  std::unique_ptr<Command> deliveriesSummaryCommand();
  std::unique_ptr<Command> deliveriesReplayCommand();
  std::unique_ptr<Command> deliveriesReplayAllCommand();
  std::unique_ptr<Command> accountsCommand();
  std::unique_ptr<Command> accountsListCommand();
  std::unique_ptr<Command> accountsDisconnectCommand();
  std::unique_ptr<Command> auditCommand();
  std::unique_ptr<Command> auditListCommand();
  std::unique_ptr<Command> statsCommand();
  std::unique_ptr<Command> realtimeCommand();
  std::unique_ptr<Command> realtimeTicketCommand();
  std::unique_ptr<Command> verifyCommand();
  std::unique_ptr<Command> completionCommand();
  std::unique_ptr<Command> docsCommand();
  std::unique_ptr<Command> docsGenerateCommand();
  std::unique_ptr<Command> docsCheckCommand();
  // Gives the commands that take a resource id a completer that asks the gateway for ids.
  void attachIdCompletion(Command& root);

  // ---- Sending ----
  // Uploads one local file for a send or for `attachments upload`: a path that is missing, a
  // folder or empty is a usage error before any request; a line on stderr says what it waits for.
  Result<UploadedAttachment> uploadFile(const Context& ctx, const Client& client,
                                        const UploadParams& params) const;
  // Uploads the attachments given as local files (a non-empty path at the same position), one
  // after another, and puts each one's attachment id in place. The first failure ends it.
  Err uploadLocal(const Context& ctx, const Client& client, const std::string& conversation,
                  std::vector<Attachment>& attachments, const std::vector<std::string>& paths,
                  Duration limit) const;
  Err sendResult(const SendResult& r) const;
  // The hold flow of a human-agent send: the browser, the hold as made, and the hold once sent.
  bool openHold(Command& cmd, const Hold& hold, bool wanted) const;
  Err announceHold(Command& cmd, const Hold& hold, bool wanted, Duration limit) const;
  Err heldOnly(Command& cmd, const Hold& hold, bool wanted) const;
  Err sentHold(const Hold& hold) const;

  // The question before a destructive action: --yes and input that is not a terminal go on;
  // at a terminal anything but y or yes stops the command (exit 1).
  Err confirm(Command& cmd, const std::string& question) const;
  // As confirm, but with no terminal and no --yes it stops (exit 2): erasing needs a person.
  Err confirmErase(Command& cmd, const std::string& question) const;
  Err ask(Command& cmd, const std::string& question) const;

  // The key for a login: asked for without echo at a terminal, else the first line of input.
  Result<std::string> readKey(command::Input& in, const Context& ctx) const;
  std::unique_ptr<Command> helpCommand();
};

// Validators of positional arguments.
Err noArgs(Command& cmd, const Args& args);
Body exactArgs(int n, std::vector<std::string> names);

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
