// One page of a paged resource: every service's List is this call with its route, query and
// item decoder ({"<listKey>": [...], "next_cursor": "..."} under the envelope's data).
#pragma once

#include <string_view>

#include "pipeline.hpp"
#include "query.hpp"
#include "records.hpp"

namespace larkspan {

template <class T, class Item>
Result<Page<T>> listPage(const Client& c, const Context& ctx, std::string_view path, const query& q,
                         std::string_view listKey, Item item) {
  Page<T> page;
  Decoder into = [&](JsonValue& data) { return decode::page(data.v, listKey, page, item); };
  if (Err e = pipeline(c).get(ctx, path, &q, &into)) return fail(e);
  return page;
}

}  // namespace larkspan
