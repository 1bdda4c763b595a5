// Linked accounts and the audit trail against a scripted gateway: routes and queries byte for
// byte (a key's # escaped), the records both ways, the empty key that costs no request, the
// audit walk over its pages, and which calls may be sent twice.
#include <gtest/gtest.h>

#include "service_drivers.hpp"
#include "services_fixture.hpp"
#include "support/matchers.hpp"

using namespace larkspan;
using testsupport::HasApiError;

namespace {

using fake::bg;
using fake::Call;
using fake::errOf;

// The key order, the nulls and the +01:00 offset all matter here: DecodesTheRecords compares the
// re-encoded accounts with these strings byte for byte.
const std::string kAccount =
    R"({"account_key":"instagram#178","platform":"instagram","external_id":"178",)"
    R"("handle":"acme.shop","display_name":"Acme","page_id":"p_1","status":"error",)"
    R"("refresh_error":"token expired","last_refreshed_at":"2026-09-02T08:00:00+01:00"})";
const std::string kBareAccount =
    R"({"account_key":"messenger#104","platform":"messenger","external_id":"104",)"
    R"("handle":"acme","display_name":null,"page_id":null,"status":"active",)"
    R"("refresh_error":null,"last_refreshed_at":null})";

// The ip is pasted in as raw JSON, so an address must bring its own quotes, while the default
// becomes a bare null.
std::string entry(const std::string& id, const std::string& ip = "null") {
  return R"({"id":")" + id + R"(","action":"key.create","resource":"key_1",)" +
         R"("actor":"usr_1","ip":)" + ip + R"(,"at":"2026-09-03T10:00:00Z"})";
}

TEST(AccountsAndAudit, RoutesAndQueries) {
  struct Case {
    const char* name;
    Call call;
    std::string answer;  // the envelope's data
    std::string method;
    std::string url;
  };
  const std::string accounts = "https://gw.example/v1/accounts";
  const std::string audit = "https://gw.example/v1/audit";
  // In a path, # becomes %23 and / becomes %2F, so a key stays one segment: "instagram#178/x" is
  // sent as instagram%23178%2Fx. In a query a space becomes +, so "c/2 x" is sent as c%2F2+x, and
  // the parameters come in the order cursor, limit, tenant.
  const Case cases[] = {
      {"accounts", [](const Client& c) { return errOf(c.Accounts.List(bg())); },
       R"({"accounts":[]})", "GET", accounts + "?tenant=t_default"},
      {"accounts for a tenant",
       [](const Client& c) { return errOf(c.Accounts.List(bg(), {ForTenant("acme")})); },
       R"({"accounts":[]})", "GET", accounts + "?tenant=acme"},
      {"disconnect", [](const Client& c) { return c.Accounts.Disconnect(bg(), "instagram#178/x"); },
       R"({"disconnected":true})", "DELETE", accounts + "/instagram%23178%2Fx?tenant=t_default"},
      {"disconnect for a tenant",
       [](const Client& c) { return c.Accounts.Disconnect(bg(), "m#1", {ForTenant("acme")}); },
       R"({"disconnected":false})", "DELETE", accounts + "/m%231?tenant=acme"},
      {"audit", [](const Client& c) { return errOf(c.Audit.List(bg(), {})); }, R"({"audit":[]})",
       "GET", audit + "?tenant=t_default"},
      {"audit with everything",
       [](const Client& c) {
         // The tenant in the params replaces the client's t_default, as ForTenant does for the
         // account calls. With empty params, limit and cursor are left out of the query
         // altogether.
         return errOf(c.Audit.List(bg(), {.Tenant = "acme", .Limit = 100, .Cursor = "c/2 x"}));
       },
       R"({"audit":[]})", "GET", audit + "?cursor=c%2F2+x&limit=100&tenant=acme"},
      {"audit with a limit of 0", [](const Client& c) { return errOf(c.Audit.List(bg(), {})); },
       R"({"audit":[]})", "GET", audit + "?tenant=t_default"},
  };
  for (const auto& c : cases) {
    // Each case gets its own client and scripted answer, so request 0 is always the one this case
    // made.
    fake::Services s({WithTenant("t_default")});
    s.add(fake::ok(c.answer));
    Err e = c.call(*s.client);
    // An Err is true when it holds an error. The row answered with "disconnected":false must pass
    // here too: a well-formed false is not a failure.
    ASSERT_FALSE(e) << c.name << ": " << e.message();
    ASSERT_EQ(s.requests(), 1u) << c.name;
    EXPECT_EQ(s.request(0).method, c.method) << c.name;
    EXPECT_EQ(s.request(0).url, c.url) << c.name;
    // No call here sends a body, the DELETE included.
    EXPECT_EQ(s.body(0), "") << c.name;
  }
}

TEST(AccountsAndAudit, DecodesTheRecords) {
  fake::Services s;
  s.add(fake::ok(R"({"accounts":[)" + kAccount + "," + kBareAccount + "]}"));
  auto list = s.client->Accounts.List(bg());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  const Account& a = (*list)[0];
  EXPECT_EQ(a.AccountKey, "instagram#178");
  EXPECT_EQ(a.Platform, "instagram");
  EXPECT_EQ(a.ExternalID, "178");
  EXPECT_EQ(a.Handle, "acme.shop");
  EXPECT_EQ(a.DisplayName, "Acme");
  EXPECT_EQ(a.PageID, "p_1");
  EXPECT_EQ(a.Status, "error");
  EXPECT_EQ(a.RefreshError, "token expired");
  // Only the presence of the time is checked here; its value and offset are covered by the
  // re-encoding below.
  ASSERT_TRUE(a.LastRefreshedAt);
  const Account& bare = (*list)[1];
  // One check covers all four nullable fields: if any of them decoded to a value instead of empty,
  // the whole expression would be true.
  EXPECT_FALSE(bare.DisplayName || bare.PageID || bare.RefreshError || bare.LastRefreshedAt);
  // Re-encoded with the same keys in the same order, nulls kept, times in their own offset.
  EXPECT_EQ(toJson(encodable(*list)).value_or(""), "[" + kAccount + "," + kBareAccount + "]");

  // An answer without the "accounts" key decodes to an empty list, not to an error.
  s.add(fake::ok("{}"));
  auto none = s.client->Accounts.List(bg());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // One entry has an address and the other a null ip, so the round trip covers both forms, and
  // next_cursor must come out as the page's Cursor.
  s.add(fake::ok(R"({"audit":[)" + entry("au_1", R"("203.0.113.9")") + "," + entry("au_2") +
                 R"(],"next_cursor":"c2"})"));
  auto page = s.client->Audit.List(bg(), {});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Cursor, "c2");
  ASSERT_EQ(page->Items.size(), 2u);
  EXPECT_EQ(page->Items[0].IP, "203.0.113.9");
  EXPECT_FALSE(page->Items[1].IP);
  EXPECT_EQ(toJson(encodable(page->Items)).value_or(""),
            "[" + entry("au_1", R"("203.0.113.9")") + "," + entry("au_2") + "]");

