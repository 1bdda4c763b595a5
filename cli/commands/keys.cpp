// The keys group: create, list and revoke the workspace's API keys.
#include "app.hpp"
#include "errors/errors.hpp"
#include "idcompletion.hpp"
#include "larkspan/client.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

// Builds the commands that create, list and revoke API keys through the client's Keys service, and
// registers them as one group. Create checks its flags, calls the service and turns the new key
// into a record; list hands the shared table shape to listAll; revoke runs behind a confirmation
// and completes its id from the keys still active. Each builder returns a Command whose callbacks
// refer to the app, so the app must outlive them.
const listShape<Key>& keyShape() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for the commands that hold it.
  static const listShape<Key> shape{
      {"ID", "PREFIX", "SCOPE", "LABEL", "STATUS", "CREATED_AT", "LAST_USED"},
      [](const Key& k) -> std::vector<std::string> {
        // The cells follow the order of the seven headers above; a column added, dropped or moved
        // in one list needs the same change in the other.
        return {k.ID,
                k.Prefix,
                k.Scope,
                k.Label,
                k.Status,
                fmtTime(k.CreatedAt),
                timeOrDash(k.LastUsed)};
      },
      [](const Key& k) { return k.ID; }};
  return shape;
}

// Active keys only: a revoked one has nothing left to revoke.
std::vector<command::Candidate> activeKeyIds(const Context& ctx, const Client& client,
                                             const Args&) {
  std::vector<command::Candidate> out;
  // When the listing fails the error is dropped and the result stays empty: completion then offers
  // no ids instead of printing an error into the user's command line.
  if (auto list = client.Keys.List(ctx)) {
    for (const auto& k : *list) {
      // Only the exact status "revoked" is left out; a key with any other status is still offered.
      if (k.Status == "revoked") continue;
      // The id is the value and the rest describes it: prefix "abc" with label "ci" gives "abc,
      // ci", and without a label just "abc".
      out.push_back({k.ID, k.Prefix + (k.Label.empty() ? "" : ", " + k.Label)});
    }
  }
  return out;
}

std::unique_ptr<Command> keysCreateCommand(app& a) {
  struct Flags {
    std::string label;
    std::string scope;
  };
  // Shared with the run callback, so the strings the flags write into still exist when the command
  // runs, after this function has returned.
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "create";
  c->shortText = "Create a new API key";
  c->longText =
      "Create an API key (POST /v1/keys) and print it with its secret. The secret is returned\n"
      "exactly once: store it now. --quiet prints only the secret, which suits capture in a\n"
      "shell variable.\n"
      "\n"
      "Without --scope the key takes the caller's scope; a test key cannot create a live one.";
  c->example =
      "  # A key with the caller's scope\n"
      "  larkspan keys create --label \"billing worker\"\n"
      "\n"
      "  # A test key, its secret alone in a variable\n"
      "  key=$(larkspan keys create --scope test -q)";
  c->args = noArgs;
  c->flags().addString(&f->label, "label", 0, "", "display label (default \"key for <tenant>\")");
  c->flags().addString(&f->scope, "scope", 0, "",
                       "key scope: live or test (default: the caller's scope)");
  c->run = a.run([&a, f](Command& cmd, const Args&) -> Err {
    // An empty scope passes and is sent as it is, which leaves the choice to the gateway. The
    // match is exact, so "Live" is refused, and this happens before a client is made or a request
    // sent.
    if (!f->scope.empty() && f->scope != "live" && f->scope != "test") {
      return usagef("--scope must be live or test", {});
    }
    auto client = a.client();
    if (!client) return client.error();
    auto created = (*client)->Keys.Create(cmd.context(), {.Scope = f->scope, .Label = f->label});
    // The result is passed on without a check here, so a failed creation is left to emitResult.
    // The callback describes a created key only.
    return emitResult(a, created, [](const auto& k) {
      // The secret is both a field and the quiet value, which lets a script capture it alone. The
      // note reminds the user that this output is the one chance to keep it.
      return recordView{.fields = {{"id", k.ID},
                                   {"secret", k.Secret},
                                   {"prefix", k.Prefix},
                                   {"scope", k.Scope},
                                   {"label", k.Label},
                                   {"created_at", fmtTime(k.CreatedAt)}},
                        .quiet = k.Secret,
                        .value = encodable(k),
                        .note = "Store the secret now: it is shown exactly once."};
    });
  });
  return c;
}

