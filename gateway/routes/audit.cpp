// The audit trail: what the admin routes record, and its pages newest first.
#include "gateway/routes/audit.hpp"

#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/model/paging.hpp"

namespace gateway {

void recordAudit(StoreData& data, const Call& call, Seconds at, std::string_view workspace,
                 std::string action, std::string resource) {
  AuditEntry entry;
  entry.id = "aud_" + randomToken(20);
  entry.action = std::move(action);
  entry.resource = std::move(resource);
  // The key's display prefix: which key acted, without anything that would let one use it.
  entry.actor = call.caller ? call.caller->prefix : std::string();
  if (!call.remoteAddress.empty()) entry.ip = call.remoteAddress;
  entry.at = at;
  // The counter is shared by the trails of all workspaces, so the numbers within one trail rise
  // but can have gaps.
  entry.seq = data.audit.nextSeq++;
  // The first recorded action in a workspace creates its log; until then listAudit finds none and
  // answers with an empty page.
  auto log = data.audit.logs.find(workspace);
  if (log == data.audit.logs.end()) {
    log = data.audit.logs.emplace(std::string(workspace), AuditLog()).first;
  }
  AuditLog& trail = log->second;
  trail.entries.push_back(std::move(entry));
  // The index holds pointers into `entries`, so that container must keep its elements in place
  // while others are added at the back and removed at the front. The local entry has been moved
  // from, so the position is read from the stored one.
  trail.index.emplace(trail.entries.back().position(), &trail.entries.back());
  // Each call adds one entry, so dropping one is enough to come back to kKept. The index row goes
  // first, because its key is read from the entry that pop_front destroys.
  if (trail.entries.size() > AuditLog::kKept) {
    trail.index.erase(trail.entries.front().position());
    trail.entries.pop_front();
  }
}

namespace {

void writeEntry(JsonWriter& out, const AuditEntry& entry) {
  out.beginObject(entry.id);
  out.key("id").string(entry.id);
  out.key("action").string(entry.action);
  out.key("resource").string(entry.resource);
  out.key("actor").string(entry.actor);
  out.optionalKey("ip").stringOrNull(entry.ip);
  out.key("at").time(entry.at);
  out.endObject();
}

Reply listAudit(const State& state, const Call& call) {
  return state.store.read([&](const StoreData& data) -> Reply {
    auto query = listQuery(call, data, state.cursors, CursorList::Audit);
    if (!query) return query.error();
    // Gives the reference below something to bind to when the workspace has no log; being static,
    // it outlives the page taken from it.
    static const AuditLog kNone;
    auto found = data.audit.logs.find(query->workspace);
    const AuditLog& trail = found == data.audit.logs.end() ? kNone : found->second;
    Page<AuditEntry> page =
        takePage(trail.index, query->start, query->limit, [](const AuditEntry&) { return true; });
    JsonWriter out = call.writer();
    out.beginObject().key("audit").beginArray();
    for (const AuditEntry* entry : page.rows) writeEntry(out, *entry);
    out.endArray();
    out.key("next_cursor").string(nextCursor(state.cursors, CursorList::Audit, *query, page.next));
    return okText(out.endObject().take());
  });
}

const RouteFamily kAuditRoutes("audit", {
                                            {"GET", "/v1/audit", Access::Key, listAudit},
                                        });

}  // namespace
}  // namespace gateway
