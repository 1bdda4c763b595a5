// Erasing one person's data: counts only, gone from every list at once, and a long thread
// that finishes on a later call.
#include <set>

#include "inbox_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

json removed(int conversation, int profile, int messages, int markers, int sendRecords) {
  return {{"conversation", conversation},
          {"profile", profile},
          {"messages", messages},
          {"markers", markers},
          {"deliveries", 0},
          {"send_records", sendRecords},
          {"uploads", 0},
          {"holds", 0}};
}

TEST_F(InboxTest, ErasureCountsWhatItRemovesAndFinishesLongThreadsLater) {
  const std::string longPath = "/v1/conversations/" + escapeSegment(kLongThread);
  const std::string openPath = "/v1/conversations/" + escapeSegment(kOpenThread);
  std::size_t feedBefore = walk("/v1/messages?limit=100&include_test=true", "messages").rows.size();
  struct Step {
    std::string path;
    bool done;
    json counts;  // null: conversation_not_found
  };
  const Step steps[] = {
      // 720 messages, every second one a reply through the API: 500 now, the rest later.
      {longPath, false, removed(1, 1, 500, 0, 250)},
      {longPath, true, removed(0, 0, 220, 0, 110)},
      {longPath, false, nullptr},
      // Nine messages, one of them test-scope, two replies, two read markers: all at once.
      {openPath, true, removed(1, 1, 9, 2, 2)},
      {openPath, false, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path);
    Answer answer = send("DELETE", step.path);
    if (step.counts.is_null()) {
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(answer.json["error"]["code"], "conversation_not_found") << answer.body;
      continue;
    }
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(contractView(answer.json["data"]),
              (json{{"done", step.done}, {"removed", step.counts}}));
  }

  // Nothing of either thread is left anywhere, while the rest of the feed is untouched.
  std::vector<json> feed = walk("/v1/messages?limit=100&include_test=true", "messages").rows;
  EXPECT_EQ(feed.size(), feedBefore - 720 - 9);
  std::set<std::string> erasedIds = {"mid.demo-long-thread-000", "mid.demo-long-thread-719",
                                     "mid.demo-456-01", kTestScopeMessage};
  for (const json& row : feed) EXPECT_FALSE(erasedIds.contains(row["id"])) << row["id"];
  for (const std::string& id : erasedIds) {
    EXPECT_EQ(send("GET", "/v1/messages/" + id + "?include_test=true").status, 404) << id;
  }
  for (const json& row : walk("/v1/conversations?limit=100", "conversations").rows) {
    EXPECT_NE(row["id"], kLongThread);
    EXPECT_NE(row["id"], kOpenThread);
  }
  for (const std::string& path : {longPath, openPath}) {
    EXPECT_EQ(send("GET", path).json["error"]["code"], "conversation_not_found");
    std::string filter = "/v1/messages?include_test=true&conversation_id=" + path.substr(18);
    EXPECT_EQ(data("GET", filter)["messages"], json::array());
  }
}

// A cursor is a position, not an offset: erasing rows on both sides of it during a walk
// neither skips nor repeats any of the rows that remain.
TEST_F(InboxTest, WalksSurviveErasureAroundTheirCursor) {
  std::vector<json> before = walk("/v1/messages?limit=100", "messages").rows;
  std::set<std::string> erased;
  for (const char* thread : {kOpenThread, kLongThread}) {
    std::string path = "/v1/conversations/" + escapeSegment(thread);
    for (const json& row : walk(path + "?limit=100", "messages").rows) erased.insert(row["id"]);
  }
  json first = data("GET", "/v1/messages?limit=100");
  ASSERT_EQ(data("DELETE", "/v1/conversations/" + escapeSegment(kOpenThread))["done"], true);
  ASSERT_EQ(data("DELETE", "/v1/conversations/" + escapeSegment(kLongThread))["done"], false);

  std::vector<std::string> walked;
  for (const json& row : first["messages"]) walked.push_back(row["id"]);
  std::string cursor = first["next_cursor"];
  for (const json& row : walk("/v1/messages?limit=100", "messages", kKey, cursor).rows) {
    walked.push_back(row["id"]);
  }
  std::set<std::string> onFirstPage(walked.begin(), walked.begin() + 100);
  std::vector<std::string> expected;
  for (const json& row : before) {
    std::string id = row["id"];
    if (!erased.contains(id) || onFirstPage.contains(id)) expected.push_back(id);
  }
  EXPECT_EQ(walked, expected);
}

TEST_F(InboxTest, ErasureFollowsTheTenantRule) {
  const std::string path = "/v1/conversations/" + escapeSegment(kOtherWorkspaceThread);
  EXPECT_EQ(send("DELETE", path, kOperatorKey).json["error"]["code"], "tenant_required");
  EXPECT_EQ(send("DELETE", path + "?tenant=harbor", kKey).json["error"]["code"], "forbidden");
  EXPECT_EQ(send("DELETE", path, kKey).json["error"]["code"], "conversation_not_found");
  json erased = data("DELETE", path + "?tenant=harbor", kOperatorKey);
  EXPECT_EQ(erased["done"], true);
  EXPECT_EQ(erased["removed"]["messages"], 1);
}

}  // namespace
}  // namespace gatewaytest
