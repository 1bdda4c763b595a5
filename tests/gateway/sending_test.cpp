// Replies and reactions: the send window, the shape of a message, its attachments, the send
// budget, and where a sent reply shows.
#include "gateway/routes/sends.hpp"
#include "send_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Sends replies, reactions and human-agent messages to the gateway over HTTP, then checks the
// status, the error code and what later reads return. Most tests are tables of cases run in one
// loop, with textTo building the smallest accepted reply body. Time moves when a test calls
// advance, so window and budget checks depend on the order of sends and advances. One test leaves
// HTTP out and calls gateway::conversationWorkspace on a store built in memory, and SendBudgetTest
// reuses the fixture with a budget small enough to exhaust.
json textTo(const std::string& conversation, const std::string& text = "Thanks!") {
  return {{"conversation_id", conversation}, {"text", text}};
}

// The two routes complement each other on the same threads. Inside 24 hours a reply passes and a
// human-agent send is refused, between 24 hours and 7 days it is the other way round, and after 7
// days both are refused.
TEST_F(SendTest, SendsFollowTheWindowOfTheirConversation) {
  struct Case {
    const char* what;
    std::string route;
    json body;
    int status;
    std::string code;  // empty: sent (or held)
  };
  // Passing nullptr leaves actor_id out of the body, while "" sends it as an empty string. The
  // table needs both, since both must answer missing_actor.
  auto asAgent = [](std::string conversation, json actor = "agent_mira") {
    json body = textTo(conversation);
    if (!actor.is_null()) body["actor_id"] = actor;
    return body;
  };
  const Case cases[] = {
      {"a reply inside 24 hours", "reply", textTo(kOpenThread), 200, ""},
      {"a reply after 24 hours", "reply", textTo(kHumanAgentThread), 409, "window_closed"},
      {"a reply after 7 days", "reply", textTo(kClosedThread), 409, "window_closed"},
      {"a reply on a lapsed account", "reply", textTo(kLapsedThread), 409, "window_closed"},
      {"a reply where the participant never wrote", "reply", textTo(kAppThread), 409,
       "window_closed"},
      {"a reply to an unknown conversation", "reply", textTo("ig#123#nobody"), 404,
       "conversation_not_found"},
      {"a human-agent send after 24 hours", "human-agent", asAgent(kHumanAgentThread), 200, ""},
      {"a human-agent send inside 24 hours", "human-agent", asAgent(kOpenThread), 409,
       "human_agent_unavailable"},
      {"a human-agent send after 7 days", "human-agent", asAgent(kClosedThread), 409,
       "human_agent_unavailable"},
      {"a human-agent send without an actor", "human-agent", asAgent(kHumanAgentThread, nullptr),
       400, "missing_actor"},
      {"a human-agent send with an empty actor", "human-agent", asAgent(kHumanAgentThread, ""), 400,
       "missing_actor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer answer = post("/v1/messages/" + c.route, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // An empty code marks an accepted send, and what proves acceptance depends on the route: a
    // reply already has a platform message id.
    if (!c.code.empty()) {
      EXPECT_EQ(answer.json["error"]["code"], c.code) << answer.body;
    } else if (c.route == "reply") {
      EXPECT_TRUE(answer.json["data"]["platform_message_id"].get<std::string>().starts_with("mid."))
          << answer.body;
    } else {
      // A human-agent send is accepted but not yet sent. It answers with a hold in status waiting,
      // so there is no platform message id to check here.
      EXPECT_EQ(answer.json["data"]["hold"]["status"], "waiting") << answer.body;
    }
  }
  // Time moves on: the open thread's window closes too.
  advance(std::chrono::hours(24));
  // This is the request the first row got 200 for, so the passed time alone explains the refusal.
  // The advance has to stay after the loop, or that row would fail.
  EXPECT_EQ(post("/v1/messages/reply", textTo(kOpenThread)).json["error"]["code"], "window_closed");
}

TEST_F(SendTest, ASendMustHaveTheShapeOfOneMessage) {
  json image = {{"type", "image"}, {"url", "https://cdn.example.com/a.png"}};
  json video = {{"type", "video"}, {"url", "https://cdn.example.com/a.mp4"}};
  struct Case {
    const char* what;
    json body;
    // Each row answers 400 with invalid_request, so this fragment is what tells one broken rule
    // from another.
    std::string message;  // a part of the refusal's message
  };
  // Starts from a conversation whose window is open, so a refusal comes from the shape of the body
  // and not from the window.
  auto with = [](json members) {
    json body = {{"conversation_id", kOpenThread}};
    // with({}) passes a null json, not an empty object, and update throws when it is given null.
    // The check leaves the body with its conversation_id alone.
    if (!members.is_null()) body.update(members);
    return body;
  };
  const Case cases[] = {
      {"no conversation", {{"text", "hi"}}, "conversation_id is required"},
      {"nothing to send", with({}), "text or attachments is required"},
      {"an empty text", with({{"text", ""}}), "text or attachments is required"},
      {"text and media", with({{"text", "hi"}, {"attachments", {image}}}), "not both"},
      {"an image and a video", with({{"attachments", {image, video}}}), "only images"},
      {"eleven images", with({{"attachments", json::array()}}), "at most 10"},
      {"a link that is not https",
       with({{"attachments", {{{"type", "image"}, {"url", "http://cdn.example.com/a.png"}}}}}),
       "https"},
      {"a link and an upload in one attachment",
       with({{"attachments",
              {{{"type", "image"},
                {"url", "https://a.example/b.png"},
                {"attachment_id", "att_x"}}}}}),
       "not both"},
      {"a type outside the four",
       with({{"attachments", {{{"type", "sticker"}, {"url", "https://a.example/b.png"}}}}}),
       "type must be"},
      {"an upload that does not exist",
       with({{"attachments", {{{"type", "image"}, {"attachment_id", "att_nothing"}}}}}),
       "no ready upload"},
      {"text that is not a string", with({{"text", 5}}), "text must be a string"},
      {"a body that is not an object", json::array({1}), "JSON object"},
  };
  // Each case is copied, not bound by reference, because the eleven images row changes its body
  // before posting.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    // The table holds an empty array for this row and it is filled here to 11 images, one past the
    // limit of 10. The row is found by its text, so renaming it in the table means renaming it
    // here, or the empty array is posted.
    if (std::string(c.what) == "eleven images") {
      for (int i = 0; i < 11; ++i) c.body["attachments"].push_back(image);
    }
    Answer answer = post("/v1/messages/reply", c.body);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.json["error"]["code"], "invalid_request") << answer.body;
    EXPECT_NE(answer.json["error"]["message"].get<std::string>().find(c.message), std::string::npos)
        << answer.body;
  }
  // The counterpart of the refusals: two images in one body are accepted, and the answer's data
  // has a single member, so they come back as one send and not as one per image.
  EXPECT_EQ(
      posted("/v1/messages/reply", with({{"attachments", json::array({image, image})}})).size(), 1u)
      << "images go together";
}

