// Webhook endpoints against a scripted gateway: routes, queries and bodies byte for byte, the
// checks that cost no request, and which calls may be sent twice.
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

// One full endpoint record, spliced into the larger answers below. DecodesTheRecords compares its
// re-encoded form with this text byte for byte, so the order of the keys and the spelling of the
// times matter here. The offset of updated_at differs from the other two times on purpose:
// 11:00:00+02:00 must not come back as 09:00:00Z.
const std::string kEndpoint =
    R"({"id":"we_1","url":"https://hooks.example/in","events":["message.received"],)"
    R"("status":"paused","signing_secret_prefix":"whsec_ab","secondary_active":true,)"
    R"("secondary_expires_at":"2026-09-04T10:00:00Z","created_at":"2026-09-03T10:00:00Z",)"
    R"("updated_at":"2026-09-03T11:00:00+02:00"})";

// One row of the table: the call to make, the data the gateway answers with, and the single
// request that must have gone out. An empty body means that nothing is sent, which also decides
// the Content-Type expected.
struct RouteCase {
  const char* name;
  Call call;
  std::string answer;  // the envelope's data
  std::string method;
  std::string url;
  std::string body;
};

// The tenant comes from the params or the call option, else the client's default; an id with a
// slash and a space stays one path segment.
TEST(Webhooks, RoutesQueriesAndBodies) {
  // The slash must travel as %2F and the space as %20, giving we%2F1%20x. A bare slash would split
  // the id into two path segments and reach another route.
  const std::string id = "we/1 x";
  const std::string base = "https://gw.example/v1/webhooks";
  const std::string one = base + "/we%2F1%20x";
  UpdateWebhookParams clear;
  // An engaged but empty list, which is not the same as an unset one: this sends {"events":[]},
  // while the "update nothing" row leaves Events unset and sends {}.
  clear.Events.emplace();
  UpdateWebhookParams all;
  // The tenant travels in the query alone: the expected URL ends in ?tenant=acme and the expected
  // body has no tenant key.
  all.Tenant = "acme";
  all.URL = "https://hooks.example/new";
  all.Events = std::vector<std::string>{"message.sent", "test.event"};
  all.Status = "active";
  // The answers vary on purpose. One create comes back without a signing secret and the delete
  // reports "deleted":false, yet each row must end without an error.
  const RouteCase cases[] = {
      {"create",
       [](const Client& c) {
         // With no tenant given the client's t_default fills the query, and with no events given
         // the key is left out of the body rather than sent as an empty list.
         return errOf(c.Webhooks.Create(bg(), {.URL = "https://hooks.example/in"}));
       },
       R"({"endpoint":)" + kEndpoint + R"(,"signing_secret":"whsec_abc"})", "POST",
       base + "?tenant=t_default", R"({"url":"https://hooks.example/in"})"},
      {"create with events and tenant",
       [](const Client& c) {
         // Positional initialisers: tenant, URL, events. Reordering these fields in the params
         // type would break this row, the tenant and the URL both being strings.
         return errOf(c.Webhooks.Create(
             bg(), {"acme", "https://hooks.example/in", {"message.received", "test.event"}}));
       },
       R"({"endpoint":)" + kEndpoint + "}", "POST", base + "?tenant=acme",
       R"({"url":"https://hooks.example/in","events":["message.received","test.event"]})"},
      {"list", [](const Client& c) { return errOf(c.Webhooks.List(bg())); }, R"({"endpoints":[]})",
       "GET", base + "?tenant=t_default", ""},
      {"list for a tenant",
       [](const Client& c) { return errOf(c.Webhooks.List(bg(), {ForTenant("acme")})); },
       R"({"endpoints":[]})", "GET", base + "?tenant=acme", ""},
      {"get", [&](const Client& c) { return errOf(c.Webhooks.Get(bg(), id)); },
       R"({"endpoint":)" + kEndpoint + "}", "GET", one + "?tenant=t_default", ""},
      {"update clearing the filter",
       [&](const Client& c) { return errOf(c.Webhooks.Update(bg(), id, clear)); },
       R"({"endpoint":)" + kEndpoint + "}", "PATCH", one + "?tenant=t_default", R"({"events":[]})"},
      {"update everything",
       [&](const Client& c) { return errOf(c.Webhooks.Update(bg(), id, all)); },
       R"({"endpoint":)" + kEndpoint + "}", "PATCH", one + "?tenant=acme",
       R"({"url":"https://hooks.example/new","events":["message.sent","test.event"],)"
       R"("status":"active"})"},
      {"update nothing", [&](const Client& c) { return errOf(c.Webhooks.Update(bg(), id, {})); },
       R"({"endpoint":)" + kEndpoint + "}", "PATCH", one + "?tenant=t_default", "{}"},
      {"delete",
       [&](const Client& c) { return errOf(c.Webhooks.Delete(bg(), id, {ForTenant("acme")})); },
       R"({"deleted":false})", "DELETE", one + "?tenant=acme", ""},
      {"rotate", [&](const Client& c) { return errOf(c.Webhooks.RotateSecret(bg(), id)); },
       R"({"endpoint":)" + kEndpoint + R"(,"signing_secret":"whsec_new"})", "POST",
       one + "/rotate?tenant=t_default", ""},
      {"test", [&](const Client& c) { return errOf(c.Webhooks.Test(bg(), id)); },
       R"({"delivery_id":"dl_1"})", "POST", one + "/test?tenant=t_default", ""},
  };
  for (const auto& c : cases) {
    // A fresh client and script for each row, so the request count and index 0 below belong to
    // this row alone.
    fake::Services s({WithTenant("t_default")});
    s.add(fake::ok(c.answer));
    Err e = c.call(*s.client);
    // A true Err is a failure. ASSERT leaves the whole test, so the rows after a failing one do
    // not run.
    ASSERT_FALSE(e) << c.name << ": " << e.message();
    // Exactly one request must exist before request(0) and body(0) are read.
    ASSERT_EQ(s.requests(), 1u) << c.name;
    EXPECT_EQ(s.request(0).method, c.method) << c.name;
    EXPECT_EQ(s.request(0).url, c.url) << c.name;
    EXPECT_EQ(s.body(0), c.body) << c.name;
    // A call without a body must not announce a content type. The {} of "update nothing" is a
    // body, so that row still expects application/json.
    EXPECT_EQ(s.request(0).headers.get("Content-Type"), c.body.empty() ? "" : "application/json")
        << c.name;
  }
}

// One fake serves all the calls here, and each answer is added just before the call that uses it;
// keep the pairs together when adding a step.
TEST(Webhooks, DecodesTheRecords) {
  fake::Services s;
  s.add(fake::ok(R"({"endpoint":)" + kEndpoint + R"(,"signing_secret":"whsec_abc"})"));
  auto created = s.client->Webhooks.Create(bg(), {.URL = "https://hooks.example/in"});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->SigningSecret, "whsec_abc");
  // A reference into created, which has to stay alive and unchanged while ep is used.
  const Endpoint& ep = created->Endpoint;
  EXPECT_EQ(ep.ID, "we_1");
  EXPECT_EQ(ep.URL, "https://hooks.example/in");
  // Optional members are asserted before they are dereferenced, since reading an empty optional is
  // undefined.
  ASSERT_TRUE(ep.Events);
  EXPECT_EQ(*ep.Events, std::vector<std::string>{"message.received"});
  EXPECT_EQ(ep.Status, "paused");
  EXPECT_EQ(ep.SigningSecretPrefix, "whsec_ab");
  EXPECT_TRUE(ep.SecondaryActive);
  ASSERT_TRUE(ep.SecondaryExpiresAt);
  EXPECT_EQ(formatRFC3339(*ep.SecondaryExpiresAt), "2026-09-04T10:00:00Z");
  // Re-encoded with the same keys; times keep their own offset.
  auto json = toJson(encodable(*created));
  ASSERT_TRUE(json);
  // Compared as text and not as parsed JSON, so a changed key order fails as well as a lost
  // member.
  EXPECT_EQ(*json, R"({"endpoint":)" + kEndpoint + R"(,"signing_secret":"whsec_abc"})");

  // Nulls and absent members stay absent, and encode as null.
  s.add(fake::ok(R"({"endpoints":[{"id":"we_2","events":null,"signing_secret_prefix":null,)"
                 R"("secondary_expires_at":null}]})"));
  auto list = s.client->Webhooks.List(bg());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  // A null events list decodes to an unset optional, not to an empty list, which keeps it apart
  // from a cleared filter.
  EXPECT_FALSE((*list)[0].Events);
  EXPECT_FALSE((*list)[0].SigningSecretPrefix);
  EXPECT_FALSE((*list)[0].SecondaryExpiresAt);

  // Data without an endpoints key is an empty list, not an error.
  s.add(fake::ok("{}"));
  auto none = s.client->Webhooks.List(bg());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  s.add(fake::ok(R"({"delivery_id":"dl_9"})"));
  auto test = s.client->Webhooks.Test(bg(), "we_1");
  ASSERT_TRUE(test);
  EXPECT_EQ(test->DeliveryID, "dl_9");

  // A delete whose answer has the wrong shape is not taken as done.
  s.add(fake::ok(R"({"deleted":"yes"})"));
  // True means that an error came back: "yes" is a string where a boolean is needed. A plain
  // false, as in the delete row of the routes test, is accepted.
  EXPECT_TRUE(s.client->Webhooks.Delete(bg(), "we_1"));
}

TEST(Webhooks, ArgumentChecksCostNoRequest) {
  UpdateWebhookParams badStatus;
  // It differs from the accepted "active" only in its capital letter, so a check that ignored case
  // would let it through.
  badStatus.Status = "Active";
  struct Case {
    const char* name;
    Call call;
    std::string message;
  };
  const Case cases[] = {
      {"create without url",
       [](const Client& c) {
         // Tenant and events are filled in, so the missing URL is the only thing that can be
         // refused.
         return errOf(c.Webhooks.Create(bg(), {.Tenant = "acme", .Events = {"x"}}));
       },
       "url is required"},
      {"get", [](const Client& c) { return errOf(c.Webhooks.Get(bg(), "")); },
       "endpoint id is required"},
      // The id is checked before the status.
      {"update without id",
       [&](const Client& c) { return errOf(c.Webhooks.Update(bg(), "", badStatus)); },
       "endpoint id is required"},
      {"update with a status of another case",
       [&](const Client& c) { return errOf(c.Webhooks.Update(bg(), "we_1", badStatus)); },
       "status must be active or paused"},
      {"delete", [](const Client& c) { return c.Webhooks.Delete(bg(), ""); },
       "endpoint id is required"},
      {"rotate", [](const Client& c) { return errOf(c.Webhooks.RotateSecret(bg(), "")); },
       "endpoint id is required"},
      {"test", [](const Client& c) { return errOf(c.Webhooks.Test(bg(), "")); },
       "endpoint id is required"},
  };
  for (const auto& c : cases) {
    // No answer is scripted, since no row may get as far as the gateway.
    fake::Services s;
    // Status 0 says that no HTTP answer was involved. The code and the message are fixed as well,
    // so a change of wording has to be made here too.
    EXPECT_THAT(c.call(*s.client),
                HasApiError({.Code = "invalid_request", .Status = 0, .Message = c.message}))
        << c.name;
    EXPECT_EQ(s.requests(), 0u) << c.name;
  }
}

// What changes something is sent once whatever happens; a test is sent again only after the
// gateway refused it as rate limited (it acted on nothing); reads are retried on any
// transient failure.
TEST(Webhooks, RetryModes) {
  // Each row pairs a call with the retry mode expected of it. When an answer is lost the client
  // cannot know whether the gateway acted, so repeating a rotate, for one, could replace the
  // secret a second time.
  fake::expectRetryModes({
      {"create",
       [](const Client& c) {
         return errOf(c.Webhooks.Create(bg(), {.URL = "https://hooks.example/in"}));
       },
       fake::kSentOnce},
      {"update",
       [](const Client& c) {
         UpdateWebhookParams p;
         // A valid status and a non-empty id are needed here: the argument checks would otherwise
         // end the call before any request, and there would be no retry to observe.
         p.Status = "paused";
         return errOf(c.Webhooks.Update(bg(), "we_1", p));
       },
       fake::kSentOnce},
      {"delete", [](const Client& c) { return c.Webhooks.Delete(bg(), "we_1"); }, fake::kSentOnce},
      {"rotate", [](const Client& c) { return errOf(c.Webhooks.RotateSecret(bg(), "we_1")); },
       fake::kSentOnce},
      {"test", [](const Client& c) { return errOf(c.Webhooks.Test(bg(), "we_1")); },
       fake::kAfterRateLimit},
      {"get", [](const Client& c) { return errOf(c.Webhooks.Get(bg(), "we_1")); },
       fake::kAfterAnyFailure},
      {"list", [](const Client& c) { return errOf(c.Webhooks.List(bg())); },
       fake::kAfterAnyFailure},
  });
}

}  // namespace
