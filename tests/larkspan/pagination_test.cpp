// The lazy page walk behind every All, against scripted pages.
#include "paging.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fake_transport.hpp"
#include "larkspan/client.hpp"
#include "support/matchers.hpp"

using namespace larkspan;
using testsupport::HasApiError;

namespace {

// Pages by the cursor that fetches them; records every fetch.
struct Pages {
  // The empty string is the key of the page that a walk without a start cursor asks for first.
  std::map<std::string, Page<int>> byCursor;
  std::vector<std::string> fetched;
  // The returned function captures this, so the Pages object must stay alive and in place for as
  // long as a sequence built from it is walked. The cursor is recorded before the lookup, so a
  // fetch that fails is counted too.
  PageFetch<int> fetch() {
    return [this](const std::string& cursor) -> Result<Page<int>> {
      fetched.push_back(cursor);
      auto it = byCursor.find(cursor);
      if (it == byCursor.end()) return fail(newError("no page " + cursor));
      return it->second;
    };
  }
};

// Seven items on three pages, chained by "" to "c2" to "c3". The empty next cursor on the third
// page ends the chain.
Pages threePages() {
  Pages p;
  p.byCursor[""] = {{1, 2, 3}, "c2"};
  p.byCursor["c2"] = {{4, 5, 6}, "c3"};
  p.byCursor["c3"] = {{7}, ""};
  return p;
}

TEST(Paginate, WalksEveryPageOnceAndAgainOnEachWalk) {
  Pages p = threePages();
  // Building the sequence only stores the fetch function, which is why the record is still empty
  // on the next line.
  auto seq = paginate<int>(Context::background(), "", p.fetch(), {});
  EXPECT_TRUE(p.fetched.empty()) << "nothing is fetched before the walk";
  auto [items, err] = Collect(seq);
  EXPECT_FALSE(err);
  EXPECT_EQ(items, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(p.fetched, (std::vector<std::string>{"", "c2", "c3"}));
  (void)Collect(seq);
  // The second walk keeps no position from the first: it starts again at "" and adds three more
  // fetches to the first three.
  EXPECT_EQ(p.fetched.size(), 6u);
}

TEST(Paginate, MaxItemsFetchesOnlyWhatItNeeds) {
  struct Case {
    int max;
    std::vector<int> items;
    size_t fetches;
  };
  // A limit of 5 takes three items from the first page and two from the second, so two fetches. A
  // limit of 3 is met exactly by the first page and must not cost a second fetch. Zero and
  // negative limits yield nothing and fetch nothing, and 99 is simply more than there is.
  Case cases[] = {{5, {1, 2, 3, 4, 5}, 2},
                  {3, {1, 2, 3}, 1},
                  {0, {}, 0},
                  {-1, {}, 0},
                  {99, {1, 2, 3, 4, 5, 6, 7}, 3}};
  for (auto& c : cases) {
    Pages p = threePages();
    // The null option ahead of MaxItems has to be tolerated, and the limit after it must still
    // apply.
    auto [items, err] =
        Collect(paginate<int>(Context::background(), "", p.fetch(), {nullptr, MaxItems(c.max)}));
    EXPECT_FALSE(err);
    EXPECT_EQ(items, c.items) << c.max;
    EXPECT_EQ(p.fetched.size(), c.fetches) << c.max;
  }
}

TEST(Paginate, RefusesACursorThatDoesNotAdvance) {
  Pages p = threePages();
  // The second page now names itself as its successor. Its items 4 and 5 are still handed over
  // before the error, so a consumer loses nothing that was fetched.
  p.byCursor["c2"] = {{4, 5}, "c2"};
  auto [items, err] = Collect(paginate<int>(Context::background(), "", p.fetch(), {}));
  EXPECT_EQ(items, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_THAT(err, HasApiError({.Code = "invalid_response",
                                .Status = 0,
                                .Message = "pagination cursor did not advance"}));

  // Also when the first page hands the start cursor straight back.
  Pages q;
  // The start cursor counts as seen from the outset, so one fetch is enough to notice the repeat.
  q.byCursor["start"] = {{9}, "start"};
  auto [first, err2] = Collect(paginate<int>(Context::background(), "start", q.fetch(), {}));
  EXPECT_EQ(first, std::vector<int>{9});
  EXPECT_TRUE(err2);
}

TEST(Paginate, RefusesAnyCursorSeenBefore) {
  // Each case: the next cursor each page hands back, by the cursor that fetched it, and the
  // fetches made before the walk ends with the repeated-cursor error.
  struct Case {
    const char* name;
    std::string start;
    std::map<std::string, std::string> next;
    std::vector<std::string> fetched;
  };
  // In "back to an earlier page" the fetches are "", A, B and C, and then C hands back B.
  // Comparing only with the previous cursor would miss that and loop for ever, so the walk has to
  // remember every cursor it used.
  Case cases[] = {
      {"cycle of two", "", {{"", "A"}, {"A", "B"}, {"B", "A"}}, {"", "A", "B"}},
      {"back to an earlier page",
       "",
       {{"", "A"}, {"A", "B"}, {"B", "C"}, {"C", "B"}},
       {"", "A", "B", "C"}},
      {"back to a given start", "S", {{"S", "A"}, {"A", "S"}}, {"S", "A"}},
      {"cycle of three", "", {{"", "A"}, {"A", "B"}, {"B", "C"}, {"C", "A"}}, {"", "A", "B", "C"}},
  };
  for (auto& c : cases) {
    Pages p;
    // One item per page makes the item count equal the fetch count, which shows that the page with
    // the repeated cursor still delivers its item.
    for (auto& [cursor, next] : c.next) p.byCursor[cursor] = {{1}, next};
    auto [items, err] = Collect(paginate<int>(Context::background(), c.start, p.fetch(), {}));
    EXPECT_EQ(p.fetched, c.fetched) << c.name;
    EXPECT_THAT(err, HasApiError("invalid_response")) << c.name;
    EXPECT_EQ(items.size(), c.fetched.size()) << c.name;
  }
}

TEST(Paginate, EmptyPagesAndStoppingConsumers) {
  Pages p;
  // An empty page that carries a next cursor does not end the walk; only an empty cursor does.
  p.byCursor[""] = {{}, "c2"};
  p.byCursor["c2"] = {{1, 2}, "c3"};
  p.byCursor["c3"] = {{}, ""};
  auto seq = paginate<int>(Context::background(), "", p.fetch(), {});
  EXPECT_EQ(Collect(seq).first, (std::vector<int>{1, 2}));
  // Cleared so that the count below covers the second walk alone.
  p.fetched.clear();
  int seen = 0;
  // Returning false stops the walk. The first item sits on the second page, so "" and "c2" are
  // fetched and "c3" is not.
  seq([&](int, Err) {
    ++seen;
    return false;
  });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(p.fetched.size(), 2u) << "no fetch after the consumer stopped";
  // A null page has no successor, and neither has a page with items but an empty cursor.
  EXPECT_FALSE(HasMore<int>(nullptr));
  Page<int> last{{1}, ""};
  EXPECT_FALSE(HasMore(&last));
}

TEST(Paginate, ErrorsEndTheWalkAsTheLastPair) {
  Pages p = threePages();
  // Without "c3" the third fetch fails, after the six items of the first two pages have come
  // through.
  p.byCursor.erase("c3");
  auto [items, err] = Collect(paginate<int>(Context::background(), "", p.fetch(), {}));
  EXPECT_EQ(items.size(), 6u);
  EXPECT_EQ(err.message(), "no page c3");

  Context ctx = Context::background().withCancel();
  Pages q = threePages();
  std::vector<int> got;
  Err last;
  // The callback gets either an item or, as the last pair, an error, so it must check the error
  // before it uses the item.
  paginate<int>(ctx, "", q.fetch(), {})([&](int item, Err e) {
    if (e) {
      last = e;
      return false;
    }
    got.push_back(item);
    if (item == 3) ctx.cancel();  // cancelled between pages
    return true;
  });
  // Item 3 is the last of its page, so the cancellation is noticed before item 4 can arrive, and
  // it is reported as the walk's final error.
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(last, Canceled());
}

// The services' walks, through the pipeline.
TEST(Services, ListsSendTheirParametersOnEveryPage) {
  // The test keeps its own share of the transport so it can read the sent requests after the
  // client has taken it.
  auto transport = std::make_shared<fake::Transport>();
  transport->script = {
      fake::ok(
          R"({"messages":[{"id":"m1","direction":"inbound","sent_at":"2026-09-03T10:00:00Z"}],"next_cursor":"n2"})"),
      fake::ok(
          R"({"messages":[{"id":"m2","direction":"echo","text":null,"attachments":[{"type":"image","url":null}]}],"next_cursor":""})")};
  auto client = *Client::New(
      "k", {WithTransport(transport), WithTenant("acme"), WithBaseURL("https://gw.example")});
  ListMessagesParams params;
  params.Limit = 50;
  // Each # in the id must reach the query as %23, or the rest of the URL would be read as a
  // fragment.
  params.ConversationID = "ig#1#2";
  params.IncludeTest = true;
  auto [items, err] = Collect(client->Messages.All(Context::background(), params));
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[1].Text);
  ASSERT_TRUE(items[1].Attachments);
  EXPECT_EQ((*items[1].Attachments)[0].Type, "image");
  // The query is ordered by parameter name. No cursor was given, so the first request has none,
  // while the second gains cursor=n2 and keeps everything else.
  EXPECT_EQ(transport->sent[0].url,
            "https://gw.example/v1/messages?conversation_id=ig%231%232&include_test=true&limit=50&"
            "tenant=acme");
  EXPECT_EQ(transport->sent[1].url,
            "https://gw.example/v1/messages?conversation_id=ig%231%232&cursor=n2&include_test=true&"
            "limit=50&tenant=acme");
}

TEST(Services, IdsAreCheckedAndEscaped) {
  auto transport = std::make_shared<fake::Transport>();
  auto client = *Client::New("k", {WithTransport(transport), WithBaseURL("https://gw.example")});
  // An empty id is refused before a request is built. The transport has no script at this point,
  // and its list of sent requests must stay empty.
  auto noID = client->Conversations.Get(Context::background(), "");
  ASSERT_FALSE(noID);
  EXPECT_EQ(noID.error().message(), "larkspan: invalid_request: conversation id is required");
  EXPECT_EQ(client->Conversations.Erase(Context::background(), "").error().message(),
            "larkspan: invalid_request: conversation id is required");
  EXPECT_EQ(client->Messages.Get(Context::background(), "").error().message(),
            "larkspan: invalid_request: message id is required");
  EXPECT_TRUE(transport->sent.empty());

  transport->script = {
      fake::ok(R"({"conversation":{"id":"ig#1/2"},"messages":[],"next_cursor":""})")};
  // ThreadPage is given twice and the later one wins for both values, so the query has limit=20
  // and cursor=x. The slash in the id is escaped to keep the id one path segment.
  auto got = client->Conversations.Get(Context::background(), "ig#1/2",
                                       {ThreadPage(10, "old"), IncludeTest(), ThreadPage(20, "x")});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Conversation.ID, "ig#1/2");
  EXPECT_EQ(transport->sent[0].url,
            "https://gw.example/v1/conversations/ig%231%2F2?cursor=x&include_test=true&limit=20");
}

// Every paged service walks through the same template: from the cursor its parameters carry,
// with every parameter sent again on each page.
TEST(Services, EveryAllStartsAtTheGivenCursor) {
  auto transport = std::make_shared<fake::Transport>();
  auto client = *Client::New("k", {WithTransport(transport), WithBaseURL("https://gw.example")});
  transport->script = {fake::ok(R"({"conversations":[{"id":"c1"}],"next_cursor":"n2"})"),
                       fake::ok(R"({"conversations":[{"id":"c2"}],"next_cursor":""})")};
  ListConversationsParams params;
  // The walk begins at this cursor, and "n2" from the first page then replaces it rather than
  // being added next to it.
  params.Cursor = "from";
  params.Limit = 2;
  auto [items, err] = Collect(client->Conversations.All(Context::background(), params));
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].ID, "c2");
  ASSERT_EQ(transport->sent.size(), 2u);
  EXPECT_EQ(transport->sent[0].url, "https://gw.example/v1/conversations?cursor=from&limit=2");
  EXPECT_EQ(transport->sent[1].url, "https://gw.example/v1/conversations?cursor=n2&limit=2");
}

// Builds one thread page in which each character of ids becomes a message: "12" gives m1 and m2,
// and an empty string gives an empty list.
std::string threadPage(const std::string& ids, const std::string& next) {
  std::string messages;
  for (char id : ids) {
    if (!messages.empty()) messages += ",";
    messages += std::string(R"({"id":"m)") + id + R"("})";
  }
  return R"({"conversation":{"id":"ig#1#2"},"messages":[)" + messages + R"(],"next_cursor":")" +
         next + R"("})";
}

