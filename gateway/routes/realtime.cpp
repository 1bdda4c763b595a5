// Realtime connect tickets. A browser cannot set an Authorization header on a websocket
// upgrade, so it opens the socket with a short-lived ticket instead: single use, bound to the
// workspace, good for a minute. This gateway has no realtime socket; a test hook takes a
// ticket as the upgrade would, so that clients and tests can see a ticket work once.
#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/model/secrets.hpp"

namespace gateway {
namespace {

using namespace std::chrono_literals;

constexpr auto kTicketLife = std::chrono::milliseconds(60s);
// Outstanding tickets at most; a client that asks for more in a minute is doing something
// wrong, and the gateway must not grow with it.
constexpr std::size_t kMaxTickets = 10'000;

bool expired(const State& state, const RealtimeTicket& ticket) {
  return nowMillis(state) >= ticket.expiresAtMs || state.elapsed() >= ticket.expiresReal;
}

Reply issueTicket(State& state, const Call& call) {
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    std::erase_if(data.tickets, [&](const auto& entry) { return expired(state, entry.second); });
    if (data.tickets.size() >= kMaxTickets) {
      Reply refused = fail(429, "rate_limited", "too many realtime tickets are waiting to be used",
                           "a ticket lasts a minute; ask for one when opening the socket");
      refused.headers.emplace_back("Retry-After", "60");
      return refused;
    }
    std::string ticket = "rt_" + randomToken(40);
    RealtimeTicket& stored = data.tickets[secretDigest(ticket)];
    stored.workspace = workspace;
    stored.expiresAtMs = nowMillis(state) + kTicketLife.count();
    stored.expiresReal = state.elapsed() + kTicketLife;
    JsonWriter out = call.writer();
    out.beginObject();
    out.key("ticket").string(ticket);
    out.key("expires_at").number(stored.expiresAtMs);
    out.key("expires_in_ms").number(kTicketLife.count());
    return okText(out.endObject().take());
  });
}

// Takes a ticket as the socket's upgrade would: once, before it expires. Answers the
// workspace it was bound to.
Reply redeemTicket(State& state, const Call& call) {
  auto body = call.jsonBody();
  if (!body) return body.error();
  auto text = body->is_object() ? body->find("ticket") : body->end();
  if (!body->is_object() || text == body->end() || !text->is_string()) {
    return fail(400, "invalid_request", "ticket is required");
  }
  return state.store.write([&](StoreData& data) -> Reply {
    auto found = data.tickets.find(secretDigest(text->get_ref<const std::string&>()));
    if (found == data.tickets.end()) {
      return fail(401, "unauthorized", "no such ticket, or it was used already");
    }
    RealtimeTicket ticket = std::move(found->second);
    data.tickets.erase(found);
    if (expired(state, ticket)) return fail(401, "unauthorized", "the ticket expired");
    return ok({{"tenant", ticket.workspace}});
  });
}

const RouteFamily kRealtimeRoutes("realtime",
                                  {
                                      {"POST", "/v1/realtime/ticket", Access::Key, issueTicket},
                                      {"POST", "/_gateway/realtime/redeem", Access::Gateway,
                                       redeemTicket},
                                  });

}  // namespace
}  // namespace gateway