// An upload id is accepted in a reply when three things hold: the upload is ready, it belongs to
// the conversation, and the attachment names the type it was uploaded as. Each refused send breaks
// one of them.
TEST_F(SendTest, AnUploadedAttachmentMustBeReadyAndOfTheConversation) {
  std::string here = uploadReady(kOpenThread, "image/png", "png", "image");
  std::string there = uploadReady(kAwkwardThread, "image/png", "png", "image");
  // This test posts no file for this ticket, so the upload does not reach ready.
  json pending = startUpload(kOpenThread, "image/png", 3);
  auto sendWith = [&](const std::string& type, const std::string& id) {
    return post("/v1/messages/reply", {{"conversation_id", kOpenThread},
                                       {"attachments", {{{"type", type}, {"attachment_id", id}}}}});
  };
  // The three sends run while the list is built, before the first check and before the good send
  // below.
  for (const Answer& refused : {sendWith("image", there), sendWith("video", here),
                                sendWith("image", pending["id"].get<std::string>())}) {
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json["error"]["code"], "invalid_request");
  }
  // The same id was refused as a video just before, so a refused send does not use the upload up.
  Answer sent = sendWith("image", here);
  ASSERT_EQ(sent.status, 200) << sent.body;
  // The reply went out with the fixture's default key, whose rows are in test scope, so the read
  // has to ask for them with include_test.
  json message =
      data("GET", "/v1/messages/" + sent.json["data"]["platform_message_id"].get<std::string>() +
                      "?include_test=true")["message"];
  ASSERT_EQ(message["attachments"].size(), 1u);
  EXPECT_EQ(message["attachments"][0]["type"], "image");
  // The send named an upload id, but the stored message shows an https link in its place.
  EXPECT_TRUE(message["attachments"][0]["url"].get<std::string>().starts_with("https://"))
      << message;
}

