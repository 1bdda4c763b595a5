// The accounts group: the workspace's linked Instagram and Messenger accounts, listed with
// their credential health, and disconnected one at a time.
#include "app.hpp"
#include "errors/errors.hpp"
#include "idcompletion.hpp"
#include "larkspan/client.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

// Describes how one account is listed: column headers, a function that makes the row, and a
// function that gives the value for quiet output. The shape is a function-local static, built on
// the first call and shared by reference afterwards, so the reference that accountsListCommand
// hands to listAll outlives that function.
const listShape<Account>& accountShape() {
  static const listShape<Account> shape{{"ACCOUNT_KEY", "PLATFORM", "EXTERNAL_ID", "HANDLE",
                                         "STATUS", "REFRESH_ERROR", "LAST_REFRESHED"},
                                        [](const Account& acct) -> std::vector<std::string> {
                                          // Cells pair with headers by position alone: the sixth
                                          // cell, RefreshError, lands under the sixth header,
                                          // REFRESH_ERROR. A column added, removed or moved in the
                                          // header list needs the same change here.
                                          return {acct.AccountKey,
                                                  acct.Platform,
                                                  acct.ExternalID,
                                                  acct.Handle,
                                                  acct.Status,
                                                  strOrDash(acct.RefreshError),
                                                  timeOrDash(acct.LastRefreshedAt)};
                                        },
                                        [](const Account& acct) { return acct.AccountKey; }};
  return shape;
}

// Offers shell completion for the account key of the disconnect command. Each candidate pairs the
// key to insert with a description made from the handle and platform, since a key such as
// instagram#17841400000000000 says little by itself. The typed arguments are ignored because the
// command takes a single one.
std::vector<command::Candidate> accountIds(const Context& ctx, const Client& client, const Args&) {
  std::vector<command::Candidate> out;
  // A failed request is dropped and leaves the list empty, so pressing Tab offers nothing instead
  // of printing an error into the line being typed. One call is enough, as the account list is not
  // paginated.
  if (auto list = client.Accounts.List(ctx)) {
    for (const auto& acct : *list) {
      out.push_back({acct.AccountKey, onPlatform(acct.Handle, acct.Platform)});
    }
  }
  return out;
}

std::unique_ptr<Command> accountsListCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "list";
  c->shortText = "List linked accounts and their credential health";
  c->longText =
      "List the linked accounts (GET /v1/accounts), all in one call: not paginated. Each row\n"
      "shows the platform, external id, handle, status (active, disabled or error) and the last\n"
      "credential refresh error; an account with one needs relinking in the console. The display\n"
      "name and page id are in the JSON and YAML output. --quiet prints only the account keys.";
  c->example =
      "  # As a table\n"
      "  larkspan accounts list\n"
      "\n"
      "  # The keys of the accounts, one per line\n"
      "  larkspan accounts list -q";
  c->args = noArgs;
  c->run = listAll<&Client::Accounts>(a, accountShape());
  return c;
}

std::unique_ptr<Command> accountsDisconnectCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "disconnect <account_key>";
  c->shortText = "Disconnect a linked account";
  c->longText =
      "Disconnect a linked account (DELETE /v1/accounts/:account_key; the key is escaped for\n"
      "you). Meta stops sending the account's messages, its stored token is deleted and the\n"
      "event account.disconnected fires. The account's conversations stay, and come back when\n"
      "it is connected again. An unknown key, or one of another workspace, is account_not_found\n"
      "(exit 4).\n"
      "\n"
      "Quote the key: # starts a comment in most shells. At a terminal the command asks first;\n"
      "--yes skips the question, and piped input is never asked. --quiet prints nothing.";
  c->example =
      "  # Disconnect after a confirmation\n"
      "  larkspan accounts disconnect 'instagram#17841400000000000'\n"
      "\n"
      "  # In a script\n"
      "  larkspan accounts disconnect 'messenger#104000000000000' --yes";
  // The run callback reads args[0] without checking the size, so it relies on this rule; accepting
  // fewer arguments would need a check there.
  c->args = exactArgs(1, {"<account_key>"});
  c->completeArgs = completeIds(a, {accountIds});
  // Asking is left to runConfirmed: the callback holds no prompt and no test of --yes, and goes
  // straight to the request. Code that must not run before the user agrees belongs inside the
  // callback.
  c->run = a.runConfirmed("Disconnect account %s? Its messages stop arriving now.",
                          [&a](Command& cmd, const Args& args, const Client& client) -> Err {
                            const std::string& key = args[0];
                            // An error leaves here before emitDone, so "disconnected" is reported
                            // only after the gateway has accepted the request.
                            if (Err e = client.Accounts.Disconnect(cmd.context(), key)) return e;
                            return emitDone(a, "account_key", key, "disconnected");
                          });
  return c;
}

}  // namespace

void registerAccountsCommands(commandRegistry& r) {
  // The group is held by reference, so the assignments below fill in the registry's own entry; a
  // copy would lose them.
  commandGroup& g =
      r.addGroup({.name = "accounts",
                  .shortText = "List or disconnect the workspace's linked channel accounts"});
  g.overview = {{overviewSentence::api, 70, "lists and disconnects linked accounts (accounts)"}};
  // These are the functions that build the commands, not built commands: each needs an app, and
  // only the registry is at hand here.
  g.commands = {accountsListCommand, accountsDisconnectCommand};
  g.longText =
      "The Instagram and Messenger accounts linked to the workspace, each with the health of\n"
      "its stored credential: active, disabled or error. An account with a refresh error needs\n"
      "relinking in the console.\n"
      "\n"
      "An account key holds a # (platform#external id): quote it in the shell, where # starts a\n"
      "comment.";
  g.example =
      "  # The linked accounts and their credential health\n"
      "  larkspan accounts list\n"
      "\n"
      "  # Disconnect one, without the question\n"
      "  larkspan accounts disconnect 'instagram#17841400000000000' --yes";
}

}  // namespace larkspan::cli
