// Options of one call, which the services read (a light header: services include it, not the
// whole client).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

class Client;

// What a call's options set; read by the library alone.
struct callOptions;
using CallOption = std::function<void(callOptions&)>;

CallOption IncludeTest();
// The page of a thread; given twice, the later one wins.
CallOption ThreadPage(int limit, std::string cursor);
CallOption Force();
CallOption ForTenant(std::string tenant);

}  // namespace larkspan
