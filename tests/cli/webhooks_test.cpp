// The webhooks commands in process against a loopback stub: usage errors that cost no request
// and need no credentials, the confirmation before delete and rotate, and what each command
// prints in table, JSON and quiet form.
#include <gtest/gtest.h>

#include "shared.hpp"
#include "stub_gateway.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

// The names appear in the order and with the separators of the unknown-event message. The
// usage-error cases append this text to what they expect, so adding or reordering an event type
// means changing it here as well.
const std::string kEvents =
    "message.received, message.sent, message.failed, test.event, account.connected, "
    "account.disconnected, participant.updated";

// This endpoint pairs an active secondary secret with a null expiry, which the list table must
// print as "until -". Its updated_at has a +02:00 offset, so a command that converted times to UTC
// would show up in the output.
const std::string kEndpoint =
    R"({"id":"we_1","url":"https://hooks.example/in","events":["message.received","test.event"],)"
    R"("status":"active","signing_secret_prefix":"whsec_ab","secondary_active":true,)"
    R"("secondary_expires_at":null,"created_at":"2026-09-03T10:00:00Z",)"
    R"("updated_at":"2026-09-03T12:30:00+02:00"})";
// The opposite corner: null events stand for all events, the prefix is null, and an expiry is set
// although the secondary secret is inactive. The list then shows "-" under SECONDARY, while get
// still prints the expiry.
const std::string kBare =
    R"({"id":"we_2","url":"https://b.example/x","events":null,"status":"paused",)"
    R"("signing_secret_prefix":null,"secondary_active":false,)"
    R"("secondary_expires_at":"2026-09-04T10:00:00Z","created_at":"2026-09-01T08:00:00Z",)"
    R"("updated_at":"2026-09-01T08:00:00Z"})";

// Every one is answered before credentials are read: no key is set and nothing listens.
TEST(WebhooksCommands, UsageErrorsComeBeforeCredentialsAndRequests) {
  // The cases also fix the parsing rules. Names match by case, so Message.Failed is refused.
  // Spaces around a name are dropped, so " test.event ,x" complains about x alone. The list " , "
  // holds no name and counts as no --events at all. With several mistakes at once the order
  // matters: the clash of --enabled and --disabled is reported ahead of the clash of --events and
  // --all-events and ahead of the unknown name x.
  clitest::expectUsageErrors(
      {"webhooks"},
      {
          {{"create"}, "--url is required"},
          // The URL is checked before the event names.
          {{"create", "--events", "nope"}, "--url is required"},
          {{"create", "--url", "https://h.example", "--events", "message.received,Message.Failed"},
           "unknown event type \"Message.Failed\": pick from " + kEvents},
          {{"create", "--url", "https://h.example", "--events", "message.received", "--events",
            " test.event ,x"},
           "unknown event type \"x\": pick from " + kEvents},
          {{"update", "we_1"},
           "nothing to update: pass --url, --events, --all-events, --enabled or --disabled"},
          {{"update", "we_1", "--events", " , "},
           "nothing to update: pass --url, --events, --all-events, --enabled or --disabled"},
          {{"update", "we_1", "--enabled", "--disabled", "--events", "x", "--all-events"},
           "--enabled and --disabled are mutually exclusive"},
          {{"update", "we_1", "--events", "message.sent", "--all-events"},
           "--events and --all-events are mutually exclusive"},
          {{"update", "we_1", "--events", "message.sent,bogus"},
           "unknown event type \"bogus\": pick from " + kEvents},
          {{"get"}, "larkspan webhooks get takes 1 argument(s): <id>"},
          {{"list", "x"}, "larkspan webhooks list takes no arguments"},
          {{"delete", "a", "b"}, "larkspan webhooks delete takes 1 argument(s): <id>"},
      });
}

