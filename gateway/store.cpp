/*
 * Registers API keys along with their workspaces and looks them up again by scanning lists in
 * order; unknown names give an empty result, not an error.
 */
#include "gateway/store.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>

#include "gateway/ids.hpp"
#include "gateway/wire_time.hpp"

namespace gateway {

// Anything without the live prefix, even an empty secret, counts as a test key.
KeyScope scopeOf(std::string_view secret) {
  return secret.starts_with("larkspan_live_") ? KeyScope::Live : KeyScope::Test;
}

void addKey(StoreData& data, std::string secret, std::string workspace, std::string name) {
  // An empty workspace leaves the key bound to none and adds no row.
  if (!workspace.empty() && !data.hasWorkspace(workspace)) {
    data.workspaces.push_back({workspace, workspace});
  }
  ApiKey key;
  key.id = "key_" + randomToken(16);
  // Must come before the next line moves `secret` away.
  key.scope = scopeOf(secret);
  key.secret = std::move(secret);
  key.workspace = std::move(workspace);
  key.name = std::move(name);
  key.createdAt = rfc3339(std::chrono::system_clock::now());
  data.keys.push_back(std::move(key));
}

bool StoreData::hasWorkspace(std::string_view slug) const {
  return std::ranges::any_of(workspaces, [&](const Workspace& w) { return w.slug == slug; });
}

const Inbox& StoreData::inbox(std::string_view slug) const {
  // Static, so the reference returned for an unknown slug outlives the call.
  static const Inbox kNone;
  auto found = inboxes.find(slug);
  return found == inboxes.end() ? kNone : found->second;
}

std::optional<ApiKey> findKey(const StoreData& data, std::string_view secret) {
  for (const ApiKey& key : data.keys) {
    // Compared in constant time so that a caller cannot learn a key byte by byte.
    if (key.secret.size() == secret.size() &&
        CRYPTO_memcmp(key.secret.data(), secret.data(), secret.size()) == 0) {
      // If two keys share a secret, the one added first wins.
      return key;
    }
  }
  return std::nullopt;
}

}  // namespace gateway
