// Cursor pages: one page of a list, and the lazy walk over every page that each service's All
// returns. A walk fetches nothing until it is walked, holds one page at a time, and refuses a
// gateway that hands back any cursor the walk has already used (A, B, A, B would never end).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"

namespace larkspan {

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
    // Every cursor used so far, the start included (even when empty): a cursor seen again
    // means the gateway walks in a circle.
    std::set<std::string> used = {cursor};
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
      if (!used.insert(page->Cursor).second) {
        yield(T{}, cursorDidNotAdvance());
        return;
      }
      cursor = std::move(page->Cursor);
    }
  });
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
