// Deliveries to a receiver in the test: signatures it checks with its own HMAC, rotation,
// retries into the dead-letter queue, replays, the failure summary, and a receiver too slow
// to stall the API.
#include "webhook_fixture.hpp"

#include "support/raw_server.hpp"

#include <netdb.h>

#include <mutex>
#include <string_view>

namespace gatewaytest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The start of the test clock in whole Unix seconds, the unit of the signature's t and the event's
// created; delivery rows use milliseconds. It does not follow advance(), so it fits only tests
// that leave the clock alone.
std::int64_t kNowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count();
}

// Follows one event from the API to the receiver: the delivery row, the signature header and the
// body are checked in turn, and the ids have to tie them together.
TEST_F(WebhookTest, ATestEventArrivesSignedWithTheEndpointsSecret) {
  json created = createEndpoint(receiver_.url("/hook?source=larkspan"));
  const std::string secret = created["signing_secret"];
  const std::string id = created["endpoint"]["id"];
  const std::string deliveryId = testEvent(id);
  json row = awaitStatus(id, deliveryId, "delivered");
  EXPECT_EQ(row["attempt_number"], 1);
  EXPECT_EQ(row["last_response_status"], 200);
  // Exact equality works because the test clock moves only when a test moves it.
  EXPECT_EQ(row["created_at"], nowMs());
  // The body is kept for seven days, 604,800,000 ms, which bounds how long a replay is possible.
  EXPECT_EQ(row["body_expires_at"], nowMs() + 7 * 24 * 3600 * 1000LL);

  std::vector<Hit> hits = receiver_.hits();
  ASSERT_EQ(hits.size(), 1u);
  const Hit& hit = hits[0];
  // The registered URL has a query as well; the hit's path is compared without it.
  EXPECT_EQ(hit.path, "/hook");
  EXPECT_EQ(hit.deliveryId, deliveryId);
  SignatureHeader signature = parseSignature(hit.signature);
  EXPECT_EQ(signature.t, std::to_string(kNowSeconds())) << hit.signature;
  ASSERT_EQ(signature.v1.size(), 1u) << hit.signature;
  EXPECT_EQ(signature.v1[0], hmacHex(secret, signature.t + "." + hit.body));
  // Rebuilding the header from its parts shows that it holds nothing else, neither a further
  // signature nor spaces.
  EXPECT_EQ(hit.signature, "t=" + signature.t + ",v1=" + signature.v1[0]);

  json event = json::parse(hit.body);
  EXPECT_EQ(event["type"], "test.event");
  // The event has an id of its own, apart from the delivery's. It is the one that stays the same
  // when the delivery is sent again.
  EXPECT_EQ(event["id"], row["event_id"]);
  EXPECT_EQ(event["created"], kNowSeconds());
  EXPECT_EQ(event["data"]["test"]["tenant"], "demo");
  EXPECT_FALSE(event["data"]["test"].value("nonce", "").empty());
}

// Sends one event inside the overlap and one after it, and recomputes each signature with the
// secrets returned by the create and rotate calls.
TEST_F(WebhookTest, DuringARotationEveryDeliveryCarriesBothSignatures) {
  json created = createEndpoint(receiver_.url());
  const std::string id = created["endpoint"]["id"];
  const std::string oldSecret = created["signing_secret"];
  json rotated = posted("/v1/webhooks/" + id + "/rotate", json::object());
  const std::string newSecret = rotated["signing_secret"];
  ASSERT_NE(newSecret, oldSecret);
  EXPECT_EQ(rotated["endpoint"]["signing_secret_prefix"], newSecret.substr(0, 8));
  EXPECT_EQ(rotated["endpoint"]["secondary_active"], true);
  // The old secret lasts 24 hours from the rotation at 2025-03-14T15:09:26Z.
  EXPECT_EQ(testsupport::utcSeconds(rotated["endpoint"]["secondary_expires_at"].get<std::string>()),
            "2025-03-15T15:09:26Z");

  awaitStatus(id, testEvent(id), "delivered");
  // The last hit is this delivery's because awaitStatus has already seen it delivered.
  Hit during = receiver_.hits().back();
  SignatureHeader both = parseSignature(during.signature);
  std::string signedText = both.t + "." + during.body;
  ASSERT_EQ(both.v1.size(), 2u) << during.signature;
  // The new secret's signature comes first and the old one's second, both over the same text, so a
  // receiver holding either secret finds a match.
  EXPECT_EQ(both.v1[0], hmacHex(newSecret, signedText));
  EXPECT_EQ(both.v1[1], hmacHex(oldSecret, signedText));

  // After the overlap only the new secret signs.
  advance(24h + 1s);
  // The default is true, so an answer that leaves the member out fails as well: it has to say
  // false.
  EXPECT_EQ(data("GET", "/v1/webhooks/" + id)["endpoint"].value("secondary_active", true), false);
  awaitStatus(id, testEvent(id), "delivered");
  Hit after = receiver_.hits().back();
  SignatureHeader one = parseSignature(after.signature);
  ASSERT_EQ(one.v1.size(), 1u) << after.signature;
  EXPECT_EQ(one.v1[0], hmacHex(newSecret, one.t + "." + after.body));
}

