// The guard of every walk that follows a gateway's cursors (a list's pages, a thread's pages, a
// bulk replay's batches): a cursor handed back a second time would make the walk go round for
// ever (A, B, A, B), so the walk remembers every cursor it has used and ends at a repeat.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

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

}  // namespace larkspan
