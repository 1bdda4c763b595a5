// What the options of a call and of a walk set. The public headers only declare these records,
// so that a new option changes neither the installed headers nor the layout callers compile
// against; the services read them here.
#pragma once

#include <string>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/pagination.hpp"

namespace larkspan {

struct callOptions {
  int threadLimit = 0;       // page size of a conversation's thread
  std::string threadCursor;  // cursor into that thread
  std::string tenant;        // tenant for this call only
  bool includeTest = false;  // ask for rows written with test keys
  bool force = false;        // force a replay
};

// A fresh record with the options applied in order (null entries skipped).
callOptions applyCallOptions(const std::vector<CallOption>& opts);

struct iterOptions {
  int maxItems = 0;
  bool maxItemsSet = false;
};

}  // namespace larkspan
