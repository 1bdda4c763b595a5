// Cursor walks over the paged lists: every row once, in order, at any page size, with the
// filters applied on every page, and refusals of page sizes and cursors the gateway did not
// hand out.
#include <algorithm>
#include <set>

#include "inbox_fixture.hpp"
#include "support/wire_time.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

// Keeps the order of the rows, so comparing two results finds missing, repeated and misplaced rows
// at once.
std::vector<std::string> idsOf(const std::vector<json>& rows) {
  std::vector<std::string> ids;
  for (const json& row : rows) ids.push_back(row["id"]);
  return ids;
}

// When a row was last active: a message's time, a thread's newest message either way.
testsupport::WireInstant activityOf(const json& row) {
  // A member that is missing, null or not a readable time counts as the earliest instant, so it
  // sorts as oldest. The contains() check has to come first, because indexing a const json with an
  // absent key is not allowed.
  auto instant = [&](const char* member) {
    const json* text = row.contains(member) ? &row[member] : nullptr;
    std::optional<testsupport::WireInstant> at =
        text && text->is_string() ? testsupport::parseWireTime(text->get<std::string>())
                                  : std::nullopt;
    return at.value_or(testsupport::WireInstant::min());
  };
  // Messages are recognised by sent_at. For a thread the later of its two times counts, and a side
  // with no message yields the minimum and so never wins.
  if (row.contains("sent_at")) return instant("sent_at");
  return std::max(instant("last_inbound_at"), instant("last_outbound_at"));
}

// Works on the rows of all pages joined together, so a row repeated across a page break is caught.
// Equal times may stand next to each other, as the order is checked with "not older than".
void expectNewestFirstWithoutRepeats(const std::vector<json>& rows) {
  std::set<std::string> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(ids.insert(rows[i]["id"]).second) << "repeated row " << rows[i]["id"];
    if (i > 0) {
      EXPECT_GE(activityOf(rows[i - 1]), activityOf(rows[i]))
          << "at row " << i << ": " << rows[i - 1] << " then " << rows[i];
    }
  }
}

