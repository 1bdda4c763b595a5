// The data sets a gateway starts with (`--seed`): empty, demo and large.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "gateway/model/store.hpp"

namespace gateway {

struct SeedOptions {
  std::string name = "empty";  // "empty", "demo" or "large"
  std::string workspace;       // the workspace of the gateway's own key, which gets the rows
  // Every seeded time is an offset back from here, so runs that share a base answer alike;
  // the gateway passes its start time rounded down to the hour.
  Seconds base{};
  std::size_t largeMessages = 100'000;  // the size of the "large" seed
};

inline constexpr std::size_t kMaxSeedMessages = 2'000'000;

// Fills the store with a named data set: "empty" (nothing but the keys), "demo" (a few
// hundred threads with every awkward case, and a second workspace) or "large" (one
// workspace of `largeMessages` plain messages, for benchmarks).
std::expected<void, std::string> applySeed(const SeedOptions& options, StoreData& data);

}  // namespace gateway
