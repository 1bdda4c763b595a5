// What the inbox routes answer: the records on the wire, send windows, the tenant rule,
// test-scope rows and ids that need escaping.
#include "gateway/model/inbox.hpp"
#include "inbox_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

// The id has to be escaped: a "/" in it, as in "aWdf/ZAG1+faWQ=", would otherwise split the path
// into two segments.
std::string messagePath(const std::string& id) {
  return "/v1/messages/" + escapeSegment(id);
}

// Whole records, so that a missing null, a renamed field or a wrong nesting shows.
TEST_F(InboxTest, MessagesKeepTheirWireShape) {
  // Each record shows a shape the others lack: an attachment without text, a reply to a message
  // with a participant's reaction, a reply to a story whose url is null, a human agent's message
  // with its actor, and an attachment whose url is null.
  const json expected[] = {
      json::parse(R"({"id": "mid.demo-media-only", "direction": "inbound", "text": null,
        "sent_at": "2025-03-14T11:00:00Z", "sent_via": null, "actor_id": null,
        "attachments": [{"type": "image",
          "url": "https://lookaside.example.net/image/mid.demo-media-only?oe=68A1F2C3"}],
        "reply_to": null, "reactions": {"account": null, "participant": null}})"),
      json::parse(R"({"id": "mid.demo-456-02", "direction": "outbound",
        "text": "Yes, we ship all over France 🇫🇷, usually in 2–3 days.",
        "sent_at": "2025-03-14T10:10:00Z", "sent_via": "reply", "actor_id": null,
        "attachments": [], "reply_to": {"message_id": "mid.demo-456-01", "story": null},
        "reactions": {"account": null, "participant": "❤️"}})"),
      json::parse(R"({"id": "mid.demo-story-expired", "direction": "inbound", "text": "🔥",
        "sent_at": "2025-03-08T15:01:00Z", "sent_via": null, "actor_id": null,
        "attachments": [], "reply_to": {"message_id": null,
          "story": {"id": "18012345678905678", "url": null}},
        "reactions": {"account": null, "participant": null}})"),
      json::parse(R"({"id": "mid.demo-human-agent", "direction": "outbound",
        "text": "Thank you! The mural is by a local artist.", "sent_at": "2025-03-10T15:00:00Z",
        "sent_via": "human_agent", "actor_id": "agent_mira", "attachments": [],
        "reply_to": null, "reactions": {"account": null, "participant": null}})"),
      json::parse(R"({"id": "mid.demo-no-url", "direction": "inbound", "text": null,
        "sent_at": "2025-03-14T12:00:00Z", "sent_via": null, "actor_id": null,
        "attachments": [{"type": "file", "url": null}], "reply_to": null,
        "reactions": {"account": null, "participant": null}})"),
  };
  for (const json& message : expected) {
    SCOPED_TRACE(message["id"]);
    // Both sides pass through contractView, so that they are compared in the same form.
    EXPECT_EQ(contractView(data("GET", messagePath(message["id"]))["message"]),
              contractView(message));
  }
  // The order of attachments is part of the contract. The size is asserted first because the two
  // lines after it index the array.
  json both = data("GET", messagePath("mid.demo-two-attachments"))["message"]["attachments"];
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["type"], "image");
  EXPECT_EQ(both[1]["type"], "video");
  std::string multiline = data("GET", messagePath("mid.demo-multiline"))["message"]["text"];
  // The text must come back byte for byte: a lone LF, a CRLF, a tab and a character past ASCII,
  // none of them trimmed or normalised.
  EXPECT_EQ(multiline, "Order details:\n- 2× linen shirt (M)\r\n- 1× cap\tnavy");
}