TEST_F(SendTest, ASentReplyShowsInTheFeedAndItsThread) {
  // A live key's reply is a live row: the feed, the thread and the inbox's summary show it.
  const std::string asOperator = "?tenant=demo";
  // The operator key makes this a live row, which is why the reads that follow find it without
  // include_test.
  json sent = posted("/v1/messages/reply" + asOperator,
                     {{"conversation_id", kOpenThread},
                      {"text", "Yes, navy in M is in stock."},
                      {"reply_to", "mid.demo-456-01"}},
                     kOperatorKey);
  const std::string id = sent["platform_message_id"];
  json newest = data("GET", "/v1/messages?limit=1")["messages"][0];
  // No test time has passed, so sent_at is the clock's starting moment, 2025-03-14T15:09:26Z. The
  // whole message is compared, so a missing or altered member fails too.
  EXPECT_EQ(contractView(newest),
            contractView(json{{"id", id},
                              {"direction", "outbound"},
                              {"text", "Yes, navy in M is in stock."},
                              {"sent_at", "2025-03-14T15:09:26Z"},
                              {"sent_via", "reply"},
                              {"attachments", json::array()},
                              {"reply_to", {{"message_id", "mid.demo-456-01"}}},
                              {"reactions", json::object()}}));
  json thread = data("GET", "/v1/conversations/" + escapeSegment(kOpenThread) + "?limit=1");
  EXPECT_EQ(thread["messages"][0]["id"], id);
  EXPECT_EQ(testsupport::utcSeconds(thread["conversation"]["last_outbound_at"].get<std::string>()),
            "2025-03-14T15:09:26Z");
  EXPECT_EQ(thread["conversation"]["last_message_text"], "Yes, navy in M is in stock.");
  EXPECT_EQ(thread["conversation"]["unanswered"], false);

  // A test key's reply is a test-scope row: shown only when asked for, and the thread's
  // summary stays as it was.
  json before = data("GET", "/v1/conversations/" + escapeSegment(kAwkwardThread))["conversation"];
  std::string test = posted("/v1/messages/reply", textTo(kAwkwardThread))["platform_message_id"];
  // This read and the next differ in include_test alone. Together they show that the test row is
  // stored and filtered out, not lost.
  EXPECT_NE(data("GET", "/v1/messages?limit=1")["messages"][0]["id"], test);
  EXPECT_EQ(data("GET", "/v1/messages?limit=1&include_test=true")["messages"][0]["id"], test);
  // The filter covers reads by id as well: without include_test the message is answered as not
  // found.
  EXPECT_EQ(send("GET", "/v1/messages/" + test).status, 404);
  // Compares the whole conversation with the copy taken before the send, so a change to the last
  // message, a time or the unanswered flag would show.
  EXPECT_EQ(contractView(
                data("GET", "/v1/conversations/" + escapeSegment(kAwkwardThread))["conversation"]),
            contractView(before));

  // mid.demo-html is a message of another thread, as the reaction test also has it. A reply may
  // quote a message of its own conversation, so this id counts as not found.
  Answer unknownReply =
      post("/v1/messages/reply",
           {{"conversation_id", kOpenThread}, {"text", "hi"}, {"reply_to", "mid.demo-html"}});
  EXPECT_EQ(unknownReply.json["error"]["code"], "message_not_found") << "another thread's message";
}