TEST_F(InboxTest, WalksMeetEveryRowOnceAtAnyPageSize) {
  struct Case {
    std::string path, member;
    std::vector<int> limits;  // the first walk is the reference for the others
  };
  const Case cases[] = {
      {"/v1/conversations", "conversations", {100, 1, 7}},
      {"/v1/messages", "messages", {100, 13}},
      {"/v1/messages?include_test=true&direction=outbound", "messages", {100, 3}},
      {"/v1/conversations/" + escapeSegment(kLongThread), "messages", {100, 1, 50}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> reference;
    for (int limit : c.limits) {
      SCOPED_TRACE(c.path + " limit " + std::to_string(limit));
      // One of the paths already carries a query, so the limit has to be joined to it with an
      // ampersand.
      std::string joint = c.path.find('?') == std::string::npos ? "?" : "&";
      Walk walked = walk(c.path + joint + "limit=" + std::to_string(limit), c.member);
      expectNewestFirstWithoutRepeats(walked.rows);
      // The limit is an upper bound: a page may hold fewer rows.
      for (std::size_t size : walked.pageSizes) EXPECT_LE(size, static_cast<std::size_t>(limit));
      if (reference.empty()) {
        reference = idsOf(walked.rows);
        // More than 100 rows means that even the walk with the largest page size crossed a page
        // break. It also keeps the reference from staying empty, which would make the next walk
        // the reference instead of a comparison.
        EXPECT_GT(reference.size(), 100u) << "the demo seed is big enough for several pages";
      } else {
        EXPECT_EQ(idsOf(walked.rows), reference);
      }
    }
  }
}

// Every filter gives exactly the rows of the whole feed that pass it, in the same order.
TEST_F(InboxTest, FiltersNarrowTheFeedOnEveryPage) {
  // Two unfiltered walks are the source of the expected rows: one without test-scope messages, one
  // with them.
  std::vector<json> live = walk("/v1/messages?limit=100", "messages").rows;
  std::vector<json> all = walk("/v1/messages?limit=100&include_test=true", "messages").rows;
  std::vector<json> thread =
      walk("/v1/conversations/" + escapeSegment(kOpenThread) + "?include_test=true", "messages")
          .rows;
  // Applies a filter on the test's side and keeps the order of the feed, so the gateway's filtered
  // answer can be compared id by id.
  auto having = [](const std::vector<json>& rows, auto keep) {
    std::vector<std::string> ids;
    for (const json& row : rows) {
      if (keep(row)) ids.push_back(row["id"]);
    }
    return ids;
  };
  // Membership of the thread is decided by id, taken from the thread's own list, so the filter by
  // conversation is checked against a second endpoint.
  std::set<std::string> inThread;
  for (const json& row : thread) inThread.insert(row["id"]);

  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  // The expected rows come from the feed with the same scope as the query: "all" where
  // include_test is given, "live" where it is not. A conversation without rows gives an empty
  // list, not an error.
  const Case cases[] = {
      {"direction=inbound&limit=100",
       having(live, [](const json& m) { return m["direction"] == "inbound"; })},
      {"direction=echo&limit=4",
       having(live, [](const json& m) { return m["direction"] == "echo"; })},
      {"conversation_id=" + escapeSegment(kOpenThread) + "&include_test=true&limit=2",
       having(all, [&](const json& m) { return inThread.contains(m["id"]); })},
      {"conversation_id=" + escapeSegment(kOpenThread) + "&direction=outbound",
       having(live,
              [&](const json& m) {
                return inThread.contains(m["id"]) && m["direction"] == "outbound";
              })},
      {"conversation_id=" + escapeSegment("ig#0#0"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(idsOf(walk("/v1/messages?" + c.query, "messages").rows), c.expected);
  }
  // A set drops repeats, so equal sizes show that the thread listed each message once.
  EXPECT_EQ(thread.size(), inThread.size());
  // Guards the comparisons above: if the seed had no test-scope rows, include_test could be
  // ignored without any case failing.
  EXPECT_GT(all.size(), live.size()) << "test-scope rows only with include_test";
}

TEST_F(InboxTest, RefusesPageSizesAndCursorsItDidNotMake) {
  const std::string thread = "/v1/conversations/" + escapeSegment(kOpenThread);
  const std::string lists[] = {"/v1/conversations", "/v1/messages", thread};
  for (const std::string& list : lists) {
    // 0 and 101 lie just outside the range of 1 to 100. "1e2" and "5x" start with digits, so
    // reading a leading number is not enough, and 99999999999 does not fit in 32 bits.
    for (const char* limit : {"0", "101", "-1", "abc", "", "1e2", "5x", "99999999999"}) {
      SCOPED_TRACE(list + " limit=" + limit);
      Answer answer = send("GET", list + "?limit=" + limit);
      EXPECT_EQ(answer.status, 400);
      EXPECT_EQ(answer.json["error"]["code"], "invalid_request");
      EXPECT_NE(answer.json["error"].value("message", "").find("limit"), std::string::npos);
    }
  }

  // Cursors of each list, to be offered to the others.
  auto firstCursor = [&](const std::string& path) -> std::string {
    return data("GET", path).value("next_cursor", "");
  };
  std::string inbox = firstCursor("/v1/conversations?limit=1");
  std::string feed = firstCursor("/v1/messages?limit=1");
  std::string longThread =
      firstCursor("/v1/conversations/" + escapeSegment(kLongThread) + "?limit=1");
  std::string changed = feed;
  // Changes one character in the middle. An A becomes B and anything else becomes A, so the result
  // differs whatever was there, while the length stays the same.
  changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    std::string path, cursor;
  };
  // Altered, shortened, lengthened and oversized cursors come first. The rest are genuine cursors
  // offered to the wrong list, including one thread's cursor given to another thread.
  const Case cases[] = {
      {"/v1/messages", "not-a-cursor"},
      {"/v1/messages", changed},
      {"/v1/messages", feed.substr(0, feed.size() - 1)},
      {"/v1/messages", feed + "A"},
      {"/v1/messages", std::string(5000, 'A')},
      {"/v1/messages", inbox},
      {"/v1/conversations", feed},
      {thread, longThread},
      {"/v1/messages", longThread},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters so the cursor of 5000 does not flood the trace.
    SCOPED_TRACE(c.path + " cursor=" + c.cursor.substr(0, 60));
    Answer answer = send("GET", c.path + "?cursor=" + c.cursor);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.json["error"]["code"], "invalid_request");
    EXPECT_NE(answer.json["error"].value("message", "").find("cursor"), std::string::npos);
  }

  // The same cursor from a gateway that was started again means nothing to it.
  gateway::Options options;
  // The second gateway gets the fixture's settings and the same key, so the refusal cannot be put
  // down to the credentials. The cursor in "feed" is genuine and has not been changed.
  configure(options);
  options.apiKey = kKey;
  gateway::Gateway again(options);
  ASSERT_TRUE(again.start());
  httplib::Client other(again.baseURL());
  httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kKey}};
  httplib::Result fromOther = other.Get("/v1/messages?cursor=" + feed, auth);
  ASSERT_TRUE(fromOther);
  EXPECT_EQ(fromOther->status, 400);
}