TEST_F(InboxTest, ConversationsKeepTheirWireShape) {
  // The numbers hang together: the last inbound message came at 13:00, about two hours before the
  // fixture's clock, so the 24-hour window is open and ends at 13:00 the next day. It is also
  // later than the last outbound one at 10:10, which leaves the conversation unanswered. The
  // backslashes in the text are JSON escapes, since the C++ literal is raw.
  json expected = json::parse(R"({"id": "ig#123#456", "tenant_id": "demo",
    "account_handle": "nordlicht.studio", "platform": "instagram", "participant_id": "456",
    "participant_handle": "Zoë Martin", "participant_username": "zoe.martin",
    "participant_picture": "https://lookaside.example.net/profile/456?oe=68A1F2C3",
    "participant_profile": "complete", "last_inbound_at": "2025-03-14T13:00:00Z",
    "last_outbound_at": "2025-03-14T10:10:00Z",
    "last_message_text": "Order details:\n- 2× linen shirt (M)\r\n- 1× cap\tnavy",
    "window": {"state": "open_24h", "expires_at": "2025-03-15T13:00:00Z"},
    "unanswered": true, "can_reply": true, "can_send_as_human_agent": false})");
  json thread = data("GET", threadPath(kOpenThread));
  EXPECT_EQ(contractView(thread["conversation"]), contractView(expected));
  // The whole thread fits on its first page, and an empty string, not null or a missing member,
  // marks the last page. walk() relies on the same mark to stop.
  EXPECT_EQ(thread["next_cursor"], "");
  bool listed = false;
  // The walk covers all pages of the list, so the row is found wherever it is sorted. A missing
  // row and a row that differs both leave `listed` false.
  for (const json& row : walk("/v1/conversations?limit=100", "conversations").rows) {
    if (row["id"] == kOpenThread) listed = contractView(row) == contractView(expected);
  }
  EXPECT_TRUE(listed) << "the inbox lists the same record";
}

// The window follows from the participant's last message and the gateway's clock.
TEST_F(InboxTest, WindowsAndFlagsFollowTheTimes) {
  struct Case {
    std::string id, state, expiresAt;  // expiresAt empty: left out
    bool canReply, humanAgent, unanswered;
  };
  // An end of 2025-03-20T09:00:00Z in human_agent_only points to a last inbound message a week
  // earlier, on the 13th at 09:00. At the fixture's clock that is some 30 hours ago: past the day
  // for normal replies, inside the week for human agents. The lapsed account has an empty state
  // and may not send at all, yet its conversation still counts as unanswered.
  const Case cases[] = {
      {kOpenThread, "open_24h", "2025-03-15T13:00:00Z", true, false, true},
      {"ig#17841400000000002#5550001", "human_agent_only", "2025-03-18T15:00:00Z", false, true,
       true},
      {kLongThread, "human_agent_only", "2025-03-20T09:00:00Z", false, true, true},
      {"fb#104000000000001#7000000000000001", "closed", "", false, false, false},
      {"ig#123#789", "closed", "", false, false, false},                    // started from the app
      {"fb#104000000000002#7000000000000002", "", "", false, false, true},  // lapsed account
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    json conversation = contractView(data("GET", threadPath(c.id))["conversation"]);
    EXPECT_EQ(conversation["window"]["state"], c.state);
    // value() below gives "" for a missing member, so only this check tells an expires_at that is
    // left out from one sent as an empty string.
    EXPECT_EQ(conversation["window"].contains("expires_at"), !c.expiresAt.empty());
    EXPECT_EQ(conversation["window"].value("expires_at", ""), c.expiresAt);
    EXPECT_EQ(conversation["can_reply"], c.canReply);
    EXPECT_EQ(conversation["can_send_as_human_agent"], c.humanAgent);
    EXPECT_EQ(conversation["unanswered"], c.unanswered);
  }
  // The participant never wrote in this conversation, so there is no inbound time to show and no
  // window to open.
  json fromApp = contractView(data("GET", threadPath("ig#123#789"))["conversation"]);
  EXPECT_FALSE(fromApp.contains("last_inbound_at"));
  // Read without contractView: the empty string itself must be on the wire.
  EXPECT_EQ(data("GET",
                 threadPath(
                     "fb#104000000000002#7000000000000002"))["conversation"]["participant_profile"],
            "");
}

