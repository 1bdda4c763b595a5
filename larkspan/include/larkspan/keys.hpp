// A workspace's API keys: create one (its plaintext secret is returned that once), list them
// (display prefixes only; revoked keys stay listed) and revoke one. A key carries a scope: a
// live key sends real messages, a test key sends through the gateway's mock connection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"
#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"

namespace LARKSPAN_API larkspan {

class Client;

// "live" or "test"; never checked here, so the gateway is the judge.
using KeyScope = std::string;
// "active" or "revoked".
using KeyStatus = std::string;

struct CreateKeyParams {
  std::string Tenant{};  // selects the tenant; never sent in the body
  KeyScope Scope{};      // empty: the caller's scope (left out of the body)
  std::string Label{};   // empty: the gateway chooses one (left out of the body)
};

// The answer of a create: the only time the secret is ever returned.
struct CreatedKey {
  std::string ID;
  std::string Prefix;  // what later reads show instead of the secret
  std::string Secret;  // the whole plaintext key
  KeyScope Scope;
  std::string Label;
  Time CreatedAt;
};

struct Key {
  std::string ID;
  std::string Prefix;
  KeyScope Scope;
  std::string Label;
  KeyStatus Status;
  Time CreatedAt;
  std::optional<Time> LastUsed;  // absent: never used
};

void encode(Encoder& e, const CreatedKey& k);
void encode(Encoder& e, const Key& k);

class KeysService {
 public:
  explicit KeysService(const Client* c) : c_(c) {}

  // Never retried: a lost answer may still have made the key, whose secret would then be lost.
  Result<CreatedKey> Create(const Context& ctx, const CreateKeyParams& params) const;
  // Every key of the workspace in one call; not paginated.
  Result<std::vector<Key>> List(const Context& ctx, const std::vector<CallOption>& opts = {}) const;
  // A key already revoked is revoked again without complaint. Never retried.
  Err Revoke(const Context& ctx, const std::string& id,
             const std::vector<CallOption>& opts = {}) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
