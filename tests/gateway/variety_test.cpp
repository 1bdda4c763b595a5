// The range of the contract the gateway answers in: every form it may take shows up, each
// answer means what the tidy gateway's answer means, and a seed gives the same bytes on every
// run.
#include <regex>
#include <set>

#include "gateway/framework/envelope.hpp"
#include "inbox_fixture.hpp"
#include "support/wire_time.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A second gateway beside the fixture's, at the same time and with the same seed data.
class Beside {
 public:
  // The configure callback runs after the shared defaults and before the gateway is built, so it
  // can override any of them. A failed start is recorded as a test failure without throwing, and
  // the client is built either way.
  explicit Beside(const std::function<void(gateway::Options&)>& configure) {
    gateway::Options options;
    options.apiKey = kKey;
    options.operatorKey = kOperatorKey;
    options.seed = "demo";
    options.clock = [] { return std::chrono::system_clock::time_point(kNow); };
    configure(options);
    gateway_ = std::make_unique<gateway::Gateway>(options);
    auto started = gateway_->start();
    if (!started) ADD_FAILURE() << started.error();
    client_ = std::make_unique<httplib::Client>(gateway_->baseURL());
    client_->set_keep_alive(true);
    // Probe paths arrive already percent-encoded; encoding them again would turn %FF into %25FF,
    // and the gateway would see a different id.
    client_->set_url_encode(false);
  }
  httplib::Client& client() { return *client_; }

 private:
  std::unique_ptr<gateway::Gateway> gateway_;
  std::unique_ptr<httplib::Client> client_;
};

// An empty key sends no Authorization header at all, which is how the unauthenticated probes are
// made. A transport error fails the test and returns a default Answer, so callers need no check of
// their own.
Answer fetch(httplib::Client& client, const std::string& path, const std::string& key = kKey) {
  httplib::Headers headers;
  if (!key.empty()) headers.emplace("Authorization", "Bearer " + key);
  httplib::Result result = client.Get(path, headers);
  Answer answer;
  if (!result) {
    ADD_FAILURE() << path << ": " << httplib::to_string(result.error());
    return answer;
  }
  answer.status = result->status;
  answer.headers = result->headers;
  answer.body = result->body;
  // With exceptions off, a body that is not JSON becomes a discarded value instead of throwing;
  // status and raw body stay available to the caller.
  answer.json = json::parse(answer.body, nullptr, false);
  return answer;
}

// Every page of a list, following next_cursor from the first.
std::vector<Answer> pagesOf(httplib::Client& client, const std::string& path) {
  std::vector<Answer> pages;
  std::string cursor;
  // The bound keeps a gateway that never stops handing out cursors from hanging the test. The path
  // must already carry a query, because the cursor is appended with "&".
  for (int page = 0; page < 1000; ++page) {
    pages.push_back(fetch(client, cursor.empty() ? path : path + "&cursor=" + cursor));
    const json& got = pages.back().json;
    // An answer without data, such as an error, or one without next_cursor yields an empty cursor
    // and ends the walk. That last page is still part of the result.
    cursor = got.is_object() && got.contains("data") ? got["data"].value("next_cursor", "") : "";
    if (cursor.empty()) break;
  }
  return pages;
}

// Requests of every kind, answered and refused, with the key they are sent with.
std::vector<std::pair<std::string, std::string>> probes() {
  // The order is fixed, so the answers of two gateways can be compared pair by pair or index by
  // index.
  std::vector<std::pair<std::string, std::string>> out = {
      {"/v1/ping", ""},
      {threadPath(kOpenThread) + "?include_test=true", kKey},
      {threadPath("ig#123#4242"), kKey},
      {threadPath("ig#123#789"), kKey},
      {threadPath("fb#104000000000002#7000000000000002"), kKey},
      {threadPath(kLongThread) + "?limit=7", kKey},
      {"/v1/conversations?limit=3&tenant=harbor", kOperatorKey},
      {"/v1/messages/none", kKey},
      {"/v1/messages?limit=0", kKey},
      {"/v1/messages?direction=up", kKey},
      {"/v1/messages?cursor=not-a-cursor", kKey},
      {"/v1/conversations/none", kKey},
      {"/v1/conversations", kOperatorKey},
      {"/v1/conversations?tenant=harbor", kKey},
      {"/v1/messages", ""},
      {"/v1/nowhere", kKey},
      // Bytes that are not UTF-8, echoed into the error message.
      {"/v1/messages/%FF%FEx%C3", kKey},
  };
  for (const char* id :
       {"mid.demo-html", "mid.demo-emoji", "mid.demo-controls", "mid.demo-separators",
        "mid.demo-rtl", "mid.demo-combining", "mid.demo-456-02", "mid.demo-story-expired",
        "mid.demo-no-url", "mid.demo-human-agent", "mid.demo-multiline", "aWdf/ZAG1+faWQ="}) {
    // The last id holds a "/" and a "+", so it has to be escaped to stay a single path segment.
    out.emplace_back("/v1/messages/" + escapeSegment(id), kKey);
  }
  return out;
}

