// The gateway with the demo seed at a fixed time, and walks over its paged lists.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace gatewaytest {

// Every answer about windows follows from this time; the seed's times are offsets back from
// it rounded down to the hour (15:00:00).
inline constexpr auto kNow = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} +
                             std::chrono::hours(15) + std::chrono::minutes(9) +
                             std::chrono::seconds(26);

// Ids of the demo seed that the tests rely on (gateway/README.md lists them).
inline constexpr const char* kOpenThread = "ig#123#456";
inline constexpr const char* kLongThread = "ig#17841400000000002#5550099";
inline constexpr const char* kOtherWorkspaceThread = "ig#555#1001";
inline constexpr const char* kTestScopeMessage = "mid.demo-test-scope";

class InboxTest : public GatewayTest {
 protected:
  void configure(gateway::Options& options) override {
    options.seed = "demo";
    options.clock = [] { return std::chrono::system_clock::time_point(kNow); };
  }

  // The `data` of a successful answer; any other answer fails the test.
  nlohmann::json data(const std::string& method, const std::string& path,
                      const std::string& key = kKey);

  struct Walk {
    std::vector<nlohmann::json> rows;
    std::vector<std::string> cursors;  // every non-empty next_cursor, in order
    std::vector<std::size_t> pageSizes;
  };
  // Follows next_cursor from the first page of `path` (or from the cursor `from`) to the
  // last, collecting `member`. A repeated cursor fails the test and ends the walk.
  Walk walk(const std::string& path, const std::string& member, const std::string& key = kKey,
            const std::string& from = "");
};

// `text` as one path segment, the way a client escapes an id.
std::string escapeSegment(const std::string& text);

// The path of one conversation.
inline std::string threadPath(const std::string& id) {
  return "/v1/conversations/" + escapeSegment(id);
}

}  // namespace gatewaytest
