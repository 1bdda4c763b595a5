// What the real binary puts on the wire, request by request, and what it says when nothing can
// go out at all.
#include <gtest/gtest.h>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/raw_server.hpp"

using nlohmann::json;
using testsupport::Gateway;
using testsupport::RawServer;

namespace {

// libcurl gives a POST without a body its default type, a form: the gateway was told of a body
// that was not there.
TEST(Wire, PostsWithoutABodyNameNoBodyType) {
  const std::vector<std::string> commands[] = {
      {"webhooks", "rotate", "we_1", "--yes"},
      {"webhooks", "test", "we_1"},
      {"webhooks", "deliveries", "replay", "we_1", "dl_1"},
      {"webhooks", "deliveries", "replay-all", "we_1", "--from", "6h"},
      {"realtime", "ticket"},
  };
  Gateway gw;
  testsupport::Cli cli(gw.baseURL(), gw.apiKey());
  for (const auto& args : commands) {
    SCOPED_TRACE(testsupport::joined(args));
    gw.clearRequests();
    auto r = cli.run(args);
    const json seen = gw.requests();
    ASSERT_EQ(seen.size(), 1u) << r.err;
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_FALSE(seen[0]["headers"].contains("content-type")) << seen[0]["headers"].dump();
    EXPECT_EQ(seen[0]["body_bytes"], 0);
  }
}

}  // namespace
