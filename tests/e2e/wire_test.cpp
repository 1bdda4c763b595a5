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

// A missing libcurl was reported as a network failure: tried three times, exit 10, "check the
// base URL". Nothing goes out, so it is a local failure, said once, with the package to install.
TEST(Wire, AMissingLibcurlNamesThePackage) {
  RawServer server([](const RawServer::Request&) { return RawServer::answer(200, "{}"); });
  testsupport::Cli cli(server.baseURL(), "larkspan_test_WireWireWireWireWireWireWire12");
  cli.opts.env["LD_PRELOAD"] = LARKSPAN_WITHOUT_LIBCURL;
  const std::string cause =
      "load libcurl: /nonexistent/libcurl.so.4: cannot open shared object file: No such file or "
      "directory (install the Debian package libcurl4)";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ping"}, std::vector<std::string>{"keys", "create"}}) {
    SCOPED_TRACE(testsupport::joined(args));
    auto table = cli.run(args);
    EXPECT_EQ(table.exitCode, 1) << table.err;
    EXPECT_EQ(table.out, "");
    EXPECT_EQ(table.err, "error: " + cause + "\n");

    std::vector<std::string> jsonArgs = args;
    jsonArgs.insert(jsonArgs.end(), {"-o", "json"});
    auto structured = cli.run(jsonArgs);
    EXPECT_EQ(structured.exitCode, 1) << structured.err;
    EXPECT_EQ(json::parse(structured.err, nullptr, false),
              json({{"error", {{"code", "cli"}, {"message", cause}, {"exit", 1}}}}))
        << structured.err;
  }
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