// Takes one delivery through all three attempts to the dead-letter queue, leaves a second one
// waiting for its retry, and then checks that a bulk replay picks up only the first.
TEST_F(WebhookTest, FailuresRetryWithBackoffIntoTheDeadLetterQueueAndReplayAllSendsThemAgain) {
  const std::string id = createEndpoint(receiver_.url())["endpoint"]["id"];
  // Set before the event is sent, so that the very first attempt fails.
  receiver_.answer(500);
  const std::string first = testEvent(id);
  json row = awaitStatus(id, first, "retrying");
  EXPECT_EQ(row["attempt_number"], 1);
  EXPECT_EQ(row["last_response_status"], 500);
  // One minute after the failure, in milliseconds of the test clock.
  EXPECT_EQ(row["next_retry_at"], nowMs() + 60'000);

  // The backoff doubles: one minute, then two.
  advanceTimer(59s);
  // 59 of the 60 seconds have passed. The real pause gives a retry that came too early time to
  // show.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(delivery(id, first)["attempt_number"], 1);
  advanceTimer(1s);
  // The row has read retrying since the first failure, so waiting for that status alone could
  // return the old row. The attempt number shows that the second attempt was made.
  ASSERT_TRUE(eventually([&] { return delivery(id, first)["attempt_number"] == 2; }));
  row = awaitStatus(id, first, "retrying");
  EXPECT_EQ(row["next_retry_at"], nowMs() + 120'000);
  advanceTimer(2min);
  row = awaitStatus(id, first, "dlq");
  // The third failure is the last: the row moves to dlq, and its next retry becomes 0 instead of a
  // time.
  EXPECT_EQ(row["attempt_number"], 3);
  EXPECT_EQ(row["next_retry_at"], 0);
  EXPECT_EQ(receiver_.hits().size(), 3u);

  const std::string second = testEvent(id);
  // The clock is not moved after this, so the second delivery stays retrying throughout the
  // replay.
  awaitStatus(id, second, "retrying");
  json summary = data("GET", "/v1/webhooks/" + id + "/deliveries/summary");
  EXPECT_EQ(summary["truncated"], false);
  ASSERT_EQ(summary["deliveries"].size(), 2u) << summary;
  EXPECT_EQ(summary["deliveries"][0]["delivery_id"], second);  // newest first
  EXPECT_EQ(summary["deliveries"][1]["status"], "dlq");
  json onlyDlq = data("GET", "/v1/webhooks/" + id + "/deliveries/summary?status=dlq");
  ASSERT_EQ(onlyDlq["deliveries"].size(), 1u);

  receiver_.answer(200);
  // The window opens an hour before now, and both deliveries are only minutes old, so it is the
  // status that decides which one is replayed.
  json replayed = posted(
      "/v1/webhooks/" + id + "/deliveries/replay?from=" + std::to_string(nowMs() - 3'600'000),
      json::object());
  EXPECT_EQ(replayed["matched"], 1);  // dlq and failed by default: the retrying one is left
  EXPECT_EQ(replayed["enqueued"], 1);
  EXPECT_EQ(replayed["skipped"], 0);
  EXPECT_EQ(replayed["next_cursor"], "");
  row = awaitStatus(id, first, "delivered");
  // A replay continues the count: the fourth attempt follows the three that failed and does not
  // start again at 1.
  EXPECT_EQ(row["attempt_number"], 4);
  std::vector<Hit> hits = receiver_.hits();
  EXPECT_EQ(json::parse(hits.back().body)["id"], row["event_id"]);  // the same event again
}

// Replays one delivery in each state that matters: delivered without force, delivered with it, and
// after its body has expired.
TEST_F(WebhookTest, ASingleReplayNeedsForceOnceDeliveredAndTheBodyWithinItsWeek) {
  const std::string id = createEndpoint(receiver_.url())["endpoint"]["id"];
  const std::string deliveryId = testEvent(id);
  awaitStatus(id, deliveryId, "delivered");
  const std::string path = "/v1/webhooks/" + id + "/deliveries/" + deliveryId + "/replay";

  Answer conflict = send("POST", path);
  EXPECT_EQ(conflict.status, 409) << conflict.body;
  EXPECT_EQ(conflict.json["error"]["code"], "replay_conflict");
  json forced = posted(path + "?force=true", json::object());
  EXPECT_EQ(forced["delivery_id"], deliveryId);
  // The answer comes before the attempt is made, so the status is still pending.
  EXPECT_EQ(forced["status"], "pending");
  // The row was delivered once already; a second hit is the proof that the replay was really sent.
  ASSERT_TRUE(eventually([&] { return receiver_.hits().size() == 2; }));
  awaitStatus(id, deliveryId, "delivered");
  std::vector<Hit> hits = receiver_.hits();
  // The event id does not change on a replay, so a receiver can recognise the repeat.
  EXPECT_EQ(json::parse(hits[0].body)["id"], json::parse(hits[1].body)["id"]);

  // One second past the expiry of the body. Force lifts the conflict but not the expiry, so the
  // answer becomes 410.
  advance(std::chrono::days(7) + 1s);
  Answer expired = send("POST", path + "?force=true");
  EXPECT_EQ(expired.status, 410) << expired.body;
  EXPECT_EQ(expired.json["error"]["code"], "replay_expired");
  Answer unknown = send("POST", "/v1/webhooks/" + id + "/deliveries/dlv_nope/replay");
  EXPECT_EQ(unknown.json["error"]["code"], "delivery_not_found") << unknown.body;
  // Naming delivered among the statuses turns a bulk replay down as a conflict, even though dlq
  // beside it would be allowed.
  Answer withDelivered =
      send("POST", "/v1/webhooks/" + id + "/deliveries/replay?from=0&status=delivered,dlq");
  EXPECT_EQ(withDelivered.status, 409) << withDelivered.body;
  EXPECT_EQ(withDelivered.json["error"]["code"], "replay_conflict");
}

TEST_F(WebhookTest, ASlowReceiverDoesNotHoldUpTheApi) {
  const std::string id = createEndpoint(receiver_.url())["endpoint"]["id"];
  // From here the receiver keeps each request open until release().
  receiver_.block();
  const std::string deliveryId = testEvent(id);
  // Waits until the request has reached the receiver, so that the calls below really run during
  // the attempt.
  ASSERT_TRUE(eventually([&] { return receiver_.holding(); }));

  // While the receiver holds the attempt, the API answers, reads and writes alike.
  EXPECT_EQ(send("GET", "/v1/ping", "").status, 200);
  EXPECT_EQ(delivery(id, deliveryId)["status"], "attempting");
  EXPECT_EQ(send("GET", "/v1/webhooks").status, 200);
  Answer other = send("POST", "/v1/webhooks", kKey, json({{"url", receiver_.url()}}).dump());
  EXPECT_EQ(other.status, 200) << other.body;
  // A delivery in the middle of an attempt cannot be replayed, or the same delivery would be under
  // way twice.
  Answer busy = send("POST", "/v1/webhooks/" + id + "/deliveries/" + deliveryId + "/replay");
  EXPECT_EQ(busy.json["error"]["code"], "replay_conflict") << busy.body;

  // Has to come before the wait: the attempt cannot be delivered while its answer is held back.
  receiver_.release();
  awaitStatus(id, deliveryId, "delivered");
}

TEST_F(WebhookTest, APausedEndpointSkipsEventsAndSubscriptionsFilterThem) {
  json created = createEndpoint(receiver_.url());
  const std::string id = created["endpoint"]["id"];
  // The second endpoint takes only message.sent, so neither inbound message may reach it.
  const std::string sentOnly =
      createEndpoint(receiver_.url("/sent"), {{"events", {"message.sent"}}})["endpoint"]["id"];
  ASSERT_EQ(send("PATCH", "/v1/webhooks/" + id, kKey, R"({"status":"paused"})").status, 200);

  json injected =
      posted("/_gateway/events/inbound", {{"conversation_id", kOpenThread}, {"text", "hi there"}});
  EXPECT_EQ(injected["delivery_ids"], json::array());  // paused, and not subscribed
  // A skipped event leaves no row behind, so activating the endpoint later has nothing to catch up
  // on.
  EXPECT_EQ(data("GET", "/v1/webhooks/" + id + "/deliveries")["deliveries"], json::array());

  ASSERT_EQ(send("PATCH", "/v1/webhooks/" + id, kKey, R"({"status":"active"})").status, 200);
  json again =
      posted("/_gateway/events/inbound", {{"conversation_id", kOpenThread}, {"text", "again"}});
  // One id, for the endpoint that is active again; the other is still not subscribed to this
  // event.
  ASSERT_EQ(again["delivery_ids"].size(), 1u);
  awaitStatus(id, again["delivery_ids"][0], "delivered");
  json event = json::parse(receiver_.hits().back().body);
  EXPECT_EQ(event["type"], "message.received");
  json message = event["data"]["message"];
  EXPECT_EQ(message["id"], again["message_id"]);
  EXPECT_EQ(message["text"], "again");
  EXPECT_EQ(message["conversation_id"], kOpenThread);
  EXPECT_EQ(message["direction"], "inbound");
  EXPECT_EQ(message["account"]["external_id"], "123");
  // The message is in the thread like any other.
  EXPECT_EQ(
      data("GET", "/v1/messages/" + again["message_id"].get<std::string>())["message"]["text"],
      "again");

  // A reply is message.sent: both endpoints take it, the second took nothing before.
  json reply = posted("/v1/messages/reply", {{"conversation_id", kOpenThread}, {"text", "hello"}});
  std::vector<Hit> hits;
  ASSERT_TRUE(eventually([&] {
    hits = receiver_.hits();
    // One message.received from before and two copies of the reply make three.
    return hits.size() == 3;
  }));
  std::vector<std::string> paths;
  // Starts at 1 to pass over the inbound event, which had been delivered before the reply was
  // sent.
  for (std::size_t i = 1; i < hits.size(); ++i) {
    paths.push_back(hits[i].path);
    json sent = json::parse(hits[i].body);
    EXPECT_EQ(sent["type"], "message.sent");
    EXPECT_EQ(sent["data"]["message"]["id"], reply["platform_message_id"]);
    EXPECT_EQ(sent["data"]["message"]["direction"], "outbound");
  }
  // The two endpoints may be served in either order, so the paths are sorted before they are
  // compared.
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"/hook", "/sent"}));
  // One row, for the reply: the inbound messages left nothing in this endpoint's log.
  EXPECT_EQ(data("GET", "/v1/webhooks/" + sentOnly + "/deliveries")["deliveries"].size(), 1u);
}