// The boundaries themselves, where a wire test cannot place the clock.
TEST(InboxWindow, OpensForADayThenForHumanAgentsForAWeek) {
  using namespace std::chrono;
  // Any fixed instant would do, since each case only adds its age to it. windowAt() takes the
  // current time as an argument, so the test needs neither a gateway nor a clock.
  const gateway::Seconds inbound = sys_days{year{2025} / 1 / 1};
  struct Case {
    bool connected, wrote;
    seconds age;
    std::string state;
    bool canReply, humanAgent;
  };
  // Both limits belong to the later state: one second short of 24 hours is still open_24h, exactly
  // 24 hours is human_agent_only, and exactly seven days is closed. Without an inbound message the
  // window is closed at any age, and a disconnected account has an empty state even for a message
  // that has just come in.
  const Case cases[] = {
      {true, true, 0s, "open_24h", true, false},
      {true, true, 24h - 1s, "open_24h", true, false},
      {true, true, 24h, "human_agent_only", false, true},
      {true, true, days(7) - 1s, "human_agent_only", false, true},
      {true, true, days(7), "closed", false, false},
      {true, false, 0s, "closed", false, false},
      {false, true, 0s, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.age.count()) + "s " + c.state);
    gateway::Conversation conversation;
    conversation.accountConnected = c.connected;
    // For the other cases lastInbound stays as the default constructor leaves it, which stands for
    // a participant who never wrote.
    if (c.wrote)
      conversation.lastInbound = gateway::Position{inbound.time_since_epoch().count(), 1};
    gateway::Window window = gateway::windowAt(conversation, inbound + c.age);
    EXPECT_EQ(window.state, c.state);
    EXPECT_EQ(window.canReply, c.canReply);
    EXPECT_EQ(window.canSendAsHumanAgent, c.humanAgent);
    // An end is given exactly when someone may still send; closed and empty states have none.
    EXPECT_EQ(window.expiresAt.has_value(), c.canReply || c.humanAgent);
  }
}

TEST_F(InboxTest, TenantRuleDecidesTheWorkspace) {
  struct Case {
    const char* what;
    std::string key, tenant;
    int status;
    std::string code;  // empty: the rows of workspace `tenant_id`
    std::string workspace;
  };
  // For a workspace key, another workspace and one that does not exist get the same 403, so the
  // answer does not tell which names are taken. An operator key has no workspace of its own and
  // must name one, or gets 400.
  const Case cases[] = {
      {"a key in its own workspace", kKey, "", 200, "", "demo"},
      {"a key naming its own workspace", kKey, "demo", 200, "", "demo"},
      {"a key naming another workspace", kKey, "harbor", 403, "forbidden", ""},
      {"a key naming an unknown workspace", kKey, "nowhere", 403, "forbidden", ""},
      {"an operator key naming none", kOperatorKey, "", 400, "tenant_required", ""},
      {"an operator key naming one", kOperatorKey, "harbor", 200, "", "harbor"},
      {"an operator key naming the demo", kOperatorKey, "demo", 200, "", "demo"},
      {"an operator key naming an unknown one", kOperatorKey, "nowhere", 403, "forbidden", ""},
  };
  const std::string routes[] = {"/v1/conversations", "/v1/messages", threadPath(kOpenThread),
                                messagePath("mid.demo-456-01")};
  for (const Case& c : cases) {
    for (const std::string& route : routes) {
      SCOPED_TRACE(std::string(c.what) + " on " + route);
      // The tenant can be added with "?" because none of the routes has a query of its own; a
      // route with one would need "&" here.
      Answer answer = send("GET", route + (c.tenant.empty() ? "" : "?tenant=" + c.tenant), c.key);
      // The refusal must be the same on all four routes. On the two that carry an id, it shows
      // that the tenant rule is applied before a missing id could turn the answer into a 404.
      if (!c.code.empty()) {
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.json["error"]["code"], c.code) << answer.body;
      } else if (route == "/v1/conversations") {
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.json["data"]["conversations"][0]["tenant_id"], c.workspace);
      } else if (route != "/v1/messages") {
        // Ids of one workspace are unknown in every other.
        EXPECT_EQ(answer.status, c.workspace == "demo" ? 200 : 404) << answer.body;
      }
    }
  }
  // Deleting across workspaces must look like deleting an unknown id. The operator's read after it
  // proves that the conversation is still there.
  Answer erase = send("DELETE", threadPath(kOtherWorkspaceThread));
  EXPECT_EQ(erase.json["error"]["code"], "conversation_not_found");
  EXPECT_EQ(send("GET", threadPath(kOtherWorkspaceThread) + "?tenant=harbor", kOperatorKey).status,
            200);
}

