// Options of one call, which the services read (a light header: services include it, not the
// whole client).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

class Client;

struct callOptions {
  int threadLimit = 0;       // page size of a conversation's thread
  std::string threadCursor;  // cursor into that thread
  std::string tenant;        // tenant for this call only
  bool includeTest = false;  // ask for rows written with test keys
  bool force = false;        // force a replay
};

using CallOption = std::function<void(callOptions&)>;

CallOption IncludeTest();
// The page of a thread; given twice, the later one wins.
CallOption ThreadPage(int limit, std::string cursor);
CallOption Force();
CallOption ForTenant(std::string tenant);
// A fresh record with the options applied in order (null entries skipped).
callOptions applyCallOptions(const std::vector<CallOption>& opts);

}  // namespace larkspan
