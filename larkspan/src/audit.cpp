#include "larkspan/audit.hpp"

#include "encode.hpp"
#include "listing.hpp"

namespace larkspan {

// ---- Records ----------------------------------------------------------------------------

void encode(Encoder& e, const AuditEntry& a) {
  e.beginObject();
  put::str(e, "id", a.ID);
  put::str(e, "action", a.Action);
  put::str(e, "resource", a.Resource);
  put::str(e, "actor", a.Actor);
  put::optStr(e, "ip", a.IP);
  put::time(e, "at", a.At);
  e.endObject();
}

void encode(Encoder& e, const std::vector<AuditEntry>& list) {
  e.beginArray();
  for (const auto& a : list) encode(e, a);
  e.endArray();
}

namespace decode {

Err auditEntry(od::value& v, AuditEntry& a) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, a.ID);
    if (key == "action") return string(f, a.Action);
    if (key == "resource") return string(f, a.Resource);
    if (key == "actor") return string(f, a.Actor);
    if (key == "ip") return optString(f, a.IP);
    if (key == "at") return time(f, a.At);
    return nullptr;
  });
}

}  // namespace decode

// ---- Operations -------------------------------------------------------------------------

Result<Page<AuditEntry>> AuditService::List(const Context& ctx,
                                            const ListAuditParams& params) const {
  query q;
  q.tenant(params.Tenant, *c_).setInt("limit", params.Limit).set("cursor", params.Cursor);
  return listPage<AuditEntry>(*c_, ctx, "/v1/audit", q, "audit", decode::auditEntry);
}

ItemSeq<AuditEntry> AuditService::All(const Context& ctx, const ListAuditParams& params,
                                      const std::vector<IterOption>& opts) const {
  return allPages<AuditEntry>(
      ctx, params,
      [self = *this](const Context& c, const ListAuditParams& p) { return self.List(c, p); }, opts);
}

}  // namespace larkspan
