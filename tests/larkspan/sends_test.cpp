// The sends and the holds against a scripted gateway: the bodies on the wire, the argument
// checks that cost no request, sends that are never repeated, and the hold wait's pace.
#include <gtest/gtest.h>

#include "services_fixture.hpp"
#include "support/matchers.hpp"

using namespace larkspan;
using namespace std::chrono_literals;
using testsupport::HasApiError;

namespace {

using fake::bg;
using fake::errOf;

// Runs each send and hold call against scripted answers, then checks the recorded requests, the
// errors and the recorded sleeps. The script is consumed in order, so a test often queues more
// answers than it expects to be used, and the request count shows where the client stopped. The
// hold wait reads the same fake clock that its sleeps move forward, which makes its timing exact.
Attachment image(std::string url, std::string id = "") {
  return {.Type = "image", .URL = std::move(url), .AttachmentID = std::move(id)};
}

// The text in more is spliced in after the last member of the hold object, so it must begin with a
// comma, as in ,"platform_message_id":"pm_1". Left empty, it gives a hold with neither an error
// nor a message id.
fake::Reply holdState(std::string_view status, std::string_view more = "") {
  return fake::ok(R"({"hold":{"id":"h_1","status":")" + std::string(status) +
                  R"(","conversation_id":"c_1","created_at":"2026-09-03T10:00:00Z",)"
                  R"("expires_at":"2026-09-03T10:15:00Z")" +
                  std::string(more) + "}}");
}

TEST(Reply, SendsOnlyTheMembersThatAreSet) {
  // The client has a default tenant so that the URL check below can show that a send leaves it
  // out, while GetHold does put it in its query.
  fake::Services s({WithTenant("t_default")});
  s.add(fake::ok(R"({"platform_message_id":"pm_1"})"));
  ReplyParams p;
  p.ConversationID = "c_1";
  p.Attachments = {image("https://cdn.example/a.png"), image("", "att_1")};
  auto got = s.client->Messages.Reply(bg(), p);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->PlatformMessageID, "pm_1");
  EXPECT_EQ(s.request(0).method, "POST");
  EXPECT_EQ(s.request(0).url, "https://gw.example/v1/messages/reply") << "sends take no tenant";
  // The comparison is on the exact string, so it fixes the order of the members as well as the
  // absence of text, reply_to and, in each attachment, the unset url or attachment_id.
  EXPECT_EQ(s.body(0), R"({"conversation_id":"c_1","attachments":[)"
                       R"({"type":"image","url":"https://cdn.example/a.png"},)"
                       R"({"type":"image","attachment_id":"att_1"}]})");

  s.add(fake::ok(R"({"platform_message_id":"pm_2"})"));
  ReplyParams text;
  text.ConversationID = "c_1";
  text.Text = "hello <there>";
  text.ReplyTo = "pm_0";
  ASSERT_TRUE(s.client->Messages.Reply(bg(), text));
  EXPECT_EQ(s.body(1),
            R"({"conversation_id":"c_1","text":"hello \u003cthere\u003e","reply_to":"pm_0"})");
}

TEST(React, AnAbsentEmojiIsSentAsNull) {
  fake::Services s;
  s.add(fake::ok(R"({"message_id":"m_1","emoji":null})"));
  auto removed = s.client->Messages.React(
      bg(), {.ConversationID = "c_1", .MessageID = "m_1", .Emoji = std::nullopt});
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(s.request(0).url, "https://gw.example/v1/messages/react");
  // Unlike the unset members of a reply, an unset emoji is not left out: it is written as null,
  // and the gateway's null is read back as an empty optional.
  EXPECT_EQ(s.body(0), R"({"conversation_id":"c_1","message_id":"m_1","emoji":null})");
  EXPECT_EQ(removed->MessageID, "m_1");
  EXPECT_FALSE(removed->Emoji);

  s.add(fake::ok(R"({"message_id":"m_1","emoji":"👍"})"));
  auto reacted =
      s.client->Messages.React(bg(), {.ConversationID = "c_1", .MessageID = "m_1", .Emoji = "👍"});
  ASSERT_TRUE(reacted) << reacted.error().message();
  EXPECT_EQ(s.body(1), R"({"conversation_id":"c_1","message_id":"m_1","emoji":"👍"})");
  EXPECT_EQ(reacted->Emoji, "👍");
}

