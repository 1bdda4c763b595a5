// messages human-agent in process against a stub gateway whose hold is sent at the first poll:
// what each output form prints of the hold, and when the browser is asked to open its link.
#include <gtest/gtest.h>

#include <algorithm>

#include "shared.hpp"
#include "stub_gateway.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

const std::string kHeldLink = "https://gw.test/verify/hld_1?secret=s3cret";

// The gateway's answers: the send holds the message (with `link`, or none), the first poll finds
// it sent.
stub::Gateway::Routes holdRoutes(const std::string& link) {
  std::string held = R"({"hold":{"id":"hld_1","status":"waiting","conversation_id":"ig#1#2",)"
                     R"("created_at":"2025-03-14T15:09:26Z","expires_at":"2025-03-14T15:24:26Z")";
  if (!link.empty()) held += R"(,"verify_url":")" + link + R"(")";
  held += "}}";
  std::string sent = R"({"hold":{"id":"hld_1","status":"sent","conversation_id":"ig#1#2",)"
                     R"("created_at":"2025-03-14T15:09:26Z","expires_at":"2025-03-14T15:24:26Z",)"
                     R"("platform_message_id":"mid.9"}})";
  return {{"POST /v1/messages/human-agent", stub::Gateway::ok(held)},
          {"GET /v1/messages/holds/hld_1", stub::Gateway::ok(sent)}};
}

const std::vector<std::string> kHumanAgentSend = {
    "messages", "human-agent", "--conversation", "ig#1#2", "--actor", "agent_1", "--text", "hi"};

std::vector<std::string> humanAgentWith(std::vector<std::string> extra) {
  std::vector<std::string> args = kHumanAgentSend;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A script reads the link and then the id: the link's line is there even when it is empty.
TEST(HumanAgent, QuietPrintsTheLinkLineThenTheID) {
  struct Case {
    std::string link;
    std::string out;
  };
  const Case cases[] = {
      {kHeldLink, kHeldLink + "\nmid.9\n"},
      {"", "\nmid.9\n"},
  };
  for (const auto& c : cases) {
    stub::Gateway gw(holdRoutes(c.link));
    auto r = gw.run(humanAgentWith({"-q"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << "link: " << c.link;
    EXPECT_EQ(r.err, "");
  }
}

// The browser opener as a test sees it: at a terminal, and counting the links it is given.
struct BrowserStub {
  static inline std::vector<std::string> opened;
  BrowserStub() {
    opened.clear();
    openBrowser = [](const std::string& url) -> Err {
      opened.push_back(url);
      return nullptr;
    };
    canOpenBrowser = [](const command::Input&, const command::Output&) { return true; };
  }
  ~BrowserStub() {
    openBrowser = savedOpen_;
    canOpenBrowser = savedCan_;
  }
  BrowserStub(const BrowserStub&) = delete;
  BrowserStub& operator=(const BrowserStub&) = delete;

 private:
  decltype(openBrowser) savedOpen_ = openBrowser;
  decltype(canOpenBrowser) savedCan_ = canOpenBrowser;
};

TEST(HumanAgent, NoOpenKeepsTheBrowserShutWaitingOrNot) {
  struct Case {
    std::vector<std::string> extra;
    bool opens;
  };
  const Case cases[] = {
      {{}, true},
      {{"--no-open"}, false},
      {{"--no-wait"}, true},
      {{"--no-wait", "--no-open"}, false},
      {{"-q", "--no-open"}, false},
  };
  for (const auto& c : cases) {
    std::string flags;
    for (const auto& f : c.extra) flags += f + " ";
    BrowserStub browser;
    stub::Gateway gw(holdRoutes(kHeldLink));
    auto r = gw.run(humanAgentWith(c.extra));
    EXPECT_EQ(r.code, 0) << flags << r.err;
    EXPECT_EQ(BrowserStub::opened,
              c.opens ? std::vector<std::string>{kHeldLink} : std::vector<std::string>{})
        << flags;
    const bool quiet = std::find(c.extra.begin(), c.extra.end(), "-q") != c.extra.end();
    EXPECT_EQ(r.err.find("Opened the link in your browser.") != std::string::npos,
              c.opens && !quiet)
        << flags << r.err;
  }
}

}  // namespace