// Messages may be absent, which counts as no messages here.
std::vector<std::string> messageIDs(const ConversationDetail& d) {
  std::vector<std::string> ids;
  if (d.Messages) {
    for (const auto& m : *d.Messages) ids.push_back(m.ID);
  }
  return ids;
}

TEST(Services, GetAllWalksTheWholeThread) {
  auto transport = std::make_shared<fake::Transport>();
  auto client = *Client::New("k", {WithTransport(transport), WithBaseURL("https://gw.example")});
  // The middle page is empty but has a next cursor, so the walk must go on to reach m3.
  transport->script = {fake::ok(threadPage("12", "t2")), fake::ok(threadPage("", "t3")),
                       fake::ok(threadPage("3", ""))};
  auto got = client->Conversations.GetAll(Context::background(), "ig#1#2",
                                          {ThreadPage(2, "t1"), IncludeTest()});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Conversation.ID, "ig#1#2");
  EXPECT_EQ(messageIDs(*got), (std::vector<std::string>{"m1", "m2", "m3"}));
  // The joined thread is complete, so it carries no cursor to continue from.
  EXPECT_EQ(got->NextCursor, "");
  std::vector<std::string> urls;
  for (const auto& r : transport->sent) urls.push_back(r.url);
  const std::string base = "https://gw.example/v1/conversations/ig%231%232?cursor=";
  EXPECT_EQ(urls, (std::vector<std::string>{base + "t1&include_test=true&limit=2",
                                            base + "t2&include_test=true&limit=2",
                                            base + "t3&include_test=true&limit=2"}));
}