// After a lost connection the message may have gone out: a send is never repeated, neither by
// the pipeline nor by the transport.
TEST(Sends, AreSentExactlyOnce) {
  // Builds the error that the scripted transport returns in place of an answer, which stands for a
  // connection reset with the outcome unknown.
  auto lost = [] { return makeErr<TransportError>(TransportKind::socket, "connection reset"); };
  using Send = std::function<Err(const Client&)>;
  ReplyParams reply{.ConversationID = "c_1", .Text = "hi"};
  HumanAgentParams human{.ConversationID = "c_1", .Text = "hi", .ActorID = "agent_1"};
  Send sends[] = {
      [&](const Client& c) { return errOf(c.Messages.Reply(bg(), reply)); },
      [&](const Client& c) {
        return errOf(
            c.Messages.React(bg(), {.ConversationID = "c_1", .MessageID = "m_1", .Emoji = "👍"}));
      },
      [&](const Client& c) { return errOf(c.Messages.SendAsHumanAgent(bg(), human)); },
  };
  for (auto& send : sends) {
    // The two rounds cover a failure without any answer and a 503 from the gateway. Neither may
    // lead to a second attempt.
    for (bool transport : {true, false}) {
      fake::Services s;
      if (transport) {
        s.add(lost());
      } else {
        s.add(fake::answer(503));
      }
      // A success waits behind the failure: a repeated send would consume it and return no error,
      // so the error below already points to a single attempt.
      s.add(fake::ok("{}"));
      Err e = send(*s.client);
      ASSERT_TRUE(e);
      EXPECT_EQ(s.requests(), 1u) << e.message();
      // This flag carries the rule down to the transport, which could otherwise resend on its own
      // without the pipeline seeing it.
      EXPECT_TRUE(s.request(0).atMostOnce);
      EXPECT_TRUE(s.sleeper.delays.empty());
    }
  }
}