  // A disconnect whose answer has the wrong shape is not taken as done.
  s.add(fake::ok(R"({"disconnected":1})"));
  EXPECT_TRUE(s.client->Accounts.Disconnect(bg(), "m#1"));
}

TEST(AccountsAndAudit, EmptyKeyCostsNoRequest) {
  fake::Services s;
  // The Status of 0 goes with an error raised before any HTTP answer exists. No answer is
  // scripted, and the count below confirms that nothing was sent.
  EXPECT_THAT(
      s.client->Accounts.Disconnect(bg(), ""),
      HasApiError({.Code = "invalid_request", .Status = 0, .Message = "account key is required"}));
  EXPECT_EQ(s.requests(), 0u);
}

// The walk starts at the params' cursor, keeps their page size, and ends on an empty cursor; a
// cursor handed back again ends it with invalid_response.
TEST(AccountsAndAudit, AuditWalksEveryPage) {
  fake::Services s;
  // The answers are used in the order they are added: c1 fetches two entries and names c2, then c2
  // fetches the third and an empty cursor.
  s.add(
      fake::ok(R"({"audit":[)" + entry("au_1") + "," + entry("au_2") + R"(],"next_cursor":"c2"})"));
  s.add(fake::ok(R"({"audit":[)" + entry("au_3") + R"(],"next_cursor":""})"));
  auto [items, err] = Collect(s.client->Audit.All(bg(), {.Limit = 2, .Cursor = "c1"}));
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].ID, "au_3");
  ASSERT_EQ(s.requests(), 2u);
  // This client was built without a default tenant, so the urls carry no tenant parameter. The
  // limit of 2 is repeated on the second page.
  EXPECT_EQ(s.request(0).url, "https://gw.example/v1/audit?cursor=c1&limit=2");
  EXPECT_EQ(s.request(1).url, "https://gw.example/v1/audit?cursor=c2&limit=2");

  // The walk starts at c1, is sent on to c2 and then back to c1. The repeated cursor is the one
  // the caller passed in, not one read from a page, so the starting cursor has to be remembered as
  // well.
  fake::Services circle;
  circle.add(fake::ok(R"({"audit":[)" + entry("au_1") + R"(],"next_cursor":"c2"})"));
  circle.add(fake::ok(R"({"audit":[)" + entry("au_2") + R"(],"next_cursor":"c1"})"));
  auto [seen, loop] = Collect(circle.client->Audit.All(bg(), {.Cursor = "c1"}));
  EXPECT_THAT(loop, HasApiError("invalid_response"));
  // Entries from both pages are still handed over along with the error, and the repeated cursor is
  // not fetched a third time.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(circle.requests(), 2u);
}

// A disconnect is sent once whatever happens, and never again by the transport; the reads are
// retried on any transient failure.
TEST(AccountsAndAudit, RetryModes) {
  fake::expectRetryModes({
      {"disconnect", [](const Client& c) { return c.Accounts.Disconnect(bg(), "m#1"); },
       fake::kSentOnce},
      {"accounts", [](const Client& c) { return errOf(c.Accounts.List(bg())); },
       fake::kAfterAnyFailure},
      {"audit", [](const Client& c) { return errOf(c.Audit.List(bg(), {})); },
       fake::kAfterAnyFailure},
  });
}

}  // namespace
