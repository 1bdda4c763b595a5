// Held human-agent messages: the check page and its one-time secret, expiry, the test hooks,
// and erasure of everything a conversation's sends left behind.
#include <regex>

#include "send_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Moves on by one character after each hit, so overlapping matches count: "aa" occurs twice in
// "aaa". An empty `part` matches at every position, so a secret that could not be extracted does
// not pass for a single occurrence.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Acts as the person opening the link: page() and submit() send no Authorization header, so the
// secret is all they present.
class HoldPageTest : public SendTest {
 protected:
  // The page's answer to a GET of `url`, or to a POST of its form with `secret`.
  Answer page(const std::string& url) { return exchange("GET", pathOf(url), ""); }
  // Only the path of `url` is used. The query is cut off, so the secret under test reaches the
  // server through the form body alone, and a wrong one can be tried against a good link.
  // exchange() is no use here because it labels every body as JSON.
  Answer submit(const std::string& url, const std::string& secret) {
    std::string path = pathOf(url);
    httplib::Request request;
    request.method = "POST";
    request.path = path.substr(0, path.find('?'));
    request.set_header("Content-Type", "application/x-www-form-urlencoded");
    // The secret is not escaped, which suits the letters and digits that the link pattern below
    // demands.
    request.body = "secret=" + secret;
    httplib::Result result = newClient()->send(request);
    Answer answer;
    if (result) {
      answer.status = result->status;
      answer.headers = result->headers;
      answer.body = result->body;
    } else {
      ADD_FAILURE() << httplib::to_string(result.error());
    }
    return answer;
  }
  // Takes the value after "?secret=" or "&secret=" up to the next "&", and gives an empty string
  // when there is none.
  static std::string secretOf(const std::string& url) {
    std::smatch secret;
    return std::regex_search(url, secret, std::regex("[?&]secret=([^&]+)")) ? secret[1].str() : "";
  }
};

TEST_F(HoldPageTest, ThePageShowsTheMessageAndSendsItOnce) {
  // Holds each character that HTML must escape, plus a line break, so the page and the stored
  // message can be compared with the same input.
  const std::string text = "<script>alert(\"hi\")</script> & 'bye'\nline two";
  json held = holdMessage(text, "agent <b>mira</b>");
  const std::string id = held["id"];
  const std::string url = held["verify_url"];
  const std::string secret = secretOf(url);
  // The dots of the base URL are escaped first; otherwise each would match any character.
  EXPECT_TRUE(std::regex_match(
      url, std::regex(std::regex_replace(gateway_->baseURL(), std::regex("\\."), "\\.") +
                      "/verify/hold_[A-Za-z0-9]+\\?secret=[A-Za-z0-9]{32,}")))
      << url;
  EXPECT_EQ(testsupport::utcSeconds(held["expires_at"].get<std::string>()), "2025-03-14T15:24:26Z");

  // The secret goes out only inside the link.
  Answer read = send("GET", "/v1/messages/holds/" + id);
  EXPECT_EQ(occurrences(read.body, secret), 1u) << read.body;

  Answer shown = page(url);
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_TRUE(shown.header("Content-Type").starts_with("text/html"))
      << shown.header("Content-Type");
  EXPECT_EQ(shown.header("Referrer-Policy"), "no-referrer");
  EXPECT_NE(
      shown.body.find("&lt;script&gt;alert(&quot;hi&quot;)&lt;/script&gt; &amp; &#39;bye&#39;"),
      std::string::npos)
      << shown.body;
  EXPECT_NE(shown.body.find("agent &lt;b&gt;mira&lt;/b&gt;"), std::string::npos) << shown.body;
  EXPECT_EQ(shown.body.find("<script"), std::string::npos) << shown.body;
  EXPECT_EQ(shown.body.find("<b>"), std::string::npos) << shown.body;
  // The two counts together mean that the page has one button and that it is a bare submit button
  // with no other attributes.
  EXPECT_EQ(occurrences(shown.body, "<button"), 1u);
  EXPECT_EQ(occurrences(shown.body, "<button type=\"submit\">"), 1u);
  EXPECT_NE(shown.body.find("<form method=\"post\""), std::string::npos) << shown.body;

  // A wrong secret changes nothing, on the page or in the form.
  std::string wrong = secret;
  // Changes just the last character, to 'b' if it was 'a' and to 'a' otherwise, so the wrong
  // secret keeps its length and alphabet and always differs.
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  EXPECT_EQ(page(gateway_->baseURL() + "/verify/" + id + "?secret=" + wrong).status, 403);
  EXPECT_EQ(submit(url, wrong).status, 403);
  EXPECT_EQ(submit(url, "").status, 403);
  // An unknown hold answers 404 even with a secret that is valid elsewhere, while a known hold
  // with a wrong secret answers 403.
  EXPECT_EQ(page(gateway_->baseURL() + "/verify/hold_nothing?secret=" + secret).status, 404);
  // Checked before the real submit, because a hold settled by one of the refused attempts would
  // make the later checks meaningless.
  EXPECT_EQ(hold(id)["status"], "waiting");

  Answer sent = submit(url, secret);
  EXPECT_EQ(sent.status, 200) << sent.body;
  json after = hold(id);
  EXPECT_EQ(after["status"], "sent");
  const std::string mid = after["platform_message_id"];
  EXPECT_TRUE(mid.starts_with("mid.")) << after;
  // The contract treats an absent optional member and a null one alike, so either form passes.
  EXPECT_TRUE(!after.contains("verify_url") || after["verify_url"].is_null())
      << "a used link is not handed out again: " << after;
  json message = data("GET", "/v1/messages/" + mid + "?include_test=true")["message"];
  // The message carries the original text and actor, unescaped: escaping belongs to the page
  // alone.
  EXPECT_EQ(message["text"], text);
  EXPECT_EQ(message["sent_via"], "human_agent");
  EXPECT_EQ(message["actor_id"], "agent <b>mira</b>");
  EXPECT_EQ(message["direction"], "outbound");

  // The link works once.
  EXPECT_EQ(submit(url, secret).status, 410);
  EXPECT_EQ(page(url).status, 410);
  // The refused second submit must not have sent anything either, so the whole thread is searched
  // for copies of the text.
  std::size_t sentOnce = 0;
  for (const json& row : walk("/v1/messages?include_test=true&limit=100&conversation_id=" +
                                  escapeSegment(kHumanAgentThread),
                              "messages")
                             .rows) {
    // The default covers rows that have no "text" member.
    if (row.value("text", "") == text) ++sentOnce;
  }
  EXPECT_EQ(sentOnce, 1u);

  // Neither the link's query nor the form's body leaves the secret in the log.
  std::string log = requests().dump();
  EXPECT_EQ(log.find(secret), std::string::npos);
  // The mask must be present too; without this check, a log that left out the link's query
  // altogether would also pass.
  EXPECT_NE(log.find("secret=***"), std::string::npos);
}

