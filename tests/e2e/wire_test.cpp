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

// "keys revoke .." once sent DELETE /v1/ and "keys revoke ." DELETE /v1/keys/: the transport
// resolved the dots as steps in the path, and the gateway answered another route.
TEST(Wire, IdsOfDotsStayInTheirSegment) {
  struct Row {
    std::vector<std::string> args;
    std::string request;
    std::string report;
  };
  const Row rows[] = {
      {{"keys", "revoke", ".", "--yes"}, "DELETE /v1/keys/%2E", "error: key_not_found: "},
      {{"keys", "revoke", "..", "--yes"}, "DELETE /v1/keys/%2E%2E", "error: key_not_found: "},
      {{"webhooks", "get", ".."}, "GET /v1/webhooks/%2E%2E", "error: endpoint_not_found: "},
      {{"messages", "get", "."}, "GET /v1/messages/%2E", "error: message_not_found: "},
      {{"conversations", "erase", "..", "--yes"},
       "DELETE /v1/conversations/%2E%2E",
       "error: conversation_not_found: "},
  };
  Gateway gw;
  testsupport::Cli cli(gw.baseURL(), gw.apiKey());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    gw.clearRequests();
    auto r = cli.run(row.args);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(r.err.starts_with(row.report)) << r.err;
    EXPECT_EQ(gw.steps(), std::vector<std::string>{row.request});
  }
}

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
