/*
 * Fills a store with one of three named data sets. applySeed checks the size limit, looks the name
 * up in a small table and runs the matching function, which writes straight into the caller's
 * StoreData. The demo set also creates a second workspace with an inbox of its own.
 */
#include "gateway/seed.hpp"

#include <array>

#include "gateway/seed_kit.hpp"

namespace gateway {
namespace {

// The second workspace of the demo, reachable with an operator key only: cross-workspace
// reads must find nothing of it with the gateway's own key.
constexpr std::string_view kOtherWorkspace = "harbor";

void seedEmpty(const SeedOptions&, StoreData&) {}

void seedDemo(const SeedOptions& options, StoreData& data) {
  for (Workspace& workspace : data.workspaces) {
    // A name that differs from the slug is kept.
    if (workspace.name == workspace.slug) workspace.name = "Demo workspace";
  }
  Inbox& inbox = data.inboxes[options.workspace];
  seeding::addDemoFixtures(inbox, options.base);
  seeding::addDemoCrowd(inbox, options.base);
  // When the demo is seeded into "harbor" itself, this is skipped, so that slug is not added again
  // and its inbox gets no second set of threads.
  if (options.workspace != kOtherWorkspace) {
    data.workspaces.push_back({std::string(kOtherWorkspace), "Harbor Bikes"});
    seeding::addOtherWorkspace(data.inboxes[std::string(kOtherWorkspace)], options.base);
  }
}

void seedLarge(const SeedOptions& options, StoreData& data) {
  seeding::addLargeFeed(data.inboxes[options.workspace], options.base, options.largeMessages);
}

struct Seed {
  std::string_view name;
  void (*apply)(const SeedOptions&, StoreData&);
};

constexpr std::array kSeeds = {Seed{"empty", seedEmpty}, Seed{"demo", seedDemo},
                               Seed{"large", seedLarge}};

}  // namespace

std::expected<void, std::string> applySeed(const SeedOptions& options, StoreData& data) {
  // Checked before the name, so too large a count fails for "demo" and "empty" too, with the store
  // untouched.
  if (options.largeMessages > kMaxSeedMessages) {
    return std::unexpected("a large seed holds at most " + std::to_string(kMaxSeedMessages) +
                           " messages");
  }
  for (const Seed& candidate : kSeeds) {
    if (candidate.name == options.name) {
      candidate.apply(options, data);
      return {};
    }
  }
  return std::unexpected("unknown seed \"" + options.name + "\" (want demo, empty or large)");
}

}  // namespace gateway
