// Webhook endpoints and their deliveries through the real binary against the local gateway,
// delivering to a receiver in the test that checks every signature with the library's Sign.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "larkspan/verify.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"
#include "support/receiver.hpp"
#include "support/workspace.hpp"

using nlohmann::json;
using testsupport::demoGateway;
using testsupport::Receiver;
using testsupport::waitUntil;
using testsupport::Workspace;
using namespace std::chrono_literals;

namespace {

// The v1 values of a signature header, and its time.
struct Signature {
  std::int64_t t = 0;
  // Holds more than one value while a rotation is under way, so it is a list and not a single
  // string.
  std::vector<std::string> v1;
};
// Splits the header at its commas: t=1700,v1=aa,v1=bb gives t 1700 and two values. Parts with
// another prefix are skipped, and a time that is not a number makes stoll throw.
Signature parse(const std::string& header) {
  Signature s;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    // Without a further comma the count is larger than what is left, and substr stops at the end
    // of the header.
    std::string part = header.substr(start, comma - start);
    if (part.starts_with("t=")) s.t = std::stoll(part.substr(2));
    if (part.starts_with("v1=")) s.v1.push_back(part.substr(3));
    // Has to come before the next step: npos + 1 wraps round to 0 and the loop would start over
    // for ever.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return s;
}

bool signedWith(const Receiver::Delivery& d, const std::string& secret) {
  Signature s = parse(d.signature);
  // Signs the body exactly as it was received, with the time from the header. JSON parsed and
  // written again could differ in its bytes and give another signature.
  auto want = larkspan::Sign(secret, s.t, d.body);
  if (!want) return false;
  return std::find(s.v1.begin(), s.v1.end(), *want) != s.v1.end();
}

TEST(Webhooks, DeliveriesAreSignedAndARotationSignsWithBothSecrets) {
  Receiver receiver;
  // The receiver runs inside the test, on loopback, which the gateway refuses without this flag.
  Workspace h(demoGateway({"--allow-loopback-webhooks", "--delivery-backoff", "0s"}));
  json created =
      h.runJSON({"webhooks", "create", "--url", receiver.url(), "--events", "test.event"});
  const std::string id = created["endpoint"]["id"];
  const std::string first = created["signing_secret"];
  ASSERT_FALSE(first.empty());
  // Shown once: afterwards only its prefix.
  json got = h.runJSON({"webhooks", "get", id});
  // Searches the whole reply, so the secret may not turn up under any member.
  EXPECT_EQ(got.dump().find(first), std::string::npos);

  ASSERT_EQ(h.run({"webhooks", "test", id}).exitCode, 0);
  auto d1 = receiver.waitFor(1);
  EXPECT_TRUE(signedWith(d1, first)) << d1.signature;
  EXPECT_EQ(parse(d1.signature).v1.size(), 1u);
  EXPECT_EQ(json::parse(d1.body)["type"], "test.event");

  auto rotated = h.run({"webhooks", "rotate", id, "--yes", "-q"});
  ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
  // With -q the first line of output is the new secret.
  const std::string second = rotated.out.substr(0, rotated.out.find('\n'));
  ASSERT_NE(second, first);
  ASSERT_EQ(h.run({"webhooks", "test", id}).exitCode, 0);
  // Waits for 2 because the delivery from before the rotation counts too.
  auto d2 = receiver.waitFor(2);
  // Two v1 values: a receiver holding either secret verifies the delivery.
  EXPECT_EQ(parse(d2.signature).v1.size(), 2u) << d2.signature;
  EXPECT_TRUE(signedWith(d2, first));
  EXPECT_TRUE(signedWith(d2, second));
  // Shows that signedWith can fail, which gives the two checks above their meaning.
  EXPECT_FALSE(signedWith(d2, "whs_not_the_secret"));
}

TEST(Webhooks, FailingDeliveriesGoToTheDeadLetterQueueAndAreReplayed) {
  Receiver receiver;
  // Set before the endpoint exists, so that no attempt can succeed.
  receiver.answer(500);
  Workspace h(demoGateway(
      {"--allow-loopback-webhooks", "--delivery-backoff", "0s", "--delivery-attempts", "2"}));
  json created = h.runJSON({"webhooks", "create", "--url", receiver.url()});
  const std::string id = created["endpoint"]["id"];
  ASSERT_EQ(h.run({"webhooks", "test", id}).exitCode, 0);
  receiver.waitFor(2);  // both attempts

  auto deliveries = [&] { return h.runJSON({"webhooks", "deliveries", "list", id}); };
  // The receiver sees the second attempt before the gateway has necessarily recorded its outcome,
  // so the status is polled. The empty check comes first because got[0] needs an element.
  json list = waitUntil(deliveries,
                        [](const json& got) { return !got.empty() && got[0]["status"] == "dlq"; });
  // Both attempts belong to one delivery, not to two.
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["status"], "dlq");
  EXPECT_EQ(list[0]["last_response_status"], 500);
  auto summary = h.run({"webhooks", "deliveries", "summary", id});
  EXPECT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_NE(summary.out.find(list[0]["delivery_id"].get<std::string>()), std::string::npos)
      << summary.out;

