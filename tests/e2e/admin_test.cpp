// Workspace administration through the real binary against the local gateway: API keys from
// creation to revocation, the audit trail of both, linked accounts, stats counted from real
// deliveries, and realtime tickets.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/gateway.hpp"
#include "support/process.hpp"
#include "support/receiver.hpp"
#include "support/workspace.hpp"

using nlohmann::json;
using testsupport::demoGateway;
using testsupport::Receiver;
using testsupport::waitUntil;
using testsupport::Workspace;
using namespace std::chrono_literals;

namespace {

TEST(Admin, AKeyWorksUntilRevokedAndTheTrailRecordsBothWithoutTheSecret) {
  Workspace a(demoGateway());
  auto created = a.run({"keys", "create", "--label", "ci runner", "-q"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  // Cutting at the first line break and then comparing with the secret plus one break proves that
  // the output is a single line. Without any break the comparison fails, and so it does with text
  // after it.
  const std::string secret = created.out.substr(0, created.out.find('\n'));
  EXPECT_EQ(created.out, secret + "\n");
  EXPECT_EQ(created.err, "") << "--quiet prints no note";

  // The new key works at once.
  auto used = a.runWithKey(secret, {"conversations", "list", "--limit", "1", "-q"});
  EXPECT_EQ(used.exitCode, 0) << used.err;

  json keys = a.runJSON({"keys", "list"});
  // Quiet create printed only the secret, so the id needed for revoking has to be found by the
  // label.
  std::string id;
  for (const auto& k : keys) {
    if (k["label"] == "ci runner") id = k["id"];
  }
  ASSERT_FALSE(id.empty()) << keys.dump();
  EXPECT_EQ(keys.dump().find(secret), std::string::npos) << "a list shows prefixes only";

  auto revoked = a.run({"keys", "revoke", id, "--yes"});
  EXPECT_EQ(revoked.exitCode, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "id       " + id + "\nrevoked  true\n");
  // A revoked key gives exit code 3 and nothing on stdout, so a script cannot mistake the refusal
  // for an empty list.
  auto refused = a.runWithKey(secret, {"conversations", "list", "--limit", "1"});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_EQ(refused.out, "");
  // Revoking again succeeds; the key stays listed as revoked.
  EXPECT_EQ(a.run({"keys", "revoke", id, "--yes", "-q"}).exitCode, 0);
  for (const auto& k : a.runJSON({"keys", "list"})) {
    if (k["id"] == id) {
      EXPECT_EQ(k["status"], "revoked");
    }
  }
  // An id that never existed exits with 4, unlike the repeated revocation above, which succeeds.
  EXPECT_EQ(a.run({"keys", "revoke", "key_nowhere", "--yes"}).exitCode, 4);

  auto trail = a.run({"audit", "list", "-o", "json"});
  ASSERT_EQ(trail.exitCode, 0) << trail.err;
  // The search runs over the raw text before parsing, so it covers every field of every entry.
  EXPECT_EQ(trail.out.find(secret), std::string::npos);
  json entries = json::parse(trail.out);
  ASSERT_GE(entries.size(), 2u) << trail.out;
  // Entries come newest first. Creation sits directly behind the revocation, so neither the second
  // revoke nor the one for an unknown id left an entry of its own.
  EXPECT_EQ(entries[0]["action"], "key.revoked");
  EXPECT_EQ(entries[1]["action"], "key.created");
  EXPECT_EQ(entries[0]["resource"], id);
  // A limit below the number of entries leaves more to fetch. The cursor is printed on stderr,
  // apart from the table.
  auto table = a.run({"audit", "list", "--limit", "1"});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out.find(secret), std::string::npos);
  EXPECT_NE(table.err.find("next_cursor: "), std::string::npos) << table.err;
}

TEST(Admin, StatsCountTheMessagesAndDeliveriesThatHappened) {
  Receiver good, bad;
  bad.answer(500);
  // A fixed clock: the seed's messages near the edge of the 24-hour window stay on their side
  // of it however long the test takes.
  Workspace a(demoGateway({"--allow-loopback-webhooks", "--delivery-backoff", "0s",
                           "--delivery-attempts", "2", "--now", "2025-03-14T15:09:26Z"}));
  // The seed already has messages in the window, so the totals are checked as growth over this
  // reading.
  const json before = a.runJSON({"stats"});
  const std::string goodId = a.runJSON({"webhooks", "create", "--url", good.url(), "--events",
                                        "message.received"})["endpoint"]["id"];
  const std::string badId = a.runJSON(
      {"webhooks", "create", "--url", bad.url(), "--events", "message.received"})["endpoint"]["id"];
  constexpr int kMessages = 3;
  // Each of the three messages goes to both endpoints. The good one takes three deliveries; the
  // bad one answers 500 to two attempts per message, which leaves three dead letters.
  for (int i = 0; i < kMessages; ++i) {
    a.gw.hook(
        "POST", "/_gateway/events/inbound",
        json{{"conversation_id", "ig#123#456"}, {"text", "hello " + std::to_string(i)}}.dump());
  }
  good.waitFor(kMessages);
  // Deliveries run in the background, and the good receiver having its three says nothing about
  // the bad one. Stats read before all three deliveries reach "dlq" would come out too low.
  waitUntil(
      [&] {
        return a.runJSON({"webhooks", "deliveries", "list", badId});
      },
      [&](const json& list) {
        if (list.size() != kMessages) return false;
        for (const auto& d : list) {
          if (d["status"] != "dlq") return false;
        }
        return true;
      });

  const json stats = a.runJSON({"stats"});
  // Messages grow by three and not six: they are counted once, however many endpoints receive
  // them.
  EXPECT_EQ(stats["messages_24h"], before["messages_24h"].get<int>() + kMessages);
  EXPECT_EQ(stats["dlq_total"], before["dlq_total"].get<int>() + kMessages);
  EXPECT_EQ(stats["window_hours"], 24);
  std::map<std::string, json> byEndpoint;
  // Indexing by id keeps the checks free of the order in the list. A missing endpoint yields a
  // null value, which fails the comparison.
  for (const auto& e : stats["endpoints"]) byEndpoint[e["endpoint_id"]] = e;
  EXPECT_EQ(byEndpoint[goodId],
            (json{{"endpoint_id", goodId}, {"delivered", kMessages}, {"failed", 0}, {"dlq", 0}}));
  // Deliveries that used up their attempts count under dlq alone; failed stays at zero.
  EXPECT_EQ(byEndpoint[badId],
            (json{{"endpoint_id", badId}, {"delivered", 0}, {"failed", 0}, {"dlq", kMessages}}));

  // The table: the counts, one empty line, then the endpoints.
  auto table = a.run({"stats"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("dlq_total     " + std::to_string(stats["dlq_total"].get<int>()) +
                           "\nwindow_hours  24\n\nENDPOINT"),
            std::string::npos)
      << table.out;
}

TEST(Admin, AccountsDisconnectAndTheEventGoesOut) {
  Receiver receiver;
  Workspace a(demoGateway({"--allow-loopback-webhooks", "--delivery-backoff", "0s"}));
  // The endpoint has to exist before the disconnect, or the event would have nowhere to go.
  a.runJSON({"webhooks", "create", "--url", receiver.url(), "--events", "account.disconnected"});

  json accounts = a.runJSON({"accounts", "list"});
  // The flag keeps the loop honest: with no account in the error state, the check on refresh_error
  // would never run and the test would pass without it.
  bool sawError = false;
  for (const auto& acc : accounts) {
    if (acc["status"] == "error") {
      sawError = true;
      EXPECT_FALSE(acc["refresh_error"].is_null()) << acc.dump();
    }
  }
  EXPECT_TRUE(sawError) << accounts.dump();
  auto keys = a.run({"accounts", "list", "-q"});
  // The line break in the search text makes it match the end of a key, not the start of a longer
  // one.
  EXPECT_NE(keys.out.find("messenger#104000000000002\n"), std::string::npos) << keys.out;

  auto gone = a.run({"accounts", "disconnect", "messenger#104000000000002", "--yes"});
  ASSERT_EQ(gone.exitCode, 0) << gone.err;
  EXPECT_EQ(gone.out, "account_key   messenger#104000000000002\ndisconnected  true\n");
  auto delivery = receiver.waitFor(1);
  EXPECT_EQ(json::parse(delivery.body)["type"], "account.disconnected") << delivery.body;
  // A second disconnect exits with 4, unlike a second key revocation: the account is gone from the
  // list, where a revoked key stays.
  EXPECT_EQ(a.run({"accounts", "disconnect", "messenger#104000000000002", "--yes"}).exitCode, 4);
  EXPECT_EQ(a.runJSON({"accounts", "list"}).dump().find("messenger#104000000000002"),
            std::string::npos);
  // With more entries to come, the JSON form is an object with "items". In the key test the whole
  // trail fitted on one page and came as a bare array.
  auto trail = a.runJSON({"audit", "list", "--limit", "1"});
  // One of several: the page comes with the next cursor beside it.
  EXPECT_EQ(trail["items"][0]["action"], "account.disconnected") << trail.dump();
}

TEST(Admin, ARealtimeTicketIsGoodOnce) {
  Workspace a(demoGateway());
  auto issued = a.run({"realtime", "ticket", "-q"});
  ASSERT_EQ(issued.exitCode, 0) << issued.err;
  const std::string ticket = issued.out.substr(0, issued.out.find('\n'));
  EXPECT_EQ(issued.out, ticket + "\n");
  const std::string body = json{{"ticket", ticket}}.dump();
  // The first redemption uses the ticket up and names the tenant it was issued for. The body is
  // built once, so the second call presents the very same ticket.
  EXPECT_EQ(a.gw.hook("POST", "/_gateway/realtime/redeem", body)["tenant"], a.gw.tenant());
  EXPECT_THROW(a.gw.hook("POST", "/_gateway/realtime/redeem", body), std::exception)
      << "a ticket is single-use";

  json t = a.runJSON({"realtime", "ticket"});
  // The lifetime is in milliseconds, so 60000 is one minute. The time of expiry changes with each
  // run, so only its type is checked.
  EXPECT_EQ(t["expires_in_ms"], 60000);
  EXPECT_TRUE(t["expires_at"].is_number_integer()) << t.dump();
}

}  // namespace
