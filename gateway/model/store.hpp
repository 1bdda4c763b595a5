// The in-memory store behind every route: what it holds (keys, inboxes, outbox, webhooks,
// audit trails, tickets) and the lock that every read and write goes through.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gateway/model/audit.hpp"
#include "gateway/model/inbox.hpp"
#include "gateway/model/outbox.hpp"
#include "gateway/model/webhooks.hpp"

namespace gateway {

enum class KeyScope { Live, Test };

// An API key as the gateway keeps it: a digest of the secret, never the secret itself, so
// nothing the gateway holds (a dump, an answer, a log) can hand a working key back out. A
// workspace key acts for its workspace; an operator key belongs to none and must name the
// workspace (`tenant`) on every call that takes one.
struct ApiKey {
  std::string id;
  std::string digest;  // SHA-256 of the secret
  std::string prefix;  // what reads show of the secret
  KeyScope scope = KeyScope::Test;
  std::string workspace;
  std::string label;
  Seconds createdAt{};
  bool revoked = false;
  // When a request last came with the key (Unix seconds, 0: never). Shared by the copies
  // that calls hold, so that noting a use needs no write lock on the store.
  std::shared_ptr<std::atomic<std::int64_t>> lastUsed =
      std::make_shared<std::atomic<std::int64_t>>(0);

  bool isOperator() const { return workspace.empty(); }
};

// An Instagram or Messenger account linked to a workspace, with the health of its stored
// credential.
struct LinkedAccount {
  std::string key;  // "<platform>#<external id>"
  std::string workspace;
  std::string platform;  // instagram or messenger, as conversations name it
  std::string externalId;
  std::string handle;
  std::optional<std::string> displayName;
  std::optional<std::string> pageId;
  std::string status;  // active, disabled or error
  std::optional<std::string> refreshError;
  std::optional<Seconds> lastRefreshedAt;
  std::string threadPrefix;  // how its conversations' ids start: "ig#123#"
};

// A realtime connect ticket, by the digest of its text: single use, bound to the workspace,
// and good until both clocks reach its expiry (the gateway's, which the answer names, and the
// time that really passes).
struct RealtimeTicket {
  std::string workspace;
  std::int64_t expiresAtMs = 0;  // epoch milliseconds by the gateway's clock
  SteadyTime expiresReal{};
};

struct Workspace {
  std::string slug;
  std::string name;
};

// Everything the gateway knows. Each resource family adds its own members here; all of them
// are guarded together, so a route that touches two families sees one consistent state.
struct StoreData {
  std::vector<Workspace> workspaces;
  std::vector<ApiKey> keys;
  std::vector<LinkedAccount> accounts;  // of every workspace, in the order they were linked
  std::map<std::string, Inbox, std::less<>> inboxes;  // by workspace; none until it has rows
  Outbox outbox;      // of every workspace: each record names its own
  Webhooks webhooks;  // endpoints and their deliveries, of every workspace
  AuditTrail audit;
  std::unordered_map<std::string, RealtimeTicket> tickets;  // outstanding, by digest

  bool hasWorkspace(std::string_view slug) const;
  // The workspace's inbox; an empty one when it has no rows yet.
  const Inbox& inbox(std::string_view slug) const;
};

// The in-memory store, shared by the worker threads of the HTTP server. Routes reach the data
// only through `read` and `write`, which hold the lock for the whole of the given function.
class Store {
 public:
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(std::as_const(data_));
  }

  template <class F>
  auto write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(data_);
  }

 private:
  mutable std::shared_mutex mutex_;
  StoreData data_;
};

// The scope that a key's prefix announces; a key without a known prefix counts as a test key.
KeyScope scopeOf(std::string_view secret);

// The start of a key that reads show: its scope prefix and four characters, enough to tell
// keys apart and far too little to use one. A key of another form shows less.
std::string keyPrefix(std::string_view secret);

// Adds a key with a fresh id; its workspace (if any) is created when missing.
const ApiKey& addKey(StoreData& data, std::string_view secret, std::string workspace,
                     std::string label, Seconds createdAt);

// The stored key whose secret this is, revoked ones included.
std::optional<ApiKey> findKey(const StoreData& data, std::string_view secret);

// Notes a request made with the key now.
void noteKeyUse(const ApiKey& key, Seconds now);

}  // namespace gateway
