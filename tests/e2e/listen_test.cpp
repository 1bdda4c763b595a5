// `larkspan webhooks listen` as a user runs it: the real binary receiving the local gateway's
// deliveries, and requests the test writes itself for what a gateway would never send.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "larkspan/verify.hpp"
#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"
#include "support/wire_client.hpp"
#include "support/workspace.hpp"

using nlohmann::json;
using testsupport::Child;
using testsupport::Gateway;
using testsupport::RunResult;
using namespace std::chrono_literals;

namespace {

// The local gateway, empty, with loopback endpoints allowed, and the CLI pointed at it.
struct Local : testsupport::Workspace {
  Local() : Workspace(options()) {}
  static Gateway::Options options() {
    Gateway::Options o;
    o.extraArgs = {"--allow-loopback-webhooks"};
    return o;
  }
  // An endpoint for test.event at a placeholder URL (a listener needs the secret before it
  // starts, the endpoint a listener's URL): its id and secret.
  std::pair<std::string, std::string> endpoint() {
    json created = runJSON({"webhooks", "create", "--url", "http://127.0.0.1:9/placeholder",
                            "--events", "test.event"});
    return {created["endpoint"]["id"], created["signing_secret"]};
  }
  void pointAt(const std::string& id, const std::string& url) {
    auto r = run({"webhooks", "update", id, "--url", url});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
};

// A running `webhooks listen`, its URL read from the first line of its stderr.
class Listener {
 public:
  Listener(const testsupport::Cli& cli, std::vector<std::string> args) {
    args.insert(args.begin(), {"webhooks", "listen"});
    child_ = std::make_unique<Child>(LARKSPAN_BIN, args, cli.opts);
    auto first = child_->readErrLine(10s);
    EXPECT_TRUE(first.has_value()) << child_->wait().err;
    const std::string prefix = "Listening on http://127.0.0.1:";
    EXPECT_TRUE(first && first->starts_with(prefix)) << first.value_or("(none)");
    if (first) url_ = first->substr(std::string("Listening on ").size());
  }
  const std::string& url() const { return url_; }
  int port() const { return std::stoi(url_.substr(url_.rfind(':') + 1)); }
  std::string line() {
    auto l = child_->readLine(20s);
    EXPECT_TRUE(l.has_value()) << "no line from the listener";
    return l.value_or("");
  }
  json next() {
    std::string l = line();
    return l.empty() ? json() : json::parse(l);
  }
  RunResult interrupt() {
    child_->signal(SIGINT);
    return child_->wait();
  }

