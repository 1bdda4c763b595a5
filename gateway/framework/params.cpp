/*
 * Turns a call's query parameters into checked values, or into the refusal a route can send back
 * as it is. `listQuery` chains the workspace, limit and cursor checks and stops at the first that
 * refuses. The scope it builds ties pages together: `pageStart` opens an incoming cursor against
 * it and `nextCursor` seals the next one with it, so the same list and filters must give the same
 * text on each page.
 */
#include "gateway/framework/params.hpp"

namespace gateway {
namespace {

constexpr std::size_t kDefaultLimit = 50;
constexpr std::size_t kMaxLimit = 100;
constexpr std::size_t kMaxEchoedBytes = 128;

// The value of a parameter that was sent, even empty; none when it was not.
std::optional<std::string> sent(const Call& call, std::string_view name) {
  auto found = call.query.find(std::string(name));
  if (found == call.query.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::expected<std::string, Reply> callWorkspace(const Call& call, const StoreData& data) {
  std::string named = call.queryValue("tenant");
  // The call must already have its caller set.
  const ApiKey& key = *call.caller;
  if (!key.isOperator()) {
    if (named.empty() || named == key.workspace) return key.workspace;
    return std::unexpected(fail(403, "forbidden", "this key acts only for its own workspace",
                                "leave out tenant, or use a key of the workspace you named"));
  }
  if (named.empty()) {
    return std::unexpected(fail(400, "tenant_required", "an operator key must name the tenant",
                                "add the query parameter tenant=<workspace>"));
  }
  // Only a name given by an operator key is looked up; a workspace key's own workspace is returned
  // without asking the store.
  if (!data.hasWorkspace(named)) {
    return std::unexpected(fail(403, "forbidden", "no workspace by that name for this key"));
  }
  return named;
}

std::expected<std::size_t, Reply> pageLimit(const Call& call) {
  // Read through `sent` so that "limit=" is refused, while a missing limit gets the default.
  std::optional<std::string> text = sent(call, "limit");
  if (!text) return kDefaultLimit;
  std::size_t limit = 0;
  // Three characters at most keep the sum below 1000, so it cannot overflow: "75" goes 7, then 75,
  // "007" gives 7, and "0100" is refused for its length.
  bool digits = !text->empty() && text->size() <= 3;
  for (char c : *text) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) limit = limit * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!digits || limit < 1 || limit > kMaxLimit) {
    return std::unexpected(
        fail(400, "invalid_request", "limit must be a whole number from 1 to 100"));
  }
  return limit;
}

std::expected<bool, Reply> flagParam(const Call& call, std::string_view name) {
  std::optional<std::string> text = sent(call, name);
  // The match is exact: "True", "1" and an empty value are all refused.
  if (!text || *text == "false") return false;
  if (*text == "true") return true;
  return std::unexpected(
      fail(400, "invalid_request", std::string(name) + " must be true or false"));
}

std::expected<std::optional<Position>, Reply> pageStart(const Call& call, const CursorSeal& seal,
                                                        CursorList list, std::string_view scope) {
  std::string cursor = call.queryValue("cursor");
  // An empty position is a success here, not a refusal.
  if (cursor.empty()) return std::nullopt;
  std::optional<Position> at = seal.open(list, scope, cursor);
  if (!at) {
    return std::unexpected(
        fail(400, "invalid_request", "cursor was not handed out by this list with these filters",
             "send the filters of the page that gave the cursor, or start again without it"));
  }
  return at;
}

// The order matters: the scope starts with the workspace, and the cursor can be opened only once
// the scope is whole. Workspace "acme" with thread "t1" and no filters gives "acme\n2:t1\n".
std::expected<ListQuery, Reply> listQuery(const Call& call, const StoreData& data,
                                          const CursorSeal& seal, CursorList list,
                                          std::string_view thread, std::string_view filters) {
  ListQuery query;
  auto workspace = callWorkspace(call, data);
  if (!workspace) return std::unexpected(workspace.error());
  query.workspace = std::move(*workspace);
  // Ids are sent by clients and may hold anything; their length keeps two scopes from ever
  // reading alike.
  query.scope = query.workspace + '\n' + std::to_string(thread.size()) + ':' + std::string(thread) +
                '\n' + std::string(filters);
  auto limit = pageLimit(call);
  if (!limit) return std::unexpected(limit.error());
  query.limit = *limit;
  auto start = pageStart(call, seal, list, query.scope);
  if (!start) return std::unexpected(start.error());
  query.start = *start;
  return query;
}

std::string nextCursor(const CursorSeal& seal, CursorList list, const ListQuery& query,
                       const std::optional<Position>& next) {
  // The empty text marks the end; sent back as a cursor, it would start again at the first page.
  return next ? seal.make(list, query.scope, *next) : std::string();
}

std::string quotedId(std::string_view id) {
  // An id of 128 bytes is quoted whole; one of 129 keeps its first 128, followed by an ellipsis.
  if (id.size() > kMaxEchoedBytes) return "\"" + std::string(id.substr(0, kMaxEchoedBytes)) + "…\"";
  return "\"" + std::string(id) + "\"";
}

}  // namespace gateway
