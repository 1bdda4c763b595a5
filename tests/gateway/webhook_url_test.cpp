// Where webhook deliveries may go, judged on every address a name resolves to: the edges of
// each refused block, a name that resolves to public and private addresses at once, and a
// name that does not resolve (which may resolve later, unlike a refused address).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/model/webhook_url.hpp"
#include "webhook_fixture.hpp"

namespace {

// One refused IPv4 block as first and last address, and its neighbours outside it (empty when
// the block starts or ends the address space, or the neighbour is refused for another reason).
struct Block {
  const char* below;
  const char* first;
  const char* last;
  const char* above;
  const char* kind;  // part of the refusal
};

constexpr Block kBlocks[] = {
    {"", "0.0.0.0", "0.255.255.255", "1.0.0.0", "unspecified"},
    {"9.255.255.255", "10.0.0.0", "10.255.255.255", "11.0.0.0", "private"},
    {"100.63.255.255", "100.64.0.0", "100.127.255.255", "100.128.0.0", "CGNAT"},
    {"126.255.255.255", "127.0.0.0", "127.255.255.255", "128.0.0.0", "loopback"},
    {"169.253.255.255", "169.254.0.0", "169.254.255.255", "169.255.0.0", "link-local"},
    {"172.15.255.255", "172.16.0.0", "172.31.255.255", "172.32.0.0", "private"},
    {"191.255.255.255", "192.0.0.0", "192.0.0.255", "192.0.1.0", "reserved"},
    {"192.0.1.255", "192.0.2.0", "192.0.2.255", "192.0.3.0", "documentation"},
    {"192.88.98.255", "192.88.99.0", "192.88.99.255", "192.88.100.0", "6to4"},
    {"192.167.255.255", "192.168.0.0", "192.168.255.255", "192.169.0.0", "private"},
    {"198.17.255.255", "198.18.0.0", "198.19.255.255", "198.20.0.0", "benchmarking"},
    {"198.51.99.255", "198.51.100.0", "198.51.100.255", "198.51.101.0", "documentation"},
    {"203.0.112.255", "203.0.113.0", "203.0.113.255", "203.0.114.0", "documentation"},
    {"223.255.255.255", "224.0.0.0", "239.255.255.255", "", "multicast"},
    {"", "240.0.0.0", "255.255.255.255", "", "reserved"},
};

TEST(WebhookAddressRule, EachRefusedBlockEndsExactlyAtItsEdges) {
  for (const Block& block : kBlocks) {
    for (const std::string address : {block.first, block.last}) {
      for (const std::string& host : {address, "[::ffff:" + address + "]"}) {
        auto judged = gateway::resolveWebhookUrl("https://" + host + "/hook", false);
        ASSERT_FALSE(judged) << host << " passed";
        EXPECT_NE(judged.error().reason.find(block.kind), std::string::npos)
            << host << ": " << judged.error().reason;
        EXPECT_FALSE(judged.error().transient) << host;
      }
    }
    for (const std::string address : {block.below, block.above}) {
      if (address.empty()) continue;
      auto judged = gateway::resolveWebhookUrl("https://" + address + "/hook", false);
      EXPECT_TRUE(judged) << address << ": " << (judged ? "" : judged.error().reason);
    }
  }
}

struct NameCase {
  const char* what;
  std::vector<std::string> addresses;  // what hooks.example resolves to, in order
  std::string refusal;                 // part of the reason; empty: taken
  bool transient = false;
};

TEST(WebhookAddressRule, EveryAddressOfANameIsJudged) {
  const NameCase cases[] = {
      {"public, then private", {"93.184.216.34", "10.0.0.1"}, "resolves to 10.0.0.1, a private"},
      {"private, then public", {"10.0.0.1", "93.184.216.34"}, "resolves to 10.0.0.1, a private"},
      {"public, then loopback", {"93.184.216.34", "::1"}, "resolves to ::1, a loopback"},
      {"IPv6 public, then unique-local", {"2606:4700::1111", "fd00::1"}, "unique-local"},
      {"three public, the last private", {"93.184.216.34", "1.1.1.1", "172.20.0.1"}, "172.20.0.1"},
      {"every address public", {"93.184.216.34", "2606:4700::1111"}, ""},
      {"no address at all", {}, "hooks.example does not resolve", true},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto resolve = [&](const char* host, const addrinfo* hints, addrinfo** found) {
      EXPECT_STREQ(host, "hooks.example");
      return gatewaytest::resolveTo(c.addresses, hints, found);
    };
    auto judged = gateway::resolveWebhookUrl("https://hooks.example/hook", false, resolve);
    if (c.refusal.empty()) {
      ASSERT_TRUE(judged) << judged.error().reason;
      EXPECT_EQ(judged->addresses, c.addresses);
      continue;
    }
    ASSERT_FALSE(judged) << "taken";
    EXPECT_NE(judged.error().reason.find(c.refusal), std::string::npos) << judged.error().reason;
    EXPECT_EQ(judged.error().transient, c.transient);
  }
}

}  // namespace
