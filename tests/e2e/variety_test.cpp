// The real binary against a gateway that uses the contract's whole range (the default): times
// with fractions and offsets, \u escapes, records with added members, in another order or
// without their optional members. Output keeps what the contract says it keeps and prints the
// rest exactly as it prints the tidy form.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"
#include "support/wire_time.hpp"
#include "support/workspace.hpp"

using nlohmann::json;
using testsupport::Gateway;
using testsupport::RunResult;

namespace {

// A fixed clock, so that two gateways (tidy and varied) answer the same records.
constexpr const char* kNow = "2025-03-14T15:09:26Z";

// Arguments go to the gateway, not to the command under test. Each test that builds a Demo gets a
// gateway with the same fixed clock, which is what lets output from two of them be compared line
// by line.
struct Demo : testsupport::Workspace {
  explicit Demo(std::vector<std::string> args = {}) : Workspace(options(std::move(args))) {}
  static Gateway::Options options(std::vector<std::string> args) {
    // The clock goes in front, so whatever a test passes, such as --tidy or a seed, follows it.
    args.insert(args.begin(), {"--now", kNow});
    return testsupport::demoGateway(std::move(args));
  }
  // What the gateway sent, as it sent it.
  json wire(const std::string& path) { return json::parse(gw.fetch(path).body)["data"]; }
};

using testsupport::lines;

// Every time in `text` as its instant in UTC to the second, the way a table shows it.
std::string timesAsTables(const std::string& text) {
  // The fraction is optional, but the zone is not: a time needs Z or a numeric offset to match.
  // 2025-03-14T17:09:26+02:00 matches and stands for 15:09:26 UTC, while a bare date is left as it
  // is.
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))");
  std::string out;
  auto at = std::sregex_iterator(text.begin(), text.end(), kTime);
  std::size_t done = 0;
  for (; at != std::sregex_iterator(); ++at) {
    // `done` is the end of the previous match, so this copies just the text between two times.
    out.append(text, done, static_cast<std::size_t>(at->position()) - done);
    out += testsupport::utcSeconds(at->str());
    done = static_cast<std::size_t>(at->position() + at->length());
  }
  // Adds what follows the last time. With no match `done` is still 0 and the text comes back
  // whole.
  return out + text.substr(done);
}

// Cursors are sealed with a key of each gateway run; they are left out of comparisons.
std::string withoutCursors(const std::string& out) {
  // The optional quotes let one pattern fit both JSON and YAML. Group 1 keeps the label and any
  // opening quote, and the closing quote is outside the character set, so it stays too. An
  // unquoted null is removed as well, but in JSON it leaves no quotes behind, so a page with a
  // cursor still differs from one without.
  return std::regex_replace(out, std::regex(R"((next_cursor"?: "?)[A-Za-z0-9_-]+)"), "$1");
}

