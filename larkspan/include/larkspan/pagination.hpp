// Cursor pages: one page of a list, and the lazy walk over every page that each service's All
// returns. A walk fetches nothing until it is walked, holds one page at a time, and refuses a
// gateway that hands back any cursor the walk has already used (A, B, A, B would never end).
#pragma once

#include <functional>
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

// What a walk's options set; read by the library alone.
struct iterOptions;
using IterOption = std::function<void(iterOptions&)>;

// Caps a walk at n items (none for n <= 0); the walk fetches no page it does not need.
IterOption MaxItems(int n);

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
