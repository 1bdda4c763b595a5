#include <array>
#include <string>

#include "gateway/store.hpp"

namespace gateway {
namespace {

void seedEmpty(StoreData&) {}

// The data set of the README's demo. Each resource family adds its rows here.
void seedDemo(StoreData& data) {
  for (Workspace& workspace : data.workspaces) {
    if (workspace.name == workspace.slug) workspace.name = "Demo workspace";
  }
}

struct Seed {
  std::string_view name;
  void (*apply)(StoreData&);
};

constexpr std::array kSeeds = {Seed{"empty", seedEmpty}, Seed{"demo", seedDemo}};

}  // namespace

std::expected<void, std::string> applySeed(std::string_view seed, StoreData& data) {
  for (const Seed& candidate : kSeeds) {
    if (candidate.name == seed) {
      candidate.apply(data);
      return {};
    }
  }
  return std::unexpected("unknown seed \"" + std::string(seed) + "\" (want demo or empty)");
}

}  // namespace gateway
