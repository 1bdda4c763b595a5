// The accounts and audit commands in process against a loopback stub: usage errors before
// credentials and requests, the question before a disconnect, an account key's # on the wire,
// and the audit pages in table, JSON and quiet form.
#include <gtest/gtest.h>

#include "shared.hpp"
#include "stub_gateway.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

// Builds one audit entry as JSON. The ip is pasted in raw, so the default becomes a JSON null and
// a caller with an address must bring its own quotes. The time has an offset and a fraction on
// purpose: the tests below can then tell a converted time from one passed through.
std::string entry(const std::string& id, const std::string& ip = "null") {
  return R"({"id":")" + id + R"(","action":"key.revoke","resource":"key_1",)" +
         R"("actor":"usr_1","ip":)" + ip + R"(,"at":"2026-09-03T12:00:00.5+02:00"})";
}

// Each row pairs a command line with the message it must produce. The limits 0 and 101 are the
// nearest values outside the accepted range, and the row with --all shows that the range still
// applies when every page is fetched.
TEST(AccountsCommands, UsageErrorsComeBeforeCredentialsAndRequests) {
  clitest::expectUsageErrors(
      {}, {
              {{"accounts", "list", "x"}, "larkspan accounts list takes no arguments"},
              {{"accounts", "disconnect"},
               "larkspan accounts disconnect takes 1 argument(s): <account_key>"},
              {{"accounts", "disconnect", "a#1", "b#2"},
               "larkspan accounts disconnect takes 1 argument(s): <account_key>"},
              {{"audit", "list", "--limit", "0"}, "--limit must be between 1 and 100"},
              {{"audit", "list", "--limit", "101", "--all"}, "--limit must be between 1 and 100"},
              {{"audit", "list", "x"}, "larkspan audit list takes no arguments"},
          });
}