// Checks made before any request, in order; each is invalid_request without a status unless
// said otherwise.
TEST(Sends, ArgumentAndShapeChecks) {
  const std::string bothMsg =
      "a message carries text or attachments, not both: send the text and the media as separate "
      "messages";
  const std::string mixedMsg =
      "only images can go together in one message: send each video, audio or file as its own "
      "message";
  std::vector<Attachment> elevenImages(11, image("https://cdn.example/a.png"));
  // This list breaks two rules at once, with eleven items and a video among them. The expected
  // message is the one about mixing, so that check comes before the count.
  std::vector<Attachment> elevenWithVideo = elevenImages;
  elevenWithVideo.back().Type = "video";
  std::vector<Attachment> imageAndVideo = {image("https://cdn.example/a.png"),
                                           {.Type = "video", .URL = "https://cdn.example/v.mp4"}};
  struct Case {
    const char* name;
    std::function<Err(const Client&)> send;
    ErrorCode code;
    std::string message;  // empty: the send goes out
  };
  auto reply = [](ReplyParams p) {
    // The parameters are captured by value because the temporaries in the table are gone by the
    // time the cases run.
    return [p](const Client& c) { return errOf(c.Messages.Reply(bg(), p)); };
  };
  auto human = [](HumanAgentParams p) {
    return [p](const Client& c) { return errOf(c.Messages.SendAsHumanAgent(bg(), p)); };
  };
  auto react = [](ReactParams p) {
    return [p](const Client& c) { return errOf(c.Messages.React(bg(), p)); };
  };
  // Several rows break more than one rule to pin the order of the checks. A human-agent send with
  // every field empty reports the conversation, and with only the conversation set it reports the
  // actor before the missing content. Ten images is the largest group that passes, and a lone
  // video passes too.
  Case cases[] = {
      {"reply without conversation", reply({"", "", {}, ""}), "invalid_request",
       "conversation_id is required"},
      {"reply with nothing", reply({"c_1", "", {}, ""}), "invalid_request",
       "text or attachments is required"},
      {"reply with both", reply({"c_1", "hi", {image("https://cdn.example/a.png")}, ""}),
       "invalid_request", bothMsg},
      {"image and video", reply({"c_1", "", imageAndVideo, ""}), "invalid_request", mixedMsg},
      {"eleven images", reply({"c_1", "", elevenImages, ""}), "invalid_request",
       "one message takes at most 10 images"},
      {"eleven with a video", reply({"c_1", "", elevenWithVideo, ""}), "invalid_request", mixedMsg},
      {"one video", reply({"c_1", "", {imageAndVideo[1]}, ""}), "", ""},
      {"ten images", reply({"c_1", "", std::vector<Attachment>(10, image("https://a/b.png")), ""}),
       "", ""},
      {"react without conversation", react({"", "m_1", "👍"}), "invalid_request",
       "conversation_id is required"},
      {"react without message", react({"c_1", "", "👍"}), "invalid_request",
       "message_id is required"},
      {"human-agent without conversation", human({"", "", "", {}, ""}), "invalid_request",
       "conversation_id is required"},
      {"human-agent without actor", human({"c_1", "", "", {}, ""}), "missing_actor",
       "actor_id is required for a human-agent send"},
      {"human-agent with nothing", human({"c_1", "", "agent_1", {}, ""}), "invalid_request",
       "text or attachments is required"},
  };
  for (auto& c : cases) {
    fake::Services s;
    // The answer holds both a message id and a hold, so it satisfies a reply as well as a
    // human-agent send.
    s.add(fake::ok(R"({"platform_message_id":"pm_1","hold":{"id":"h_1"}})"));
    Err e = c.send(*s.client);
    if (c.message.empty()) {
      EXPECT_FALSE(e) << c.name << ": " << e.message();
      EXPECT_EQ(s.requests(), 1u) << c.name;
      continue;
    }
    // Status 0 marks an error made by the client itself, with no HTTP answer behind it. The
    // request count of zero below confirms that nothing was sent.
    EXPECT_THAT(e, HasApiError({.Code = c.code, .Status = 0, .Message = c.message})) << c.name;
    EXPECT_EQ(e.message(), "larkspan: " + c.code + ": " + c.message) << c.name;
    EXPECT_EQ(s.requests(), 0u) << c.name;
  }
}

