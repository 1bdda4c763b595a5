// Pages of a newest-first index: the rows after a position that a filter keeps, with a bound
// on how many rows one page may look at.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "gateway/model/inbox.hpp"

namespace gateway {

template <class Row>
struct Page {
  std::vector<const Row*> rows;
  std::optional<Position> next;  // where the next page starts; none on the last page
};

// How many rows past a page's size one answer may look at for a filter. A filter that
// matches rarely so gives short (even empty) pages that still carry a cursor, instead of
// one answer that walks the whole store.
inline constexpr std::size_t kScanBudget = 2000;

// The rows after `start` (from the top without one) that `keep` accepts, at most `limit`.
// The next page starts after the last row returned, or after the last row looked at when
// the budget ran out; there is none when the index holds no further row that `keep` takes.
template <class Row, class Keep>
Page<Row> takePage(const std::map<Position, const Row*, NewestFirst>& index,
                   std::optional<Position> start, std::size_t limit, Keep keep) {
  Page<Row> page;
  auto it = start ? index.upper_bound(*start) : index.begin();
  std::size_t budget = limit + kScanBudget;
  Position looked{};
  Position kept{};
  for (; it != index.end() && budget > 0; ++it, --budget) {
    if (keep(*it->second)) {
      // A full page with one more row to come: the next page starts right after this one.
      if (page.rows.size() == limit) {
        page.next = kept;
        return page;
      }
      page.rows.push_back(it->second);
      kept = it->first;
    }
    looked = it->first;
  }
  if (it != index.end()) page.next = looked;
  return page;
}

}  // namespace gateway
