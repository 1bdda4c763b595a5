// The audit family's part that other families use: recording an admin action as an entry of
// the workspace's trail.
#pragma once

#include <string>
#include <string_view>

#include "gateway/framework/call.hpp"

namespace gateway {

// Records that the caller of `call` did `action` to `resource` in `workspace` at `at`.
void recordAudit(StoreData& data, const Call& call, Seconds at, std::string_view workspace,
                 std::string action, std::string resource);

}  // namespace gateway
