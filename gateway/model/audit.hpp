// The audit trail: one entry per admin action of a workspace (keys, webhook endpoints,
// replays, linked accounts), newest first. Entries name what was done to which resource, by
// which key (its display prefix) and from where; never a secret or a message's content.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/model/inbox.hpp"

namespace gateway {

struct AuditEntry {
  std::string id;
  std::string action;    // "key.created", "webhook.deleted", ...
  std::string resource;  // the id of what the action was about
  std::string actor;     // the prefix of the key that made the call
  std::optional<std::string> ip;
  Seconds at{};
  std::uint64_t seq = 0;

  Position position() const { return {at.time_since_epoch().count(), seq}; }
};

// One workspace's trail. Only the newest `kKept` entries stay, so the trail cannot grow without
// end.
struct AuditLog {
  static constexpr std::size_t kKept = 50'000;
  std::deque<AuditEntry> entries;  // in the order recorded; a deque keeps them in place
  std::map<Position, const AuditEntry*, NewestFirst> index;
};

struct AuditTrail {
  std::map<std::string, AuditLog, std::less<>> logs;  // by workspace
  std::uint64_t nextSeq = 1;
};

}  // namespace gateway
