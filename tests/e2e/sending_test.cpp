// Uploads, replies, reactions and human-agent holds through the real binary against the local
// gateway.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "support/browser.hpp"
#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"
#include "support/workspace.hpp"

using nlohmann::json;
using testsupport::Gateway;
using testsupport::RunResult;
using testsupport::TempDir;
using namespace std::chrono_literals;

namespace {

using testsupport::kHumanAgent;
using testsupport::kOpen;

// Gateway, command line and scratch files for one test. The base class is built first, from
// options(), so that function must be static and use no member: files does not exist yet when it
// runs.
struct Sending : testsupport::Workspace {
  TempDir files;
  Sending() : Workspace(options()) {}
  static Gateway::Options options() {
    Gateway::Options o;
    // The tests name conversations and messages they do not create, such as mid.demo-456-01; these
    // come with the seed.
    o.seed = "demo";
    // A live key: what it sends is live, so it shows in the feed and the inbox's summary.
    o.apiKey = "larkspan_live_e2eSendingKey0123456789abcdefgh";
    return o;
  }
  // Writes a file of exactly size bytes, all the same character, and returns its path. The stream
  // is a temporary, so it is flushed and closed at the end of its statement, before a command can
  // read the file. The content is no real image or PDF, so a type such as image/png can only
  // follow from the name.
  std::string file(const std::string& name, std::size_t size, char fill = 'x') {
    std::string path = files.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  }
  // The log's entries (method and path) other than the polls of a wait.
  std::vector<std::string> steps() { return gw.steps(); }
  // Walks the whole log and keeps the latest entry with this method and exactly this path;
  // wildcards do not work here. Without a match the result is a null JSON value, and reading its
  // body as a string throws, which fails the test.
  json lastRequest(const std::string& method, const std::string& path) {
    json found;
    for (auto& r : gw.requests()) {
      if (r["method"] == method && r["path"] == path) found = r;
    }
    return found;
  }
};

using testsupport::lines;

TEST(Sending, ReplyWithALinkAndALocalImageUploadsThenSends) {
  Sending s;
  std::string image = s.file("photo.PNG", 2048);
  // The link has a second "=" in its query, so the type must be split off at the first one only.
  // The "@" after "image=" marks a local file, which is uploaded, while the link is passed on as
  // it is.
  auto r = s.run({"messages", "reply", "--conversation", kOpen, "--attachment",
                  "image=https://example.com/menu.png?a=b", "--attachment", "image=@" + image});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "Uploading photo.PNG and handing it to Meta...\n");
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_TRUE(out[0].starts_with("platform_message_id  mid.")) << out[0];

  // The full list is compared, in order: ask for an upload, post the file to storage, hand it
  // over, then reply. The link adds no step, and a reply sent before the upload had finished would
  // change the order.
  EXPECT_EQ(s.steps(),
            (std::vector<std::string>{"POST /v1/attachments/uploads", "POST storage",
                                      "POST /v1/attachments", "POST /v1/messages/reply"}));
  // The storage post: no key, the form's fields in name order, then the file part.
  json storage;
  for (auto& q : s.gw.requests()) {
    if (q["path"].get<std::string>().starts_with("/storage/")) storage = q;
  }
  EXPECT_FALSE(storage["headers"].contains("authorization")) << storage.dump();
  // The multipart form wraps the 2048 bytes of the file in fields and boundaries, so the body must
  // be larger than the file.
  EXPECT_EQ(storage["body_bytes"].get<std::size_t>() > 2048, true);
  std::string form = storage["body"];
  std::vector<std::string> names;
  // Collects the field names in the order they were sent. The searched text is 17 characters long,
  // so adding 17 puts the position on the first letter of the name, which runs to the next quote.
  // The next search starts there, and npos ends the loop.
  for (std::size_t at = 0; (at = form.find("form-data; name=\"", at)) != std::string::npos;) {
    at += 17;
    names.push_back(form.substr(at, form.find('"', at) - at));
  }
  // Must stop the test when no name was found: back() and end() - 1 below are undefined on an
  // empty vector.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "file");
  // The last name is left out of the order check because "file" must close the form wherever it
  // would sort.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end() - 1)) << form.substr(0, 600);
  EXPECT_NE(form.find("filename=\"photo.PNG\"\r\nContent-Type: image/png\r\n"), std::string::npos);