// The person passing the check must see what will be sent: an override would show "RTL" as
// "LTR", and an RFC 3339 time is not how people read when a link lapses.
TEST_F(HoldPageTest, ThePageShowsHiddenCharactersAndTheExpiryInWords) {
  const std::string mark = "<span class=\"cp\">&lt;U+";
  // U+202E is the right-to-left override, U+202C ends it, and U+2067 opens a right-to-left
  // isolate. One sits in the agent's name because that is shown on the page as well.
  json held = holdMessage("Refund \u202Edesrever\u202C ok", "agent\u2067mira");
  Answer shown = page(held["verify_url"]);
  ASSERT_EQ(shown.status, 200) << shown.body;
  for (const char* hidden : {"\u202E", "\u202C", "\u2067"}) {
    EXPECT_EQ(shown.body.find(hidden), std::string::npos) << "drawn live: " << shown.body;
  }
  EXPECT_NE(shown.body.find("<blockquote dir=\"auto\">Refund " + mark + "202E&gt;</span>desrever" +
                            mark + "202C&gt;</span> ok</blockquote>"),
            std::string::npos)
      << shown.body;
  // The bdi element isolates the name, so its direction cannot reorder the words around it.
  EXPECT_NE(shown.body.find("<bdi>agent" + mark + "2067&gt;</span>mira</bdi>"), std::string::npos)
      << shown.body;
  EXPECT_NE(shown.body.find(".cp{"), std::string::npos) << "set apart from the text";

  // The absolute time stays the same in all three checks; only the words in brackets after it
  // change as the timer advances.
  const std::string until =
      "until <time datetime=\"2025-03-14T15:24:26Z\">14 Mar 2025, 15:24 UTC</time> ";
  EXPECT_NE(shown.body.find(until + "(in 15 minutes)"), std::string::npos) << shown.body;
  // Under a fixed clock the hold still lapses as time passes: the page counts that down.
  advanceTimer(10min + 20s);
  // 10:20 of the 15 minutes have passed, so 4:40 is left and is shown as 5 minutes.
  EXPECT_NE(page(held["verify_url"]).body.find(until + "(in 5 minutes)"), std::string::npos);
  // Brings the total to 14:30, leaving 30 seconds.
  advanceTimer(4min + 10s);
  EXPECT_NE(page(held["verify_url"]).body.find(until + "(in less than a minute)"),
            std::string::npos);
}

TEST_F(HoldPageTest, AHoldLapsesAtItsExpiryEvenUnderAFixedClock) {
  json held = holdMessage("late");
  const std::string id = held["id"];
  // One millisecond short of the limit the hold still works; the next step lands on exactly 15
  // minutes, which already counts as expired.
  advanceTimer(15min - 1ms);
  EXPECT_EQ(hold(id)["status"], "waiting");
  EXPECT_EQ(page(held["verify_url"]).status, 200);
  advanceTimer(1ms);
  EXPECT_EQ(hold(id)["status"], "expired");
  // The secret is the right one, so 410 comes from the expiry and not from a failed check.
  EXPECT_EQ(submit(held["verify_url"], secretOf(held["verify_url"])).status, 410);
  EXPECT_EQ(page(held["verify_url"]).status, 410);
  for (const json& row : walk("/v1/messages?include_test=true&limit=100&conversation_id=" +
                                  escapeSegment(kHumanAgentThread),
                              "messages")
                             .rows) {
    EXPECT_NE(row.value("text", ""), "late") << "an expired hold sent its message";
  }
}

