// A workspace's API keys: create one (the secret is answered this once and never kept), list
// them all (revoked ones stay, shown by prefix), and revoke one, which takes effect on the very
// next request made with it.
#include <algorithm>

#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/model/secrets.hpp"
#include "gateway/routes/audit.hpp"

namespace gateway {
namespace {

// Counted in bytes, not characters: 200 bytes pass and 201 are refused, so a label of two-byte
// UTF-8 letters holds at most 100 of them. The error text in readKeyRequest spells the number out
// and has to change with it.
constexpr std::size_t kMaxLabelBytes = 200;

std::string_view scopeName(KeyScope scope) {
  return scope == KeyScope::Live ? "live" : "test";
}

// What the client asked for, before defaults. An unset scope and an empty label both mean "not
// given"; createKey fills them in.
struct KeyRequest {
  std::optional<KeyScope> scope;
  std::string label;
};

// Gives either the parsed request or the finished error reply, without touching the store. Fields
// other than scope and label are refused, not ignored.
std::expected<KeyRequest, Reply> readKeyRequest(const Call& call) {
  KeyRequest request;
  // A client with nothing to ask may send no body at all.
  if (call.body.find_first_not_of(" \t\r\n") == std::string::npos) return request;
  auto body = call.jsonBody();
  if (!body) return std::unexpected(body.error());
  if (!body->is_object())
    return std::unexpected(invalidRequest("request body must be a JSON object"));
  for (const auto& [name, member] : body->items()) {
    if (name == "scope") {
      // Comparing a JSON value with a string is simply false for other types, so a scope of 5
      // falls through to the error. Null and "" leave the scope unset, the same as leaving the
      // field out.
      if (member == "live") {
        request.scope = KeyScope::Live;
      } else if (member == "test") {
        request.scope = KeyScope::Test;
      } else if (!member.is_null() && member != "") {
        return std::unexpected(invalidRequest("scope must be live or test"));
      }
    } else if (name == "label") {
      // The type test has to come before get_ref, which throws on a value that is not a string.
      // Null passes this check and then skips the assignment below, so the label stays empty.
      if (!member.is_null() &&
          (!member.is_string() || member.get_ref<const std::string&>().size() > kMaxLabelBytes)) {
        return std::unexpected(invalidRequest("label must be text of at most 200 bytes"));
      }
      if (member.is_string()) request.label = member.get<std::string>();
    } else {
      return std::unexpected(
          invalidRequest("unknown field " + quotedId(name), "a key takes scope and label"));
    }
  }
  return request;
}

void writeKey(JsonWriter& out, const ApiKey& key) {
  out.beginObject(key.id);
  out.key("id").string(key.id);
  out.key("prefix").string(key.prefix);
  out.key("scope").string(scopeName(key.scope));
  out.key("label").string(key.label);
  out.key("status").string(key.revoked ? "revoked" : "active");
  out.key("created_at").time(key.createdAt);
  // A relaxed load is enough because this one number is read on its own and orders no other data.
  // Zero stands for a key that has not been used and goes out as an absent time.
  std::int64_t used = key.lastUsed->load(std::memory_order_relaxed);
  out.optionalKey("last_used")
      .timeOrNull(used == 0 ? std::nullopt : std::optional(Seconds(std::chrono::seconds(used))));
  out.endObject();
}

// The body is parsed before the store is entered, but a bad body is answered only inside the
// callback, so any refusal inWorkspace makes before calling back comes first.
Reply createKey(State& state, const Call& call) {
  auto request = readKeyRequest(call);
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    if (!request) return request.error();
    // Without a scope the new key takes the caller's, so a test key that names none gets a test
    // key and passes the next check. A live key may ask for either scope.
    KeyScope scope = request->scope.value_or(call.caller->scope);
    if (scope == KeyScope::Live && call.caller->scope == KeyScope::Test) {
      return fail(403, "forbidden", "a test key cannot create a live key",
                  "create live keys with a live key, or leave out scope");
    }
    // The prefix is what carries the chosen scope onward: addKey is given the secret but no scope
    // argument.
    std::string secret =
        std::string(scope == KeyScope::Live ? kLiveKeyPrefix : kTestKeyPrefix) + randomToken(32);
    std::string label = request->label.empty() ? "key for " + workspace : request->label;
    const ApiKey& key = addKey(data, secret, workspace, std::move(label), state.now());
    recordAudit(data, call, state.now(), workspace, "key.created", key.id);
    // Built here instead of through writeKey, which leaves the secret out and so can serve
    // listings.
    JsonWriter out = call.writer();
    out.beginObject(key.id);
    out.key("id").string(key.id);
    out.key("prefix").string(key.prefix);
    out.key("secret").string(secret);
    out.key("scope").string(scopeName(key.scope));
    out.key("label").string(key.label);
    out.key("created_at").time(key.createdAt);
    return okText(out.endObject().take());
  });
}

Reply listKeys(const State& state, const Call& call) {
  return inWorkspace(state.store, call, [&](const StoreData& data, const std::string& workspace) {
    JsonWriter out = call.writer();
    out.beginObject().key("keys").beginArray();
    // Kept in the order they were made, which is the order a list shows.
    for (const ApiKey& key : data.keys) {
      // data.keys holds the keys of all workspaces together, so this comparison is what keeps
      // other workspaces' keys out of the answer. Revoked keys pass it and are marked by writeKey.
      if (key.workspace == workspace) writeKey(out, key);
    }
    return okText(out.endArray().endObject().take());
  });
}

Reply revokeKey(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    // Both the id and the workspace must match, so a key of another workspace gets the same 404 as
    // an id that does not exist.
    auto found = std::ranges::find_if(
        data.keys, [&](const ApiKey& key) { return key.id == id && key.workspace == workspace; });
    if (found == data.keys.end()) {
      return fail(404, "key_not_found", "no key " + quotedId(id) + " in this workspace");
    }
    // Revoking again changes nothing and answers the same.
    if (!found->revoked) {
      // The entry is flagged in place and stays in data.keys, which is why listKeys can still show
      // it. The audit record sits in the same branch, so revoking a key twice leaves one record.
      found->revoked = true;
      recordAudit(data, call, state.now(), workspace, "key.revoked", found->id);
    }
    JsonWriter out = call.writer();
    out.beginObject().key("id").string(found->id).key("revoked").boolean(true);
    return okText(out.endObject().take());
  });
}

const RouteFamily kKeyRoutes("keys", {
                                         {"POST", "/v1/keys", Access::Key, createKey},
                                         {"GET", "/v1/keys", Access::Key, listKeys},
                                         {"DELETE", "/v1/keys/:id", Access::Key, revokeKey},
                                     });

}  // namespace
}  // namespace gateway