TEST_F(WebhookTest, TheLogPagesNewestFirstWithCursorsSealedToItsFilter) {
  const std::string id = createEndpoint(receiver_.url())["endpoint"]["id"];
  std::vector<std::string> made;
  // The clock stands still, so the three rows share one creation time and the log still has to
  // list them in the order they were made, newest first.
  for (int i = 0; i < 3; ++i) {
    made.push_back(testEvent(id));
    awaitStatus(id, made.back(), "delivered");
  }
  const std::string base = "/v1/webhooks/" + id + "/deliveries";
  json first = data("GET", base + "?limit=2");
  ASSERT_EQ(first["deliveries"].size(), 2u);
  EXPECT_EQ(first["deliveries"][0]["delivery_id"], made[2]);
  EXPECT_EQ(first["deliveries"][1]["delivery_id"], made[1]);
  const std::string cursor = first["next_cursor"];
  ASSERT_FALSE(cursor.empty());
  json second = data("GET", base + "?limit=2&cursor=" + cursor);
  ASSERT_EQ(second["deliveries"].size(), 1u);
  EXPECT_EQ(second["deliveries"][0]["delivery_id"], made[0]);
  // An empty cursor marks the last page.
  EXPECT_EQ(second["next_cursor"], "");

  // The cursor was issued without a status filter. Using it with one is refused, as the position
  // it holds belongs to another list.
  Answer otherFilter = send("GET", base + "?limit=2&status=dlq&cursor=" + cursor);
  EXPECT_EQ(otherFilter.status, 400) << otherFilter.body;
  EXPECT_EQ(data("GET", base + "?status=dlq")["deliveries"], json::array());
  // Statuses are matched by case: DLQ is an error, not another way to write dlq.
  Answer badStatus = send("GET", base + "?status=DLQ");
  EXPECT_EQ(badStatus.status, 400);
}