TEST_F(HoldPageTest, HooksSettleTheNextHoldsOrPassOneNow) {
  // Queues three outcomes that the next three holds take in order, one each, without anyone
  // opening the page.
  ASSERT_EQ(send("POST", "/_gateway/holds/next", kKey,
                 json::array({{{"outcome", "fail"},
                               {"code", "send_failed"},
                               {"message", "Meta refused the message"}},
                              {{"outcome", "pass"}},
                              {{"outcome", "expire"}}})
                     .dump())
                .status,
            200);
  json failed = hold(holdMessage("one")["id"]);
  EXPECT_EQ(failed["status"], "failed");
  // contractView() drops nulls and "x_" members, so the gateway may add those without failing this
  // comparison.
  EXPECT_EQ(contractView(failed["error"]),
            (json{{"code", "send_failed"}, {"message", "Meta refused the message"}}));
  json passed = hold(holdMessage("two")["id"]);
  EXPECT_EQ(passed["status"], "sent");
  EXPECT_TRUE(passed["platform_message_id"].get<std::string>().starts_with("mid."));
  // The timer is not advanced: the hook alone expires this hold.
  EXPECT_EQ(hold(holdMessage("three")["id"])["status"], "expired");

  // The three queued outcomes are used up, so this hold waits until the pass hook settles it.
  json waiting = holdMessage("four");
  Answer passedNow = send("POST", "/_gateway/holds/" + waiting["id"].get<std::string>() + "/pass");
  ASSERT_EQ(passedNow.status, 200) << passedNow.body;
  EXPECT_EQ(passedNow.json["data"]["hold"]["status"], "sent");
  EXPECT_EQ(hold(waiting["id"])["status"], "sent");
  // Passing a settled hold is a conflict, 409, whereas the page answers 410 for a used link.
  EXPECT_EQ(send("POST", "/_gateway/holds/" + waiting["id"].get<std::string>() + "/pass").status,
            409);
  EXPECT_EQ(send("POST", "/_gateway/holds/hold_nothing/pass").status, 404);
  EXPECT_EQ(send("POST", "/_gateway/holds/next", kKey, R"({"outcome":"maybe"})").status, 400);
}

TEST_F(HoldPageTest, HoldsAreReadInTheirOwnWorkspaceOnly) {
  json held = holdMessage("mine");
  // The operator key may name a tenant, so the refusal comes from the hold belonging to another
  // workspace. It reads as not found, which does not reveal that the hold exists.
  Answer other =
      send("GET", "/v1/messages/holds/" + held["id"].get<std::string>() + "?tenant=harbor",
           kOperatorKey);
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.json["error"]["code"], "hold_not_found") << other.body;
}

TEST_F(HoldPageTest, ErasureCountsUploadsHoldsAndSendRecords) {
  const std::string thread = kHumanAgentThread;
  // Counted before any hold is made: each outbound message already in the thread accounts for one
  // send record.
  std::size_t outboundBefore = walk(
                                   "/v1/messages?include_test=true&limit=100&direction=outbound&"
                                   "conversation_id=" +
                                       escapeSegment(thread),
                                   "messages")
                                   .rows.size();
  json waitingHold = holdMessage("waits");
  json sentHold = holdMessage("goes");
  ASSERT_EQ(send("POST", "/_gateway/holds/" + sentHold["id"].get<std::string>() + "/pass").status,
            200);
  // This upload and the pending one below make the two that erasure must count; the one on
  // kOpenThread must not be among them.
  EXPECT_FALSE(uploadReady(thread, "image/png", "png", "image").empty());
  json pending = startUpload(thread, "image/png", 3);
  json otherUpload = startUpload(kOpenThread, "image/png", 3);

  json erased = data("DELETE", "/v1/conversations/" + escapeSegment(thread));
  ASSERT_EQ(erased["done"], true) << erased;
  EXPECT_EQ(erased["removed"]["uploads"], 2);
  EXPECT_EQ(erased["removed"]["holds"], 2);
  // Only the passed hold produced a message, so it adds one record and the waiting hold adds none.
  EXPECT_EQ(erased["removed"]["send_records"], outboundBefore + 1) << "the sent hold counts";

  for (const std::string& path : {"/v1/messages/holds/" + waitingHold["id"].get<std::string>(),
                                  "/v1/messages/holds/" + sentHold["id"].get<std::string>(),
                                  "/v1/attachments/uploads/" + pending["id"].get<std::string>()}) {
    EXPECT_EQ(send("GET", path).status, 404) << path;
  }
  EXPECT_EQ(upload(otherUpload["id"])["status"], "waiting") << "other threads keep theirs";
  // The link's secret was valid, yet the answer is 404, as for a hold that never existed.
  EXPECT_EQ(page(waitingHold["verify_url"]).status, 404);
}

}  // namespace
}  // namespace gatewaytest