 private:
  std::unique_ptr<Child> child_;
  std::string url_;
};

// One request written byte for byte to 127.0.0.1:port on a connection of its own; the
// answer's status line.
std::string postRaw(int port, const std::string& bytes) {
  testsupport::WireClient c(port);
  EXPECT_TRUE(c.connected());
  (void)c.send(bytes);
  return testsupport::WireClient::statusLine(c.next(20s).value_or(""));
}

// A delivery as the gateway signs it, with extra header lines.
std::string signedRequest(const std::string& secret, const std::string& body,
                          const std::string& extra = "") {
  const std::int64_t t = std::time(nullptr);
  return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "LarkSpan-Signature: t=" +
         std::to_string(t) + ",v1=" + larkspan::Sign(secret, t, body).value() + "\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

using testsupport::modeOf;

TEST(Listen, AGatewayTestIsVerifiedAndItsCaptureVerifiesOffline) {
  Local h;
  auto [id, secret] = h.endpoint();
  testsupport::TempDir dir;
  const std::string saveDir = dir.path() + "/captures";
  Listener l(h.cli, {"--secret", secret, "--save", saveDir, "-o", "json"});
  h.pointAt(id, l.url() + "/hook");
  ASSERT_EQ(h.run({"webhooks", "test", id}).exitCode, 0);

  json line = l.next();
  EXPECT_EQ(line["type"], "test.event") << line.dump();
  EXPECT_EQ(line["verified"], true);
  EXPECT_EQ(line["signature"], "verified");
  EXPECT_EQ(line["status"], 200);
  EXPECT_TRUE(line["delivery_id"].get<std::string>().starts_with("dlv_")) << line.dump();
  const std::string saved = line["saved"];
  EXPECT_EQ(std::filesystem::path(saved).parent_path(), saveDir);
  EXPECT_EQ(modeOf(saveDir), 0700u);
  EXPECT_EQ(modeOf(saved), 0600u);

  auto verified = h.run({"verify", "--secret", secret, "--file", saved, "-o", "json"});
  ASSERT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_EQ(json::parse(verified.out)["id"], line["event_id"]);

  RunResult end = l.interrupt();
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(end.out.find(secret), std::string::npos);
  EXPECT_EQ(end.err.find(secret), std::string::npos);
}

// During a rotation's overlap a delivery carries both signatures: a listener holding only the
// old secret verifies it and passes it on, exactly, to one holding only the new secret.
TEST(Listen, AfterARotationEitherSecretAloneVerifies) {
  Local h;
  auto [id, oldSecret] = h.endpoint();
  auto rotated = h.run({"webhooks", "rotate", id, "--yes", "-q"});
  ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
  const std::string newSecret = rotated.out.substr(0, rotated.out.find('\n'));
  testsupport::TempDir dir;
  Listener onlyNew(h.cli, {"--secret", newSecret, "--save", dir.path(), "-o", "json"});
  Listener onlyOld(h.cli,
                   {"--secret", oldSecret, "--forward-to", onlyNew.url() + "/app", "-o", "json"});
  h.pointAt(id, onlyOld.url() + "/hook");
  ASSERT_EQ(h.run({"webhooks", "test", id}).exitCode, 0);

  json first = onlyOld.next();
  json second = onlyNew.next();
  EXPECT_EQ(first["verified"], true) << first.dump();
  EXPECT_EQ(first["status"], 200);
  EXPECT_EQ(first["forward_status"], 200);
  EXPECT_EQ(second["verified"], true) << second.dump();
  EXPECT_EQ(second["event_id"], first["event_id"]);
  EXPECT_EQ(second["delivery_id"], first["delivery_id"]);
  std::ifstream capture(second["saved"].get<std::string>());
  json saved = json::parse(capture);
  const std::string header = saved["headers"]["larkspan-signature"];
  EXPECT_EQ(std::count(header.begin(), header.end(), 'v'), 2) << header;
  EXPECT_EQ(onlyOld.interrupt().exitCode, 0);
  EXPECT_EQ(onlyNew.interrupt().exitCode, 0);
}

TEST(Listen, AWrongSecretIsAnswered400AndTheDeliveryRetries) {
  Local h;
  auto [id, secret] = h.endpoint();
  Listener l(h.cli, {"--secret", "whs_not_the_one"});
  h.pointAt(id, l.url() + "/hook");
  ASSERT_EQ(h.run({"webhooks", "test", id}).exitCode, 0);

  EXPECT_TRUE(l.line().starts_with("TIME  "));
  const std::string line = l.line();
  EXPECT_NE(line.find("  test.event  "), std::string::npos) << line;
  EXPECT_NE(line.find("  failed     400 webhook signature verification failed: signature mismatch"),
            std::string::npos)
      << line;
  json list = testsupport::waitUntil(
      [&] {
        return h.runJSON({"webhooks", "deliveries", "list", id});
      },
      [](const json& got) { return !got.empty() && got[0]["status"] == "retrying"; });
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["status"], "retrying");
  EXPECT_EQ(list[0]["last_response_status"], 400);
  RunResult end = l.interrupt();
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(end.out.find("whs_not_the_one"), std::string::npos);
}

// The application gets the body and the delivery's headers exactly, without this hop's own;
// its status is the answer, a redirect is not followed, and an application that cannot be
// reached is 502. A delivery that fails its check never reaches the application.
TEST(Listen, ForwardsExactlyAndAnswersWithTheApplicationsStatus) {
  testsupport::RawServer app([](const testsupport::RawServer::Request&) {
    return testsupport::RawServer::answer(302, "", {{"Location", "http://127.0.0.1:9/away"}});
  });
  testsupport::Cli cli("");
  const std::string secret = "whs_forwarding";
  Listener l(cli, {"--secret", secret, "--forward-to", app.baseURL() + "/app", "-o", "json"});
  const std::string body = R"({"id":"evt_1","type":"test.event","created":1,"data":{}})";
  const std::string extra =
      "X-Custom: kept\r\nConnection: close, X-Hop\r\nX-Hop: dropped\r\nKeep-Alive: 5\r\n";
  EXPECT_EQ(postRaw(l.port(), signedRequest(secret, body, extra)), "HTTP/1.1 302 Found");
  json line = l.next();
  EXPECT_EQ(line["forward_status"], 302) << line.dump();
  EXPECT_EQ(postRaw(l.port(), signedRequest("whs_other", body)), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(l.next()["signature"], "failed");
  // Signed, but no event: refused as well.
  EXPECT_EQ(postRaw(l.port(), signedRequest(secret, "[1]")), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(l.next()["signature"], "invalid");

  auto got = app.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/app");
  EXPECT_TRUE(got[0].raw.ends_with("\r\n\r\n" + body)) << got[0].raw;
  EXPECT_NE(got[0].raw.find("\r\nX-Custom: kept\r\n"), std::string::npos) << got[0].raw;
  EXPECT_NE(got[0].raw.find("\r\nLarkSpan-Signature: t="), std::string::npos) << got[0].raw;
  EXPECT_EQ(got[0].raw.find("X-Hop"), std::string::npos) << got[0].raw;
  EXPECT_EQ(got[0].raw.find("Keep-Alive"), std::string::npos) << got[0].raw;
  // The Host is the application's own, once: the receiver's names another server.
  const std::string appHost = app.baseURL().substr(std::string("http://").size());
  EXPECT_NE(got[0].raw.find("\r\nHost: " + appHost + "\r\n"), std::string::npos) << got[0].raw;
  EXPECT_EQ(got[0].raw.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << got[0].raw;

  Listener nowhere(cli, {"--secret", secret, "--forward-to", testsupport::closedPortURL()});
  EXPECT_EQ(postRaw(nowhere.port(), signedRequest(secret, body)), "HTTP/1.1 502 Bad Gateway");
  EXPECT_EQ(l.interrupt().exitCode, 0);
  EXPECT_EQ(nowhere.interrupt().exitCode, 0);
}

// The application's own answer is the gateway's, a 5xx included (the gateway retries those as
// the application meant); only an application that cannot be reached, or that drops the
// delivery without an answer, is 502. A dropped delivery is not posted again: the application
// may have acted on it, and the gateway's retry brings it once more anyway.
TEST(Listen, TheApplicationsAnswerIsPassedOnAndADroppedDeliveryIsNotResent) {
  testsupport::RawServer app([](const testsupport::RawServer::Request& r) {
    if (r.raw.find("evt_drop") != std::string::npos) return testsupport::RawServer::Reply{"", true};
    if (r.raw.find("evt_busy") != std::string::npos) {
      return testsupport::RawServer::answer(503, "busy", {{"Retry-After", "7"}});
    }
    return testsupport::RawServer::answer(200, "");
  });
  testsupport::Cli cli("");
  const std::string secret = "whs_passing_on";
  Listener l(cli, {"--secret", secret, "--forward-to", app.baseURL() + "/app", "-o", "json"});
  auto event = [](const std::string& id) {
    return R"({"id":")" + id + R"(","type":"test.event","created":1,"data":{}})";
  };
  struct Step {
    std::string event;
    std::string status;
    int forwardStatus;  // 0: none
    std::size_t requestsSoFar;
  };
  // In turn on the forwarder's one connection: the drop comes after an answered delivery, where
  // an HTTP client would silently send it again on a new connection.
  const std::vector<Step> steps = {
      {"evt_ok", "HTTP/1.1 200 OK", 200, 1},
      {"evt_busy", "HTTP/1.1 503 Service Unavailable", 503, 2},
      {"evt_ok2", "HTTP/1.1 200 OK", 200, 3},
      {"evt_drop", "HTTP/1.1 502 Bad Gateway", 0, 4},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(postRaw(l.port(), signedRequest(secret, event(step.event))), step.status)
        << step.event;
    json line = l.next();
    EXPECT_EQ(line["event_id"], step.event) << line.dump();
    EXPECT_EQ(line.value("forward_status", 0), step.forwardStatus) << line.dump();
    EXPECT_EQ(app.requests().size(), step.requestsSoFar) << step.event;
  }
  EXPECT_EQ(l.interrupt().exitCode, 0);
}

// A delivery that cannot be kept is answered 500 before the application sees it: the
// gateway's retry then brings it to the application once, and kept.
TEST(Listen, ADeliveryThatCannotBeKeptIsAnswered500AndNotPassedOn) {
  testsupport::RawServer app([](const testsupport::RawServer::Request&) {
    return testsupport::RawServer::answer(200, "");
  });
  testsupport::Cli cli("");
  testsupport::TempDir dir;
  const std::string captures = dir.path() + "/captures";
  const std::string secret = "whs_keeping";
  Listener l(cli,
             {"--secret", secret, "--save", captures, "--forward-to", app.baseURL(), "-o", "json"});
  // The folder turns into a file under the listener's feet.
  std::filesystem::remove(captures);
  std::ofstream(captures) << "not a folder";
  const std::string body = R"({"id":"evt_kept","type":"test.event","created":1,"data":{}})";
  EXPECT_EQ(postRaw(l.port(), signedRequest(secret, body)), "HTTP/1.1 500 Internal Server Error");
  json line = l.next();
  EXPECT_EQ(line["status"], 500) << line.dump();
  EXPECT_EQ(line["verified"], true);
  EXPECT_TRUE(line["error"].get<std::string>().starts_with("save: ")) << line.dump();
  EXPECT_TRUE(app.requests().empty());
  EXPECT_EQ(l.interrupt().exitCode, 0);
}

// An event's id and type are the sender's words: escaped on the terminal, and never a part of
// a capture's path that could leave the folder.
TEST(Listen, OutsideTextReachesNeitherTheTerminalNorAPathRaw) {
  testsupport::Cli cli("");
  testsupport::TempDir dir;
  const std::string secret = "whs_hostile";
  Listener l(cli, {"--secret", secret, "--save", dir.path()});
  const std::string body =
      R"({"id":"../../evil\u001b[2J","type":"test.event\u001b]0;owned\u0007","created":1,"data":{}})";
  EXPECT_EQ(postRaw(l.port(), signedRequest(secret, body)), "HTTP/1.1 200 OK");
  l.line();  // the header
  const std::string line = l.line();
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_NE(line.find("\\x1b"), std::string::npos) << line;
  EXPECT_NE(line.find("verified"), std::string::npos) << line;

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]+-[0-9]+-[0-9]+-[A-Za-z0-9_-]+\\.json")))
      << names[0];
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()).parent_path() / "evil"));
  EXPECT_EQ(l.interrupt().exitCode, 0);
}

// Idle and slow connections cost the listener a descriptor each, not a worker: many more of
// them than it has workers and queue are held open, and deliveries are still answered, on
// fresh connections and one after another on a kept one.
TEST(Listen, IdleAndSlowSocketsHoldNoDeliveryUp) {
  testsupport::Cli cli("");
  const std::string secret = "whs_crowded";
  Listener l(cli, {"--secret", secret, "-q"});
  std::vector<testsupport::WireClient> crowd;
  for (int i = 0; i < 90; ++i) {
    auto& c = crowd.emplace_back(l.port());
    ASSERT_TRUE(c.connected());
    if (i % 3 == 1) c.send("POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: a");
    if (i % 3 == 2) {
      c.send("POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 500\r\n\r\n{");
    }
  }
  auto body = [](int i) {
    return R"({"id":"evt_)" + std::to_string(i) + R"(","type":"test.event","created":1})";
  };
  EXPECT_EQ(postRaw(l.port(), signedRequest(secret, body(1))), "HTTP/1.1 200 OK");
  EXPECT_EQ(l.line(), "evt_1");
  testsupport::WireClient kept(l.port());
  for (int i = 2; i <= 4; ++i) {
    ASSERT_TRUE(kept.send(signedRequest(secret, body(i)))) << i;
    auto answer = kept.next(20s);
    ASSERT_TRUE(answer.has_value()) << i;
    EXPECT_EQ(testsupport::WireClient::statusLine(*answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(answer->find("Connection: close"), std::string::npos) << *answer;
    EXPECT_EQ(l.line(), "evt_" + std::to_string(i));
  }
  RunResult end = l.interrupt();
  EXPECT_EQ(end.exitCode, 0) << end.err;
}

// The local gateway's deliveries, too, get through a crowd of idle sockets larger than the
// listener's workers and queue once were: the delivery is delivered, not left retrying.
TEST(Listen, AGatewaysDeliveryGetsThroughIdleSockets) {
  Local h;
  auto [id, secret] = h.endpoint();
  Listener l(h.cli, {"--secret", secret, "-o", "json"});
  std::vector<testsupport::WireClient> crowd;
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(crowd.emplace_back(l.port()).connected());
  h.pointAt(id, l.url() + "/hook");
  ASSERT_EQ(h.run({"webhooks", "test", id}).exitCode, 0);
  json line = l.next();
  EXPECT_EQ(line["status"], 200) << line.dump();
  json list = testsupport::waitUntil(
      [&] {
        return h.runJSON({"webhooks", "deliveries", "list", id});
      },
      [](const json& got) { return !got.empty() && got[0]["status"] == "delivered"; });
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["status"], "delivered");
  EXPECT_EQ(l.interrupt().exitCode, 0);
}

// Anyone who reaches the port can post, so only what the secret proves is kept, unless asked;
// and then within a bound, however the capture grows when its control bytes are escaped.
TEST(Listen, OnlyVerifiedDeliveriesAreKeptUnlessAskedFor) {
  testsupport::Cli cli("");
  const std::string secret = "whs_keeping_few";
  const std::string good = R"({"id":"evt_kept","type":"test.event","created":1,"data":{}})";
  auto files = [](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    testsupport::TempDir dir;
    Listener l(cli, {"--secret", secret, "--save", dir.path(), "-o", "json"});
    EXPECT_EQ(postRaw(l.port(), signedRequest("whs_not_it", good)), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(l.next().count("saved"), 0u);
    EXPECT_EQ(postRaw(l.port(), signedRequest(secret, good)), "HTTP/1.1 200 OK");
    EXPECT_EQ(l.next().count("saved"), 1u);
    auto names = files(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with("-evt_kept.json")) << names[0];
    EXPECT_EQ(l.interrupt().exitCode, 0);
  }
  {
    // 1 MiB of control bytes is a capture of 6 MiB: eleven of them pass the 64 MiB bound.
    testsupport::TempDir dir;
    Listener l(cli, {"--secret", secret, "--save", dir.path(), "--save-unverified", "-o", "json"});
    const std::string unsigned1MiB =
        "POST /hook HTTP/1.1\r\nHost: h\r\nContent-Length: 1048576\r\n\r\n" +
        std::string(1 << 20, '\x01');
    int kept = 0;
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(postRaw(l.port(), unsigned1MiB), "HTTP/1.1 400 Bad Request") << i;
      kept += static_cast<int>(l.next().count("saved"));
    }
    EXPECT_EQ(kept, 10);
    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) bytes += e.file_size();
    EXPECT_LE(bytes, std::uintmax_t{64} << 20);
    EXPECT_EQ(postRaw(l.port(), signedRequest(secret, good)), "HTTP/1.1 200 OK");
    EXPECT_EQ(l.next().count("saved"), 1u) << "the bound is the unverified ones' alone";
    RunResult end = l.interrupt();
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_NE(end.err.find("not saved: the unverified captures of this run reached 64 MiB"),
              std::string::npos)
        << end.err;
  }
  auto alone = cli.run({"webhooks", "listen", "--secret", secret, "--save-unverified"});
  EXPECT_EQ(alone.exitCode, 2) << alone.err;
  EXPECT_NE(alone.err.find("--save-unverified is only used with --save"), std::string::npos);
}

// As ssh refuses such a folder: whoever else owns it or may write to it could read the
// captures or plant links where they are written. The folder is left as it was.
TEST(Listen, ASaveFolderOfAnotherUserOrOpenToOthersIsRefused) {
  testsupport::Cli cli("");
  struct Case {
    std::string name;
    unsigned mode;
    bool otherOwner;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"writable by all", 0777, false, "other users may write to the folder"},
      {"writable by the group", 0770, false, "other users may write to the folder"},
      {"shared with the sticky bit", 01777, false, "other users may write to the folder"},
      {"of another user", 0700, true, "the folder belongs to another user"},
  };
  for (const auto& c : cases) {
    if (c.otherOwner && ::geteuid() != 0) continue;  // only root can give a folder away
    testsupport::TempDir dir;
    const std::string save = dir.path() + "/captures";
    ASSERT_EQ(::mkdir(save.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(save.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(save.c_str(), 65534, 65534), 0);
    }
    auto r = cli.run({"webhooks", "listen", "--secret", "whs_x", "--save", save});
    EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("Listening on"), std::string::npos) << c.name;
    EXPECT_EQ(modeOf(save), c.mode & 07777) << c.name;
  }
}

