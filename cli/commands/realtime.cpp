// The realtime group: single-use tickets for opening the realtime socket.
#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"

namespace larkspan::cli {

std::unique_ptr<Command> app::realtimeCommand() {
  auto c = std::make_unique<Command>();
  c->use = "realtime";
  c->shortText = "Issue websocket connect tickets";
  c->longText =
      "A browser cannot set an Authorization header on a websocket upgrade, so the realtime\n"
      "socket is opened with a short-lived, single-use ticket passed in the socket URL. A ticket\n"
      "is bound to the workspace and expires within about a minute.";
  c->example =
      "  # A ticket for the realtime socket\n"
      "  larkspan realtime ticket";
  c->add(realtimeTicketCommand());
  return c;
}

std::unique_ptr<Command> app::realtimeTicketCommand() {
  auto c = std::make_unique<Command>();
  c->use = "ticket";
  c->shortText = "Issue a short-lived websocket connect ticket";
  c->longText =
      "Issue a single-use ticket (POST /v1/realtime/ticket) for opening the realtime socket.\n"
      "Open the socket before expires_at: the ticket expires within about a minute. A failed\n"
      "request is never sent again. --quiet prints only the ticket, for use in a script.";
  c->example =
      "  # A ticket and its expiry\n"
      "  larkspan realtime ticket\n"
      "\n"
      "  # Only the ticket, for a script\n"
      "  ticket=$(larkspan realtime ticket -q)";
  c->args = noArgs;
  c->run = run([this](Command& cmd, const Args&) -> Err {
    auto client = this->client();
    if (!client) return client.error();
    auto t = (*client)->Realtime.Ticket(cmd.context());
    if (!t) return t.error();
    recordView v;
    v.fields = {{"ticket", t->Ticket},
                {"expires_at", fmtMillis(t->ExpiresAt)},
                {"expires_in_ms", itoa(t->ExpiresInMS)}};
    v.quiet = t->Ticket;
    v.value = encodable(*t);
    return emitRecord(v);
  });
  return c;
}

}  // namespace larkspan::cli