TEST_F(WebhookTest, ARedirectIsNotFollowedAndAnAnswerIsKeptOnlyInPart) {
  const std::string id = createEndpoint(receiver_.url())["endpoint"]["id"];
  receiver_.answer(302);
  const std::string moved = testEvent(id);
  // A redirect counts as a failed attempt, like any answer outside 2xx, and is tried again later.
  json row = awaitStatus(id, moved, "retrying");
  EXPECT_EQ(row["last_response_status"], 302);
  ASSERT_EQ(receiver_.hits().size(), 1u);
  EXPECT_EQ(receiver_.hits()[0].path, "/hook");

  // An answer of 1 MiB, far more than is kept.
  receiver_.answer(200, std::string(1 << 20, 'x'));
  const std::string big = testEvent(id);
  row = awaitStatus(id, big, "delivered");
  // Only the first 1024 bytes are stored, and the length of the answer does not stop the delivery
  // from counting as delivered.
  EXPECT_EQ(row.value("response_excerpt", ""), std::string(1024, 'x'));
  for (const Hit& hit : receiver_.hits()) EXPECT_EQ(hit.path, "/hook");
}

// Cuts the time allowed for an attempt to 200 ms, so that a receiver that never answers is given
// up quickly in real time.
class ShortAttemptTest : public WebhookTest {
 protected:
  void adjust(gateway::Options& options) override {
    options.deliveryTimeout = std::chrono::milliseconds(200);
  }
};

