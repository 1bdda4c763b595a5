// The realtime group: single-use tickets for opening the realtime socket.
#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

// Requests one realtime ticket through the client and prints it with its expiry. The command has
// no flags of its own, so its run lambda needs only the app, and runWithClient supplies the
// client.
std::unique_ptr<Command> realtimeTicketCommand(app& a) {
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
  c->run = a.runWithClient([&a](Command& cmd, const Args&, const Client& client) -> Err {
    // The result goes to emitResult unchecked, so a failed request is reported there and the view
    // runs on a ticket only.
    return emitResult(a, client.Realtime.Ticket(cmd.context()), [](const auto& t) {
      // Gives the expiry twice, as a formatted time and as the milliseconds left. Quiet holds the
      // bare ticket, which is what lets the shell example assign it straight to a variable.
      return recordView{.fields = {{"ticket", t.Ticket},
                                   {"expires_at", fmtTime(t.ExpiresAt)},
                                   {"expires_in_ms", itoa(t.ExpiresInMS)}},
                        .quiet = t.Ticket,
                        .value = encodable(t)};
    });
  });
  return c;
}

}  // namespace

void registerRealtimeCommands(commandRegistry& r) {
  commandGroup& g =
      r.addGroup({.name = "realtime", .shortText = "Issue websocket connect tickets"});
  g.overview = {{overviewSentence::api, 100, "issues realtime tickets (realtime)"}};
  // Registers the factory itself; the command is not built by this assignment.
  g.commands = {realtimeTicketCommand};
  g.longText =
      "A browser cannot set an Authorization header on a websocket upgrade, so the realtime\n"
      "socket is opened with a short-lived, single-use ticket passed in the socket URL. A ticket\n"
      "is bound to the workspace and expires within about a minute.";
  g.example =
      "  # A ticket for the realtime socket\n"
      "  larkspan realtime ticket";
}

}  // namespace larkspan::cli
