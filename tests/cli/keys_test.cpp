// The keys commands in process against a loopback stub: usage errors that cost no request and
// need no credentials, the question before a revoke, and what each command prints in table,
// JSON and quiet form.
#include <gtest/gtest.h>

#include "shared.hpp"
#include "stub_gateway.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

// The offset in created_at is deliberate: table output converts the time to UTC (12:00 at +02:00
// becomes 10:00:00Z), while JSON output keeps the text as the server sent it. With a Z time here
// the two forms could not be told apart.
const std::string kCreated =
    R"({"id":"key_1","prefix":"larkspan_test_ab","secret":"larkspan_test_abcdef",)"
    R"("scope":"test","label":"ci","created_at":"2026-09-03T12:00:00+02:00"})";

// Each row is appended to the "keys" prefix and paired with the message it must give. "LIVE" shows
// that scope names are matched by case, and "test " that a trailing blank is not trimmed away. The
// <id> in the revoke message stands for the argument it expects, and both too few and too many are
// refused with the same text.
TEST(KeysCommands, UsageErrorsComeBeforeCredentialsAndRequests) {
  clitest::expectUsageErrors(
      {"keys"},
      {
          {{"create", "--scope", "LIVE"}, "--scope must be live or test"},
          {{"create", "--scope", "test ", "--label", "x"}, "--scope must be live or test"},
          {{"create", "extra"}, "larkspan keys create takes no arguments"},
          {{"list", "x"}, "larkspan keys list takes no arguments"},
          {{"revoke"}, "larkspan keys revoke takes 1 argument(s): <id>"},
          {{"revoke", "key_1", "key_2"}, "larkspan keys revoke takes 1 argument(s): <id>"},
      });
}