std::unique_ptr<Command> keysListCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "list";
  c->shortText = "List the workspace's API keys";
  c->longText =
      "List the workspace's API keys (GET /v1/keys), all in one call. Only display prefixes are\n"
      "shown, never secrets. Revoked keys stay listed with status revoked; LAST_USED is - for a\n"
      "key never used. --quiet prints only the ids.";
  c->example =
      "  # The keys as a table\n"
      "  larkspan keys list\n"
      "\n"
      "  # As JSON\n"
      "  larkspan keys list -o json";
  c->args = noArgs;
  // The member pointer tells listAll which service of the client to list, and the shape supplies
  // the headers, the cells and the id for each row.
  c->run = listAll<&Client::Keys>(a, keyShape());
  return c;
}

std::unique_ptr<Command> keysRevokeCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "revoke <id>";
  c->shortText = "Revoke an API key";
  c->longText =
      "Revoke an API key (DELETE /v1/keys/:id). Anything using the key stops working at once:\n"
      "its next request is refused as unauthorized. Revoking a key again succeeds. An unknown\n"
      "id, or a key of another workspace, is key_not_found (exit 4).\n"
      "\n"
      "At a terminal the command asks first; --yes skips the question, and piped input is never\n"
      "asked. --quiet prints nothing.";
  c->example =
      "  # Revoke after a confirmation\n"
      "  larkspan keys revoke key_123\n"
      "\n"
      "  # In a script\n"
      "  larkspan keys revoke key_123 --yes";
  // Exactly one argument is required, which is what makes reading args[0] in the callback below
  // valid.
  c->args = exactArgs(1, {"<id>"});
  c->completeArgs = completeIds(a, {activeKeyIds});
  c->run = a.runConfirmed("Revoke key %s? Anything using it stops working now.",
                          [&a](Command& cmd, const Args& args, const Client& client) -> Err {
                            // A failed revocation returns here, so "revoked" is reported only
                            // after the service has accepted the call.
                            if (Err e = client.Keys.Revoke(cmd.context(), args[0])) return e;
                            return emitDone(a, "id", args[0], "revoked");
                          });
  return c;
}

}  // namespace

void registerKeysCommands(commandRegistry& r) {
  commandGroup& g = r.addGroup({.name = "keys", .shortText = "Create, list and revoke API keys"});
  g.overview = {{overviewSentence::api, 20, "manages API keys (keys)"}};
  // These are the builder functions themselves, not finished commands; a new command in this group
  // needs its builder added here.
  g.commands = {keysCreateCommand, keysListCommand, keysRevokeCommand};
  g.longText =
      "Create, list and revoke the workspace's API keys. A key belongs to one workspace and\n"
      "carries a scope: a live key sends real messages; a test key sends through the gateway's\n"
      "mock connection, and the rows it writes are only read back when asked for with\n"
      "--include-test. A new key takes the caller's scope unless --scope asks for another, and\n"
      "the gateway refuses a live key asked for with a test key.\n"
      "\n"
      "The secret of a key is shown exactly once, when it is created; afterwards only its\n"
      "display prefix is shown.";
  g.example =
      "  # A labelled test key, its secret alone captured by a script\n"
      "  key=$(larkspan keys create --scope test --label ci -q)\n"
      "\n"
      "  # Revoke a key by id\n"
      "  larkspan keys revoke key_123";
}

}  // namespace larkspan::cli
