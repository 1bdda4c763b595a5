// Cursor pages: one page of a list, the lazy walk over every page that each service's All
// returns (one template for every paged resource), and the walk of a record that continues
// through a cursor of its own (a conversation's thread). A walk fetches nothing until it is
// walked, holds one page at a time, and refuses a gateway that hands back any cursor the walk
// has already used (A, B, A, B would never end).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

template <class T>
struct Page {
  std::vector<T> Items;
  std::string Cursor;  // the next page's cursor; empty on the last page
};

// Whether a page follows this one (false for no page at all).
template <class T>
bool HasMore(const Page<T>* page) {
  return page && !page->Cursor.empty();
}

struct iterOptions {
  int maxItems = 0;
  bool maxItemsSet = false;
};
using IterOption = std::function<void(iterOptions&)>;

// Caps a walk at n items (none for n <= 0); the walk fetches no page it does not need.
inline IterOption MaxItems(int n) {
  return [n](iterOptions& o) {
    o.maxItems = n;
    o.maxItemsSet = true;
  };
}

// A lazy sequence of (item, error) pairs. Walking hands each pair to the consumer, which answers
// whether to go on; an error pair is always the last one. Each walk starts again from the first
// page.
template <class T>
class ItemSeq {
 public:
  using Consumer = std::function<bool(T item, Err err)>;
  using Walk = std::function<void(const Consumer&)>;

  explicit ItemSeq(Walk walk) : walk_(std::move(walk)) {}
  void operator()(const Consumer& consumer) const { walk_(consumer); }

 private:
  Walk walk_;
};

// The error of a gateway that hands back a cursor the walk has already used.
Err cursorDidNotAdvance();

// Every cursor a walk has used, its start included (even when empty).
class cursorGuard {
 public:
  explicit cursorGuard(std::string start) { used_.insert(std::move(start)); }
  // False when the cursor was used before: the gateway walks in a circle.
  bool fresh(const std::string& cursor) { return used_.insert(cursor).second; }

 private:
  std::set<std::string> used_;
};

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

// Drains a walk: every item up to the first error, and that error (null when the walk ended).
template <class T>
std::pair<std::vector<T>, Err> Collect(const ItemSeq<T>& seq) {
  std::vector<T> items;
  Err failure;
  seq([&](T item, Err err) {
    if (err) {
      failure = std::move(err);
      return false;
    }
    items.push_back(std::move(item));
    return true;
  });
  return {std::move(items), std::move(failure)};
}

}  // namespace larkspan