// The first account has a value in every field, while the second mixes nulls with an empty
// refresh_error, so one stub reply covers both ways a value can be missing.
TEST(AccountsCommands, ListInEveryForm) {
  stub::Gateway gw(
      {{"GET /v1/accounts",
        stub::Gateway::ok(R"({"accounts":[{"account_key":"instagram#178","platform":"instagram",)"
                          R"("external_id":"178","handle":"acme.shop","display_name":"Acme",)"
                          R"("page_id":"p_1","status":"error","refresh_error":"token expired",)"
                          R"("last_refreshed_at":"2026-09-02T09:00:00+01:00"},)"
                          R"({"account_key":"messenger#104","platform":"messenger",)"
                          R"("external_id":"104","handle":"acme","display_name":null,)"
                          R"("page_id":null,"status":"active","refresh_error":"",)"
                          R"("last_refreshed_at":null}]})")}});
  auto table = gw.run({"accounts", "list"});
  ASSERT_EQ(table.code, 0) << table.err;
  // The table shows a null and an empty string alike, as "-", and turns times into UTC: 09:00 at
  // +01:00 prints as 08:00Z. The display name and page id have no column.
  EXPECT_EQ(table.out,
            "ACCOUNT_KEY    PLATFORM   EXTERNAL_ID  HANDLE     STATUS  REFRESH_ERROR  "
            "LAST_REFRESHED\n"
            "instagram#178  instagram  178          acme.shop  error   token expired  "
            "2026-09-02T08:00:00Z\n"
            "messenger#104  messenger  104          acme       active  -              -\n");
  EXPECT_EQ(table.err, "");
  EXPECT_EQ(gw.run({"accounts", "list", "-q"}).out, "instagram#178\nmessenger#104\n");
  auto json = gw.run({"accounts", "list", "-o", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // JSON output keeps the fields that the table leaves out.
  EXPECT_NE(json.out.find("    \"display_name\": \"Acme\",\n    \"page_id\": \"p_1\",\n"),
            std::string::npos)
      << json.out;
  // Here the empty string and the null stay distinct. Matching the end of the text also pins the
  // closing brackets and the single final newline.
  EXPECT_TRUE(
      json.out.ends_with("    \"refresh_error\": \"\",\n"
                         "    \"last_refreshed_at\": null\n  }\n]\n"))
      << json.out;

  // With no accounts, quiet prints nothing, JSON prints an empty array and the table prints its
  // header alone, with the columns shrunk to the width of their titles.
  stub::Gateway empty({{"GET /v1/accounts", stub::Gateway::ok(R"({"accounts":[]})")}});
  EXPECT_EQ(empty.run({"accounts", "list", "-q"}).out, "");
  EXPECT_EQ(empty.run({"accounts", "list", "-o", "json"}).out, "[]\n");
  EXPECT_EQ(empty.run({"accounts", "list"}).out,
            "ACCOUNT_KEY  PLATFORM  EXTERNAL_ID  HANDLE  STATUS  REFRESH_ERROR  LAST_REFRESHED\n");
}

// The key's # travels as %23, so the gateway sees the whole key.
TEST(AccountsCommands, DisconnectOutput) {
  stub::Gateway gw(
      {{"DELETE /v1/accounts/instagram%23178", stub::Gateway::ok(R"({"disconnected":true})")}});
  // No --yes and no answer are given, yet stderr stays empty: away from a terminal the question is
  // not asked.
  auto table = gw.run({"accounts", "disconnect", "instagram#178"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out, "account_key   instagram#178\ndisconnected  true\n");
  EXPECT_EQ(table.err, "");
  // The stub's reply holds only "disconnected", so the account_key printed here comes from the
  // command's argument.
  EXPECT_EQ(gw.run({"accounts", "disconnect", "instagram#178", "-o", "json"}).out,
            "{\n  \"account_key\": \"instagram#178\",\n  \"disconnected\": true\n}\n");
  auto quiet = gw.run({"accounts", "disconnect", "instagram#178", "-q"});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out, "");
  // One request for each of the three runs above. The count has to be taken before the next run
  // adds its own.
  EXPECT_EQ(gw.requests().size(), 3u);

  // The stub has no route for this key, so the request fails: exit code 4, with nothing on stdout.
  auto missing = gw.run({"accounts", "disconnect", "instagram#999"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.out, "");
}

// At a terminal the question comes before the credentials (a no exits 1 where reading them
// would exit 3); an empty key is asked about, then refused by the library with no request.
TEST(AccountsCommands, DisconnectAsksFirst) {
  // confirmIsTerminal is shared by the whole process, so it must be put back at the end. The
  // checks in between are EXPECTs, which carry on after a failure; a failing ASSERT would return
  // early and leave the replacement in place for later tests.
  auto saved = confirmIsTerminal;
  confirmIsTerminal = [](const command::Input&) { return true; };
  auto no = clitest::runWithoutCredentials({"accounts", "disconnect", "m#1"}, "no\n");
  EXPECT_EQ(no.code, 1);
  // The typed answer is not echoed into stderr, so the error follows the prompt on the same line.
  EXPECT_EQ(no.err,
            "Disconnect account m#1? Its messages stop arriving now. [y/N] error: cancelled: "
            "nothing was changed (pass --yes to skip the question)\n");
  stub::Gateway gw;
  auto empty = gw.run({"accounts", "disconnect", ""}, "y\n");
  EXPECT_EQ(empty.code, 5);
  EXPECT_EQ(empty.err,
            "Disconnect account ? Its messages stop arriving now. [y/N] error: invalid_request: "
            "account key is required\n"
            "  docs: https://larkspan.dev/docs/troubleshooting/#invalid_request\n");
  EXPECT_TRUE(gw.requests().empty());
  confirmIsTerminal = saved;
}

// No --limit is passed in this test, so the routes with limit=50 also pin the default page size.
TEST(AuditCommands, OnePageInEveryForm) {
  stub::Gateway gw({
      {"GET /v1/audit?limit=50",
       stub::Gateway::ok(R"({"audit":[)" + entry("au_1", R"("203.0.113.9")") + "," + entry("au_2") +
                         R"(],"next_cursor":"c2"})")},
      {"GET /v1/audit?cursor=c2&limit=50",
       stub::Gateway::ok(R"({"audit":[)" + entry("au_3") + R"(],"next_cursor":""})")},
  });
  auto table = gw.run({"audit", "list"});
  ASSERT_EQ(table.code, 0) << table.err;
  // Both entries were stamped 12:00:00.5 at +02:00. The table prints 10:00:00Z, in UTC and without
  // the fraction.
  EXPECT_EQ(table.out,
            "ID    AT                    ACTION      RESOURCE  ACTOR  IP\n"
            "au_1  2026-09-03T10:00:00Z  key.revoke  key_1     usr_1  203.0.113.9\n"
            "au_2  2026-09-03T10:00:00Z  key.revoke  key_1     usr_1  -\n");
  // The cursor goes to stderr, which leaves stdout holding nothing but the table.
  EXPECT_EQ(table.err, "next_cursor: c2\n");
  EXPECT_EQ(gw.run({"audit", "list", "-q"}).out, "au_1\nau_2\n");

  auto json = gw.run({"audit", "list", "-o", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // When more pages follow, JSON output is an object with the entries under "items" and the cursor
  // beside them, so stderr has nothing to add.
  EXPECT_TRUE(json.out.starts_with("{\n  \"items\": [\n    {\n      \"id\": \"au_1\",\n"))
      << json.out;
  // Unlike the table, JSON keeps the time exactly as received, with its offset and fraction.
  EXPECT_TRUE(
      json.out.ends_with("      \"ip\": null,\n"
                         "      \"at\": \"2026-09-03T12:00:00.5+02:00\"\n    }\n  ],\n"
                         "  \"next_cursor\": \"c2\"\n}\n"))
      << json.out;
  EXPECT_EQ(json.err, "");

  // The last page: a bare array, and no cursor line.
  auto last = gw.run({"audit", "list", "--cursor", "c2", "-o", "json"});
  ASSERT_EQ(last.code, 0) << last.err;
  EXPECT_TRUE(last.out.starts_with("[\n  {\n    \"id\": \"au_3\",\n")) << last.out;
  auto lastTable = gw.run({"audit", "list", "--cursor", "c2"});
  EXPECT_EQ(lastTable.err, "");
}

// With --all, --limit sets the page size and does not cap the total: a limit of 100 still takes
// two requests and yields all three entries. The empty next_cursor on the second page ends the
// walk.
TEST(AuditCommands, AllWalksEveryPageAndPrintsNoCursor) {
  stub::Gateway gw({
      {"GET /v1/audit?limit=100", stub::Gateway::ok(R"({"audit":[)" + entry("au_1") + "," +
                                                    entry("au_2") + R"(],"next_cursor":"c2"})")},
      {"GET /v1/audit?cursor=c2&limit=100",
       stub::Gateway::ok(R"({"audit":[)" + entry("au_3") + R"(],"next_cursor":""})")},
  });
  auto r = gw.run({"audit", "list", "--all", "--limit", "100", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "au_1\nau_2\nau_3\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(gw.requests().size(), 2u);
  auto json = gw.run({"audit", "list", "--all", "--limit", "100", "-o", "json"});
  // The joined pages print as a bare array, though the first page had a cursor.
  EXPECT_TRUE(json.out.starts_with("[\n")) << json.out;

  // A walk that fails part-way prints nothing of what it gathered.
  stub::Gateway broken(
      {{"GET /v1/audit?limit=50",
        stub::Gateway::ok(R"({"audit":[)" + entry("au_1") + R"(],"next_cursor":"gone"})")}});
  // The first page succeeds and points to cursor "gone", which has no route, so the second request
  // fails. The missing au_1 shows that output waits until the walk is complete.
  auto failed = broken.run({"audit", "list", "--all"});
  EXPECT_EQ(failed.code, 4);
  EXPECT_EQ(failed.out, "");
}

}  // namespace