  // The reply: the link first, the upload second, no empty keys.
  json reply = json::parse(s.lastRequest("POST", "/v1/messages/reply")["body"].get<std::string>());
  ASSERT_EQ(reply["attachments"].size(), 2u) << reply.dump();
  EXPECT_EQ(reply["attachments"][0],
            (json{{"type", "image"}, {"url", "https://example.com/menu.png?a=b"}}));
  // Exactly two keys, type and attachment_id, so an uploaded attachment carries neither a url nor
  // an empty placeholder for one.
  EXPECT_EQ(reply["attachments"][1].size(), 2u);
  EXPECT_EQ(reply["attachments"][1]["type"], "image");
  EXPECT_TRUE(reply["attachments"][1]["attachment_id"].is_string());
  EXPECT_FALSE(reply.contains("text"));
  EXPECT_FALSE(reply.contains("reply_to"));

  // The sent message is in the feed as the thread's newest outbound message.
  auto feed = s.run({"messages", "list", "--conversation", kOpen, "--direction", "outbound",
                     "--limit", "1", "-o", "json"});
  ASSERT_EQ(feed.exitCode, 0) << feed.err;
  // "platform_message_id" has 19 letters and two spaces follow it, so the id starts at position 21
  // of the printed row.
  EXPECT_EQ(json::parse(feed.out)["items"][0]["id"], out[0].substr(21));
}