  // Has to change before the replay, or the replayed delivery would fail again.
  receiver.answer(200);
  auto replayed = h.run({"webhooks", "deliveries", "replay-all", id, "--from", "1h"});
  ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
  // Two failed attempts and the replay make three.
  receiver.waitFor(3);
  list = waitUntil(deliveries,
                   [](const json& got) { return !got.empty() && got[0]["status"] == "delivered"; });
  EXPECT_EQ(list[0]["status"], "delivered") << list.dump();
}

TEST(Webhooks, PrivateAndLoopbackURLsAreRefused) {
  // Started without --allow-loopback-webhooks, unlike the other tests here.
  Workspace h(demoGateway());
  // A loopback address, a private one, a host name for loopback, and a public host over plain
  // http.
  for (std::string url : {"https://127.0.0.1/hook", "https://10.0.0.1/hook",
                          "https://localhost/hook", "http://example.com/hook"}) {
    auto r = h.run({"webhooks", "create", "--url", url});
    EXPECT_EQ(r.exitCode, 5) << url << ": " << r.err;
    EXPECT_NE(r.err.find("error: invalid_request: "), std::string::npos) << r.err;
  }
}

// A delivery saved the way capture receivers store it (lower-case header names) verifies with
// `larkspan verify --file`, with either secret during a rotation, and a changed byte fails.
TEST(Webhooks, CapturedDeliveriesVerifyOffline) {
  Receiver receiver;
  Workspace h(demoGateway({"--allow-loopback-webhooks", "--delivery-backoff", "0s"}));
  json created =
      h.runJSON({"webhooks", "create", "--url", receiver.url(), "--events", "test.event"});
  const std::string id = created["endpoint"]["id"];
  const std::string first = created["signing_secret"];
  auto rotated = h.run({"webhooks", "rotate", id, "--yes", "-q"});
  ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
  const std::string second = rotated.out.substr(0, rotated.out.find('\n'));
  // Sent after the rotation, so this one delivery carries a signature for each secret.
  ASSERT_EQ(h.run({"webhooks", "test", id}).exitCode, 0);
  auto d = receiver.waitFor(1);

  testsupport::TempDir dir;
  auto save = [&](const std::string& name, const std::string& body) {
    const std::string path = dir.path() + "/" + name;
    // The body is stored as a JSON string, not as a nested object, so its exact bytes come back
    // when the file is read. The signature is the original delivery's, even when another body is
    // passed in.
    json cap = {
        {"headers", {{"content-type", "application/json"}, {"larkspan-signature", d.signature}}},
        {"body", body}};
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the command reads it.
    std::ofstream(path) << cap.dump();
    return path;
  };
  const std::string good = save("delivery.json", d.body);
  for (const auto& secret : {first, second}) {
    auto r = h.run({"verify", "--secret", secret, "--file", good, "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json out = json::parse(r.out);
    EXPECT_EQ(out["type"], "test.event");
    EXPECT_EQ(out["verified"], true);
    EXPECT_EQ(out["id"], json::parse(d.body)["id"]);
  }
  std::string changed = d.body;
  // Flips the lowest bit of the middle byte, turning an a into a backquote, for example. The
  // length stays the same and an ASCII byte stays ASCII.
  changed[changed.size() / 2] ^= 0x01;
  auto r = h.run({"verify", "--secret", first, "--file", save("changed.json", changed)});
  // A mismatch has its own exit code, 9, apart from the 5 of an invalid request.
  EXPECT_EQ(r.exitCode, 9) << r.err;
  EXPECT_NE(r.err.find("signature mismatch"), std::string::npos) << r.err;
  // The error message must not repeat the secret given on the command line.
  EXPECT_EQ(r.err.find(first), std::string::npos);
}

}  // namespace
