// The workspace's audit trail: every admin action (keys, webhooks, replays, sign-ins, members),
// most recent first, read page by page. Entries never carry message content or secrets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"
#include "larkspan/json.hpp"
#include "larkspan/pagination.hpp"
#include "larkspan/timetext.hpp"

namespace LARKSPAN_API larkspan {

class Client;

struct AuditEntry {
  std::string ID;
  std::string Action;
  std::string Resource;
  std::string Actor;
  std::optional<std::string> IP;
  Time At;
};

struct ListAuditParams {
  std::string Tenant{};  // empty: the client's default tenant
  int Limit = 0;         // page size; not sent when 0 or less
  std::string Cursor{};  // empty: from the newest entry
};

void encode(Encoder& e, const AuditEntry& a);

class AuditService {
 public:
  explicit AuditService(const Client* c) : c_(c) {}

  Result<Page<AuditEntry>> List(const Context& ctx, const ListAuditParams& params) const;
  // Every page from params.Cursor on, lazily.
  ItemSeq<AuditEntry> All(const Context& ctx, const ListAuditParams& params,
                          const std::vector<IterOption>& opts = {}) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
