// What routes read from a call before their own work: the workspace they act in, a page's
// size and cursor, and true/false parameters; ids quoted for error messages.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/framework/call.hpp"
#include "gateway/framework/cursor.hpp"

namespace gateway {

// The workspace a call acts for. A workspace key acts in its own workspace (naming it in
// `tenant` is allowed, naming another is `forbidden`); an operator key must name one
// (`tenant_required`), and a name the gateway does not know is `forbidden` too, so a key
// learns nothing about workspaces it cannot use.
std::expected<std::string, Reply> callWorkspace(const Call& call, const StoreData& data);

// Runs `body(data, workspace)` under the store's lock, for the workspace the call acts in: the
// write lock for a `Store&`, the read lock for a `const Store&`. A call that may act in no
// workspace gets callWorkspace's refusal before anything else is looked at.
template <class Body>
Reply inWorkspace(Store& store, const Call& call, Body&& body) {
  return store.write([&](StoreData& data) -> Reply {
    auto workspace = callWorkspace(call, data);
    if (!workspace) return workspace.error();
    return body(data, *workspace);
  });
}
template <class Body>
Reply inWorkspace(const Store& store, const Call& call, Body&& body) {
  return store.read([&](const StoreData& data) -> Reply {
    auto workspace = callWorkspace(call, data);
    if (!workspace) return workspace.error();
    return body(data, *workspace);
  });
}

// `limit`: a whole number from 1 to 100; 50 when absent.
std::expected<std::size_t, Reply> pageLimit(const Call& call);

// A true/false parameter such as `include_test`; false when absent.
std::expected<bool, Reply> flagParam(const Call& call, std::string_view name);

// The position after which a page starts: none for the first page (no `cursor`, or an empty
// one), else what the cursor holds, provided this gateway made it for the same list and scope.
std::expected<std::optional<Position>, Reply> pageStart(const Call& call, const CursorSeal& seal,
                                                        CursorList list, std::string_view scope);

// What every paged list reads first: the workspace, the page size and where the page starts.
// Cursors are sealed to the list, the workspace, for a thread the conversation (`thread`),
// and every filter the page applied (`filters`, in one fixed form): a cursor sent with other
// filters would otherwise go on walking another list from a position in this one.
struct ListQuery {
  std::string workspace;
  std::size_t limit = 0;
  std::optional<Position> start;
  std::string scope;  // what this list's cursors are sealed to
};

std::expected<ListQuery, Reply> listQuery(const Call& call, const StoreData& data,
                                          const CursorSeal& seal, CursorList list,
                                          std::string_view thread = {},
                                          std::string_view filters = {});

// The `next_cursor` member of a page that ends at `next` (empty text on the last page).
std::string nextCursor(const CursorSeal& seal, CursorList list, const ListQuery& query,
                       const std::optional<Position>& next);

// An id from the path, quoted for an error message and cut short when long: the message
// must help find an escaping mistake without echoing arbitrary amounts of input.
std::string quotedId(std::string_view id);

}  // namespace gateway
