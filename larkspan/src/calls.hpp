// The shapes of a service operation. Each is one call of the request pipeline whose answer is
// read with the records' descriptions: a record, an unpaged list, one page of a paged list, an
// acknowledgement and a send. An operation is its argument checks, its request and one of these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.hpp"
#include "paging.hpp"
#include "pipeline.hpp"
#include "query.hpp"
#include "records.hpp"

namespace larkspan {

// One request of an operation.
struct request {
  std::string_view method;
  std::string path;  // the route under the base URL, ids escaped
  query q;
  retryMode mode = retryMode::retryNever;
  Encodable body;  // null: no body
};

// The pipeline's four forms: a GET is retried on any transient failure, a PATCH and a DELETE
// never, a POST as its operation allows.
request getAt(std::string path, query q);
request postTo(std::string path, query q, retryMode mode, Encodable body = nullptr);
request patchAt(std::string path, query q, Encodable body);
request deleteAt(std::string path, query q);

// The first check of an operation on one named thing: an empty id would name the whole list.
// `what` names the thing in the error ("endpoint" gives "endpoint id is required").
Err requireID(std::string_view what, const std::string& id);

// The query of an operation that takes a tenant: its own when non-empty, else the client's.
query tenantQuery(const Client& c, std::string_view own);
// The same with the tenant of the call options (ForTenant).
query tenantQuery(const Client& c, const std::vector<CallOption>& opts);

// The query of one page of a paged list: the tenant, the page size when above 0, and the
// cursor when there is one.
template <class Params>
query pageQuery(const Client& c, const Params& p) {
  query q = tenantQuery(c, p.Tenant);
  q.setInt("limit", p.Limit).set("cursor", p.Cursor);
  return q;
}

// Sends the request; a successful answer's data, when there is one, goes to `into`.
Err exchange(const Client& c, const Context& ctx, const request& r, const Decoder* into);

// A record: the answer's data, or with `member` the data's member of that name.
template <rec::described T>
Result<T> record(const Client& c, const Context& ctx, const request& r,
                 std::string_view member = {}) {
  T out{};
  Decoder into = [&out, member](JsonValue& data) -> Err {
    if (member.empty()) return rec::read(data.v, out);
    return decode::members(data.v, [&](std::string_view key, od::value& f) -> Err {
      return key == member ? rec::read(f, out) : nullptr;
    });
  };
  if (Err e = exchange(c, ctx, r, &into)) return fail(e);
  return out;
}

// A list that comes whole under the data's `member`; absent or null, it is empty.
template <rec::described T>
Result<std::vector<T>> unpagedList(const Client& c, const Context& ctx, const request& r,
                                   std::string_view member) {
  std::optional<std::vector<T>> items;
  Decoder into = [&items, member](JsonValue& data) {
    return decode::members(data.v, [&](std::string_view key, od::value& f) -> Err {
      return key == member ? rec::readValue(f, items, rec::rule::plain) : nullptr;
    });
  };
  if (Err e = exchange(c, ctx, r, &into)) return fail(e);
  return items ? std::move(*items) : std::vector<T>{};
}

// One page of a paged list: {"<listKey>": [...], "next_cursor": "..."}.
template <rec::described T>
Result<Page<T>> page(const Client& c, const Context& ctx, const request& r,
                     std::string_view listKey) {
  Page<T> out;
  Decoder into = [&out, listKey](JsonValue& data) {
    return decode::members(data.v, [&](std::string_view key, od::value& f) -> Err {
      if (key == listKey) return rec::readValue(f, out.Items, rec::rule::plain);
      if (key == "next_cursor") return decode::string(f, out.Cursor);
      return nullptr;
    });
  };
  if (Err e = exchange(c, ctx, r, &into)) return fail(e);
  return out;
}

// An answer that only acknowledges (a revoke, a delete): its boolean `member` is read so that
// an answer of the wrong shape is still an error, and its value changes nothing, as doing it a
// second time succeeds too.
Err acknowledged(const Client& c, const Context& ctx, const request& r, std::string_view member);

// A send: the parameters are the body, no query, and it is never sent twice.
template <rec::described T, rec::described Params>
Result<T> sent(const Client& c, const Context& ctx, std::string path, const Params& params,
               std::string_view member = {}) {
  return record<T>(c, ctx, postTo(std::move(path), {}, retryMode::retryNever, rec::body(params)),
                   member);
}

}  // namespace larkspan
