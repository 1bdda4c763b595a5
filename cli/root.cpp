/*
 * Builds the root command and takes one command line from its arguments to an exit code. newRoot
 * makes the app, binds the global flags to its fields and attaches the registered groups; Main
 * executes the tree and turns a failure into a printed error and a code. Before a command's body,
 * preRun checks the global flags and settles output format and colour. Bodies wrapped by app::run
 * set entered, which tells Main whether a failure arose before the command's own work began.
 */
#include <cstdlib>

#include "app.hpp"
#include "command/completion.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "larkspan/private/text.hpp"
#include "larkspan/version.hpp"
#include "registry.hpp"

namespace larkspan::cli {

// Read by newRoot while it builds the root, so a different value must be set before that call.
std::string version = "dev";

namespace {

// The root's Long text in pieces: the overview of what the program does (from the command
// groups, see registry.hpp), then these. Its manual page gives the credentials' order, the colour
// rule and the exit codes sections of their own (ENVIRONMENT, FILES, EXIT STATUS), and the help
// keeps them all in one text.
constexpr std::string_view kRootCredentials =
    "Credentials resolve flags first (--api-key, --base-url, --tenant), then the\n"
    "variables LARKSPAN_API_KEY, LARKSPAN_BASE_URL and LARKSPAN_TENANT, then the profile\n"
    "chosen by --profile or LARKSPAN_PROFILE (or the default profile) in the configuration\n"
    "file that \"larkspan auth login\" writes: $LARKSPAN_CONFIG_DIR/config.json, or\n"
    "larkspan/config.json in the user configuration folder, created with mode 0600.";

constexpr std::string_view kRootOutput =
    "Output is a table by default. --output json prints the API resource (a list is a JSON\n"
    "array, or an object with items and next_cursor when a page follows); --output yaml\n"
    "prints the same shape as YAML. With --output json a failure is one JSON object on\n"
    "standard error, with code, message, detail, request_id, docs and exit inside \"error\".\n"
    "--quiet prints only ids, or the secret for keys create, webhooks create and webhooks\n"
    "rotate.";

constexpr std::string_view kRootColour =
    "Colour is used only when standard output is a terminal, NO_COLOR is unset and\n"
    "--no-color is not given.";

// The colour rule follows the output text after a single space, so the two read as one paragraph;
// the other pieces are set apart by blank lines.
std::string rootLong() {
  return commandGroups().overview() + "\n\n" + std::string(kRootCredentials) + "\n\n" +
         std::string(kRootOutput) + " " + std::string(kRootColour) + "\n\nExit codes:\n" +
         exitCodeHelp();
}

constexpr const char* kRootExample =
    "  # Log in with a test key for a workspace, then check the gateway\n"
    "  larkspan auth login --tenant acme < test-key.txt\n"
    "  larkspan ping\n"
    "\n"
    "  # Every conversation of the inbox as JSON\n"
    "  larkspan conversations list --all --output json\n"
    "\n"
    "  # One thread's inbound messages\n"
    "  larkspan messages list --conversation 'ig#123#456' --direction inbound";

// The flags get pointers into a, so the app must stay alive and at the same address for as long as
// the command line can be parsed.
void addGlobalFlags(command::FlagSet& f, app& a) {
  f.addString(&a.apiKey, "api-key", 0, "",
              "API key (" + std::string(kLiveKeyPrefix) + "... or " + std::string(kTestKeyPrefix) +
                  "...); overrides LARKSPAN_API_KEY and the profile");
  f.addString(&a.baseURL, "base-url", 0, "",
              "API origin; overrides LARKSPAN_BASE_URL and the profile (default " +
                  std::string(kDefaultBaseURL) + ")");
  f.addString(&a.tenant, "tenant", 0, "",
              "workspace slug, required for an operator key; overrides LARKSPAN_TENANT and the "
              "profile");
  f.addString(&a.profile, "profile", 0, "",
              "config profile to use; overrides LARKSPAN_PROFILE (default: the config's default "
              "profile, else \"default\")");
  f.addString(&a.output, "output", 'o', "table", "output format: table, json or yaml").values = {
      "table", "json", "yaml"};
  f.addBool(&a.quiet, "quiet", 'q', false, "print only ids or values, nothing else on success");
  f.addBool(&a.noColor, "no-color", 0, false, "disable colour even when stdout is a terminal");
  f.addBool(&a.yes, "yes", 'y', false,
            "answer yes to the question before revoke, delete, rotate and erase");
  f.addDuration(&a.timeout, "timeout", 0, std::chrono::seconds(30), "per-request timeout");
}

Err preRun(app& a) {
  auto format = parseOutputFormat(a.output);
  if (!format) {
    return makeErr<usageError>(
        newErrorf("invalid --output %q: use table, json or yaml", {a.output}));
  }
  a.outputAs = *format;
  // Zero passes; only a negative timeout is refused.
  if (a.timeout.count() < 0) return usagef("--timeout must not be negative", {});
  // processEnv gives "" for an unset variable, so a NO_COLOR that is set but empty doesn't turn
  // colour off. The two streams are then tested apart: with output sent to a file, errors on a
  // terminal can still be coloured.
  bool allowed = !a.noColor && a.env("NO_COLOR").empty();
  a.color = allowed && isTerminal(*a.stdout_);
  a.errColor = allowed && isTerminal(*a.stderr_);
  return nullptr;
}

// getenv needs a terminated string, which a view doesn't promise, hence the copy. Unset and empty
// variables both come out as "".
Env processEnv() {
  return [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v ? v : "");
  };
}

}  // namespace