TEST(Services, GetAllEndsAtARepeatedThreadCursor) {
  struct Case {
    const char* name;
    std::string start;
    std::vector<std::string> next;  // the cursor each page hands back, in order
    size_t fetches;                 // made before the walk ends with the error
  };
  // For "back to the start" the walk fetches S, is given A, fetches A and is given S again: two
  // fetches, then the error.
  Case cases[] = {
      {"straight back", "", {"A", "A"}, 2},
      {"cycle of two", "", {"A", "B", "A"}, 3},
      {"back to the start", "S", {"A", "S"}, 2},
      {"back to an earlier page", "", {"A", "B", "C", "B"}, 4},
  };
  for (auto& c : cases) {
    auto transport = std::make_shared<fake::Transport>();
    auto client = *Client::New("k", {WithTransport(transport), WithBaseURL("https://gw.example")});
    for (auto& next : c.next) transport->script.push_back(fake::ok(threadPage("1", next)));
    // One spare final page: a walk that missed the repeat would fetch it and succeed, and so fail
    // the checks below.
    transport->script.push_back(fake::ok(threadPage("9", "")));
    auto got =
        client->Conversations.GetAll(Context::background(), "ig#1#2", {ThreadPage(0, c.start)});
    // The pages already read are not returned; a repeated cursor fails the whole call.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), "conversation pagination returned a repeated cursor")
        << c.name;
    EXPECT_EQ(transport->sent.size(), c.fetches) << c.name;
  }

  // A page that fails ends the walk with its error.
  auto transport = std::make_shared<fake::Transport>();
  // With retries off, the 404 for the second page is the walk's last answer.
  auto client = *Client::New(
      "k", {WithTransport(transport), WithBaseURL("https://gw.example"), WithMaxRetries(0)});
  transport->script = {fake::ok(threadPage("1", "A")), fake::Reply{404, "", {}}};
  auto got = client->Conversations.GetAll(Context::background(), "ig#1#2");
  // The first page succeeded, yet the caller gets the error instead of a partial thread, with the
  // API record still in reach.
  EXPECT_THAT(got, HasApiError({.Status = 404}));
}

}  // namespace
