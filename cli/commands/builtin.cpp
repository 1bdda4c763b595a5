// The commands that belong to the shell rather than to an API resource.
#include "app.hpp"
#include "command/completion.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

// What `version` prints in JSON or YAML: enough to report a problem.
struct versionInfo {
  // The run function in versionCommand fills these four strings by position, in the order declared
  // here. Since all share one type, swapping two of them would still compile and put a value under
  // the wrong key.
  std::string Version;
  std::string Compiler;
  std::string OS;
  std::string Arch;
};

// Each key must be followed at once by its value, and the keys come out in the order written here.
// Members are named one by one, so a new one in the struct is not written until it gets its own
// pair of lines.
void encode(Encoder& e, const versionInfo& v) {
  e.beginObject();
  e.key("version");
  e.string(v.Version);
  e.key("compiler");
  e.string(v.Compiler);
  e.key("os");
  e.string(v.OS);
  e.key("arch");
  e.string(v.Arch);
  e.endObject();
}

// The run function holds the app by reference, so the app has to outlive the command returned
// here. The same goes for the other factories whose run functions capture it.
std::unique_ptr<Command> pingCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "ping";
  c->shortText = "Check that the gateway is reachable";
  c->longText =
      "Call GET /v1/ping and print the gateway's name, version and clock. The route needs no\n"
      "API key, so ping works before any login; a configured key is sent anyway, which makes\n"
      "ping a quick check of the base URL that a profile points at.";
  c->example =
      "  # Check the gateway of the active profile\n"
      "  larkspan ping\n"
      "\n"
      "  # Check another origin, as JSON\n"
      "  larkspan ping --base-url http://127.0.0.1:8080 --output json";
  c->args = noArgs;
  c->run = a.run([&a](Command& cmd, const Args&) -> Err {
    // The anonymous client is used because this route works with no key configured. The commands
    // that read or change gateway data ask for the ordinary client instead.
    auto client = a.anonymousClient();
    if (!client) return client.error();
    // The result of the call is not tested here. It goes to emitResult whole, error included,
    // together with the function that describes a ping as rows and as a structured value.
    return emitResult(a, (*client)->Ping(cmd.context()), [](const auto& ping) {
      return recordView{
          .fields = {{"name", ping.Name}, {"version", ping.Version}, {"time", fmtTime(ping.Time)}},
          .value = encodable(ping)};
    });
  });
  return c;
}

std::unique_ptr<Command> versionCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "version";
  c->shortText = "Print the CLI version";
  c->longText =
      "Print the version of larkspan. With --output json or yaml it also prints the compiler,\n"
      "operating system and processor architecture it was built for, which helps when reporting\n"
      "a problem.";
  c->example =
      "  # Print the version\n"
      "  larkspan version\n"
      "\n"
      "  # Print the build details for a bug report\n"
      "  larkspan version --output json";
  c->args = noArgs;
  c->run = a.run([&a](Command&, const Args&) -> Err {
    // Quiet is tested along with the table format, so it wins over the output flag: with both
    // --quiet and --output json this still prints the bare version and a newline.
    if (a.outputAs == outputFormat::table || a.quiet) return a.stdout_->write(version + "\n");
    // The three macros are fixed when the program is compiled, so they describe the build and not
    // the machine it runs on. Their order must match the members of versionInfo.
    versionInfo info{version, LARKSPAN_TOOLCHAIN, LARKSPAN_TARGET_OS, LARKSPAN_TARGET_ARCH};
    return a.emitStructured(encodable(info));
  });
  return c;
}

std::unique_ptr<Command> completionCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "completion bash|zsh|fish|powershell";
  c->shortText = "Print a shell completion script";
  c->longText =
      "Print the completion script for a shell, to be loaded from the shell's start-up file. It\n"
      "completes commands, flags and arguments with their descriptions by asking larkspan itself,\n"
      "and the ids of webhook endpoints, deliveries and conversations from the gateway of the\n"
      "active profile (within a second, or nothing).\n"
      "\n"
      "  bash:        source <(larkspan completion bash)        in ~/.bashrc\n"
      "  zsh:         larkspan completion zsh > \"${fpath[1]}/_larkspan\"\n"
      "  fish:        larkspan completion fish > ~/.config/fish/completions/larkspan.fish\n"
      "  PowerShell:  larkspan completion powershell | Out-String | Invoke-Expression\n"
      "\n"
      "bash needs the bash-completion package for words such as --output=json.";
  c->example =
      "  # Complete in the current bash session\n"
      "  source <(larkspan completion bash)\n"
      "\n"
      "  # Install for zsh\n"
      "  larkspan completion zsh > \"${fpath[1]}/_larkspan\"";
  // The run function reads args[0] without checking the count itself and relies on this rule for
  // it.
  c->args = exactArgs(1, {"shell"});
  // The same four names are compared again in the run function and spelled out in the usage line
  // and the error text, so a new shell has to be added in each of those places.
  c->validArgs = {"bash", "zsh", "fish", "powershell"};
  c->run = a.run([&a](Command&, const Args& args) -> Err {
    // The comparisons below are exact and case-sensitive: "zsh" prints a script, while "Zsh" falls
    // through all four tests to the usage error.
    const std::string& shell = args[0];
    if (shell == "bash") return a.stdout_->write(command::bashCompletion("larkspan"));
    if (shell == "zsh") return a.stdout_->write(command::zshCompletion("larkspan"));
    if (shell == "fish") return a.stdout_->write(command::fishCompletion("larkspan"));
    if (shell == "powershell") return a.stdout_->write(command::powershellCompletion("larkspan"));
    return usagef("unknown shell %q: use bash, zsh, fish or powershell", {shell});
  });
  return c;
}

// The app parameter has no name because nothing here needs it. It stays so that the signature
// matches the other factories.
std::unique_ptr<Command> helpCommand(app&) {
  auto c = std::make_unique<Command>();
  c->use = "help [command]";
  c->shortText = "Help about any command";
  c->longText =
      "Print the help of any command in the tree: \"larkspan help conversations get\" is the\n"
      "same as \"larkspan conversations get --help\".";
  c->example =
      "  # The overview, with the exit codes\n"
      "  larkspan help\n"
      "\n"
      "  # The flags of one command\n"
      "  larkspan help conversations get";
  // Not wrapped by run(): asking for help is never the start of real work.
  c->run = [](Command& cmd, const Args& args) -> Err {
    // The search starts at the root and not at the help command, so the words are read as a full
    // path from the top, such as "conversations get".
    auto found = cmd.root().find(args);
    if (found.err) {
      std::string topic;
      // A space goes in only once the topic has text, so the words "foo" and "bar" give "foo bar"
      // with no leading space.
      for (auto& word : args) topic += (topic.empty() ? "" : " ") + word;
      return usagef("unknown help topic %q", {topic});
    }
    // The command found is not the one being run, so its default flags are set up here, before its
    // help is printed.
    found.command->initDefaultFlags();
    return found.command->printHelp();
  };
  return c;
}

}  // namespace

void registerBuiltinCommands(commandRegistry& r) {
  r.add(pingCommand, {{overviewSentence::api, 10, "checks the gateway (ping)"}});
  r.add(versionCommand);
  r.add(completionCommand);
  // Help goes in through its own call and not through add. As with the others, the factory itself
  // is handed over and is not called here.
  r.setHelp(helpCommand);
}

}  // namespace larkspan::cli