TEST(SendAsHumanAgent, SendsTheActorAndNeedsAHoldInTheAnswer) {
  fake::Services s;
  s.add(holdState("pending", R"(,"verify_url":"https://gw.example/verify/secret")"));
  HumanAgentParams p{.ConversationID = "c_1", .Text = "typed by a person", .ActorID = "agent_1"};
  auto got = s.client->Messages.SendAsHumanAgent(bg(), p);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(s.request(0).url, "https://gw.example/v1/messages/human-agent");
  EXPECT_EQ(s.body(0),
            R"({"conversation_id":"c_1","text":"typed by a person","actor_id":"agent_1"})");
  EXPECT_EQ(got->ID, "h_1");
  EXPECT_EQ(got->VerifyURL, "https://gw.example/verify/secret");
  EXPECT_EQ(formatRFC3339(got->ExpiresAt), "2026-09-03T10:15:00Z");

  // A hold without an id counts as no hold, even in an answer with status 200, since the caller
  // would have nothing to wait on. The error then has an empty code, and its message names the
  // request and the status.
  s.add(fake::ok(R"({"hold":{"status":"pending"}})"));
  got = s.client->Messages.SendAsHumanAgent(bg(), p);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "larkspan: POST /v1/messages/human-agent: HTTP 200: the answer named no hold: the "
            "gateway may be older than this SDK");
  EXPECT_THAT(got, HasApiError(""));
}

TEST(GetHold, EscapesTheIDAndSendsTheTenant) {
  fake::Services s({WithTenant("t_default")});
  // An empty id is refused before any request is made.
  EXPECT_EQ(s.client->Messages.GetHold(bg(), "").error().message(),
            "larkspan: invalid_request: hold id is required");
  EXPECT_EQ(s.requests(), 0u);
  s.add(fake::answer(503));
  s.add(holdState("sent", R"(,"platform_message_id":"pm_1")"));
  auto got = s.client->Messages.GetHold(bg(), "h/1", {ForTenant("t_call")});
  ASSERT_TRUE(got) << got.error().message();
  // The slash in the id becomes %2F, so the id stays one path segment. The tenant given for the
  // call wins over the client's default.
  EXPECT_EQ(s.request(0).url, "https://gw.example/v1/messages/holds/h%2F1?tenant=t_call");
  EXPECT_EQ(s.requests(), 2u) << "a read is tried again";
  EXPECT_EQ(got->PlatformMessageID, "pm_1");
}

// ---- The hold wait ------------------------------------------------------------------------

TEST(WaitForHold, ReturnsTheHoldOnceSent) {
  fake::Services s;
  s.add(holdState("pending"));
  s.add(holdState("pending"));
  s.add(holdState("sent", R"(,"platform_message_id":"pm_1")"));
  auto got = s.client->Messages.WaitForHold(bg(), "h_1", 1min);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->PlatformMessageID, "pm_1");
  // The first read happens at once, so three reads have only two sleeps between them.
  EXPECT_EQ(s.sleeper.delays, (std::vector<Duration>{1s, 1s}));
  EXPECT_EQ(s.requests(), 3u);
}

TEST(WaitForHold, FailedAndExpiredHolds) {
  struct Case {
    fake::Reply last;
    ErrorCode code;
    int status;
    std::string message;
  };
  // The reads themselves succeed; the status of the error is chosen from the hold's error code. A
  // rate_limited hold gives 409 and send_failed gives 502, while verification_failed and a hold
  // without an error give 500. An expired hold reports hold_expired whatever error it carries.
  Case cases[] = {
      {holdState("failed", R"(,"error":{"code":"rate_limited","message":"budget spent"})"),
       "rate_limited", 409, "budget spent"},
      {holdState("failed", R"(,"error":{"code":"send_failed","message":"Meta said no"})"),
       "send_failed", 502, "Meta said no"},
      {holdState("failed", R"(,"error":{"code":"verification_failed","message":"no"})"),
       "verification_failed", 500, "no"},
      {holdState("failed"), "internal_error", 500, "the hold failed"},
      {holdState("expired", R"(,"error":{"code":"send_failed","message":"ignored"})"),
       "hold_expired", 409, "nobody passed the check before the hold expired; nothing was sent"},
  };
  for (auto& c : cases) {
    fake::Services s;
    s.add(holdState("pending"));
    s.add(c.last);
    auto got = s.client->Messages.WaitForHold(bg(), "h_1", 1min);
    ASSERT_FALSE(got) << c.code;
    EXPECT_THAT(got, HasApiError({.Code = c.code,
                                  .Status = c.status,
                                  .Message = c.message,
                                  .Method = "GET",
                                  .Path = "/v1/messages/holds/h_1"}));
    // The wait stops at the first final state, after one pending read and one sleep.
    EXPECT_EQ(s.sleeper.delays, (std::vector<Duration>{1s}));
  }
}

