#include "gateway/model/store.hpp"

#include <algorithm>
#include <array>

#include "gateway/model/ids.hpp"
#include "gateway/model/secrets.hpp"

namespace gateway {

namespace {

constexpr std::size_t kShownChars = 4;

}  // namespace

KeyScope scopeOf(std::string_view secret) {
  return secret.starts_with(kLiveKeyPrefix) ? KeyScope::Live : KeyScope::Test;
}

std::string keyPrefix(std::string_view secret) {
  for (std::string_view prefix : kKeyPrefixes) {
    // Only a key with far more hidden than shown gives away its start.
    if (secret.starts_with(prefix) && secret.size() >= prefix.size() + 4 * kShownChars) {
      return std::string(secret.substr(0, prefix.size() + kShownChars));
    }
  }
  return std::string(secret.substr(0, secret.size() / 8)) + "\u2026";
}

const ApiKey& addKey(StoreData& data, std::string_view secret, std::string workspace,
                     std::string label, Seconds createdAt) {
  if (!workspace.empty() && !data.hasWorkspace(workspace)) {
    data.workspaces.push_back({workspace, workspace});
  }
  ApiKey key;
  key.id = "key_" + randomToken(16);
  key.scope = scopeOf(secret);
  key.digest = secretDigest(secret);
  key.prefix = keyPrefix(secret);
  key.workspace = std::move(workspace);
  key.label = std::move(label);
  key.createdAt = createdAt;
  data.keys.push_back(std::move(key));
  return data.keys.back();
}

bool StoreData::hasWorkspace(std::string_view slug) const {
  return std::ranges::any_of(workspaces, [&](const Workspace& w) { return w.slug == slug; });
}

const Inbox& StoreData::inbox(std::string_view slug) const {
  static const Inbox kNone;
  auto found = inboxes.find(slug);
  return found == inboxes.end() ? kNone : found->second;
}

std::optional<ApiKey> findKey(const StoreData& data, std::string_view secret) {
  std::string digest = secretDigest(secret);
  for (const ApiKey& key : data.keys) {
    // Compared in constant time, though a digest leaks little: habits of a key store.
    if (sameSecret(digest, key.digest)) return key;
  }
  return std::nullopt;
}

void noteKeyUse(const ApiKey& key, Seconds now) {
  std::int64_t at = now.time_since_epoch().count();
  // Most requests fall in a second already noted; skipping the store keeps busy keys from
  // contending for one cache line.
  if (key.lastUsed->load(std::memory_order_relaxed) != at) {
    key.lastUsed->store(at, std::memory_order_relaxed);
  }
}

}  // namespace gateway