const std::string kFeed = "/v1/messages?limit=100&include_test=true";
const std::string kInbox = "/v1/conversations?limit=100";

// What an answer means: its contract view, without the cursors (sealed with a key of each
// run) and with an empty error detail the same as none.
json meaning(const Answer& answer) {
  // Works on a copy, so the answer's own json keeps its cursor and detail.
  json view = answer.json;
  if (view.contains("data") && view["data"].is_object()) view["data"].erase("next_cursor");
  // The default "x" makes a missing detail count as non-empty, so only a detail that is present
  // and empty is erased.
  if (view.contains("error") && view["error"].value("detail", "x").empty()) {
    view["error"].erase("detail");
  }
  return contractView(view);
}

// Visits every string value and object of a document in the order written.
void visit(const ordered_json& value, const std::function<void(const ordered_json&)>& each) {
  each(value);
  if (value.is_structured()) {
    for (const ordered_json& member : value) visit(member, each);
  }
}

// The order here matters: the tidy gateway's messages must list exactly these members in this
// sequence, and the varied ones are measured against it.
const std::vector<std::string> kMessageMembers = {"id",          "direction", "text",
                                                  "sent_at",     "sent_via",  "actor_id",
                                                  "attachments", "reply_to",  "reactions"};
// Members that a varied answer may leave out or write as null; both forms have to turn up in the
// range test.
const std::set<std::string> kOptionalMessageMembers = {"text", "sent_via", "actor_id", "reply_to"};

// Messages are recognized by shape, wherever they are nested in an answer.
bool isMessage(const ordered_json& value) {
  return value.is_object() && value.contains("direction") && value.contains("id");
}

// The known members of a record in the order written.
std::vector<std::string> knownMembers(const ordered_json& record) {
  std::vector<std::string> names;
  for (const auto& [name, member] : record.items()) {
    if (!name.starts_with("x_")) names.push_back(name);
  }
  return names;
}

