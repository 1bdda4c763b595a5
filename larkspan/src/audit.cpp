/*
 * Reads the audit list a page at a time or as a walk that calls List for its pages; the walk binds
 * a copy of the service, not a reference.
 */
#include "larkspan/audit.hpp"

#include "calls.hpp"

namespace larkspan {

Result<Page<AuditEntry>> AuditService::List(const Context& ctx,
                                            const ListAuditParams& params) const {
  return page<AuditEntry>(*c_, ctx, getAt("/v1/audit", pageQuery(*c_, params)), "audit");
}

ItemSeq<AuditEntry> AuditService::All(const Context& ctx, const ListAuditParams& params,
                                      const std::vector<IterOption>& opts) const {
  return allPages<AuditEntry>(ctx, params, std::bind_front(&AuditService::List, *this), opts);
}

}  // namespace larkspan
