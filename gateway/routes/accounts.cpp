// The workspace's linked Instagram and Messenger accounts: list them with the health of their
// credentials, and disconnect one. Its conversations stay (their windows become unknown, as
// for a lapsed link) and come back when it is linked again.
#include <algorithm>

#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/routes/audit.hpp"
#include "gateway/routes/events.hpp"

namespace gateway {
namespace {

// Shared shape of one account in the listing. The error and refresh time are written beside the
// status, so a client can see why a link is unhealthy.
void writeAccount(JsonWriter& out, const LinkedAccount& account) {
  out.beginObject(account.key);
  out.key("account_key").string(account.key);
  out.key("platform").string(account.platform);
  out.key("external_id").string(account.externalId);
  out.key("handle").string(account.handle);
  out.optionalKey("display_name").stringOrNull(account.displayName);
  out.optionalKey("page_id").stringOrNull(account.pageId);
  out.key("status").string(account.status);
  out.optionalKey("refresh_error").stringOrNull(account.refreshError);
  out.optionalKey("last_refreshed_at").timeOrNull(account.lastRefreshedAt);
  out.endObject();
}

Reply listAccounts(const State& state, const Call& call) {
  return inWorkspace(state.store, call, [&](const StoreData& data, const std::string& workspace) {
    JsonWriter out = call.writer();
    out.beginObject().key("accounts").beginArray();
    for (const LinkedAccount& account : data.accounts) {
      // The store holds the accounts of all workspaces in one list, so this test is what keeps
      // other workspaces' accounts out of the reply.
      if (account.workspace == workspace) writeAccount(out, account);
    }
    return okText(out.endArray().endObject().take());
  });
}

// The `data` of account.connected and account.disconnected.
std::string accountEventData(const LinkedAccount& account) {
  // The workspace goes out under the name "tenant", and the account key is not part of the event;
  // receivers identify the account by platform and external_id.
  return safeDump({{"account",
                    {{"external_id", account.externalId},
                     {"platform", account.platform},
                     {"tenant", account.workspace},
                     {"handle", account.handle}}}});
}

Reply disconnectAccount(State& state, const Call& call) {
  const std::string& key = call.params.at("account_key");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    auto found = std::ranges::find_if(data.accounts, [&](const LinkedAccount& account) {
      // Matching the workspace too means that a key linked elsewhere gets the same 404 as one that
      // does not exist.
      return account.key == key && account.workspace == workspace;
    });
    if (found == data.accounts.end()) {
      // The hint mentions escaping because a raw # starts a URL fragment, which clients do not
      // send, so the key would arrive cut off after the platform.
      return fail(404, "account_not_found",
                  "no linked account " + quotedId(key) + " in this workspace",
                  "account keys look like instagram#17841400000000001; escape # as %23");
    }
    // Moved out before the erase, which destroys the element; the inbox update, event, audit
    // record and reply below all still need its fields.
    LinkedAccount account = std::move(*found);
    // The stored credential goes with the link.
    data.accounts.erase(found);
    // A workspace may have no inbox, and the disconnect still goes through.
    if (auto inbox = data.inboxes.find(workspace); inbox != data.inboxes.end()) {
      inbox->second.setAccountLinked(account.threadPrefix, false);
    }
    // The event and the audit record are made inside the same store callback as the removal, and
    // only once an account was found, so a 404 leaves neither behind.
    emitEvent(data, state, workspace, "account.disconnected", accountEventData(account));
    recordAudit(data, call, state.now(), workspace, "account.disconnected", account.key);
    JsonWriter out = call.writer();
    out.beginObject().key("account_key").string(account.key).key("disconnected").boolean(true);
    return okText(out.endObject().take());
  });
}

// Nothing refers to this object by name, and its internal linkage keeps other sources from doing
// so; the routes take effect through its constructor, which runs during static initialization.
const RouteFamily kAccountRoutes("accounts", {
                                                 {"GET", "/v1/accounts", Access::Key, listAccounts},
                                                 {"DELETE", "/v1/accounts/:account_key",
                                                  Access::Key, disconnectAccount},
                                             });

}  // namespace
}  // namespace gateway