// One gateway serves all three runs, and gw.body(n) counts requests across them. A run added in
// between shifts the indexes used further down.
TEST(KeysCommands, CreateSendsOnlyWhatWasGivenAndShowsTheSecretOnce) {
  stub::Gateway gw({{"POST /v1/keys", stub::Gateway::ok(kCreated)}});
  auto table = gw.run({"keys", "create"});
  ASSERT_EQ(table.code, 0) << table.err;
  // Without flags the body is an empty object: scope and label are left out rather than sent as
  // empty strings or null.
  EXPECT_EQ(gw.body(0), "{}");
  EXPECT_EQ(table.out,
            "id          key_1\n"
            "secret      larkspan_test_abcdef\n"
            "prefix      larkspan_test_ab\n"
            "scope       test\n"
            "label       ci\n"
            "created_at  2026-09-03T10:00:00Z\n");
  // The reminder goes to the error stream, so redirected standard output holds only the key's
  // fields. The quiet and JSON runs below expect no reminder at all.
  EXPECT_EQ(table.err, "Store the secret now: it is shown exactly once.\n");

  // An empty --scope is no scope at all.
  auto quiet = gw.run({"keys", "create", "--scope", "", "--label", "ci", "-q"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(gw.body(1), R"({"label":"ci"})");
  // Quiet create prints the secret and not the id, which lets a script capture the one value it
  // cannot fetch again.
  EXPECT_EQ(quiet.out, "larkspan_test_abcdef\n");
  EXPECT_EQ(quiet.err, "");

  auto json = gw.run({"keys", "create", "--scope", "test", "-o", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(gw.body(2), R"({"scope":"test"})");
  // JSON follows the order of the answer's fields and does not reformat the timestamp, unlike the
  // table above.
  EXPECT_EQ(json.out,
            "{\n  \"id\": \"key_1\",\n  \"prefix\": \"larkspan_test_ab\",\n"
            "  \"secret\": \"larkspan_test_abcdef\",\n  \"scope\": \"test\",\n"
            "  \"label\": \"ci\",\n  \"created_at\": \"2026-09-03T12:00:00+02:00\"\n}\n");
  EXPECT_EQ(json.err, "");
}

// The two keys differ where formatting has a choice: a label with a blank in it against an empty
// one, and a last_used with a fraction of a second against null.
TEST(KeysCommands, ListInEveryForm) {
  stub::Gateway gw(
      {{"GET /v1/keys",
        stub::Gateway::ok(R"({"keys":[{"id":"key_1","prefix":"larkspan_live_ab","scope":"live",)"
                          R"("label":"billing worker","status":"revoked",)"
                          R"("created_at":"2026-09-01T08:00:00Z",)"
                          R"("last_used":"2026-09-02T09:30:15.5Z"},)"
                          R"({"id":"key_2","prefix":"larkspan_test_cd","scope":"test","label":"",)"
                          R"("status":"active","created_at":"2026-09-03T08:00:00Z",)"
                          R"("last_used":null}]})")}});
  auto table = gw.run({"keys", "list"});
  ASSERT_EQ(table.code, 0) << table.err;
  // Each column is as wide as its longest cell plus two blanks, so "billing worker" (14
  // characters) sets LABEL to 16. An empty label stays blank, a null last_used becomes "-", and
  // 09:30:15.5Z loses its fraction without being rounded up.
  EXPECT_EQ(table.out,
            "ID     PREFIX            SCOPE  LABEL           STATUS   CREATED_AT            "
            "LAST_USED\n"
            "key_1  larkspan_live_ab  live   billing worker  revoked  2026-09-01T08:00:00Z  "
            "2026-09-02T09:30:15Z\n"
            "key_2  larkspan_test_cd  test                   active   2026-09-03T08:00:00Z  -\n");
  EXPECT_EQ(table.err, "");
  EXPECT_EQ(gw.run({"keys", "list", "-q"}).out, "key_1\nkey_2\n");
  auto json = gw.run({"keys", "list", "-o", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // Only the two ends are compared. They show that the "keys" wrapper is removed, leaving a bare
  // array, and that null stays null instead of turning into the table's "-".
  EXPECT_TRUE(json.out.starts_with("[\n  {\n    \"id\": \"key_1\",\n")) << json.out;
  EXPECT_TRUE(json.out.ends_with("    \"last_used\": null\n  }\n]\n")) << json.out;

  // With no keys the table still prints its header, JSON is an empty array that a parser accepts,
  // and quiet prints nothing, not even a newline.
  stub::Gateway empty({{"GET /v1/keys", stub::Gateway::ok(R"({"keys":[]})")}});
  EXPECT_EQ(empty.run({"keys", "list"}).out,
            "ID  PREFIX  SCOPE  LABEL  STATUS  CREATED_AT  LAST_USED\n");
  EXPECT_EQ(empty.run({"keys", "list", "-o", "json"}).out, "[]\n");
  EXPECT_EQ(empty.run({"keys", "list", "-q"}).out, "");
}

// A second revoke of the same key answers revoked false: still a success, printed the same.
TEST(KeysCommands, RevokeOutput) {
  // The gateway is built anew for each answer, so the request count at the end of the round starts
  // from zero.
  for (const char* answer : {R"({"revoked":true})", R"({"revoked":false})"}) {
    // The route holds the escaped path: "#" becomes %23, so key#1 is requested as key%231. Left
    // unescaped, the "#" would start a URL fragment and the id would be cut to "key".
    stub::Gateway gw({{"DELETE /v1/keys/key%231", stub::Gateway::ok(answer)}});
    auto table = gw.run({"keys", "revoke", "key#1"});
    ASSERT_EQ(table.code, 0) << table.err;
    // The table says revoked true for both answers, so the value reports the state of the key and
    // is not copied from the response. The id is printed as typed, not in its escaped form.
    EXPECT_EQ(table.out, "id       key#1\nrevoked  true\n");
    EXPECT_EQ(table.err, "");
    EXPECT_EQ(gw.run({"keys", "revoke", "key#1", "-o", "json"}).out,
              "{\n  \"id\": \"key#1\",\n  \"revoked\": true\n}\n");
    auto quiet = gw.run({"keys", "revoke", "key#1", "-q"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(gw.requests().size(), 3u);
  }
}

TEST(KeysCommands, RevokeFailuresKeepTheirExitCodes) {
  stub::Gateway gw({{"DELETE /v1/keys/key_9",
                     testsupport::RawServer::answer(
                         404, R"({"ok":false,"error":{"code":"key_not_found","message":"no"}})")}});
  // The API's key_not_found on a 404 maps to exit 4, and nothing goes to standard output, so a
  // script cannot mistake the failure for a result.
  auto missing = gw.run({"keys", "revoke", "key_9"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.out, "");
  // An empty id reaches the library, which refuses it before any request.
  auto empty = gw.run({"keys", "revoke", ""});
  EXPECT_EQ(empty.code, 5);
  EXPECT_TRUE(empty.err.starts_with("error: invalid_request: key id is required\n")) << empty.err;
  // The count is still the one request of key_9, which proves that the empty id was refused
  // locally.
  EXPECT_EQ(gw.requests().size(), 1u);
}

// At a terminal the question comes first, before the credentials: a no ends the run with exit 1
// where reading them would have failed with exit 3.
TEST(KeysCommands, RevokeAsksBeforeTheCredentials) {
  // confirmIsTerminal is shared by the whole process, so it is put back at the end. The checks in
  // between use EXPECT, which carries on after a failure, where an ASSERT would leave the function
  // early and skip the restore.
  auto saved = confirmIsTerminal;
  confirmIsTerminal = [](const command::Input&) { return true; };
  // The empty string is end of input at the question, and it counts as a no just like "n" and
  // "nope".
  for (const char* answer : {"n\n", "", "nope\n"}) {
    auto no = clitest::runWithoutCredentials({"keys", "revoke", "key_1"}, answer);
    EXPECT_EQ(no.code, 1) << no.err;
    // The question ends without a newline, and input from memory is not echoed, so the error
    // report follows on the same line.
    EXPECT_EQ(no.err,
              "Revoke key key_1? Anything using it stops working now. [y/N] error: cancelled: "
              "nothing was changed (pass --yes to skip the question)\n");
    EXPECT_EQ(no.out, "");
  }
  stub::Gateway gw({{"DELETE /v1/keys/key_1", stub::Gateway::ok(R"({"revoked":true})")}});
  auto yes = gw.run({"keys", "revoke", "key_1", "--yes"});
  EXPECT_EQ(yes.code, 0);
  EXPECT_EQ(yes.err, "");
  EXPECT_EQ(gw.run({"keys", "revoke", "key_1", "-q"}, "y\n").code, 0);
  // The refused runs never used this gateway. The two requests are those of --yes and of the
  // answer "y", one each.
  EXPECT_EQ(gw.requests().size(), 2u);
  confirmIsTerminal = saved;
}

}  // namespace