TEST_F(InboxTest, VariedAnswersMeanWhatTidyOnesSay) {
  Beside tidy([](gateway::Options& options) { options.tidy = true; });
  std::vector<Answer> varied;
  // Status and meaning are compared separately, because meaning() looks at the body alone. Both
  // raw bodies are printed on a mismatch, since the reduced views hide how they were written.
  auto compare = [&](const Answer& mine, const Answer& theirs) {
    EXPECT_EQ(mine.status, theirs.status);
    EXPECT_EQ(meaning(mine), meaning(theirs)) << mine.body << "\n" << theirs.body;
    varied.push_back(mine);
  };
  for (const auto& [path, key] : probes()) {
    SCOPED_TRACE(path);
    compare(fetch(*client_, path, key), fetch(tidy.client(), path, key));
  }
  for (const std::string& list : {kFeed, kInbox}) {
    SCOPED_TRACE(list);
    std::vector<Answer> mine = pagesOf(*client_, list);
    std::vector<Answer> theirs = pagesOf(tidy.client(), list);
    // This has to be fatal: the loop below indexes both lists by the same counter.
    ASSERT_EQ(mine.size(), theirs.size());
    for (std::size_t i = 0; i < mine.size(); ++i) compare(mine[i], theirs[i]);
  }

  // What the tidy gateway writes is the plainest form.
  for (const std::string& list : {kFeed, kInbox}) {
    for (const Answer& page : pagesOf(tidy.client(), list)) {
      EXPECT_FALSE(page.headers.contains("X-Correlation-Id"));
      EXPECT_FALSE(std::regex_search(page.body, std::regex(R"(\\u(?!00[01][0-9a-f]))")))
          << "only control characters are escaped";
      visit(ordered_json::parse(page.body), [](const ordered_json& value) {
        // Only strings that parse as a time are held to the plain form: whole seconds and a Z, so
        // 2024-05-01T10:00:00Z passes and 2024-05-01T10:00:00.5Z does not.
        if (value.is_string() && testsupport::parseWireTime(value.get<std::string>())) {
          EXPECT_TRUE(std::regex_match(value.get<std::string>(),
                                       std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
              << value;
        }
        if (isMessage(value)) {
          // Comparing the full list checks order and presence together: an optional member without
          // a value must still be written.
          EXPECT_EQ(knownMembers(value), kMessageMembers) << value;
        }
        if (value.is_object()) {
          for (const auto& [name, member] : value.items()) EXPECT_FALSE(name.starts_with("x_"));
        }
      });
    }
  }
}

TEST_F(InboxTest, VariedAnswersUseTheWholeRange) {
  std::vector<Answer> answers;
  for (const auto& [path, key] : probes()) answers.push_back(fetch(*client_, path, key));
  for (const std::string& list : {kFeed, kInbox}) {
    for (Answer& page : pagesOf(*client_, list)) answers.push_back(std::move(page));
  }

  std::set<std::size_t> fractionDigits;
  std::set<char> offsets;
  std::set<std::string> seen;
  // Each label is added once, however often its form occurs. The sets are compared whole at the
  // end, so a form that never occurred shows up as a missing label.
  auto saw = [&](bool condition, const char* what) {
    if (condition) seen.insert(what);
  };
  for (const Answer& answer : answers) {
    const std::string& body = answer.body;
    saw(body.find('<') != std::string::npos, "a raw <");
    saw(std::regex_search(body, std::regex(R"(\\u003[cC])")), "an escaped <");
    saw(std::regex_search(body, std::regex(R"(\\u[dD][89abAB][0-9a-fA-F]{2}\\u[dD][c-fC-F])")),
        "a surrogate pair");
    saw(body.find("\\/") != std::string::npos, "an escaped /");
    saw(std::regex_search(body, std::regex(R"(\\u[0-9A-Fa-f]{0,3}[A-F])")), "upper-case hex");
    // These three bytes are U+2028 in UTF-8, written directly instead of as an escape.
    saw(body.find("\xe2\x80\xa8") != std::string::npos, "a raw U+2028");
    bool correlation = answer.headers.contains("X-Correlation-Id");
    bool request = answer.headers.contains("X-Request-Id");
    saw(correlation && !request, "the request id in X-Correlation-Id only");
    saw(!correlation && request, "the request id in X-Request-Id only");
    saw(correlation && request, "the request id in both headers");
    if (answer.json.contains("error")) {
      const json& error = answer.json["error"];
      saw(!error.contains("detail"), "an error without detail");
      // The two defaults differ so that a missing detail counts for neither line: "x" is not empty
      // here, and "" is empty in the next.
      saw(error.value("detail", "x").empty(), "an error with an empty detail");
      saw(!error.value("detail", "").empty(), "an error with a detail");
    }
    // Only the first member is looked at: data or error opening the body means it was written
    // ahead of the rest of the envelope.
    saw(body.starts_with(R"({"data")") || body.starts_with(R"({"error")"), "the envelope reversed");

    visit(ordered_json::parse(body), [&](const ordered_json& value) {
      if (value.is_string()) {
        std::smatch form;
        std::string text = value.get<std::string>();
        if (testsupport::parseWireTime(text) &&
            std::regex_match(text, form, std::regex(R"(.{19}(\.\d+)?(Z|[+-]\d\d:\d\d))"))) {
          // The 19 leading characters are the date and time down to seconds. The first group
          // includes its dot, so ".250" has length 4 and counts as 3 digits; an unmatched group
          // counts as 0. The regex results point into text, which must stay alive until here.
          fractionDigits.insert(form[1].length() == 0 ? 0 : form[1].length() - 1);
          offsets.insert(form[2].str()[0]);
        }
      }
      // This leaves only the callback; visit() still descends into an array's elements.
      if (!value.is_object()) return;
      for (const auto& [name, member] : value.items())
        saw(name.starts_with("x_"), "an added member");
      if (!isMessage(value)) return;
      std::vector<std::string> names = knownMembers(value);
      std::vector<std::string> declared;
      // The expected order is built from the members actually present, so leaving out an optional
      // one does not count as reordering.
      for (const std::string& name : kMessageMembers) {
        if (value.contains(name)) declared.push_back(name);
      }
      saw(names != declared, "a record in another order");
      for (const std::string& name : kOptionalMessageMembers) {
        saw(!value.contains(name), "an absent optional member");
        // The contains() check must come first, since indexing a const object with a missing key
        // is undefined.
        saw(value.contains(name) && value[name].is_null(), "a null optional member");
      }
    });
  }
  // Every fraction length from none to nine digits has to occur among the times, and nothing
  // longer.
  EXPECT_EQ(fractionDigits, (std::set<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(offsets, (std::set<char>{'+', '-', 'Z'}));
  EXPECT_EQ(seen, (std::set<std::string>{
                      "a raw <", "an escaped <", "a surrogate pair", "an escaped /",
                      "upper-case hex", "a raw U+2028", "the request id in X-Correlation-Id only",
                      "the request id in X-Request-Id only", "the request id in both headers",
                      "an error without detail", "an error with an empty detail",
                      "an error with a detail", "the envelope reversed", "an added member",
                      "a record in another order", "an absent optional member",
                      "a null optional member"}));
}

TEST_F(InboxTest, ASeedGivesTheSameBytesOnEveryRun) {
  // Cursors are sealed with a key of each run; everything else must match byte for byte.
  auto sameRun = [](std::string body) {
    // The whole cursor value is blanked but the member stays, so its position in the body is still
    // compared.
    return std::regex_replace(body, std::regex(R"("next_cursor":"[^"]*")"), R"("next_cursor":"")");
  };
  // Yields two entries for each probe, the header flags (such as "10" for X-Request-Id alone) and
  // the body, then one entry for each feed page.
  auto bodies = [&](httplib::Client& client) {
    std::vector<std::string> out;
    for (const auto& [path, key] : probes()) {
      Answer answer = fetch(client, path, key);
      out.push_back(std::to_string(answer.headers.contains("X-Request-Id")) +
                    std::to_string(answer.headers.contains("X-Correlation-Id")));
      out.push_back(sameRun(answer.body));
    }
    for (const Answer& page : pagesOf(client, kFeed)) out.push_back(sameRun(page.body));
    return out;
  };
  // Configured with no overrides, so it must reproduce the fixture's output, while the next
  // gateway differs from this one in varietySeed alone.
  Beside again([](gateway::Options&) {});
  Beside otherSeed([](gateway::Options& options) { options.varietySeed = 2; });
  std::vector<std::string> mine = bodies(*client_);
  EXPECT_EQ(mine, bodies(again.client()));
  std::vector<std::string> other = bodies(otherSeed.client());
  ASSERT_EQ(mine.size(), other.size());
  std::size_t differing = 0;
  // Entries are compared by position, which relies on the equal sizes asserted above. More than
  // half must differ, header flags included, so a seed that alters only a few answers fails.
  for (std::size_t i = 0; i < mine.size(); ++i) differing += mine[i] != other[i] ? 1 : 0;
  EXPECT_GT(differing, mine.size() / 2) << "another seed, other forms";
}

// Routes that build their data as a tree get the same variety, and keep its meaning.
TEST(VarietyOfTrees, DataBuiltAsATreeMeansTheSame) {
  const json data = json::parse(R"({"name": "a <b> & \u2028 \ud83d\ude00 'c' /d", "count": 42,
    "big": 18446744073709551615, "ratio": 0.25, "none": null, "flags": [true, false],
    "nested": {"list": [{"id": "x"}, {"id": "y", "deep": [[], {}]}], "empty": ""}})");
  std::set<std::string> forms;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    // The key stays the same for all twenty seeds, so the seed alone accounts for differing forms.
    std::string text = gateway::envelopeText(gateway::ok(data), gateway::Variety(seed),
                                             gateway::Variety::keyOf("r"));
    json parsed = json::parse(text, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << text;
    EXPECT_EQ(parsed["ok"], true);
    json kept = parsed["data"];
    // Added members aside, every member and value is the tree's own (nulls included).
    std::function<void(json&)> strip = [&](json& value) {
      if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
          // Erasing invalidates the iterator, so the loop continues from the one erase() returns.
          it = it.key().starts_with("x_") ? value.erase(it) : std::next(it);
        }
      }
      if (value.is_structured()) {
        for (json& member : value) strip(member);
      }
    };
    strip(kept);
    // Compared as text: nlohmann-json finds -1 equal to 2^64 - 1.
    EXPECT_EQ(kept.dump(), data.dump()) << text;
    // Collected over all seeds: each form has to appear in at least one of the texts, not in every
    // one.
    if (text.find("\\u") != std::string::npos) forms.insert("escaped");
    if (text.find("\"x_") != std::string::npos) forms.insert("added");
  }
  EXPECT_EQ(forms, (std::set<std::string>{"escaped", "added"}));
}

}  // namespace
}  // namespace gatewaytest
