// The accounts group: the workspace's linked Instagram and Messenger accounts, listed with
// their credential health, and disconnected one at a time.
#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

std::vector<std::string> accountRow(const Account& a) {
  return {a.AccountKey,
          a.Platform,
          a.ExternalID,
          a.Handle,
          a.Status,
          strOrDash(a.RefreshError),
          timeOrDash(a.LastRefreshedAt)};
}

}  // namespace

std::unique_ptr<Command> app::accountsCommand() {
  auto c = std::make_unique<Command>();
  c->use = "accounts";
  c->shortText = "List or disconnect the workspace's linked channel accounts";
  c->longText =
      "The Instagram and Messenger accounts linked to the workspace, each with the health of\n"
      "its stored credential: active, disabled or error. An account with a refresh error needs\n"
      "relinking in the console.\n"
      "\n"
      "An account key holds a # (platform#external id): quote it in the shell, where # starts a\n"
      "comment.";
  c->example =
      "  # The linked accounts and their credential health\n"
      "  larkspan accounts list\n"
      "\n"
      "  # Disconnect one, without the question\n"
      "  larkspan accounts disconnect 'instagram#17841400000000000' --yes";
  c->add(accountsListCommand());
  c->add(accountsDisconnectCommand());
  return c;
}

std::unique_ptr<Command> app::accountsListCommand() {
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
  c->run = run([this](Command& cmd, const Args&) -> Err {
    auto client = this->client();
    if (!client) return client.error();
    auto list = (*client)->Accounts.List(cmd.context());
    if (!list) return list.error();
    listView v;
    v.headers = {"ACCOUNT_KEY", "PLATFORM",      "EXTERNAL_ID",   "HANDLE",
                 "STATUS",      "REFRESH_ERROR", "LAST_REFRESHED"};
    for (const auto& a : *list) {
      v.rows.push_back(accountRow(a));
      v.ids.push_back(a.AccountKey);
    }
    const std::vector<Account>& items = *list;
    v.items = encodable(items);
    return emitList(v);
  });
  return c;
}

std::unique_ptr<Command> app::accountsDisconnectCommand() {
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
  c->args = exactArgs(1, {"<account_key>"});
  c->run = run([this](Command& cmd, const Args& args) -> Err {
    const std::string& key = args[0];
    if (Err e = confirm(cmd, "Disconnect account " + key + "? Its messages stop arriving now.")) {
      return e;
    }
    auto client = this->client();
    if (!client) return client.error();
    if (Err e = (*client)->Accounts.Disconnect(cmd.context(), key)) return e;
    recordView v;
    v.fields = {{"account_key", key}, {"disconnected", "true"}};
    v.value = [key](Encoder& e) {
      e.beginObject();
      e.key("account_key");
      e.string(key);
      e.key("disconnected");
      e.boolean(true);
      e.endObject();
    };
    return emitRecord(v);
  });
  return c;
}

}  // namespace larkspan::cli