TEST_F(ShortAttemptTest, AnAttemptWithoutAnAnswerInTimeIsRetried) {
  const std::string id = createEndpoint(receiver_.url())["endpoint"]["id"];
  receiver_.block();
  const std::string deliveryId = testEvent(id);
  json row = awaitStatus(id, deliveryId, "retrying");
  // Without an answer there is no status. The comparison accepts a null as well as a missing
  // member, since value() then falls back to null.
  EXPECT_EQ(row.value("last_response_status", json()), json()) << row;
  EXPECT_FALSE(row.value("last_error", "").empty()) << row;
  // Lets go of the held request before the test ends.
  receiver_.release();
}

// A 204 has no body, so a receiver that answers one without a length and keeps the connection
// open (many do) has answered: the attempt ends with its status, not at the timeout.
TEST_F(ShortAttemptTest, AnAnswerWithoutABodyEndsTheAttemptAtOnce) {
  struct Case {
    const char* status;
    const char* state;  // 2xx delivers, anything else is retried
  };
  // One status that counts as success and one that does not; neither has a body by definition of
  // HTTP.
  for (const Case& c :
       {Case{"204 No Content", "delivered"}, Case{"304 Not Modified", "retrying"}}) {
    SCOPED_TRACE(c.status);
    // Sends only the status line and the blank line. There is no Content-Length, so a client that
    // waited for a body would sit there until the timeout.
    testsupport::RawServer raw([&c](const testsupport::RawServer::Request&) {
      return testsupport::RawServer::Reply{"HTTP/1.1 " + std::string(c.status) + "\r\n\r\n"};
    });
    // Each case has its own server and therefore its own endpoint.
    const std::string id = createEndpoint(raw.baseURL() + "/hook")["endpoint"]["id"];
    json row = awaitStatus(id, testEvent(id), c.state);
    // stoi reads the digits up to the space, so "204 No Content" gives 204.
    EXPECT_EQ(row["last_response_status"], json(std::stoi(c.status))) << row;
    // An attempt that times out leaves an error text. None here means that the answer itself ended
    // the attempt, even where the status leads to a retry.
    EXPECT_TRUE(row["last_error"].is_null() || row["last_error"] == "") << row;
  }
}