// The gateway's own reply is the reference. JSON and YAML must repeat each time character for
// character, while tables must show the same instant as utcSeconds gives it.
TEST(Variety, TimesKeepTheirFormInJsonAndYamlAndShowInUtcInTables) {
  Demo in;
  std::map<std::string, std::string> sentAt;  // by message id, as the gateway wrote it
  // The map sorts by id, so the order of the reply is kept here. The YAML times below are
  // collected without their ids and can only be paired by position.
  std::vector<std::string> order;
  std::set<std::string> forms;
  // The limit and include_test match the flags of the commands below; otherwise the counts would
  // not agree.
  json wireMessages = in.wire("/v1/messages?limit=100&include_test=true")["messages"];
  for (const json& m : wireMessages) {
    std::string text = m["sent_at"];
    sentAt[m["id"]] = text;
    order.push_back(m["id"]);
    if (text.find('.') != std::string::npos) forms.insert("a fraction");
    // An offset such as +02:00 is six characters long, so the sixth from the end is its sign.
    forms.insert(text.ends_with('Z') ? "Z" : text.substr(text.size() - 6, 1));
  }
  // All four forms must occur in the data, or the comparisons below would pass without having
  // tried them.
  ASSERT_EQ(forms, (std::set<std::string>{"a fraction", "Z", "+", "-"})) << "the gateway is tidy";

  RunResult asJson = in.run({"messages", "list", "--limit", "100", "--include-test", "-o", "json"});
  ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
  json items = json::parse(asJson.out)["items"];
  ASSERT_EQ(items.size(), order.size());
  // Compared as strings, not as instants: the same moment written with another offset fails. An id
  // the gateway did not send looks up an empty string and fails too.
  for (const json& item : items) EXPECT_EQ(item["sent_at"], sentAt[item["id"]]) << item["id"];

  RunResult asYaml = in.run({"messages", "list", "--limit", "100", "--include-test", "-o", "yaml"});
  ASSERT_EQ(asYaml.exitCode, 0) << asYaml.err;
  std::vector<std::string> yamlTimes;
  for (const std::string& line : lines(asYaml.out)) {
    std::smatch value;
    // The backreference asks for the same quote at the end as at the start, or none at both ends.
    // The four spaces fix the depth, so a sent_at nested elsewhere is not counted.
    if (std::regex_match(line, value, std::regex(R"(    sent_at: (["']?)(.*)\1)"))) {
      yamlTimes.push_back(value[2]);
    }
  }
  ASSERT_EQ(yamlTimes.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(yamlTimes[i], sentAt[order[i]]);

  RunResult table = in.run({"messages", "list", "--limit", "100", "--include-test"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  std::vector<std::string> rows = lines(table.out);
  // One row for each message and one for the header, which the loop below skips by starting at 1.
  ASSERT_EQ(rows.size(), order.size() + 1);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::smatch cells;
    // Captures the first column, the id, and the third, the time. The second is matched but not
    // kept.
    ASSERT_TRUE(std::regex_search(rows[i], cells, std::regex(R"(^(\S+) +\S+ +(\S+) )"))) << rows[i];
    EXPECT_EQ(cells[2], testsupport::utcSeconds(sentAt[cells[1]])) << rows[i];
  }

  // A thread's own times, and the window's end, in a record.
  for (const char* id : {"ig#123#456", "ig#17841400000000002#5550001", "ig#123#789"}) {
    SCOPED_TRACE(id);
    // A # in a URL would begin the fragment, so ig#123#456 is sent as ig%23123%23456.
    std::string path =
        "/v1/conversations/" + std::regex_replace(std::string(id), std::regex("#"), "%23");
    json wire = in.wire(path)["conversation"];
    json printed =
        json::parse(in.run({"conversations", "get", id, "-o", "json"}).out)["conversation"];
    RunResult record = in.run({"conversations", "get", id});
    for (const char* member : {"last_inbound_at", "last_outbound_at"}) {
      // A member that is absent and one that is null both become the empty string here. Both are
      // then expected as null in JSON and as a dash in the record.
      std::string sent = wire.contains(member) && wire[member].is_string() ? wire[member] : "";
      EXPECT_EQ(printed[member], sent.empty() ? json() : json(sent)) << member;
      std::string shown = sent.empty() ? "-" : testsupport::utcSeconds(sent);
      // Labels are padded to 25 columns: last_inbound_at has 15 characters and gets 10 spaces. The
      // line end after the value makes sure nothing follows it.
      EXPECT_NE(record.out.find(std::string(member) + std::string(25 - std::strlen(member), ' ') +
                                shown + "\n"),
                std::string::npos)
          << record.out;
    }
    const json& window = wire["window"];
    if (window.contains("expires_at") && window["expires_at"].is_string()) {
      EXPECT_EQ(printed["window"]["expires_at"], window["expires_at"]);
      // The same 25 columns, 17 for the label and 8 spaces. No line end is asked for, so text may
      // follow the time.
      EXPECT_NE(record.out.find("window_expires_at        " +
                                testsupport::utcSeconds(window["expires_at"].get<std::string>())),
                std::string::npos)
          << record.out;
    } else {
      // Unlike the two times above, which are compared with null, this member must not be there at
      // all.
      EXPECT_FALSE(printed["window"].contains("expires_at")) << "left out when absent";
    }
  }
}

// The same records from gateways that write them in different ways print alike: the escapes
// the output rules ask for in JSON, the characters themselves in tables.
TEST(Variety, HtmlSpecialCharactersAreEscapedInJsonAndRawInTables) {
  std::set<std::string> wireForms;
  for (const char* seed : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(seed);
    Demo in({"--variety-seed", seed});
    // Looks at the raw body, since parsing would turn an escaped and a plain < into the same
    // character.
    std::string wire = in.gw.fetch("/v1/messages/mid.demo-html").body;
    wireForms.insert(wire.find("<b>") != std::string::npos ? "raw" : "escaped");

    RunResult asJson = in.run({"messages", "get", "mid.demo-html", "-o", "json"});
    ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
    EXPECT_NE(asJson.out.find(R"(  "text": "Is \u003cb\u003esize M\u003c/b\u003e in stock? 5 )"
                              R"(\u003e 3 \u0026 \"quotes\" 'too' \u003c/script\u003e",)"),
              std::string::npos)
        << asJson.out;
    RunResult table = in.run({"messages", "get", "mid.demo-html"});
    EXPECT_NE(table.out.find("\ntext       Is <b>size M</b> in stock? 5 > 3 & \"quotes\" 'too' "
                             "</script>\n"),
              std::string::npos)
        << table.out;

    RunResult separators = in.run({"messages", "get", "mid.demo-separators", "-o", "json"});
    // U+2028 and U+2029 must come out as escapes in JSON, even though they are not HTML
    // characters.
    EXPECT_NE(separators.out.find(R"("text": "first line\u2028second line\u2029next paragraph")"),
              std::string::npos)
        << separators.out;
    RunResult emoji = in.run({"messages", "get", "mid.demo-emoji", "-o", "json"});
    EXPECT_NE(
        emoji.out.find("\"text\": \"👩‍👩‍👧 family order 🇫🇷 👍🏽 𝄞 fine\""),
        std::string::npos)
        << emoji.out;

    RunResult inbox = in.run({"conversations", "list", "--limit", "100"});
    // Two spaces on each side show that the name fills its cell and is not part of a longer one.
    EXPECT_NE(inbox.out.find("  Amélie <3 & Co  "), std::string::npos) << inbox.out;
    RunResult inboxJson = in.run({"conversations", "list", "--limit", "100", "-o", "json"});
    EXPECT_NE(inboxJson.out.find(R"("participant_handle": "Amélie \u003c3 \u0026 Co")"),
              std::string::npos);
  }
  // Checked after the loop because no single seed has to give both forms; the four together do.
  EXPECT_EQ(wireForms, (std::set<std::string>{"raw", "escaped"}))
      << "the seeds write the text both ways";
}

TEST(Variety, RecordsInAnyFormPrintAsTidyOnesDo) {
  // Each command needs at least three words, because the trace below reads the first three. The
  // ping command has exactly that many.
  const std::vector<std::vector<std::string>> commands = {
      {"messages", "list", "--limit", "100", "--include-test"},
      {"messages", "list", "--limit", "100", "-q"},
      {"messages", "list", "--limit", "100", "--include-test", "-o", "json"},
      {"messages", "list", "--limit", "100", "-o", "yaml"},
      {"conversations", "list", "--limit", "100"},
      {"conversations", "list", "--limit", "100", "-o", "json"},
      {"conversations", "list", "--limit", "100", "-o", "yaml"},
      {"conversations", "get", "ig#123#456", "--include-test"},
      {"conversations", "get", "ig#123#4242", "-o", "json"},
      {"conversations", "get", "ig#17841400000000002#5550001", "-o", "yaml"},
      {"conversations", "get", "fb#104000000000002#7000000000000002"},
      {"messages", "get", "mid.demo-456-02"},
      {"messages", "get", "mid.demo-story-expired", "-o", "json"},
      {"messages", "get", "mid.demo-two-attachments", "-o", "yaml"},
      {"messages", "get", "mid.demo-no-url"},
      {"messages", "get", "mid.demo-human-agent", "-o", "json"},
      {"ping", "-o", "json"},
  };
  // Runs once, before any seed, and gives the expected output that both varied gateways are held
  // to.
  Demo tidy({"--tidy"});
  std::vector<std::string> expected;
  for (const auto& args : commands) {
    RunResult r = tidy.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Times are not converted here, so the comparison relies on the tidy gateway writing them as
    // utcSeconds does.
    expected.push_back(withoutCursors(r.out));
  }
  for (const char* seed : {"1", "2"}) {
    SCOPED_TRACE(seed);
    Demo varied({"--variety-seed", seed});
    std::string page = varied.gw.fetch("/v1/messages?limit=100").body;
    // These checks make sure the seed really varies the records. An id after a comma is not the
    // first member of its object, which shows another order.
    ASSERT_NE(page.find("\"x_"), std::string::npos) << "no added member";
    ASSERT_NE(page.find(",\"id\":"), std::string::npos) << "no record in another order";
    std::size_t withSentVia = 0;
    // Each search starts one past the last hit; from the same position it would find that hit
    // again and never end.
    for (std::size_t at = 0; (at = page.find("\"sent_via\"", at)) != std::string::npos; ++at) {
      ++withSentVia;
    }
    ASSERT_LT(withSentVia, 100u) << "no record without an optional member";
    for (std::size_t i = 0; i < commands.size(); ++i) {
      SCOPED_TRACE(commands[i][0] + " " + commands[i][1] + " " + commands[i][2]);
      RunResult r = varied.run(commands[i]);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // Times keep their own form in JSON and YAML; as instants they are the tidy ones.
      std::vector<std::string> got = lines(timesAsTables(withoutCursors(r.out)));
      std::vector<std::string> want = lines(expected[i]);
      // Must stop the test on a mismatch, since the loop below indexes both lists by the same
      // number.
      ASSERT_EQ(got.size(), want.size()) << r.out;
      for (std::size_t n = 0; n < got.size(); ++n) ASSERT_EQ(got[n], want[n]) << "line " << n;
    }
  }
}

TEST(Variety, AFilteredWalkKeepsEveryFilterOnEveryPage) {
  Demo in;
  const std::string thread = "ig#123#456";
  // flags[1] has to be the direction's value: the trace and the query check below both read it by
  // position.
  struct Walk {
    std::vector<std::string> flags;
    std::vector<std::string> ids;
  };
  const Walk walks[] = {
      {{"--direction", "outbound", "--include-test", "--limit", "1"},
       {"mid.demo-test-scope", "mid.demo-456-02"}},
      {{"--direction", "inbound", "--include-test", "--limit", "2"},
       {"mid.demo-multiline", "mid.demo-long-text", "mid.demo-no-url", "mid.demo-two-attachments",
        "mid.demo-media-only", "aWdf/ZAG1+faWQ=", "mid.demo-456-01"}},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.flags[1]);
    // Drops the requests of the previous walk, which carried another direction and would fail the
    // checks below.
    in.gw.clearRequests();
    std::vector<std::string> args = {"messages", "list", "--all", "--conversation", thread, "-q"};
    args.insert(args.end(), w.flags.begin(), w.flags.end());
    RunResult r = in.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lines(r.out), w.ids);
    json sent = in.gw.requests();
    // A single request would prove nothing about later pages. Two ids at limit 1, or seven at
    // limit 2, cannot fit in one.
    ASSERT_GE(sent.size(), 2u);
    for (const json& request : sent) {
      std::string query = request["query"];
      // The query is compared in its encoded form, with %23 for each #.
      for (const char* filter : {"conversation_id=ig%23123%23456", "include_test=true"}) {
        EXPECT_NE(query.find(filter), std::string::npos) << query;
      }
      EXPECT_NE(query.find("direction=" + w.flags[1]), std::string::npos) << query;
    }
  }

  // A page asked for without one of the filters its cursor came with is refused.
  const std::vector<std::string> all = {"--conversation", thread, "--direction", "outbound",
                                        "--include-test"};
  // The walk above found two outbound messages, so a limit of 1 leaves a second page and therefore
  // a cursor.
  std::vector<std::string> first = {"messages", "list", "--limit", "1"};
  first.insert(first.end(), all.begin(), all.end());
  RunResult page = in.run(first);
  ASSERT_EQ(page.exitCode, 0) << page.err;
  ASSERT_TRUE(page.err.starts_with("next_cursor: ")) << page.err;
  // The label is 13 characters and the line end is one more, so 14 come off the length: 34
  // characters of stderr hold a cursor of 20.
  std::string cursor = page.err.substr(13, page.err.size() - 14);
  for (const char* dropped : {"--conversation", "--direction", "--include-test"}) {
    SCOPED_TRACE(dropped);
    std::vector<std::string> args = {"messages", "list", "--limit", "1", "--cursor", cursor};
    for (std::size_t i = 0; i < all.size(); ++i) {
      bool takesValue = all[i] != "--include-test";
      if (all[i] == dropped) {
        // Skips the flag's value as well. Dropping --direction at index 2 moves to 3, and the
        // loop's own step then reaches --include-test at 4.
        i += takesValue ? 1 : 0;
        continue;
      }
      args.push_back(all[i]);
      if (takesValue) args.push_back(all[++i]);
    }
    RunResult r = in.run(args);
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with("error: invalid_request: cursor ")) << r.err;
    // A refused page prints nothing on stdout, so a script reading it gets no partial list.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
