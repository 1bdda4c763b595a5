// The webhook endpoint family's part that the delivery routes share: finding an endpoint of
// the caller's workspace, and the answer when there is none.
#pragma once

#include <string_view>

#include "gateway/framework/envelope.hpp"
#include "gateway/model/store.hpp"

namespace gateway {

// The endpoint `id` of `workspace`, none when it belongs to another. A deleted endpoint's log
// stays readable (the history is kept); `live` asks for one that still takes deliveries.
Endpoint* endpointOf(StoreData& data, std::string_view workspace, std::string_view id, bool live);

// 404 `endpoint_not_found`.
Reply endpointNotFound(std::string_view id);

}  // namespace gateway