// A cursor goes on walking only the list it came from: the same filters (in any order, at any
// page size), the same thread, the same workspace. Anything else is refused, so a client that
// drops a filter on a later page learns of it instead of getting rows of another list.
TEST_F(InboxTest, CursorsAreBoundToTheirListFiltersAndWorkspace) {
  const std::string open = escapeSegment(kOpenThread);
  const std::string filtered =
      "/v1/messages?limit=1&conversation_id=" + open + "&direction=inbound&include_test=true";
  const std::string thread = "/v1/conversations/" + open + "?limit=1&include_test=true";
  struct Case {
    const char* what;
    // Each "next" needs a query of its own, because the cursor is added to it with an ampersand.
    std::string first, next;
    int status;
    // The usual key unless a case names another; the one that switches tenant uses the operator
    // key for both requests.
    const char* key = kKey;
  };
  // Most refused cases change a single thing, so a failure names the part that is not bound to the
  // cursor. The page size is not bound: a walk begun with limit=1 may go on with limit=5.
  const Case cases[] = {
      {"the same filters", filtered, filtered, 200},
      {"the same filters in another order and page size", filtered,
       "/v1/messages?include_test=true&direction=inbound&conversation_id=" + open + "&limit=5",
       200},
      {"include_test=false is no filter", "/v1/messages?limit=1&include_test=false",
       "/v1/messages?limit=1", 200},
      {"the conversation dropped", filtered,
       "/v1/messages?limit=1&direction=inbound&include_test=true", 400},
      {"the direction dropped", filtered,
       "/v1/messages?limit=1&conversation_id=" + open + "&include_test=true", 400},
      {"include_test dropped", filtered,
       "/v1/messages?limit=1&conversation_id=" + open + "&direction=inbound", 400},
      {"another conversation", filtered,
       "/v1/messages?limit=1&conversation_id=ig%23123%23789&direction=inbound&include_test=true",
       400},
      {"another direction", filtered,
       "/v1/messages?limit=1&conversation_id=" + open + "&direction=outbound&include_test=true",
       400},
      {"a filter added", "/v1/messages?limit=1", "/v1/messages?limit=1&direction=inbound", 400},
      {"a thread page without include_test", thread, "/v1/conversations/" + open + "?limit=1", 400},
      {"another workspace", "/v1/conversations?limit=1&tenant=demo",
       "/v1/conversations?limit=1&tenant=harbor", 400, kOperatorKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cursor = data("GET", c.first, c.key).value("next_cursor", "");
    // An empty cursor would leave the second request without a page to continue, and the status
    // would then say nothing about binding.
    ASSERT_FALSE(cursor.empty());
    Answer answer = send("GET", c.next + "&cursor=" + cursor, c.key);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 400) {
      EXPECT_EQ(answer.json["error"]["code"], "invalid_request");
      EXPECT_NE(answer.json["error"].value("message", "").find("cursor"), std::string::npos);
    }
  }
}

TEST_F(InboxTest, PageSizeDefaultsToFiftyAndTakesTheBounds) {
  struct Case {
    std::string query;
    std::size_t rows;
  };
  // "050" has to be read as decimal 50; taken as octal it would give 40 rows. The case of 100
  // needs at least that many rows in each of the three lists.
  const Case cases[] = {{"", 50}, {"?limit=1", 1}, {"?limit=100", 100}, {"?limit=050", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(data("GET", "/v1/messages" + c.query)["messages"].size(), c.rows);
    EXPECT_EQ(data("GET", "/v1/conversations" + c.query)["conversations"].size(), c.rows);
    EXPECT_EQ(
        data("GET", "/v1/conversations/" + escapeSegment(kLongThread) + c.query)["messages"].size(),
        c.rows);
  }
}

// The large seed: a known number of plain rows, so a walk can be checked row by row.
class LargeSeedTest : public InboxTest {
 protected:
  static constexpr int kMessages = 4500;
  void configure(gateway::Options& options) override {
    // The inherited settings go first, so that the seed chosen below is not overwritten by them.
    InboxTest::configure(options);
    options.seed = "large";
    options.seedMessages = kMessages;
  }
};

TEST_F(LargeSeedTest, WalksMeetExactlyTheSeededRows) {
  std::vector<std::string> expected;
  // The feed runs newest first and the ids count up from 0, so mid.large-0 is expected as the
  // newest row.
  for (int i = 0; i < kMessages; ++i) expected.push_back("mid.large-" + std::to_string(i));
  for (int limit : {100, 7}) {
    SCOPED_TRACE(limit);
    Walk walked = walk("/v1/messages?limit=" + std::to_string(limit), "messages");
    EXPECT_EQ(idsOf(walked.rows), expected);
    // The pages are the rows divided by the limit, rounded up, and the last page has no cursor.
    // With 100 that is 45 pages and 44 cursors, although the last page is full; with 7 it is 643
    // pages and 642 cursors.
    EXPECT_EQ(walked.cursors.size(), (kMessages + limit - 1) / limit - 1u);
  }
  // One conversation for each hundred messages: 4500 / 100 = 45, which fits on a single page.
  EXPECT_EQ(walk("/v1/conversations?limit=100", "conversations").rows.size(), kMessages / 100u);
}

// A filter that matches nothing still answers every page quickly: pages stay short (here
// empty) and carry a cursor until the whole feed has been looked at.
TEST_F(LargeSeedTest, SparseFiltersGiveShortPagesWithCursors) {
  Walk walked = walk("/v1/messages?direction=echo&limit=10", "messages");
  EXPECT_TRUE(walked.rows.empty());
  // At least one page came back without rows but with a cursor, so a client has to go by the
  // cursor, not by an empty page, to know when the list ends.
  EXPECT_GE(walked.cursors.size(), 1u);
}

}  // namespace
}  // namespace gatewaytest