TEST_F(SendTest, ReactionsGoOnMessagesOfTheConversationInsideTheWindow) {
  // The emoji is passed as json so that a caller can send null, which takes the reaction away, as
  // well as a string.
  auto react = [&](const std::string& conversation, const std::string& message, json emoji) {
    return post("/v1/messages/react",
                {{"conversation_id", conversation}, {"message_id", message}, {"emoji", emoji}});
  };
  // This id contains "/", "+" and "=". In a body it travels as it is, but in a path it has to be
  // escaped, or the slash would split it into two segments.
  Answer added = react(kOpenThread, "aWdf/ZAG1+faWQ=", "🎉");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(contractView(added.json["data"]),
            (json{{"message_id", "aWdf/ZAG1+faWQ="}, {"emoji", "🎉"}}));
  const std::string path = "/v1/messages/" + escapeSegment("aWdf/ZAG1+faWQ=");
  EXPECT_EQ(data("GET", path)["message"]["reactions"]["account"], "🎉");

  Answer removed = react(kOpenThread, "aWdf/ZAG1+faWQ=", nullptr);
  ASSERT_EQ(removed.status, 200) << removed.body;
  // After a removal the answer names the message and has no emoji member, not one set to null.
  EXPECT_EQ(contractView(removed.json["data"]), (json{{"message_id", "aWdf/ZAG1+faWQ="}}));
  EXPECT_EQ(contractView(data("GET", path)["message"]["reactions"]), json::object());

  struct Case {
    const char* what;
    Answer answer;
    int status;
    std::string code;
  };
  // The requests run while this table is built, and the loop checks the stored answers. The row
  // without an emoji member posts its own body, because react always includes the member and its
  // null means removal. Leaving the member out must be refused, not taken as a removal.
  const Case cases[] = {
      {"a message of another thread", react(kOpenThread, "mid.demo-html", "👍"), 404,
       "message_not_found"},
      {"an unknown message", react(kOpenThread, "mid.nothing", "👍"), 404, "message_not_found"},
      {"outside the 24 hour window", react(kHumanAgentThread, "mid.demo-story-reply", "👍"), 409,
       "window_closed"},
      {"no emoji member",
       post("/v1/messages/react",
            {{"conversation_id", kOpenThread}, {"message_id", "mid.demo-456-01"}}),
       400, "invalid_request"},
      {"an empty emoji", react(kOpenThread, "mid.demo-456-01", ""), 400, "invalid_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.answer.status, c.status) << c.answer.body;
    EXPECT_EQ(c.answer.json["error"]["code"], c.code) << c.answer.body;
  }
}

// A client sends no tenant on sends, and an operator key belongs to no workspace: its sends go
// to the workspace that holds the conversation, while a tenant it names still decides.
TEST_F(SendTest, AnOperatorKeySendsInTheWorkspaceOfTheConversation) {
  // Harbor's seeded messages are older than a day, so its thread needs a fresh inbound message
  // first. Without it the harbor reply would be refused for its window before the choice of
  // workspace could be seen.
  ASSERT_EQ(send("POST", "/_gateway/events/inbound?tenant=harbor", kKey,
                 json{{"conversation_id", kOtherWorkspaceThread}, {"text", "Still open?"}}.dump())
                .status,
            200);
  struct Case {
    const char* what;
    std::string route;
    json body;
    std::string workspace;  // where the send must land
  };
  const Case cases[] = {
      {"a reply in the seeded workspace", "reply", textTo(kOpenThread), "demo"},
      {"a reply in the other workspace", "reply", textTo(kOtherWorkspaceThread), "harbor"},
      {"a reaction",
       "react",
       {{"conversation_id", kOpenThread}, {"message_id", "mid.demo-456-01"}, {"emoji", "👍"}},
       "demo"},
      {"a human-agent send",
       "human-agent",
       {{"conversation_id", kHumanAgentThread},
        {"text", "Sorry for the wait"},
        {"actor_id", "agent_mira"}},
       "demo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer answer = post("/v1/messages/" + c.route, c.body, kOperatorKey);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json& sent = answer.json["data"];
    // Each send is looked up in both workspaces. A 200 in one and a 404 in the other show that it
    // landed in the expected one and was not copied to the other.
    const std::string other = c.workspace == "demo" ? "harbor" : "demo";
    std::string path;
    if (c.route == "reply") path = "/v1/messages/" + sent["platform_message_id"].get<std::string>();
    if (c.route == "react") path = "/v1/messages/mid.demo-456-01";
    // A human-agent send has no message id while it waits, so it is found through its hold.
    if (c.route == "human-agent")
      path = "/v1/messages/holds/" + sent["hold"]["id"].get<std::string>();
    EXPECT_EQ(send("GET", path + "?tenant=" + c.workspace, kOperatorKey).status, 200);
    EXPECT_EQ(send("GET", path + "?tenant=" + other, kOperatorKey).status, 404);
  }
  // The reaction row reads a message that was there before, so its 200 and 404 hold even if the
  // reaction was lost. This read shows that the emoji arrived.
  EXPECT_EQ(data("GET", "/v1/messages/mid.demo-456-01")["message"]["reactions"]["account"], "👍");

  struct Refusal {
    const char* what;
    std::string query;
    std::string conversation;
    std::string key;
    int status;
    std::string code;
  };
  // A tenant that is named is not replaced by the conversation's own. kOpenThread took a reply
  // from this key above, yet with tenant=harbor it is not found. An unknown tenant is refused
  // earlier, with 403.
  const Refusal refusals[] = {
      {"a conversation no workspace holds", "", "ig#123#nobody", kOperatorKey, 404,
       "conversation_not_found"},
      {"a named tenant that does not hold it", "?tenant=harbor", kOpenThread, kOperatorKey, 404,
       "conversation_not_found"},
      {"a named tenant that does not exist", "?tenant=nowhere", kOpenThread, kOperatorKey, 403,
       "forbidden"},
      {"a workspace key, another workspace's thread", "", kOtherWorkspaceThread, kKey, 404,
       "conversation_not_found"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    Answer answer = post("/v1/messages/reply" + r.query, textTo(r.conversation), r.key);
    EXPECT_EQ(answer.status, r.status) << answer.body;
    EXPECT_EQ(answer.json["error"]["code"], r.code) << answer.body;
  }
  // Other calls name their workspace as before.
  EXPECT_EQ(send("GET", "/v1/messages", kOperatorKey).json["error"]["code"], "tenant_required");
}

// Nothing in the seeds shares a conversation id between workspaces, but where two did, a send
// must not pick one of them.
TEST(ConversationWorkspace, IsTheOneWorkspaceThatHoldsTheConversation) {
  gateway::StoreData data;
  for (const char* workspace : {"north", "south"}) {
    data.workspaces.push_back({workspace, workspace});
    // Each pass adds two conversations, giving north-only and shared in the first workspace,
    // south-only and shared in the second.
    for (std::string id : {std::string(workspace) + "-only", std::string("shared")}) {
      gateway::Conversation conversation;
      conversation.id = std::move(id);
      data.inboxes[workspace].addConversation(std::move(conversation));
    }
  }
  // South was added second, so a lookup that stopped at the first workspace would fail here. On an
  // error value_or gives "", which fails the comparison without reading a missing value.
  EXPECT_EQ(gateway::conversationWorkspace(data, "south-only").value_or(""), "south");
  EXPECT_EQ(gateway::conversationWorkspace(data, "north-only").value_or(""), "north");
  auto shared = gateway::conversationWorkspace(data, "shared");
  // Must come before error() is read, since a result that holds a workspace has no error to read.
  ASSERT_FALSE(shared);
  // Two holders give the code of a call that names no tenant, because naming one is what settles
  // the choice. No holder at all gives conversation_not_found below.
  EXPECT_EQ(shared.error().code, "tenant_required");
  auto unknown = gateway::conversationWorkspace(data, "nowhere");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "conversation_not_found");
}

// Lowers the budget to 3 sends a minute for each conversation. The tests below count on exactly
// this number, in how many sends they make and in the Retry-After values they expect.
class SendBudgetTest : public SendTest {
 protected:
  void tune(gateway::Options& options) override { options.sendBudget = 3; }
};

TEST_F(SendBudgetTest, AnExhaustedBudgetAnswers429WithRetryAfter) {
  // Counting seconds from the start, the accepted sends on this thread fall at 10, 30 and 30. The
  // first leaves the sliding minute at 70, so a fourth try at 30 has to wait 70 - 30 = 40 seconds.
  advance(10s);
  EXPECT_EQ(post("/v1/messages/reply", textTo(kOpenThread)).status, 200);
  advance(20s);
  // A reaction spends the same budget as a reply; without it the refusal below would come one send
  // later.
  EXPECT_EQ(
      post("/v1/messages/react",
           {{"conversation_id", kOpenThread}, {"message_id", "mid.demo-456-01"}, {"emoji", "👍"}})
          .status,
      200);
  EXPECT_EQ(post("/v1/messages/reply", textTo(kOpenThread)).status, 200);
  Answer limited = post("/v1/messages/reply", textTo(kOpenThread));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.json["error"]["code"], "rate_limited") << limited.body;
  EXPECT_EQ(limited.header("Retry-After"), "40") << "the first send leaves the minute in 40 s";
  EXPECT_EQ(post("/v1/messages/reply", textTo(kAwkwardThread)).status, 200)
      << "each conversation has a budget of its own";

  // Now at second 69, one second before the send of second 10 drops out.
  advance(39s);
  EXPECT_EQ(post("/v1/messages/reply", textTo(kOpenThread)).header("Retry-After"), "1");
  advance(1s);
  // At second 70 two sends remain in the minute, so a third fits. The refused tries at 30 and 69
  // did not count, or the budget would still be full.
  EXPECT_EQ(post("/v1/messages/reply", textTo(kOpenThread)).status, 200);
}

TEST_F(SendBudgetTest, HeldMessagesSpendTheBudgetWhenTheyAreSent) {
  std::vector<std::string> holds;
  // Four holds are accepted with a budget of 3, so creating a hold spends nothing.
  for (int i = 0; i < 4; ++i) holds.push_back(holdMessage("message " + std::to_string(i))["id"]);
  for (const std::string& id : holds) {
    // Passing the fourth hold answers 200 too. That its send failed shows on the hold itself, not
    // in this answer.
    ASSERT_EQ(send("POST", "/_gateway/holds/" + id + "/pass").status, 200);
  }
  // The holds were passed in this order, so the first three take the budget and the fourth finds
  // it empty.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hold(holds[i])["status"], "sent");
  json fourth = hold(holds[3]);
  EXPECT_EQ(fourth["status"], "failed");
  EXPECT_EQ(fourth["error"]["code"], "rate_limited") << fourth;
  // With the budget spent, a new human-agent send is refused at once instead of being held. The
  // clock has not moved since the three sends, so the full 60 seconds remain.
  Answer limited = post(
      "/v1/messages/human-agent",
      {{"conversation_id", kHumanAgentThread}, {"text", "one more"}, {"actor_id", "agent_mira"}});
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_EQ(limited.header("Retry-After"), "60");
}

}  // namespace
}  // namespace gatewaytest
