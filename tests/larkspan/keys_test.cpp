// API keys against a scripted gateway: routes, queries and bodies byte for byte, the records
// both ways, the empty id that costs no request, and which calls may be sent twice.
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

const std::string kCreated =
    R"({"id":"key_1","prefix":"larkspan_test_ab","secret":"larkspan_test_abcdef",)"
    R"("scope":"test","label":"ci","created_at":"2026-09-03T10:00:00+02:00"})";

// The tenant comes from the params or the call option, else the client's default; an id with a
// slash and a # stays one path segment.
TEST(Keys, RoutesQueriesAndBodies) {
  struct Case {
    const char* name;
    Call call;
    std::string answer;  // the envelope's data
    std::string method;
    std::string url;
    std::string body;
  };
  const std::string base = "https://gw.example/v1/keys";
  const Case cases[] = {
      {"create with neither", [](const Client& c) { return errOf(c.Keys.Create(bg(), {})); },
       kCreated, "POST", base + "?tenant=t_default", "{}"},
      {"create with both",
       [](const Client& c) {
         return errOf(c.Keys.Create(bg(), {.Tenant = "acme", .Scope = "live", .Label = "billing"}));
       },
       kCreated, "POST", base + "?tenant=acme", R"({"scope":"live","label":"billing"})"},
      {"create with a label",
       [](const Client& c) { return errOf(c.Keys.Create(bg(), {.Label = "x"})); }, kCreated, "POST",
       base + "?tenant=t_default", R"({"label":"x"})"},
      {"list", [](const Client& c) { return errOf(c.Keys.List(bg())); }, R"({"keys":[]})", "GET",
       base + "?tenant=t_default", ""},
      {"list for a tenant",
       [](const Client& c) { return errOf(c.Keys.List(bg(), {ForTenant("acme")})); },
       R"({"keys":[]})", "GET", base + "?tenant=acme", ""},
      {"revoke", [](const Client& c) { return c.Keys.Revoke(bg(), "key/1#x"); },
       R"({"revoked":true})", "DELETE", base + "/key%2F1%23x?tenant=t_default", ""},
      {"revoke for a tenant",
       [](const Client& c) { return c.Keys.Revoke(bg(), "key_1", {ForTenant("acme")}); },
       R"({"revoked":false})", "DELETE", base + "/key_1?tenant=acme", ""},
  };
  for (const auto& c : cases) {
    fake::Services s({WithTenant("t_default")});
    s.add(fake::ok(c.answer));
    Err e = c.call(*s.client);
    ASSERT_FALSE(e) << c.name << ": " << e.message();
    ASSERT_EQ(s.requests(), 1u) << c.name;
    EXPECT_EQ(s.request(0).method, c.method) << c.name;
    EXPECT_EQ(s.request(0).url, c.url) << c.name;
    EXPECT_EQ(s.body(0), c.body) << c.name;
  }
}

TEST(Keys, DecodesTheRecords) {
  fake::Services s;
  s.add(fake::ok(kCreated));
  auto created = s.client->Keys.Create(bg(), {});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, "key_1");
  EXPECT_EQ(created->Prefix, "larkspan_test_ab");
  EXPECT_EQ(created->Secret, "larkspan_test_abcdef");
  EXPECT_EQ(created->Scope, "test");
  EXPECT_EQ(created->Label, "ci");
  // Re-encoded with the same keys in the same order; the time keeps its own offset.
  EXPECT_EQ(toJson(encodable(*created)).value_or(""), kCreated);

  const std::string used =
      R"({"id":"key_1","prefix":"larkspan_live_ab","scope":"live","label":"a",)"
      R"("status":"revoked","created_at":"2026-09-01T08:00:00Z","last_used":"2026-09-02T08:00:00Z"})";
  const std::string never =
      R"({"id":"key_2","prefix":"larkspan_test_cd","scope":"test","label":"b",)"
      R"("status":"active","created_at":"2026-09-01T08:00:00Z","last_used":null})";
  s.add(fake::ok(R"({"keys":[)" + used + "," + never + "]}"));
  auto list = s.client->Keys.List(bg());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Status, "revoked");
  ASSERT_TRUE((*list)[0].LastUsed);
  EXPECT_EQ(formatRFC3339(*(*list)[0].LastUsed), "2026-09-02T08:00:00Z");
  EXPECT_FALSE((*list)[1].LastUsed);
  EXPECT_EQ(toJson(encodable(*list)).value_or(""), "[" + used + "," + never + "]");

  // An absent or null list is an empty one.
  for (const char* data : {"{}", R"({"keys":null})"}) {
    s.add(fake::ok(data));
    auto none = s.client->Keys.List(bg());
    ASSERT_TRUE(none) << data;
    EXPECT_TRUE(none->empty()) << data;
  }
  // A revoke whose answer has the wrong shape is not taken as done.
  s.add(fake::ok(R"({"revoked":"yes"})"));
  EXPECT_TRUE(s.client->Keys.Revoke(bg(), "key_1"));
}

TEST(Keys, EmptyIDCostsNoRequest) {
  fake::Services s;
  EXPECT_THAT(
      s.client->Keys.Revoke(bg(), ""),
      HasApiError({.Code = "invalid_request", .Status = 0, .Message = "key id is required"}));
  EXPECT_EQ(s.requests(), 0u);
}

// A create or a revoke is sent once whatever happens, and never again by the transport; the
// list is retried on any transient failure.
TEST(Keys, RetryModes) {
  fake::expectRetryModes({
      {"create", [](const Client& c) { return errOf(c.Keys.Create(bg(), {})); }, fake::kSentOnce},
      {"revoke", [](const Client& c) { return c.Keys.Revoke(bg(), "key_1"); }, fake::kSentOnce},
      {"list", [](const Client& c) { return errOf(c.Keys.List(bg())); }, fake::kAfterAnyFailure},
  });
}

}  // namespace
