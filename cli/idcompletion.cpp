#include "idcompletion.hpp"

#include <chrono>

#include "app.hpp"
#include "larkspan/client.hpp"
#include "output/safetext.hpp"

namespace larkspan::cli {

namespace {

// How long a Tab may wait for the gateway.
constexpr auto kCompletionLimit = std::chrono::seconds(1);

}  // namespace

command::CompleteFunc completeIds(const app& a, std::initializer_list<idSource> byPosition) {
  return [&a, sources = std::vector<idSource>(byPosition)](
             command::Command& at, const command::Args& before,
             std::string_view) -> std::vector<command::Candidate> {
    if (before.size() >= sources.size()) return {};
    auto client = a.client();
    if (!client) return {};
    auto found =
        sources[before.size()](at.context().withTimeout(kCompletionLimit), **client, before);
    // The gateway's texts go to the terminal: shown, never obeyed.
    for (auto& c : found) c.description = visibleControls(c.description, false);
    return found;
  };
}

std::string onPlatform(std::string_view who, std::string_view platform) {
  if (who.empty()) return std::string(platform);
  if (platform.empty()) return std::string(who);
  return std::string(who) + " on " + std::string(platform);
}

}  // namespace larkspan::cli