std::string rootManualDescription() {
  return commandGroups().overview() + "\n\n" + std::string(kRootOutput);
}

Body app::run(Body body) {
  return [this, body = std::move(body)](Command& cmd, const Args& args) {
    // Set before the body runs, so that Main doesn't take an error the body returns for a usage
    // error. The wrapper holds this, so the app must outlive any call of it.
    entered = true;
    return body(cmd, args);
  };
}

Body app::runWithClient(clientBody body) {
  // The client is made when the command runs, not when it is built, because the flags are parsed
  // only by then. If that fails, the body isn't called, and as run has already set entered, Main
  // doesn't turn the failure into a usage error.
  return run([this, body = std::move(body)](Command& cmd, const Args& args) -> Err {
    auto made = client();
    if (!made) return made.error();
    return body(cmd, args, **made);
  });
}

Err noArgs(Command& cmd, const Args& args) {
  if (args.empty()) return nullptr;
  return usagef("%s takes no arguments", {cmd.commandPath()});
}

// The names serve only the message, so the caller keeps their number in step with n: 2 with "id"
// and "url" ends in "takes 2 argument(s): id url".
Body exactArgs(int n, std::vector<std::string> names) {
  std::string joined;
  for (auto& name : names) joined += (joined.empty() ? "" : " ") + name;
  return [n, joined](Command& cmd, const Args& args) -> Err {
    if (static_cast<int>(args.size()) == n) return nullptr;
    return usagef("%s takes %d argument(s): %s", {cmd.commandPath(), n, joined});
  };
}

bool validFormat(std::string_view format) {
  return parseOutputFormat(format).has_value();
}

// The first usable source wins: the build's version, then the build info unless it is "(devel)",
// then the library's constant. Blanks and one leading v are dropped from the first two, so "
// v1.2.0 " gives "1.2.0".
std::string resolveVersion(std::string_view buildVersion, std::string_view buildInfoVersion) {
  auto dropV = [](std::string s) { return s.starts_with('v') ? s.substr(1) : s; };
  if (auto v = trimSpace(buildVersion); !v.empty()) return dropV(v);
  if (auto v = trimSpace(buildInfoVersion); !v.empty() && v != "(devel)") return dropV(v);
  return LARKSPAN_VERSION;
}

std::string_view buildInfoVersion() {
  return LARKSPAN_BUILD_INFO_VERSION;
}

std::pair<std::unique_ptr<Command>, std::unique_ptr<app>> newRoot(command::Output* out,
                                                                  command::Output* err, Env env) {
  // The app lives on the heap because the flags and the pre-run hook keep its address, which must
  // survive the move into the returned pair. It holds out and err as plain pointers, so the caller
  // keeps both streams alive. An empty env selects the process's own environment.
  auto a = std::make_unique<app>();
  a->stdout_ = out;
  a->stderr_ = err;
  a->env = env ? std::move(env) : processEnv();

  auto root = std::make_unique<Command>();
  root->use = "larkspan";
  root->shortText = "The LarkSpan command line: Instagram and Messenger DMs as webhooks";
  root->longText = rootLong();
  root->example = kRootExample;
  root->version = version;
  root->setOut(out);
  root->setErr(err);
  addGlobalFlags(root->persistentFlags(), *a);
  root->flagErrorFunc = [](Command&, Err e) { return makeErr<usageError>(std::move(e)); };
  app* self = a.get();
  root->persistentPreRun = [self](Command&, const Args&) { return preRun(*self); };
  commandGroups().attach(*root, *a);
  root->add(command::completionRequestCommand());
  return {std::move(root), std::move(a)};
}

int Main(const Context& ctx, const Args& args, command::Input& in, command::Output& out,
         command::Output& err, Env env, const std::function<void(Command& root, app& a)>& extend) {
  auto [root, a] = newRoot(&out, &err, std::move(env));
  root->setIn(&in);
  // The tree is complete here and nothing is parsed yet, so extend can still add commands or
  // change the app.
  if (extend) extend(*root, *a);
  auto [cmd, failure] = root->execute(ctx, args);
  if (!failure) return 0;
  // A run that ended before the pre-run (an unknown command, a bad flag) still reports in the
  // form that was asked for, when it is a valid one.
  if (!a->entered) {
    if (auto format = parseOutputFormat(a->output)) a->outputAs = *format;
  }
  // A failure from before any body that carries neither type becomes a usage error; a usageError
  // or exitError is left as it is, and so keeps its own exit code.
  if (!a->entered && !find<usageError>(failure) && !find<exitError>(failure)) {
    failure = makeErr<usageError>(failure);
  }
  int code = exitCodeFor(failure);
  a->printError(err, failure);
  // The usage text follows the error on the same stream, which keeps it out of standard output.
  // cmd can be null, and the root's usage stands in then. A failed write is ignored, as the exit
  // code is already settled.
  if (code == 2) {
    (void)err.write("\n" + (cmd ? cmd : root.get())->usageString());
  }
  return code;
}

}  // namespace larkspan::cli