TEST(Sending, AttachmentsUploadAndGet) {
  Sending s;
  std::string pdf = s.file("report.pdf", 4096);
  auto up = s.run({"attachments", "upload", "--conversation", kOpen, "--file", pdf, "-o", "json"});
  ASSERT_EQ(up.exitCode, 0) << up.err;
  EXPECT_EQ(up.err, "");  // only the table form says what it waits for
  json done = json::parse(up.out);
  EXPECT_EQ(done["filename"], "report.pdf");
  EXPECT_EQ(done["content_type"], "application/pdf");
  EXPECT_EQ(done["size"], 4096);
  EXPECT_EQ(done["conversation_id"], kOpen);

  // An upload still being handed over: no attachment_id row, and nothing in quiet mode.
  s.gw.hook("POST", "/_gateway/uploads/next", R"({"outcome": "stall"})");
  // The stall set just before applies to this upload. The short limit makes the command give up
  // while the gateway still holds the upload as processing, which the reads below depend on.
  auto stalled = s.run({"attachments", "upload", "--conversation", kOpen, "--file", pdf,
                        "--wait-timeout", "1500ms"});
  EXPECT_EQ(stalled.exitCode, 10) << stalled.err;
  auto at = stalled.err.find("hint: the upload goes on; run larkspan attachments get ");
  ASSERT_NE(at, std::string::npos) << stalled.err;
  // The hint up to and including "get " is 55 characters long, so the id starts at at + 55 and
  // ends before the next space. Rewording the hint means changing this number in all three places.
  std::string id = stalled.err.substr(at + 55, stalled.err.find(' ', at + 55) - at - 55);
  // The wait as it was given, and only what the command line offers.
  EXPECT_NE(stalled.err.find("error: timeout: upload " + id +
                             " was still being handed to Meta after 1.5s\n"),
            std::string::npos)
      << stalled.err;
  EXPECT_EQ(stalled.err.find("Attachments.Get"), std::string::npos) << stalled.err;
  auto got = s.run({"attachments", "get", id});
  ASSERT_EQ(got.exitCode, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("id               " + id + "\nstatus           processing\n"))
      << got.out;
  EXPECT_EQ(got.out.find("attachment_id"), std::string::npos);
  // The exit code is 0 although nothing is printed, so a script using the quiet form has to test
  // for empty output to learn that the upload is not ready.
  auto quiet = s.run({"attachments", "get", id, "-q"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");

  // A file Meta refuses: send_failed, exit 8, and the failure shows on the upload.
  s.gw.hook("POST", "/_gateway/uploads/next", R"({"outcome": "fail", "code": "send_failed"})");
  auto failed = s.run({"attachments", "upload", "--conversation", kOpen, "--file", pdf});
  EXPECT_EQ(failed.exitCode, 8) << failed.err;
  EXPECT_NE(failed.err.find("error: send_failed: "), std::string::npos) << failed.err;
}

TEST(Sending, StorageRefusalsAreReportedByKind) {
  Sending s;
  std::string image = s.file("a.png", 100);
  struct Case {
    json fault;
    int exit;
    // A piece that standard error must contain, not the whole of it: the 503 case gives only the
    // beginning of its message.
    std::string report;
  };
  const Case cases[] = {
      {{{"status", 403},
        {"body", "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>"},
        {"headers", {{"Content-Type", "application/xml"}}}},
       5,
       "error: invalid_request: storage refused the file: it may not be the type it says, or the "
       "upload url expired. Start the upload again\n  detail: AccessDenied (HTTP 403)\n"},
      {{{"status", 413}, {"body", ""}},
       5,
       "error: attachment_too_large: storage refused the file: it is bigger than this upload "
       "takes\n  detail: HTTP 413\n"},
      {{{"status", 503}, {"body", "busy"}}, 10, "error: http_503: storage did not take the file"},
  };
  for (const auto& c : cases) {
    // The cases are const, so the fault is copied before the method and path shared by the three
    // are added.
    json fault = c.fault;
    fault["method"] = "POST";
    fault["path"] = "/storage/*";
    // One fault is queued for one run. For the 503 this also shows that the file is not posted to
    // storage again: a second try would meet no fault, and the run would not end with exit 10.
    s.gw.queueFault(fault);
    auto r = s.run({"attachments", "upload", "--conversation", kOpen, "--file", image});
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
  }

  // An image over Meta's 8 MB: refused when the upload is asked for, nothing goes to storage.
  s.gw.clearRequests();
  // 9,000,000 bytes is over the limit whether 8 MB is read as 8,000,000 or as 8,388,608.
  auto big = s.run({"messages", "reply", "--conversation", kOpen, "--attachment",
                    "image=@" + s.file("big.png", 9 * 1000 * 1000)});
  EXPECT_EQ(big.exitCode, 5) << big.err;
  EXPECT_NE(big.err.find("error: attachment_too_large: "), std::string::npos) << big.err;
  // The log was cleared before this run, so the uploads of the cases above do not count. The
  // single entry also proves that the reply was not sent without its image.
  EXPECT_EQ(s.steps(), std::vector<std::string>{"POST /v1/attachments/uploads"});
}

TEST(Sending, ReactAndRemove) {
  Sending s;
  auto r = s.run({"messages", "react", "--conversation", kOpen, "--message", "mid.demo-456-01",
                  "--emoji", "❤"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "message_id  mid.demo-456-01\nemoji       ❤\n");
  auto removed = s.run(
      {"messages", "react", "--conversation", kOpen, "--message", "mid.demo-456-01", "--remove"});
  ASSERT_EQ(removed.exitCode, 0) << removed.err;
  // Removing keeps the emoji row with an empty value, so the table has the same two rows as after
  // a reaction.
  EXPECT_EQ(removed.out, "message_id  mid.demo-456-01\nemoji       \n");
  json body = json::parse(s.lastRequest("POST", "/v1/messages/react")["body"].get<std::string>());
  // A removal is an explicit null, not a left-out key. contains() has to come first: on a JSON
  // object that is not const, operator[] adds a missing key as null, and the second half alone
  // would then pass.
  EXPECT_TRUE(body.contains("emoji") && body["emoji"].is_null()) << body.dump();
  // A message of another thread.
  auto foreign = s.run(
      {"messages", "react", "--conversation", kOpen, "--message", "mid.demo-html", "--emoji", "x"});
  EXPECT_EQ(foreign.exitCode, 4) << foreign.err;
}

TEST(Sending, APostLostAfterItWentOutIsNotSentAgain) {
  Sending s;
  // Only one drop is queued, so a second attempt would get through. It would show as exit 0 and as
  // two posts in the log, which could mean the customer gets the message twice.
  s.gw.queueFault({{"method", "POST"}, {"path", "/v1/messages/reply"}, {"drop", true}});
  auto r = s.run({"messages", "reply", "--conversation", kOpen, "--text", "hello"});
  EXPECT_EQ(r.exitCode, 10) << r.err;
  EXPECT_NE(r.err.find("hint: the connection ended after the request went out, so the gateway "
                       "may have carried it out"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(s.steps(), std::vector<std::string>{"POST /v1/messages/reply"});
}

TEST(Sending, WindowsAreTheGatewaysToEnforce) {
  Sending s;
  auto r = s.run({"messages", "reply", "--conversation", kHumanAgent, "--text", "late"});
  // A plain reply to this conversation is refused with exit 6, while the tests below send to the
  // same one through human-agent.
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_NE(r.err.find("error: window_closed: "), std::string::npos) << r.err;
}

TEST(Sending, HumanAgentNoWaitPrintsTheHoldAndExits) {
  Sending s;
  std::vector<std::string> send = {
      "messages",   "human-agent", "--conversation",     kHumanAgent, "--actor",
      "agent_mira", "--text",      "Sorry for the wait", "--no-wait"};
  // Adds its flag to a copy, so the shared argument list stays as it is for the runs that follow;
  // each of the three runs asks for a hold of its own.
  auto quiet = s.run([&] {
    auto a = send;
    a.push_back("-q");
    return a;
  }());
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_TRUE(quiet.out.starts_with(s.gw.baseURL() + "/verify/")) << quiet.out;
  EXPECT_EQ(lines(quiet.out).size(), 1u);
  EXPECT_EQ(quiet.err, "");

  auto doc = s.run([&] {
    auto a = send;
    a.insert(a.end(), {"-o", "json"});
    return a;
  }());
  ASSERT_EQ(doc.exitCode, 0) << doc.err;
  // json::parse throws on text after the first value, so a second document on standard output
  // would fail the test here.
  json hold = json::parse(doc.out);  // one document
  EXPECT_EQ(hold["conversation_id"], kHumanAgent);
  EXPECT_FALSE(hold.contains("platform_message_id"));

  auto table = s.run(send);
  ASSERT_EQ(table.exitCode, 0) << table.err;
  auto rows = lines(table.out);
  ASSERT_EQ(rows.size(), 4u) << table.out;
  EXPECT_TRUE(rows[0].starts_with("id          "));
  EXPECT_TRUE(rows[3].starts_with("verify_url  " + s.gw.baseURL() + "/verify/"));
  // Standard output is not a terminal: no browser.
  EXPECT_EQ(table.err, "Pass the check at the link before expires_at to send the message.\n");
}

TEST(Sending, HumanAgentWaitsForTheCheckAndPrintsBothDocuments) {
  Sending s;
  testsupport::RunOptions o = s.cli.opts;
  // Started as a child and not through run(), because the test has to pass the check while the
  // command is still waiting for it.
  testsupport::Child c(LARKSPAN_BIN,
                       {"messages", "human-agent", "--conversation", kHumanAgent, "--actor",
                        "agent_mira", "--text", "Your refund is on its way", "-o", "yaml"},
                       o);
  // The hold document comes first; its id lets the check be passed as the page would.
  std::string id;
  // Reads up to the verify_url row, or until no line comes within 10 seconds. The prefix is
  // matched at the start of the line, so "conversation_id: " is not taken for "id: ", whose 4
  // characters are cut off.
  while (auto line = c.readLine(10s)) {
    if (line->starts_with("id: ")) id = line->substr(4);
    if (line->starts_with("verify_url: ")) break;
  }
  ASSERT_FALSE(id.empty());
  s.gw.hook("POST", "/_gateway/holds/" + id + "/pass");
  auto r = c.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The separator marks the start of the second document. The searches below begin there, so the
  // fields of the first document cannot satisfy them.
  auto at = r.out.find("---\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status: sent\n", at), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("platform_message_id: mid.", at), std::string::npos) << r.out;
}

TEST(Sending, HoldWaitsEndWithExit10) {
  Sending s;
  // There is no --no-wait here, so both runs below stay to wait for the check: one ends by its own
  // limit, the other by a signal.
  std::vector<std::string> send = {"messages", "human-agent", "--conversation", kHumanAgent,
                                   "--actor",  "agent_mira",  "--text",         "hi"};
  // Nobody passes the check within the limit.
  auto late = s.cli.run([&] {
    auto a = send;
    a.insert(a.end(), {"--wait-timeout", "1500ms"});
    return a;
  }());
  EXPECT_EQ(late.exitCode, 10) << late.err;
  EXPECT_NE(late.err.find("hint: the hold goes on until it expires"), std::string::npos)
      << late.err;
  // The wait as it was given, and only what the command line offers.
  EXPECT_NE(late.err.find(" was still waiting after 1.5s\n"), std::string::npos) << late.err;
  EXPECT_EQ(late.err.find("GetHold"), std::string::npos) << late.err;

  // Ctrl-C during the wait ends it at once.
  testsupport::Child c(LARKSPAN_BIN, send, s.cli.opts);
  ASSERT_TRUE(c.readLine(10s).has_value());  // the link: the wait has begun
  // The clock starts after the link has been read, so start-up and the making of the hold are not
  // counted, only the time from the signal to the exit. An interrupted wait ends with 10, the same
  // code as one that ran out.
  auto start = std::chrono::steady_clock::now();
  c.signal(SIGINT);
  auto r = c.wait();
  EXPECT_EQ(r.exitCode, 10) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Sends carry no tenant, and an operator key belongs to no workspace: the gateway finds the
// workspace from the conversation, so an operator key with --tenant sends like any other.
TEST(Sending, AnOperatorKeyWithATenantSends) {
  const std::string operatorKey = "larkspan_live_e2eOperatorKey0123456789abcdefg";
  Gateway::Options o;
  o.seed = "demo";
  o.extraArgs = {"--operator-key", operatorKey};
  // This test builds its own gateway and command line in place of the shared fixture, because the
  // operator key has to be given to the gateway at its start and used for all the runs.
  Gateway gw(o);
  testsupport::Cli cli(gw.baseURL(), operatorKey);
  const std::string harbor = "ig#555#1001";
  gw.hook("POST", "/_gateway/events/inbound?tenant=harbor",
          json{{"conversation_id", harbor}, {"text", "Still open?"}}.dump());
  // The next hold passes by itself. Only the human-agent case makes one, so its wait can end with
  // exit 0 although nobody opens the link.
  gw.hook("POST", "/_gateway/holds/next", R"({"outcome": "pass"})");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a reply",
       {"messages", "reply", "--tenant", "demo", "--conversation", kOpen, "--text", "hi"}},
      {"a reply in another workspace",
       {"messages", "reply", "--tenant", "harbor", "--conversation", harbor, "--text", "hi"}},
      {"a reaction",
       {"messages", "react", "--tenant", "demo", "--conversation", kOpen, "--message",
        "mid.demo-456-01", "--emoji", "👍"}},
      {"a human-agent send and its wait",
       {"messages", "human-agent", "--tenant", "demo", "--conversation", kHumanAgent, "--actor",
        "agent_mira", "--text", "hi", "--no-open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto args = c.args;
    args.push_back("-q");
    auto r = cli.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Picks the harbor reply: in its arguments, position 1 is the command and position 3 the value
    // of --tenant. The exit code is tested first because at(0) throws when a failed run printed
    // nothing.
    if (r.exitCode == 0 && c.args[1] == "reply" && c.args[3] == "harbor") {
      std::string id = lines(r.out).at(0);
      EXPECT_EQ(cli.run({"messages", "get", id, "--tenant", "harbor", "-q"}).exitCode, 0);
      // The same id must be unknown under demo: the message was stored in the workspace of its
      // conversation, harbor.
      EXPECT_EQ(cli.run({"messages", "get", id, "--tenant", "demo", "-q"}).exitCode, 4);
    }
  }
  // The client is as it was: no send named a tenant.
  for (auto& request : gw.requests()) {
    // Only the sends are checked. The reads made with "messages get" are GET requests, so they are
    // passed over.
    if (request["path"].get<std::string>().starts_with("/v1/messages/") &&
        request["method"] == "POST") {
      EXPECT_EQ(request["query"], "") << request.dump();
    }
  }
}

// What a person approves is what is sent: an override in the text is shown, not obeyed.
TEST(Sending, TheHoldPageShowsHiddenCharactersInARealBrowser) {
  if (testsupport::chromiumPath().empty()) GTEST_SKIP() << "chromium is not installed";
  Sending s;
  // U+202E is the right-to-left override: drawn as it is, it would make the rest of the line read
  // backwards. --no-wait with -q leaves the link alone on standard output, ready to open.
  auto held = s.run({"messages", "human-agent", "--conversation", kHumanAgent, "--actor",
                     "agent_mira", "--text", "Refund \u202Edesrever", "--no-wait", "-q"});
  ASSERT_EQ(held.exitCode, 0) << held.err;
  testsupport::Browser browser;
  browser.open(lines(held.out).at(0));
  std::string text = browser.text();
  EXPECT_NE(text.find("Refund <U+202E>desrever"), std::string::npos) << text;
  EXPECT_EQ(text.find("\u202E"), std::string::npos) << text;
  // The time left may read 14 or 15 minutes, since part of it can pass between making the hold and
  // reading the page.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(until \d{1,2} [A-Z][a-z]{2} \d{4}, \d\d:\d\d UTC \(in 1[45] minutes\))")))
      << text;
}

TEST(Sending, HumanAgentInARealBrowser) {
  if (testsupport::chromiumPath().empty()) GTEST_SKIP() << "chromium is not installed";
  Sending s;
  testsupport::Child c(LARKSPAN_BIN,
                       {"messages", "human-agent", "--conversation", kHumanAgent, "--actor",
                        "agent_mira", "--text", "Thanks for <waiting> & sorry"},
                       s.cli.opts);
  auto first = c.readLine(10s);
  ASSERT_TRUE(first && first->starts_with("verify_url  ")) << first.value_or("(none)");
  // The link has no spaces, so it is whatever follows the last space of the row, however wide the
  // padding is.
  std::string url = first->substr(first->find_last_of(' ') + 1);
  {
    testsupport::Browser browser;
    browser.open(url);
    // The page shows the message that will be sent, as text.
    EXPECT_NE(browser.text().find("Thanks for <waiting> & sorry"), std::string::npos)
        << browser.text();
    // Pressing the button passes the check, which is what lets the waiting command finish;
    // c.wait() must therefore come after it.
    browser.pressButton();
  }
  auto r = c.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The output begins with the message id because the link's row was already taken by readLine;
  // wait() gives what was left.
  EXPECT_TRUE(r.out.starts_with("platform_message_id  mid.")) << r.out;
  // The link's secret was single-use.
  testsupport::Browser again;
  // Opening the used link in a new browser must no longer show the message.
  again.open(url);
  EXPECT_EQ(again.text().find("Thanks for <waiting> & sorry"), std::string::npos);
}

}  // namespace