TEST(WebhooksCommands, ListInEveryForm) {
  stub::Gateway gw({{"GET /v1/webhooks",
                     stub::Gateway::ok(R"({"endpoints":[)" + kEndpoint + "," + kBare + "]}")}});
  auto table = gw.run({"webhooks", "list"});
  ASSERT_EQ(table.code, 0) << table.err;
  // Each column is as wide as its widest cell plus two spaces: EVENTS takes 27 characters from
  // "message.received,test.event" and then the gap. The last column gets no padding, so no line
  // ends in spaces.
  EXPECT_EQ(table.out,
            "ID    URL                       STATUS  EVENTS                       SECRET_PREFIX  "
            "SECONDARY  CREATED_AT\n"
            "we_1  https://hooks.example/in  active  message.received,test.event  whsec_ab       "
            "until -    2026-09-03T10:00:00Z\n"
            "we_2  https://b.example/x       paused  (all)                        -              "
            "-          2026-09-01T08:00:00Z\n");
  EXPECT_EQ(table.err, "");

  auto json = gw.run({"webhooks", "list", "-o", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // The JSON form is a bare array without the gateway's "endpoints" wrapper, and the members keep
  // the order shown here. Only the head is compared; the two searches below pick out single
  // members further on.
  EXPECT_TRUE(json.out.starts_with(
      "[\n  {\n    \"id\": \"we_1\",\n    \"url\": \"https://hooks.example/in\",\n"
      "    \"events\": [\n      \"message.received\",\n      \"test.event\"\n    ],\n"
      "    \"status\": \"active\",\n    \"signing_secret_prefix\": \"whsec_ab\",\n"))
      << json.out;
  // Null stays null in JSON. The word (all) belongs to the table, and a script must be able to
  // tell the two apart.
  EXPECT_NE(json.out.find("\"events\": null,"), std::string::npos) << json.out;
  // The offset comes through as the gateway wrote it, not converted to UTC.
  EXPECT_NE(json.out.find("\"updated_at\": \"2026-09-03T12:30:00+02:00\""), std::string::npos);

  auto quiet = gw.run({"webhooks", "list", "-q"});
  EXPECT_EQ(quiet.out, "we_1\nwe_2\n");

  // With no endpoints each form still has a fixed shape: the table prints its header at the
  // headers' own widths, JSON prints an empty array, and quiet prints nothing, so a loop over the
  // ids runs zero times.
  stub::Gateway empty({{"GET /v1/webhooks", stub::Gateway::ok(R"({"endpoints":[]})")}});
  EXPECT_EQ(empty.run({"webhooks", "list"}).out,
            "ID  URL  STATUS  EVENTS  SECRET_PREFIX  SECONDARY  CREATED_AT\n");
  EXPECT_EQ(empty.run({"webhooks", "list", "-o", "json"}).out, "[]\n");
  EXPECT_EQ(empty.run({"webhooks", "list", "-q"}).out, "");
}

TEST(WebhooksCommands, GetInEveryForm) {
  // The route holds the id "we/2 x" percent-encoded. A slash sent as it stands would split the id
  // into two path segments and ask for a path the stub does not have.
  stub::Gateway gw(
      {{"GET /v1/webhooks/we%2F2%20x", stub::Gateway::ok(R"({"endpoint":)" + kBare + "}")}});
  auto table = gw.run({"webhooks", "get", "we/2 x"});
  ASSERT_EQ(table.code, 0) << table.err;
  // A single endpoint is printed as one field per line. Values start at column 23, counted from
  // zero: the 21 characters of signing_secret_prefix plus two spaces.
  EXPECT_EQ(table.out,
            "id                     we_2\n"
            "url                    https://b.example/x\n"
            "status                 paused\n"
            "events                 (all)\n"
            "signing_secret_prefix  -\n"
            "secondary_active       false\n"
            "secondary_expires_at   2026-09-04T10:00:00Z\n"
            "created_at             2026-09-01T08:00:00Z\n"
            "updated_at             2026-09-01T08:00:00Z\n");
  auto json = gw.run({"webhooks", "get", "we/2 x", "-o", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n  \"id\": \"we_2\",\n  \"url\": \"https://b.example/x\",\n  \"events\": null,\n"
            "  \"status\": \"paused\",\n  \"signing_secret_prefix\": null,\n"
            "  \"secondary_active\": false,\n"
            "  \"secondary_expires_at\": \"2026-09-04T10:00:00Z\",\n"
            "  \"created_at\": \"2026-09-01T08:00:00Z\",\n"
            "  \"updated_at\": \"2026-09-01T08:00:00Z\"\n}\n");
  // The id printed is the one in the answer, we_2, and not the argument.
  EXPECT_EQ(gw.run({"webhooks", "get", "we/2 x", "-q"}).out, "we_2\n");

  // The stub has no route for we_9, so the command has to fail. The exact exit code is left open
  // here.
  auto missing = gw.run({"webhooks", "get", "we_9"});
  EXPECT_NE(missing.code, 0);
}

TEST(WebhooksCommands, CreateSendsTheFilterAndShowsTheSecretOnce) {
  const std::string answer = R"({"endpoint":)" + kEndpoint + R"(,"signing_secret":"whsec_full"})";
  stub::Gateway gw({{"POST /v1/webhooks", stub::Gateway::ok(answer)}});
  // Repeated --events flags add up. The first gives two names with the space after the comma
  // dropped, the second gives only a comma and so no names, and the body holds exactly two.
  auto table = gw.run({"webhooks", "create", "--url", "https://hooks.example/in", "--events",
                       "message.received, test.event", "--events", ","});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(gw.body(0),
            R"({"url":"https://hooks.example/in","events":["message.received","test.event"]})");
  // The secret comes above the endpoint's own fields, since it is the one value that cannot be
  // looked up later.
  EXPECT_TRUE(
      table.out.starts_with("signing_secret         whsec_full\nid                     we_1\n"))
      << table.out;
  // The reminder goes to stderr, so redirected stdout holds only the result.
  EXPECT_EQ(table.err, "Store the signing secret now: it is shown exactly once.\n");

  auto all = gw.run({"webhooks", "create", "--url", "https://hooks.example/in", "-q"});
  ASSERT_EQ(all.code, 0) << all.err;
  // Without --events the member is left out altogether, not sent as null or as an empty array. The
  // index counts requests to this stub, so the order of the runs matters.
  EXPECT_EQ(gw.body(1), R"({"url":"https://hooks.example/in"})");
  // Quiet prints the secret here, where the other commands on endpoints print an id or nothing: a
  // script that created an endpoint could not fetch the secret afterwards.
  EXPECT_EQ(all.out, "whsec_full\n");
  EXPECT_EQ(all.err, "");

  auto json = gw.run({"webhooks", "create", "--url", "https://hooks.example/in", "-o", "json"});
  // JSON keeps both members of the answer, because the secret is not a field of the endpoint. The
  // reminder is left out in this form too.
  EXPECT_TRUE(json.out.starts_with("{\n  \"endpoint\": {\n    \"id\": \"we_1\""));
  EXPECT_TRUE(json.out.ends_with("  },\n  \"signing_secret\": \"whsec_full\"\n}\n"));
  EXPECT_EQ(json.err, "");
}

TEST(WebhooksCommands, UpdateSendsOnlyWhatWasGiven) {
  // The stub gives the same answer to every update, so the request bodies are what tell the cases
  // apart.
  stub::Gateway gw(
      {{"PATCH /v1/webhooks/we_1", stub::Gateway::ok(R"({"endpoint":)" + kEndpoint + "}")}});
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  };
  // An update must say "all events" explicitly, hence the empty array, whereas create omits the
  // member. The status flags become "active" and "paused". The url precedes the status in the body
  // even when --enabled is typed first, and event names keep the order given.
  const Case cases[] = {
      {{"--all-events"}, R"({"events":[]})"},
      {{"--disabled"}, R"({"status":"paused"})"},
      {{"--enabled", "--url", "https://n.example/h"},
       R"({"url":"https://n.example/h","status":"active"})"},
      {{"--events", "test.event,message.sent"}, R"({"events":["test.event","message.sent"]})"},
  };
  std::size_t i = 0;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"webhooks", "update", "we_1", "-q"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = gw.run(args);
    ASSERT_EQ(r.code, 0) << c.flags[0] << r.err;
    EXPECT_EQ(r.out, "we_1\n");
    // The index moves in step with the cases, which holds only while each run sends exactly one
    // request. The ASSERT above ends the test on a failed run, before the numbering can slip.
    EXPECT_EQ(gw.body(i++), c.body) << c.flags[0];
  }
}

TEST(WebhooksCommands, DeleteRotateAndTestOutput) {
  // Delete and rotate run here without --yes: the question is asked only at a terminal, which the
  // next test simulates.
  stub::Gateway gw({
      {"DELETE /v1/webhooks/we_1", stub::Gateway::ok(R"({"deleted":false})")},
      {"POST /v1/webhooks/we_1/rotate",
       stub::Gateway::ok(R"({"endpoint":)" + kEndpoint + R"(,"signing_secret":"whsec_new"})")},
      {"POST /v1/webhooks/we_1/test", stub::Gateway::ok(R"({"delivery_id":"dl_7"})")},
  });
  // A second delete answers deleted false: still a success, printed as deleted.
  auto del = gw.run({"webhooks", "delete", "we_1"});
  ASSERT_EQ(del.code, 0) << del.err;
  EXPECT_EQ(del.out, "id       we_1\ndeleted  true\n");
  // The command reports true here as well, though the gateway answered false, and adds the id,
  // which the answer does not contain.
  EXPECT_EQ(gw.run({"webhooks", "delete", "we_1", "-o", "json"}).out,
            "{\n  \"deleted\": true,\n  \"id\": \"we_1\"\n}\n");
  EXPECT_EQ(gw.run({"webhooks", "delete", "we_1", "-q"}).out, "");

  auto rot = gw.run({"webhooks", "rotate", "we_1", "-q"});
  ASSERT_EQ(rot.code, 0) << rot.err;
  // As with create, quiet gives the new secret alone, ready to be captured.
  EXPECT_EQ(rot.out, "whsec_new\n");
  auto rotTable = gw.run({"webhooks", "rotate", "we_1"});
  EXPECT_EQ(rotTable.err,
            "Store the new signing secret now: it is shown exactly once. The previous secret "
            "keeps signing for 24 hours.\n");

  auto test = gw.run({"webhooks", "test", "we_1"});
  ASSERT_EQ(test.code, 0) << test.err;
  EXPECT_EQ(test.out, "delivery_id  dl_7\n");
  EXPECT_EQ(test.err,
            "Test event queued. It is delivered asynchronously; poll the deliveries or your "
            "receiver.\n");
  // Quiet prints nothing, not even the delivery id; the table and JSON forms carry it.
  EXPECT_EQ(gw.run({"webhooks", "test", "we_1", "-q"}).out, "");
  EXPECT_EQ(gw.run({"webhooks", "test", "we_1", "-o", "json"}).out,
            "{\n  \"delivery_id\": \"dl_7\"\n}\n");
}

// At a terminal, delete and rotate ask first; anything but yes stops them with nothing sent.
TEST(WebhooksCommands, DeleteAndRotateAskAtATerminal) {
  // The terminal check is a replaceable global, and the last line puts it back. This test uses
  // EXPECT throughout for that reason: a failing ASSERT would return early and leave later tests
  // facing a question.
  auto saved = confirmIsTerminal;
  confirmIsTerminal = [](const command::Input&) { return true; };
  stub::Gateway gw({
      {"DELETE /v1/webhooks/we_1", stub::Gateway::ok(R"({"deleted":true})")},
      {"POST /v1/webhooks/we_1/rotate",
       stub::Gateway::ok(R"({"endpoint":)" + kEndpoint + R"(,"signing_secret":"whsec_new"})")},
  });
  auto no = gw.run({"webhooks", "delete", "we_1"}, "n\n");
  EXPECT_EQ(no.code, 1);
  // The question is written to stderr without a line break, so the error follows on the same line.
  EXPECT_EQ(no.err,
            "Delete endpoint we_1? Deliveries to it stop now. [y/N] error: cancelled: nothing was "
            "changed (pass --yes to skip the question)\n");
  // Input that ends before any answer counts as a no.
  auto closed = gw.run({"webhooks", "rotate", "we_1"}, "");
  EXPECT_EQ(closed.code, 1);
  EXPECT_TRUE(
      closed.err.starts_with("Rotate the signing secret for we_1? The old one keeps "
                             "verifying for 24 hours, then stops. [y/N] "))
      << closed.err;
  // This must stay ahead of the runs below, which do send requests.
  EXPECT_TRUE(gw.requests().empty());

  EXPECT_EQ(gw.run({"webhooks", "rotate", "we_1", "-q"}, "yes\n").out, "whsec_new\n");
  // With --yes no question is asked, so the run needs no input even at a terminal.
  EXPECT_EQ(gw.run({"webhooks", "delete", "we_1", "--yes", "-q"}).code, 0);
  // One rotate and one delete: the two refusals above added nothing.
  EXPECT_EQ(gw.requests().size(), 2u);
  confirmIsTerminal = saved;
}

}  // namespace
