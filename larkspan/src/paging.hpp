// The walks behind every All: over the pages of a paged list (one template for every paged
// resource), and over a record that continues through a cursor of its own (a conversation's
// thread).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "larkspan/pagination.hpp"
#include "larkspan/private/cursors.hpp"
#include "options.hpp"

namespace larkspan {

template <class T>
using PageFetch = std::function<Result<Page<T>>(const std::string& cursor)>;

template <class T>
ItemSeq<T> paginate(Context ctx, std::string start, PageFetch<T> fetch,
                    const std::vector<IterOption>& opts) {
  iterOptions o;
  for (const auto& opt : opts) {
    if (opt) opt(o);
  }
  return ItemSeq<T>([ctx = std::move(ctx), start = std::move(start), fetch = std::move(fetch),
                     o](const typename ItemSeq<T>::Consumer& yield) {
    std::string cursor = start;
    cursorGuard used(cursor);
    long long n = 0;
    auto capped = [&](long long count) { return o.maxItemsSet && count >= o.maxItems; };
    for (;;) {
      if (capped(n)) return;
      if (Err e = ctx.err()) {
        yield(T{}, e);
        return;
      }
      auto page = fetch(cursor);
      if (!page) {
        yield(T{}, page.error());
        return;
      }
      long long handed = 0;
      for (auto& item : page->Items) {
        if (capped(n + handed)) return;
        ++handed;
        if (!yield(std::move(item), nullptr)) return;
      }
      n += static_cast<long long>(page->Items.size());
      if (capped(n) || page->Cursor.empty()) return;
      if (!used.fresh(page->Cursor)) {
        yield(T{}, cursorDidNotAdvance());
        return;
      }
      cursor = std::move(page->Cursor);
    }
  });
}

// The walk over every page of a list whose parameters carry its `Cursor`, from that cursor on:
// `list(ctx, params)` fetches one page. Every paged service's All is this walk over its List.
template <class T, class Params, class ListFn>
ItemSeq<T> allPages(const Context& ctx, const Params& params, ListFn list,
                    const std::vector<IterOption>& opts) {
  return paginate<T>(
      ctx, params.Cursor,
      [ctx, params, list = std::move(list)](const std::string& cursor) {
        Params p = params;
        p.Cursor = cursor;
        return list(ctx, p);
      },
      opts);
}

// Follows a record's own cursor from `next` until it runs out: `fetch(cursor)` reads the page at
// the cursor, keeps what it holds and answers the cursor after it. `start` is the cursor the
// record was read at; a cursor seen again ends the walk with `repeated`.
template <class Fetch>
Err followCursor(std::string start, std::string next, Fetch fetch, const Err& repeated) {
  cursorGuard used(std::move(start));
  while (!next.empty()) {
    if (!used.fresh(next)) return repeated;
    Result<std::string> after = fetch(next);
    if (!after) return after.error();
    next = std::move(*after);
  }
  return nullptr;
}

}  // namespace larkspan