TEST(Listen, RequestsItWillNotReadAreRefusedAndShown) {
  testsupport::Cli cli("");
  const std::string secret = "whs_limits";
  Listener l(cli, {"--secret", secret, "--max-body", "64", "-o", "json"});
  const std::string big = R"({"id":"evt_big","type":"test.event","created":1,"data":{"pad":")" +
                          std::string(64, 'x') + R"("}})";
  EXPECT_EQ(postRaw(l.port(), signedRequest(secret, big)), "HTTP/1.1 413 Content Too Large");
  EXPECT_EQ(l.next()["status"], 413);
  EXPECT_EQ(postRaw(l.port(),
                    "POST /hook HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                    "\r\n1\r\na\r\n0\r\n\r\n"),
            "HTTP/1.1 411 Length Required");
  EXPECT_EQ(l.next()["status"], 411);
  EXPECT_EQ(postRaw(l.port(), "GET /hook HTTP/1.1\r\nHost: h\r\n\r\n"),
            "HTTP/1.1 405 Method Not Allowed");
  json line = l.next();
  EXPECT_EQ(line["status"], 405);
  EXPECT_EQ(line["verified"], false);
  EXPECT_EQ(l.interrupt().exitCode, 0);
}

TEST(Listen, TheSecretComesFromTheFlagAFileOrTheEnvironment) {
  testsupport::Cli cli("");
  auto none = cli.run({"webhooks", "listen"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("set LARKSPAN_WEBHOOK_SECRET, or pass --secret-file or --secret"),
            std::string::npos)
      << none.err;
  auto both = cli.run({"webhooks", "listen", "--secret", "s", "--secret-file", "/dev/null"});
  EXPECT_EQ(both.exitCode, 2) << both.err;
  auto device = cli.run({"webhooks", "listen", "--secret-file", "/dev/zero"});
  EXPECT_EQ(device.exitCode, 1) << device.err;
  EXPECT_NE(device.err.find("/dev/zero: not a regular file"), std::string::npos) << device.err;
  {
    // Out of the process list: the file's secret (its final newline aside) verifies.
    testsupport::TempDir dir;
    const std::string file = dir.path() + "/whs";
    const std::string fromFile = "whs_from_a_file";
    std::ofstream(file) << fromFile << "\n";
    cli.opts.env["LARKSPAN_WEBHOOK_SECRET"] = "whs_not_this_one";
    Listener l(cli, {"--secret-file", file, "-q"});
    const std::string body = R"({"id":"evt_file","type":"test.event","created":1,"data":{}})";
    EXPECT_EQ(postRaw(l.port(), signedRequest(fromFile, body)), "HTTP/1.1 200 OK");
    EXPECT_EQ(l.line(), "evt_file");
    RunResult end = l.interrupt();
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(end.err.find(fromFile), std::string::npos);
  }
  auto yaml = cli.run({"webhooks", "listen", "--secret", "s", "-o", "yaml"});
  EXPECT_EQ(yaml.exitCode, 2) << yaml.err;

  const std::string secret = "whs_from_the_environment";
  cli.opts.env["LARKSPAN_WEBHOOK_SECRET"] = secret;
  Listener l(cli, {"-q"});
  const std::string body = R"({"id":"evt_env","type":"test.event","created":1,"data":{}})";
  EXPECT_EQ(postRaw(l.port(), signedRequest(secret, body)), "HTTP/1.1 200 OK");
  EXPECT_EQ(l.line(), "evt_env");
  RunResult end = l.interrupt();
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_EQ(end.err.find(secret), std::string::npos);
}

}  // namespace