TEST(WaitForHold, RunsOutAtTheLimitNeverSleepingPastIt) {
  fake::Services s;
  // Ten answers are more than the eight reads expected, so the limit ends the wait and not the end
  // of the script.
  for (int i = 0; i < 10; ++i) s.add(holdState("pending"));
  auto got = s.client->Messages.WaitForHold(bg(), "h_1", 8500ms);
  ASSERT_FALSE(got);
  auto* timeout = find<HoldTimeoutError>(got.error());
  ASSERT_TRUE(timeout) << got.error().message();
  EXPECT_EQ(timeout->HoldID, "h_1");
  EXPECT_EQ(timeout->Status, "pending");
  // The time waited equals the limit exactly, because the last sleep is shortened to fit it.
  EXPECT_EQ(timeout->Waited, 8500ms);
  EXPECT_TRUE(IsTimeout(got.error()));
  // Five sleeps of 1s reach 5s, and the pace then drops to one read every 2s. After the next sleep
  // 7s have passed and 1.5s remain, so the last sleep is 1500ms.
  EXPECT_EQ(s.sleeper.delays, (std::vector<Duration>{1s, 1s, 1s, 1s, 1s, 2s, 1500ms}));
  EXPECT_EQ(s.requests(), 8u) << "one read at once, then one after each sleep";
}

TEST(WaitForHold, ANonPositiveLimitIsFifteenMinutes) {
  fake::Services s;
  // The default limit takes 454 reads, one at once and one after each of 453 sleeps, so 500
  // answers are enough.
  for (int i = 0; i < 500; ++i) s.add(holdState("pending"));
  auto got = s.client->Messages.WaitForHold(bg(), "h_1", 0s);
  ASSERT_TRUE(find<HoldTimeoutError>(got.error()));
  EXPECT_EQ(find<HoldTimeoutError>(got.error())->Waited, 15min);
  Duration slept{};
  for (Duration d : s.sleeper.delays) slept += d;
  EXPECT_EQ(slept, 15min);
  // Fifteen minutes are 900s: five sleeps of 1s leave 895s, 447 sleeps of 2s take 894s of that,
  // and a last sleep of 1s fills the rest.
  EXPECT_EQ(s.sleeper.delays.size(), 5u + 447u + 1u);
}

TEST(WaitForHold, ErrorsOfTheReadsAndTheContextEndTheWait) {
  fake::Services first;
  first.add(fake::answer(404, R"({"ok":false,"error":{"code":"hold_not_found"}})"));
  auto got = first.client->Messages.WaitForHold(bg(), "h_1", 1min);
  EXPECT_THAT(got, HasApiError("hold_not_found"));
  // An error on the very first read is returned before any sleep.
  EXPECT_TRUE(first.sleeper.delays.empty());

  fake::Services later;
  later.add(holdState("pending"));
  later.add(fake::answer(404, R"({"ok":false,"error":{"code":"hold_not_found"}})"));
  got = later.client->Messages.WaitForHold(bg(), "h_1", 1min);
  // A read that fails after a pending one ends the wait as well, with the read's own error rather
  // than a timeout.
  EXPECT_THAT(got, HasApiError("hold_not_found"));

  // Cancelled during the first sleep: the wait ends at once, without another read.
  fake::Services cancelled;
  cancelled.add(holdState("pending"));
  // This second answer is there to be left unused: a wait that went on after the cancel would
  // consume it and raise the request count to two.
  cancelled.add(holdState("pending"));
  Context ctx = bg().withCancel();
  // This replaces the fixture's hook that moves the clock, so no time passes here and the limit
  // cannot be what ends the wait.
  cancelled.sleeper.onSleep = [&] { ctx.cancel(); };
  got = cancelled.client->Messages.WaitForHold(ctx, "h_1", 1min);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Canceled());
  EXPECT_EQ(cancelled.requests(), 1u);
  EXPECT_EQ(cancelled.sleeper.delays.size(), 1u);
}

}  // namespace