// A name that pointed at this machine when the endpoint was registered and at a private address
// later: each delivery resolves it again, so the next one is refused and reaches neither.
class MovingNameTest : public WebhookTest {
 protected:
  void adjust(gateway::Options& options) override {
    // Replaces the gateway's name lookup, so a test decides what hooks.example means at any moment
    // without a real name server.
    options.webhookResolver = [this](const char* host, const addrinfo* hints, addrinfo** found) {
      // Other names do not resolve, so no lookup leaves the test.
      if (std::string_view(host) != "hooks.example") return EAI_NONAME;
      // The test changes the list while the gateway may be resolving, so both sides take the lock.
      std::lock_guard lock(addressMutex_);
      return resolveTo(addresses_, hints, found);
    };
  }
  void moveTo(std::string address) { answerWith({std::move(address)}); }
  // Every address the name resolves to from now on, in order; none: it does not resolve.
  void answerWith(std::vector<std::string> addresses) {
    std::lock_guard lock(addressMutex_);
    addresses_ = std::move(addresses);
  }
  std::string hooksUrl() {
    std::string url = receiver_.url();
    return url.replace(url.find("127.0.0.1"), 9, "hooks.example");
  }

 private:
  std::mutex addressMutex_;
  // Loopback at first, which lets the endpoint be registered.
  std::vector<std::string> addresses_ = {"127.0.0.1"};
};

TEST_F(MovingNameTest, ANameThatNowResolvesToAPrivateAddressIsNotDeliveredTo) {
  const std::string url = hooksUrl();
  const std::string id = createEndpoint(url)["endpoint"]["id"];
  // A first delivery goes through, so the later refusal comes from the changed address and not
  // from the URL.
  awaitStatus(id, testEvent(id), "delivered");
  ASSERT_EQ(receiver_.hits().size(), 1u);

  moveTo("10.0.0.5");
  // The delivery ends as blocked rather than waiting for a retry, and the error names both the
  // host and the address it led to.
  json row = awaitStatus(id, testEvent(id), "blocked");
  EXPECT_NE(row.value("last_error", "").find("hooks.example resolves to 10.0.0.5"),
            std::string::npos)
      << row;
  // Still one hit: the gateway did not fall back on the address it had used before.
  EXPECT_EQ(receiver_.hits().size(), 1u);
  // Registering the name now is refused as well.
  EXPECT_EQ(send("POST", "/v1/webhooks", kKey, json{{"url", url}}.dump()).status, 400);
}

TEST_F(MovingNameTest, APrivateAddressAfterAPublicOneIsNotDeliveredTo) {
  const std::string id = createEndpoint(hooksUrl())["endpoint"]["id"];
  // The acceptable address comes first, so a check of only the first would pass. A single private
  // address among them is enough to block the delivery.
  answerWith({"127.0.0.1", "10.0.0.5"});
  json row = awaitStatus(id, testEvent(id), "blocked");
  EXPECT_NE(row.value("last_error", "").find("hooks.example resolves to 10.0.0.5, a private"),
            std::string::npos)
      << row;
  // The good address was not tried either.
  EXPECT_TRUE(receiver_.hits().empty());
  EXPECT_EQ(send("POST", "/v1/webhooks", kKey, json{{"url", hooksUrl()}}.dump()).status, 400);
}

// A name server that fails now may answer at the next attempt: the delivery waits for it.
TEST_F(MovingNameTest, ANameThatDoesNotResolveNowIsTriedAgain) {
  const std::string id = createEndpoint(hooksUrl())["endpoint"]["id"];
  // With no addresses the lookup fails. Sending the test event still works, as the name is
  // resolved for the attempt.
  answerWith({});
  const std::string delivery = testEvent(id);
  // Unlike a private address, a failed lookup is retried.
  json row = awaitStatus(id, delivery, "retrying");
  EXPECT_NE(row.value("last_error", "").find("hooks.example does not resolve"), std::string::npos)
      << row;
  // The failed lookup counts as an attempt, although no request was sent.
  EXPECT_EQ(row["attempt_number"], 1);
  answerWith({"127.0.0.1"});
  // The first backoff is one minute, so this makes the retry due; by then the name resolves again.
  advanceTimer(1min);
  awaitStatus(id, delivery, "delivered");
  // One hit, from the second attempt.
  EXPECT_EQ(receiver_.hits().size(), 1u);
}

// Shrinks the limits so that a handful of deliveries goes past them: a summary reads at most two
// rows, one failure is final, and a bulk replay starts with its scan budget already spent.
class SmallSummaryTest : public WebhookTest {
 protected:
  void adjust(gateway::Options& options) override {
    options.summaryScanLimit = 2;
    options.deliveryAttempts = 1;
    options.replayScanBudget = 0;
  }
};