TEST_F(InboxTest, TestScopeRowsShowOnlyWhenAskedFor) {
  auto holds = [](const json& rows) {
    for (const json& row : rows) {
      if (row["id"] == kTestScopeMessage) return true;
    }
    return false;
  };
  const std::string feed = "/v1/messages?conversation_id=" + escapeSegment(kOpenThread);
  // The flag is tried on three routes: the message feed, the thread and the single message. With
  // false, the lists leave the row out, while asking for the message by its id gives 404.
  for (bool include : {false, true}) {
    SCOPED_TRACE(include);
    std::string flag = include ? "include_test=true" : "include_test=false";
    EXPECT_EQ(holds(data("GET", feed + "&" + flag)["messages"]), include);
    EXPECT_EQ(holds(data("GET", threadPath(kOpenThread) + "?" + flag)["messages"]), include);
    EXPECT_EQ(send("GET", messagePath(kTestScopeMessage) + "?" + flag).status, include ? 200 : 404);
  }
  EXPECT_FALSE(holds(data("GET", feed)["messages"])) << "left out by default";
  // The inbox is live rows only: the test reply does not answer the participant.
  json conversation =
      contractView(data("GET", threadPath(kOpenThread) + "?include_test=true")["conversation"]);
  // This is still the time of the last live reply, even though include_test=true was asked for:
  // the flag adds rows to the messages but does not change the conversation record.
  EXPECT_EQ(conversation["last_outbound_at"], "2025-03-14T10:10:00Z");
  // Values outside the accepted ones are refused rather than ignored, and the direction is
  // case-sensitive. A mistyped filter therefore cannot pass for an unfiltered list.
  EXPECT_EQ(send("GET", feed + "&include_test=yes").json["error"]["code"], "invalid_request");
  EXPECT_EQ(send("GET", "/v1/messages?direction=Inbound").json["error"]["code"], "invalid_request");
}

// A path segment is decoded exactly once: %23 is "#", %2F a "/" inside the id, and a
// doubly escaped id is another id.
TEST_F(InboxTest, EscapedIdsAreDecodedOnce) {
  struct Case {
    std::string path;
    int status;
    std::string found;  // the id answered, or a part of the error message
  };
  // "%2523" decoded once is "%23", so the gateway looks for the id "ig%23123%23456" and finds
  // none; a second decoding would wrongly reach the real thread. Hex digits may be in either case,
  // and "+" stays a plus, as it means a space only in form data. An unescaped "/" makes one
  // segment too many, so no route matches at all.
  const Case cases[] = {
      {"/v1/conversations/ig%23123%23456", 200, "ig#123#456"},
      {"/v1/messages/aWdf%2FZAG1%2BfaWQ%3D", 200, "aWdf/ZAG1+faWQ="},
      {"/v1/messages/aWdf%2fZAG1+faWQ=", 200, "aWdf/ZAG1+faWQ="},
      {"/v1/conversations/ig%2523123%2523456", 404, "ig%23123%23456"},
      {"/v1/messages/mid.demo%20456-01", 404, "mid.demo 456-01"},
      {"/v1/messages/aWdf/ZAG1+faWQ=", 404, "route"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Answer answer = send("GET", c.path);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    const json& answered = answer.json;
    // A found id sits under "message" or "conversation", depending on the route. For a 404 the
    // error message is searched instead, where the id shows how the gateway decoded it.
    std::string text = c.status == 200
                           ? answered["data"].contains("message")
                                 ? answered["data"]["message"]["id"].get<std::string>()
                                 : answered["data"]["conversation"]["id"].get<std::string>()
                           : answered["error"]["message"].get<std::string>();
    EXPECT_NE(text.find(c.found), std::string::npos) << answer.body;
  }
}

}  // namespace
}  // namespace gatewaytest