TEST_F(SmallSummaryTest, TheSummaryMarksAnAnswerCutShortByItsCap) {
  const std::string id = createEndpoint(receiver_.url())["endpoint"]["id"];
  receiver_.answer(503);
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    made.push_back(testEvent(id));
    // With a single attempt allowed, the 503 sends each delivery straight to dlq without a retry
    // to wait for.
    awaitStatus(id, made.back(), "dlq");
  }
  const std::string path = "/v1/webhooks/" + id + "/deliveries/summary";
  json summary = data("GET", path);
  // Three rows against a cap of two: the newest two are returned and the flag tells that more
  // exist.
  EXPECT_EQ(summary["truncated"], true);
  ASSERT_EQ(summary["deliveries"].size(), 2u);
  EXPECT_EQ(summary["deliveries"][0]["delivery_id"], made[2]);
  // The window starts at `since`, whatever offset or fraction writes it.
  for (const std::string since :
       {"2025-03-14T16:09:26%2B01:00", "2025-03-14T16:09:26+01:00", "2025-03-14T15:09:25.999Z"}) {
    // 16:09:26+01:00 is 15:09:26Z, the very moment the rows were made, so the start of the window
    // is inclusive. The plus sign works both encoded and bare, though a query may read a bare one
    // as a space.
    json recent = data("GET", path + "?since=" + since);
    EXPECT_EQ(recent["truncated"], true) << since;
  }
  // A window that holds no more than the cap is whole.
  json none = data("GET", path + "?since=2025-03-14T15:09:26.001Z");
  // One millisecond after the rows were made, the window is empty, and the three older rows do not
  // count as cut off.
  EXPECT_EQ(none["truncated"], false);
  EXPECT_EQ(none["deliveries"], json::array());
  EXPECT_EQ(send("GET", path + "?since=yesterday").status, 400);

  // Bulk replay goes in batches of `limit` with a cursor to continue.
  receiver_.answer(200);
  const std::string replay = "/v1/webhooks/" + id + "/deliveries/replay?from=0&limit=2";
  json batch = posted(replay, json::object());
  // Three rows are in dlq, so a limit of two gives batches of 2 and 1, and the second ends with an
  // empty cursor.
  EXPECT_EQ(batch["matched"], 2);
  EXPECT_EQ(batch["enqueued"], 2);
  ASSERT_FALSE(batch["next_cursor"].get<std::string>().empty());
  // The cursor goes with the same query as the first batch.
  json last = posted(replay + "&cursor=" + batch["next_cursor"].get<std::string>(), json::object());
  EXPECT_EQ(last["matched"], 1);
  EXPECT_EQ(last["next_cursor"], "");
  for (const std::string& deliveryId : made) awaitStatus(id, deliveryId, "delivered");

  // Past its budget a batch still walks on until it has matched one: newer rows that do not
  // match never make a batch that matched nothing yet names a cursor.
  receiver_.answer(503);
  const std::string failed = testEvent(id);
  awaitStatus(id, failed, "dlq");
  receiver_.answer(200);
  // Three delivered rows now lie above the failed one, and the walk from the newest has to pass
  // them before it finds a match.
  for (int i = 0; i < 3; ++i) awaitStatus(id, testEvent(id), "delivered");
  const std::string batch1 = "/v1/webhooks/" + id + "/deliveries/replay?from=0&limit=1";
  json past = posted(batch1, json::object());
  // The budget is 0, yet the batch reaches the fourth row and matches it.
  EXPECT_EQ(past["matched"], 1) << past;
  // Older delivered rows remain past it: the batch that walks them matches none, names none.
  json rest = posted(batch1 + "&cursor=" + past["next_cursor"].get<std::string>(), json::object());
  EXPECT_EQ(rest["matched"], 0) << rest;
  EXPECT_EQ(rest["next_cursor"], "");
  // None of the seven rows is blocked, so this walk runs to the end of the log.
  json blocked = posted("/v1/webhooks/" + id + "/deliveries/replay?from=0&limit=1&status=blocked",
                        json::object());
  EXPECT_EQ(blocked["matched"], 0) << blocked;
  // A caller that goes on until the cursor is empty stops here at once.
  EXPECT_EQ(blocked["next_cursor"], "");
}

}  // namespace
}  // namespace gatewaytest
